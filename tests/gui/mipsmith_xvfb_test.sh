#!/usr/bin/env bash
# End to end: the real mipsmith on a virtual display adds two sample PCX
# files, a true-colour PNG drawn by draw_photo, and a PNG (named in
# capitals) and a TGA with transparent pixels through its open-file dialog,
# converts them, and exits through Exit with code 1. Each M8 file must be
# byte for byte m8import's for a copy of the same image (each is taken by
# its content, without options), with as many progress lines. When m8import
# notes transparent pixels, mipsmith must show its notes box after the run.
#   mipsmith_xvfb_test.sh MIPSMITH M8IMPORT DRAW_PHOTO SAMPLES_DIR SHOT_DIR
set -uo pipefail
mipsmith=$1
m8import=$2
draw_photo=$3
samples=$4
shots=$5
here=$(dirname "$0")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/images" "$work/reference"
cp "$samples/sunset.pcx" "$samples/letter.pcx" "$work/images/"
"$draw_photo" "$work" 1 48 3 >/dev/null && mv "$work/photo-00.png" "$work/images/photo.png" || {
  echo "draw_photo failed" >&2
  exit 1
}
# 6 x 5 of blue, its top row and left column half-transparent red: RGB and
# alpha.
if ! convert -size 6x5 xc:blue \( -size 6x1 xc:'rgba(255,0,0,0.5)' \) -geometry +0+0 \
  -compose Copy -composite \( -size 1x5 xc:'rgba(255,0,0,0.5)' \) -geometry +0+0 -compose Copy \
  -composite PNG32:"$work/images/glass.PNG"; then
  echo "convert could not draw glass.PNG" >&2
  exit 1
fi
# The same picture as a 32-bit TGA, its alpha in the 8 attribute bits, rows
# from the bottom: 18 bytes of header, then blue, green, red, alpha.
{
  printf '\0\0\2\0\0\0\0\0\0\0\0\0\6\0\5\0\40\10'
  for y in 4 3 2 1 0; do
    for x in 0 1 2 3 4 5; do
      if [ "$x" -eq 0 ] || [ "$y" -eq 0 ]; then printf '\0\0\377\200'; else printf '\377\0\0\377'; fi
    done
  done
} >"$work/images/wall.tga"
names=(sunset.pcx letter.pcx photo.png glass.PNG wall.tga)
cp "${names[@]/#/$work/images/}" "$work/reference/"
(cd "$work/reference" && "$m8import" "${names[@]}") >"$work/reference.txt"
notes=()
grep -q 'has transparent pixels' "$work/reference.txt" && notes=(--notes)

"$here/drive_mipsmith.sh" "${notes[@]}" "$mipsmith" "$shots" "${names[@]/#/$work/images/}" >"$work/out.txt"
code=$?
[ "$code" -eq 77 ] && exit 77
status=0
if [ "$code" -ne 1 ]; then
  echo "mipsmith ended with code $code, expected 1" >&2
  status=1
fi
# 100 x 75 pixels: seven levels, 10979 bytes; 64 x 64: seven levels, 6501.
for expected in "sunset.m8 10979" "letter.m8 6501"; do
  set -- $expected
  if [ -f "$work/images/$1" ] && [ "$(stat -c %s "$work/images/$1")" -ne "$2" ]; then
    echo "$1 has $(stat -c %s "$work/images/$1") bytes, expected $2" >&2
    status=1
  fi
done
for name in "${names[@]}"; do
  m8=${name%%.*}.m8
  if [ ! -f "$work/images/$m8" ]; then
    echo "$m8 was not written" >&2
    status=1
  elif ! cmp -s "$work/images/$m8" "$work/reference/$m8"; then
    echo "$m8 differs from m8import's" >&2
    status=1
  fi
done
expected_lines=$(grep -c '^Writing mip' "$work/reference.txt")
if [ "$(grep -c '^Writing mip' "$work/out.txt")" -ne "$expected_lines" ] ||
  [ "$(grep -vc '^Writing mip' "$work/out.txt")" -ne 0 ]; then
  echo "expected $expected_lines progress lines and nothing else, got:" >&2
  cat "$work/out.txt" >&2
  status=1
fi
exit "$status"
