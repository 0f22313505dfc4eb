#!/usr/bin/env bash
# Shows the toolkit working without a display, in build/demo:
#   walimport turns the sample WAL textures into M8 files;
#   mipsmith, on a virtual display, gets every sample PCX file through one
#     Add File, their names typed in quotes in the open-file dialog, then
#     Convert (screenshots of the open-file dialog and both windows);
#   pcximport converts copies of the same PCX files from the console, and its
#     outputs are compared with mipsmith's;
#   pngimport turns a true-colour PNG drawn by the project (draw_photo) into
#     an M8 file on a palette of its own;
#   m8import, in m8import/, converts a folder of every kind it reads: the
#     photo as TGA, JPEG and BMP (ImageMagick writes them), a sample PCX, and
#     a leaf with transparent pixels laid on a background and as a cut-out
#     texture, with sheets of their mip levels;
#   m8export turns every M8 file into a TGA image, and each gets a PNG preview;
#   m8preview draws a picture, a thumbnail and a sheet of every mip level of
#     a texture that mipsmith made, and of one that walimport made.
#   gui/demo.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bin=$build/bin
out=$build/demo

for program in walimport mipsmith pcximport pngimport m8import draw_photo m8export m8preview; do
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
echo "== pngimport (a true-colour photo-like PNG becomes an M8 file on 256 colours of its own)"
"$bin/draw_photo" photo 1 256 7
mv photo/photo-00.png photo.png
rmdir photo
"$bin/pngimport" photo.png || echo "pngimport ended with code $?"

echo
echo "== m8import (a folder of every kind becomes M8 files, in m8import/)"
mkdir -p m8import/cut-out
convert photo.png m8import/photo.tga
convert photo.png -quality 90 m8import/photo-jpeg.jpg
convert photo.png BMP3:m8import/photo-bmp.bmp
cp sunset.pcx m8import/
# A leaf: a green ellipse with veins on full transparency.
convert -size 64x64 xc:none -fill '#2e7d32' -draw 'ellipse 32,32 14,28 0,360' \
  -stroke '#a5d6a7' -draw 'line 32,6 32,58' m8import/leaf.png
cp m8import/leaf.png m8import/cut-out/leaf.png
(cd m8import && "$bin/m8import" --background 40,40,40) || echo "m8import ended with code $?"
(cd m8import/cut-out && "$bin/m8import" --transparent-index 255 --background 255,0,255) ||
  echo "m8import ended with code $?"
for texture in m8import/photo m8import/photo-jpeg m8import/leaf m8import/cut-out/leaf; do
  "$bin/m8preview" --levels "$texture.m8" "$texture-levels.png" || echo "m8preview ended with code $?"
done

echo
echo "== m8export (every M8 file here becomes a TGA image)"
"$bin/m8export" || echo "m8export ended with code $?"
for tga in *.tga; do
  [ -e "$tga" ] || continue
  # photo.png is pngimport's input: its texture's preview gets a name of
  # its own.
  preview=${tga%.tga}.png
  [ "$tga" = photo.tga ] && preview=photo-m8.png
  convert "$tga" -auto-orient "$preview"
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
echo "Made in $out/m8import (m8import's folder of every kind):"
for file in m8import/*.m8 m8import/*-levels.png m8import/cut-out/*.m8 m8import/cut-out/*-levels.png; do
  [ -e "$file" ] || continue
  printf '  %-34s %8d bytes\n' "$file" "$(stat -c %s "$file")"
done

echo
echo "Made in $out:"
for file in *.m8 *.tga *.png; do
  [ -e "$file" ] || continue
  case "$file" in
    mipsmith-open.png) what="screenshot: the open-file dialog choosing several files" ;;
    mipsmith-main.png) what="screenshot: the main window with its list" ;;
    mipsmith-progress.png) what="screenshot: the progress dialog during the run" ;;
    photo.png) what="true-colour image drawn by draw_photo, pngimport's input" ;;
    photo-m8.png) what="preview of photo.tga" ;;
    *.m8) what="M8 texture" ;;
    *.tga) what="TGA image of the texture's full-size level" ;;
    *.png) what="preview of ${file%.png}.tga" ;;
  esac
  printf '  %-24s %8d bytes  %s\n' "$file" "$(stat -c %s "$file")" "$what"
done
