#!/usr/bin/env bash
# Exits 0 when this machine can run 32-bit x86 programs, which 32-bit Wine
# needs; 1 otherwise (a kernel built or booted without IA-32 emulation, or
# another processor). It runs a 93-byte static i386 program that only calls
# exit(0), so it needs no 32-bit library installed.
set -u
probe=$(mktemp)
trap 'rm -f "$probe"' EXIT
# ELF header, one loadable segment at 0x08048000, code at 0x08048054:
#   mov eax, 1 ; xor ebx, ebx ; int 0x80
printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00'\
'\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00'\
'\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00'\
'\x00\x00\x00\x00'\
'\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08'\
'\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00'\
'\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80' > "$probe"
chmod +x "$probe"
if ("$probe") 2>/dev/null; then exit 0; fi
exit 1
