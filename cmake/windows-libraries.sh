#!/usr/bin/env bash
# The libraries of the Windows programs, built from Debian's source packages
# with the MinGW-w64 cross compilers into a folder that git ignores:
#   cmake/windows-libraries.sh [FOLDER]        (default: build-deps)
#
#   FOLDER/<triple>/include, FOLDER/<triple>/lib   libspng, libdeflate,
#       libjpeg-turbo and libimagequant, static, for i686-w64-mingw32 and
#       x86_64-w64-mingw32; the toolchain files (cmake/mingw-*.cmake) look
#       there. zlib is Debian's own MinGW build (libz-mingw-w64-dev).
#   FOLDER/licences/*.txt   each library's licence, for the Windows zip
#   FOLDER/SOURCES.txt      which source package and version each came from
#
# The sources are fetched with `apt-get source` from the archive that the
# machine installs from, so they need its source entries (deb-src), which
# ./dev adds. Nothing is built again while FOLDER/STAMP matches the versions
# that the archive offers and this script; otherwise everything is built anew
# beside FOLDER and put in its place only when complete.
set -euo pipefail
script=$(realpath "$0")
deps=$(realpath -m "${1:-build-deps}")
cd "$(dirname "$script")/.."
triples=(i686-w64-mingw32 x86_64-w64-mingw32)

# "<source package>_<version>" of what `apt-get source` would fetch, and the
# URI of its .dsc, as "name uri".
describe_source() {
  local line
  line=$(apt-get source --print-uris "$1" 2>/dev/null | awk '$2 ~ /\.dsc$/ { print $2, $1; exit }' | tr -d "'")
  if [ -z "$line" ]; then
    echo "apt-get source cannot find the source package $1: the archive's source entries (deb-src)" \
         "are missing. ./dev adds them." >&2
    exit 1
  fi
  echo "${line%%.dsc *} ${line#* }"
}

