#!/usr/bin/env bash
# Shows the toolkit working without a display, in build/demo:
#   walimport turns the sample WAL textures into M8 files;
#   mipsmith, on a virtual display, gets every sample PCX file through one
#     Add File, their names typed in quotes in the open-file dialog, then
#     Convert (screenshots of the open-file dialog and both windows);
#   pcximport converts copies of the same PCX files from the console, and its
#     outputs are compared with mipsmith's;
#   m8export turns every M8 file into a TGA image, and each gets a PNG preview;
#   m8preview draws a picture, a thumbnail and a sheet of every mip level of
#     a texture that mipsmith made, and of one that walimport made.
#   gui/demo.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bin=$build/bin
out=$build/demo

for program in walimport mipsmith pcximport m8export m8preview; do
  [ -x "$bin/$program" ] || { echo "demo: $bin/$program is missing; build first" >&2; exit 1; }
done
rm -rf "$out"
mkdir -p "$out"
echo "Demo folder: $out"
cp "$root"/samples/*.wal "$root"/samples/*.pcx "$out/"
cd "$out"

echo
echo "== walimport (every WAL texture here becomes an M8 file)"
"$bin/walimport" || echo "walimport ended with code $?"

echo
echo "== mipsmith on a virtual display: one Add File for all PCX files, then Convert, then Exit"
set +e
"$root/tests/gui/drive_mipsmith.sh" --at-once "$bin/mipsmith" "$out" "$out"/*.pcx >mipsmith-output.txt
code=$?
set -e
if [ "$code" -eq 77 ]; then
  echo "Xvfb or xdotool is missing: mipsmith was not run" >&2
else
  echo "mipsmith ended with exit code $code (1 is its normal end); its output is in mipsmith-output.txt"
fi

echo
echo "== pcximport (the same conversion from the console, on copies in pcximport/)"
mkdir -p pcximport
cp "$root"/samples/*.pcx pcximport/
"$bin/pcximport" pcximport || echo "pcximport ended with code $?"
for m8 in pcximport/*.m8; do
  [ -e "$m8" ] || continue
  name=$(basename "$m8")
  if cmp -s "$m8" "$name"; then
    echo "  $m8: the same bytes as mipsmith's $name"
  else
    echo "  $m8: differs from mipsmith's $name" >&2
  fi
done

echo
echo "== m8export (every M8 file here becomes a TGA image)"
"$bin/m8export" || echo "m8export ended with code $?"
for tga in *.tga; do
  [ -e "$tga" ] || continue
  convert "$tga" -auto-orient "${tga%.tga}.png"
done

echo
echo "== m8preview (PNG pictures of M8 textures, in m8preview/)"
mkdir -p m8preview
for texture in sunset brick; do
  [ -e "$texture.m8" ] || continue
  "$bin/m8preview" "$texture.m8" "m8preview/$texture.png" || echo "m8preview ended with code $?"
  "$bin/m8preview" --size 48 "$texture.m8" "m8preview/$texture-thumbnail.png" || echo "m8preview ended with code $?"
  "$bin/m8preview" --levels "$texture.m8" "m8preview/$texture-levels.png" || echo "m8preview ended with code $?"
done
for png in m8preview/*.png; do
  [ -e "$png" ] || continue
  printf '  %-34s %s\n' "$png" "$(identify -format '%w x %h' "$png" 2>/dev/null || true)"
done

echo
echo "Made in $out:"
for file in *.m8 *.tga *.png; do
  [ -e "$file" ] || continue
  case "$file" in
    mipsmith-open.png) what="screenshot: the open-file dialog choosing several files" ;;
    mipsmith-main.png) what="screenshot: the main window with its list" ;;
    mipsmith-progress.png) what="screenshot: the progress dialog during the run" ;;
    *.m8) what="M8 texture" ;;
    *.tga) what="TGA image of the texture's full-size level" ;;
    *.png) what="preview of ${file%.png}.tga" ;;
  esac
  printf '  %-24s %8d bytes  %s\n' "$file" "$(stat -c %s "$file")" "$what"
done
