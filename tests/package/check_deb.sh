#!/usr/bin/env bash
# Checks a built Debian package as a user would meet it: unpacked into a
# scratch root (dpkg-deb -x, nothing installed on this machine), its console
# programs run from there on the samples, its desktop entry validated, its
# manual pages present, its MIME type and thumbnailer entry tried as a file
# manager would use them.
#   tests/package/check_deb.sh build-package/texture-toolkit_VERSION_ARCH.deb
set -euo pipefail
deb=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
samples=$(realpath "$here/../../samples")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failed=0
check() {  # label command...
  local label=$1; shift
  if "$@" >"$root/out.txt" 2>&1; then
    echo "  ok    $label"
  else
    echo "  FAIL  $label"; sed 's/^/        /' "$root/out.txt"; failed=1
  fi
}

dpkg-deb -x "$deb" "$root/fs"
bin=$root/fs/usr/bin
echo "== $(basename "$deb")"
check "package fields" dpkg-deb -f "$deb" Package Version Architecture Depends
dpkg-deb -f "$deb" Depends | sed 's/^/        Depends: /'

work=$root/work
mkdir -p "$work/wal" "$work/pcx"
cp "$samples"/*.wal "$work/wal/"
cp "$samples"/*.pcx "$work/pcx/"
check "walimport converts the sample WAL files" bash -c "cd '$work/wal' && '$bin/walimport'"
check "m8export exports what walimport wrote" bash -c "cd '$work/wal' && '$bin/m8export' && ls *.tga"
check "pcximport converts the sample PCX files" bash -c "cd '$work/pcx' && '$bin/pcximport' && ls *.m8"
check "m8preview draws a sheet of levels of what pcximport wrote" \
  bash -c "cd '$work/pcx' && '$bin/m8preview' --levels --size 256 sunset.m8 && test -s sunset.levels.png"
mkdir -p "$work/png"
python3 - "$work/png" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
raw = b"".join(b"\0" + bytes(c for x in range(64) for c in (x * 4, y * 4, (x + y) * 2)) for y in range(64))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 64, 64, 8, 2, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
open(sys.argv[1] + "/photo.png", "wb").write(png)
PY
check "pngimport converts a true-colour PNG" bash -c "cd '$work/png' && '$bin/pngimport' && test -s photo.m8"
check "m8import converts a PCX and a TGA that m8export wrote" \
  bash -c "mkdir -p '$work/mixed' && cp '$work/pcx/sunset.pcx' '$work/wal/brick.tga' '$work/mixed/' &&
           cd '$work/mixed' && '$bin/m8import' && test -s sunset.m8 && test -s brick.m8"
for program in mipsmith m8import pcximport pngimport walimport m8export m8preview; do
  check "$program is in usr/bin" test -x "$bin/$program"
  check "$program has a manual page" bash -c "test -s '$root/fs/usr/share/man/man1/$program.1.gz'"
done
check "version of the package is the programs' version" bash -c \
  "'$bin/pcximport' --version | grep -qF \"\$(dpkg-deb -f '$deb' Version)\""
check "copyright file is machine-readable" \
  python3 "$here/copyright_test.py" "$root/fs/usr/share/doc/texture-toolkit/copyright"
check "--version names the licence" bash -c "'$bin/pcximport' --version | grep -qF GPL-3.0-or-later"
check "desktop entry is valid" desktop-file-validate "$root/fs/usr/share/applications/mipsmith.desktop"
check "icon is installed" test -s "$root/fs/usr/share/icons/hicolor/scalable/apps/mipsmith.svg"
check "the M8 MIME type and m8preview's thumbnailer work as a file manager uses them" \
  python3 "$here/thumbnailer_test.py" --bin "$bin" \
    --thumbnailer "$root/fs/usr/share/thumbnailers/m8preview.thumbnailer" \
    --mime "$root/fs/usr/share/mime/packages/texture-toolkit.xml"
exit $failed