spng=$(describe_source libspng)
deflate=$(describe_source libdeflate)
jpeg=$(describe_source libjpeg-turbo)
imagequant=$(describe_source libimagequant)
zlib_version=$(dpkg-query -W -f='${source:Package}_${source:Version}' libz-mingw-w64-dev)
stamp="${spng%% *} ${deflate%% *} ${jpeg%% *} ${imagequant%% *} $zlib_version recipe $(sha256sum "$script" | cut -c1-16)"
if [ "$(cat "$deps/STAMP" 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi

echo "Building the Windows libraries from Debian's sources: ${spng%% *} ${deflate%% *} ${jpeg%% *}" \
     "${imagequant%% *}"
new=$deps.new
rm -rf "$new"
mkdir -p "$new/src" "$new/licences"
(cd "$new/src" && apt-get source -q libspng libdeflate libjpeg-turbo libimagequant >apt-get.log 2>&1) || {
  cat "$new/src/apt-get.log" >&2
  exit 1
}
spng_src=$(find "$new/src" -mindepth 1 -maxdepth 1 -type d -name 'libspng-*')
deflate_src=$(find "$new/src" -mindepth 1 -maxdepth 1 -type d -name 'libdeflate-*')
jpeg_src=$(find "$new/src" -mindepth 1 -maxdepth 1 -type d -name 'libjpeg-turbo-*')
imagequant_src=$(find "$new/src" -mindepth 1 -maxdepth 1 -type d -name 'libimagequant-*')

for triple in "${triples[@]}"; do
  out=$new/$triple
  mkdir -p "$out/include" "$out/lib" "$out/work"

  # libspng is one C file. As in Debian's own build, without its SIMD
  # filters (SPNG_DISABLE_OPT): they take SSE2 for granted on 32-bit x86,
  # and the results are the same without them.
  "$triple-gcc-posix" -std=c99 -O2 -DSPNG_STATIC -DSPNG_DISABLE_OPT -I"/usr/$triple/include" \
    -c "$spng_src/spng/spng.c" -o "$out/work/spng.o"
  "$triple-ar" rcs "$out/lib/libspng.a" "$out/work/spng.o"
  cp "$spng_src/spng/spng.h" "$out/include/"

  # libdeflate with its own Makefile, whose static library for a MinGW
  # target is named libdeflatestatic.lib.
  cp -r "$deflate_src" "$out/work/libdeflate"
  (cd "$out/work/libdeflate" &&
     make -s libdeflatestatic.lib CC="$triple-gcc-posix" AR="$triple-ar" >make.log 2>&1) || {
    cat "$out/work/libdeflate/make.log" >&2
    exit 1
  }
  cp "$out/work/libdeflate/libdeflatestatic.lib" "$out/lib/libdeflate.a"
  cp "$out/work/libdeflate/libdeflate.h" "$out/include/"

  # libjpeg-turbo's libjpeg with its own CMake build, static, with its SIMD
  # extensions (assembled by Debian's nasm), which choose their SSE2 and
  # AVX2 paths as the processor allows, at run time, and give the same
  # bytes as its plain C. No TurboJPEG API, no programs.
  cpu=x86
  [ "$triple" = x86_64-w64-mingw32 ] && cpu=AMD64
  (cmake -S "$jpeg_src" -B "$out/work/libjpeg-turbo" -G Ninja -DCMAKE_BUILD_TYPE=Release \
     -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR="$cpu" \
     -DCMAKE_C_COMPILER="$triple-gcc-posix" -DCMAKE_RC_COMPILER="$triple-windres" \
     -DCMAKE_AR="$(command -v "$triple-ar")" -DCMAKE_RANLIB="$(command -v "$triple-ranlib")" \
     -DCMAKE_ASM_NASM_COMPILER=nasm -DWITH_SIMD=ON -DREQUIRE_SIMD=ON \
     -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DCMAKE_INSTALL_PREFIX="$out/work/prefix" \
     >"$out/work/jpeg-configure.log" 2>&1 &&
   cmake --build "$out/work/libjpeg-turbo" --target jpeg-static >"$out/work/jpeg-build.log" 2>&1) || {
    cat "$out/work/jpeg-configure.log" "$out/work/jpeg-build.log" >&2 2>/dev/null
    exit 1
  }
  cp "$out/work/libjpeg-turbo/libjpeg.a" "$out/lib/"
  cp "$out/work/libjpeg-turbo/jconfig.h" "$jpeg_src/jpeglib.h" "$jpeg_src/jmorecfg.h" "$jpeg_src/jerror.h" \
    "$out/include/"

  # libimagequant with its own configure and Makefile, as Debian builds it
  # but without OpenMP: SSE on x86-64 only, as in Debian's packages.
  sse=--disable-sse
  [ "$triple" = x86_64-w64-mingw32 ] && sse=--enable-sse
  cp -r "$imagequant_src" "$out/work/libimagequant"
  (cd "$out/work/libimagequant" &&
     ./configure CC="$triple-gcc-posix" "$sse" >configure.log 2>&1 &&
     make -s static AR="$triple-ar" ARFLAGS=rcs >make.log 2>&1) || {
    cat "$out/work/libimagequant/configure.log" "$out/work/libimagequant/make.log" >&2 2>/dev/null
    exit 1
  }
  cp "$out/work/libimagequant/libimagequant.a" "$out/lib/"
  cp "$out/work/libimagequant/libimagequant.h" "$out/include/"
  rm -rf "$out/work"
done

{
  cat "$spng_src/LICENSE"
  printf '\n\nDebian copyright file of the source package:\n\n'
  cat "$spng_src/debian/copyright"
} >"$new/licences/libspng.txt"
{
  cat "$deflate_src/COPYING"
  printf '\n\nDebian copyright file of the source package:\n\n'
  cat "$deflate_src/debian/copyright"
} >"$new/licences/libdeflate.txt"
{
  cat "$jpeg_src/LICENSE.md"
  printf '\n\nThe IJG licence (README.ijg of the source package):\n\n'
  cat "$jpeg_src/README.ijg"
  printf '\n\nDebian copyright file of the source package:\n\n'
  cat "$jpeg_src/debian/copyright"
} >"$new/licences/libjpeg-turbo.txt"
{
  cat "$imagequant_src/COPYRIGHT"
  printf '\n\nDebian copyright file of the source package:\n\n'
  cat "$imagequant_src/debian/copyright"
} >"$new/licences/libimagequant.txt"
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$new/licences/zlib.txt"

source_line() {  # label "<package>_<version> <dsc uri>"
  local name=${2%% *}
  printf '%s\n    Debian source package %s, version %s\n    %s\n' \
    "$1" "${name%%_*}" "${name#*_}" "${2#* }"
}
{
  echo "The libraries linked into the .exe files, and where their sources come from."
  echo "Each is Debian's source package of that version, built unchanged with"
  echo "MinGW-w64 (apt-get source PACKAGE=VERSION fetches it from Debian's archive)."
  echo
  source_line "libspng (BSD-2-Clause; spng.c also libpng-2.0): licences/libspng.txt" "$spng"
  source_line "libdeflate (MIT): licences/libdeflate.txt" "$deflate"
  source_line "libjpeg-turbo (IJG, BSD-3-Clause, Zlib): licences/libjpeg-turbo.txt" "$jpeg"
  source_line "libimagequant (GPL-3.0-or-later): licences/libimagequant.txt" "$imagequant"
  printf '%s\n    Debian source package %s, version %s (Debian'\''s MinGW-w64 build, libz-mingw-w64-dev)\n' \
    "zlib (Zlib): licences/zlib.txt" "${zlib_version%%_*}" "${zlib_version#*_}"
} >"$new/SOURCES.txt"

rm -rf "$new/src"
echo "$stamp" >"$new/STAMP"
rm -rf "$deps"
mv "$new" "$deps"
