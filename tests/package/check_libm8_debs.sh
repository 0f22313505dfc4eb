#!/usr/bin/env bash
# Checks the library's Debian packages as a user of them would meet them:
# libm8-1 and libm8-dev unpacked into a scratch root beside the programs'
# package (dpkg-deb -x, nothing installed on this machine); each carries its
# files and only those, the -dev package depends on exactly this library,
# the library package has its shlibs, symbols and ldconfig trigger, and the
# README's example builds with the flags of the unpacked m8.pc and makes
# the texture that the unpacked pcximport makes.
#   tests/package/check_libm8_debs.sh LIBM8-1.deb LIBM8-DEV.deb TEXTURE-TOOLKIT.deb
set -euo pipefail
library=$(realpath "$1")
dev=$(realpath "$2")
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

version=$(dpkg-deb -f "$library" Version)
echo "== $(basename "$library") $(basename "$dev")"
dpkg-deb -f "$library" Depends | sed 's/^/        libm8-1 Depends: /'
check "the library package holds the library, its copyright and changelog" bash -c \
  "dpkg-deb -c '$library' | awk '{print \$6}' | grep -v '/\$' | sed 's|^\./||' | sort >'$root/lib.txt' &&
   diff <(sed -n 's|^\(usr/lib/[^/]*/\).*|\1|p' '$root/lib.txt' | sort -u | sed 's|\$|libm8.so.1|; p; s|1\$|$version|' | sort;
          printf '%s\n' usr/share/doc/libm8-1/changelog.gz usr/share/doc/libm8-1/copyright) '$root/lib.txt'"
check "the -dev package depends on this library exactly" \
  bash -c "test \"\$(dpkg-deb -f '$dev' Depends)\" = 'libm8-1 (= $version)'"
check "the library package's shlibs names it" \
  bash -c "dpkg-deb --ctrl-tarfile '$library' | tar -xO ./shlibs | grep -qx 'libm8 1 libm8-1 (>= $version)'"
check "the library package's symbols file has every exported symbol" bash -c \
  "dpkg-deb --ctrl-tarfile '$library' | tar -xO ./symbols >'$root/symbols' &&
   head -n1 '$root/symbols' | grep -qx 'libm8.so.1 libm8-1 #MINVER#' &&
   diff <(sed -n 's/^ \(m8_[a-z0-9_]*\)@M8_1 .*/\1/p' '$root/symbols' | sort) \
        <(dpkg-deb --fsys-tarfile '$library' | tar -xO --wildcards '*/libm8.so.1.*' >'$root/libm8.so' &&
          nm -D --defined-only '$root/libm8.so' | sed -n 's/.* T \(m8_[a-z0-9_]*\)@@M8_1$/\1/p' | sort)"
check "the library package triggers ldconfig" \
  bash -c "dpkg-deb --ctrl-tarfile '$library' | tar -xO ./triggers | grep -qx 'activate-noawait ldconfig'"
dpkg-deb -x "$library" "$root/fs"
dpkg-deb -x "$dev" "$root/fs"
dpkg-deb -x "$programs" "$root/fs"
pc=$(find "$root/fs/usr/lib" -name m8.pc)
libdir=$(dirname "$(dirname "$pc")")
check "the -dev package holds the header, the link, m8.pc, the CMake package and m8(3)" bash -c \
  "test -s '$root/fs/usr/include/m8.h' && test -s '$root/fs/usr/share/man/man3/m8.3.gz' &&
   test \"\$(readlink '$libdir/libm8.so')\" = libm8.so.1 && test -e '$libdir/libm8.so' &&
   test -s '$libdir/cmake/m8/m8Config.cmake' && test -s '$libdir/cmake/m8/m8ConfigVersion.cmake'"
check "m8.pc gives this version" bash -c "test \"\$(PKG_CONFIG_PATH='$(dirname "$pc")' pkg-config --modversion m8)\" = '$version'"
mkdir -p "$root/work"
cp "$source/samples/letter.pcx" "$root/work/"
check "the README's example builds with the flags of m8.pc and writes what pcximport writes" bash -c \
  "cd '$root/work' && cc -std=c99 -Wall -Werror '$source/libm8/example.c' \
     \$(PKG_CONFIG_PATH='$(dirname "$pc")' pkg-config --cflags --libs m8) -o example &&
   LD_LIBRARY_PATH='$libdir' ./example letter.pcx out.m8 | grep -qF 'level 6: 1 x 1' &&
   '$root/fs/usr/bin/pcximport' letter.pcx && cmp out.m8 letter.m8"
exit $failed
