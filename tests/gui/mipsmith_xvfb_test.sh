#!/usr/bin/env bash
# End to end: the real mipsmith on a virtual display adds two sample PCX files
# through its open-file dialog, converts them, and exits through Exit with
# code 1. The M8 files must be there afterwards.
#   mipsmith_xvfb_test.sh MIPSMITH SAMPLES_DIR SHOT_DIR
set -uo pipefail
mipsmith=$1
samples=$2
shots=$3
here=$(dirname "$0")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$samples/sunset.pcx" "$samples/letter.pcx" "$work/"

"$here/drive_mipsmith.sh" "$mipsmith" "$shots" "$work/sunset.pcx" "$work/letter.pcx" >"$work/out.txt"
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
  if [ ! -f "$work/$1" ]; then
    echo "$1 was not written" >&2
    status=1
  elif [ "$(stat -c %s "$work/$1")" -ne "$2" ]; then
    echo "$1 has $(stat -c %s "$work/$1") bytes, expected $2" >&2
    status=1
  fi
done
if [ "$(grep -c '^Writing mip' "$work/out.txt")" -ne 14 ]; then
  echo "expected 14 progress lines, got:" >&2
  cat "$work/out.txt" >&2
  status=1
fi
exit "$status"
