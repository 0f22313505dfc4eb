"""m8.dll under Wine: libm8_check.exe, the C program that calls every entry
point of libm8, prints what the Linux build prints on the same samples; the
DLL exports exactly the functions of m8.h and imports only system DLLs (the
C and C++ runtimes and winpthread are linked in); the import library and
the header that the zip carries are there.
"""

import re
import shutil
import subprocess
import tempfile
from pathlib import Path

from common import Results, Wine

ROOT = Path(__file__).resolve().parents[2]
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "comdlg32.dll", "shell32.dll",
               "ole32.dll", "api-ms-win-crt-runtime-l1-1-0.dll"}


def declared_functions() -> set:
    text = re.sub(r"/\*.*?\*/", "", (ROOT / "libm8" / "m8.h").read_text(), flags=re.S)
    return set(re.findall(r"\bM8_API\b[^;(]*?\b(m8_\w+)\s*\(", text))


def dll_table(objdump: str, dll: Path):
    dump = subprocess.run([objdump, "-p", str(dll)], capture_output=True, text=True, timeout=60).stdout
    imports = {name.lower() for name in re.findall(r"^\s*DLL Name: (\S+)", dump, re.M)}
    exports = set()
    table = dump.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) == 2:
        for line in table[1].splitlines()[1:]:
            found = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
            if not found:
                break
            exports.add(found.group(1))
    return exports, imports


def run(results: Results, wine: Wine, linux_bin: Path, windows_bin: Path, triple: str):
    dll = windows_bin / "m8.dll"
    exports, imports = dll_table(f"{triple}-objdump", dll)
    declared = declared_functions()
    results.check("m8.dll exports exactly the functions of m8.h", exports == declared,
                  f"exported, not declared: {sorted(exports - declared)}; "
                  f"declared, not exported: {sorted(declared - exports)}")
    results.check("m8.dll imports only system DLLs", imports <= SYSTEM_DLLS, f"imports {sorted(imports)}")
    results.check("the import library libm8.dll.a is built",
                  (windows_bin.parent / "lib" / "libm8.dll.a").is_file())

    with tempfile.TemporaryDirectory(prefix="libm8-wine-") as scratch:
        for sample in ("arrow.m8", "banner.m8", "tower.m8", "letter.pcx", "rings.pcx", "sunset.pcx"):
            shutil.copy(ROOT / "samples" / sample, scratch)
        linux = subprocess.run([str(linux_bin / "libm8_check"), ".", "."], cwd=scratch, stdout=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, timeout=120)
        windows = subprocess.run([wine.loader, str(windows_bin / "libm8_check.exe"), ".", "."], cwd=scratch,
                                 env=wine.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 stdin=subprocess.DEVNULL, timeout=300)
    text = windows.stdout.replace(b"\r\n", b"\n")
    results.check("libm8_check.exe: every call through m8.dll passes its checks", windows.returncode == 0,
                  f"exit code {windows.returncode}, output {text[-400:]!r}")
    results.check("libm8_check.exe: prints what the Linux build prints",
                  text == linux.stdout and linux.returncode == 0,
                  f"Windows {text[-400:]!r}, Linux {linux.stdout[-400:]!r}")
