#!/usr/bin/env bash
# pngimport on many small PNG images of every kind in a row, behind a missing
# file, on their own palettes and then on a given one: as many conversions
# run at once as there are processors, and each hands its rows from the
# decoder to the level builder. Run under ThreadSanitizer by ./dev
# test-threads; a lost wake-up shows as a run
# that does not end.
#   tests/stress/pngimport_stress.sh PNGIMPORT [FILES]
set -euo pipefail
program=$(realpath "$1")
files=${2:-200}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$files" "$here/../windows" <<'PY'
import sys
from pathlib import Path
sys.path.insert(0, sys.argv[3])
import fixtures
folder, count = Path(sys.argv[1]), int(sys.argv[2])
kinds = ["indexed", "grey", "few", "rgb"]
for i in range(count):
    (folder / f"s{i:03d}.png").write_bytes(fixtures.png(1 + i % 48, 1 + i % 40, kinds[i % 4], seed=i))
(folder / "game.pal").write_bytes(fixtures.palette_file(seed=3))
PY

cd "$work"
for palette in "" game.pal; do
  rm -f s*.m8
  status=0
  if [ -n "$palette" ]; then
    timeout 900 "$program" --palette "$palette" missing.png s*.png > out.txt || status=$?
  else
    timeout 900 "$program" missing.png s*.png > out.txt || status=$?
  fi
  made=$(ls s*.m8 | wc -l)
  if [ "$status" -ne 1 ] || [ "$made" -ne "$files" ]; then
    echo "pngimport stress${palette:+ on $palette}: exit code $status (1 expected), $made of $files M8 files" >&2
    exit 1
  fi
  echo "pngimport stress${palette:+ on $palette}: $files files converted behind a missing one"
done
