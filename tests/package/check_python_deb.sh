#!/usr/bin/env bash
# Checks the Python module's Debian package as a user would meet it:
# python3-m8 unpacked beside libm8-1 and the programs' package into a scratch
# root (dpkg-deb -x, nothing installed on this machine); it holds the
# package's modules and documents and nothing else, depends on python3 and
# the library, recommends Pillow and numpy, compiles and cleans its bytecode
# as dh_python3's packages do, and Debian's python3 imports it from there,
# finds the unpacked libm8.so.1 as the system's library, and makes the
# texture that the unpacked m8import makes.
#   tests/package/check_python_deb.sh PYTHON3-M8.deb LIBM8-1.deb TEXTURE-TOOLKIT.deb
set -euo pipefail
module=$(realpath "$1")
library=$(realpath "$2")
programs=$(realpath "$3")
here=$(realpath "$(dirname "$0")")
source=$(realpath "$here/../..")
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

version=$(dpkg-deb -f "$module" Version)
echo "== $(basename "$module")"
dpkg-deb -f "$module" Depends Recommends | sed 's/^/        /'
check "the package holds the modules, its copyright and changelog" bash -c \
  "dpkg-deb -c '$module' | awk '{print \$6}' | grep -v '/\$' | sed 's|^\./||' | sort >'$root/files.txt' &&
   diff <(printf '%s\n' usr/lib/python3/dist-packages/m8/__init__.py usr/lib/python3/dist-packages/m8/_library.py \
            usr/lib/python3/dist-packages/m8/pillow.py usr/share/doc/python3-m8/changelog.gz \
            usr/share/doc/python3-m8/copyright | sort) '$root/files.txt'"
check "it is for every architecture" test "$(dpkg-deb -f "$module" Architecture)" = all
check "it depends on python3 and this library or later" \
  test "$(dpkg-deb -f "$module" Depends)" = "python3, libm8-1 (>= $version)"
check "it recommends Pillow and numpy" test "$(dpkg-deb -f "$module" Recommends)" = "python3-pil, python3-numpy"
check "its maintainer scripts compile and clean the bytecode" bash -c \
  "dpkg-deb --ctrl-tarfile '$module' | tar -xO ./postinst | grep -q 'py3compile -p python3-m8' &&
   dpkg-deb --ctrl-tarfile '$module' | tar -xO ./prerm | grep -q 'py3clean -p python3-m8' &&
   dpkg-deb --ctrl-tarfile '$module' | tar -tv ./postinst ./prerm | grep -c '^-rwxr-xr-x' | grep -qx 2"

dpkg-deb -x "$module" "$root/fs"
dpkg-deb -x "$library" "$root/fs"
dpkg-deb -x "$programs" "$root/fs"
libdir=$(dirname "$(find "$root/fs/usr/lib" -name libm8.so.1)")
mkdir -p "$root/work"
cp "$source/samples/letter.pcx" "$root/work/"
# The scratch root's library through the loader's path, as the system's
# libm8.so.1 would be found; Debian's python3, which has python3-pil.
run_python() {
  (cd "$root/work" && env -u M8_LIBRARY PYTHONPATH="$root/fs/usr/lib/python3/dist-packages" \
     LD_LIBRARY_PATH="$libdir" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$@")
}
check "python3 imports m8 from the package and finds libm8.so.1 as the system's" \
  run_python -c "import m8, sys; assert m8.library_path == 'libm8.so.1', m8.library_path;
assert m8.library_version() == '$version'; assert m8.__file__.startswith('$root/fs/'), m8.__file__"
check "the package's m8import converts a sample" bash -c \
  "cd '$root/work' && '$root/fs/usr/bin/m8import' --quiet letter.pcx && mv letter.m8 program.m8"
check "m8.import_image makes what m8import wrote" \
  run_python -c "import m8; assert m8.import_image('letter.pcx').tobytes() == open('program.m8', 'rb').read()"
check "m8.pillow opens it, each level a frame" \
  run_python -c "import m8, m8.pillow; from PIL import Image; image = Image.open('program.m8')
assert (image.format, image.mode, image.n_frames) == ('M8', 'P', len(m8.read('program.m8').levels))"
exit $failed
