#!/usr/bin/env bash
# m8import on a tree of images of every kind, some with transparency, some
# of more than 256 colours, among a missing file, a damaged one and a
# folder without input, at one worker, at two, at sixteen and at the
# default: the console text, the exit code and every file of the output
# folder must be the same at every count. Run under ThreadSanitizer by
# ./dev test-threads; a lost wake-up shows as a run that does not end.
#   tests/stress/m8import_stress.sh M8IMPORT [FILES] [ROUNDS]
set -euo pipefail
program=$(realpath "$1")
files=${2:-120}
rounds=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/art" "$files" "$here/../windows" <<'PY'
import sys
from pathlib import Path
sys.path.insert(0, sys.argv[3])
import fixtures
art, count = Path(sys.argv[1]), int(sys.argv[2])
(art / "empty").mkdir(parents=True)
makers = [
    lambda i: ("pcx", fixtures.pcx(1 + i % 37, 1 + i % 29, seed=i)),
    lambda i: ("png", fixtures.png(1 + i % 48, 1 + i % 40, ["indexed", "grey", "few", "rgb"][i % 4], seed=i)),
    lambda i: ("tga", fixtures.tga(2 + i % 31, 2 + i % 23, ["indexed", "rgb", "holes", "rgba"][i % 4], seed=i,
                                   run_length=i % 2 == 0)),
    lambda i: ("bmp", fixtures.bmp(2 + i % 33, 2 + i % 21, ["indexed", "few", "rgb", "rgba"][i % 4], seed=i)),
]
for i in range(count):
    extension, data = makers[i % len(makers)](i)
    folder = art / f"d{i % 7}" / f"e{i % 3}"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"s{i:03d}.{extension}").write_bytes(data)
(art / "d3" / "bad.tga").write_bytes(fixtures.tga(24, 16, "rgb", seed=1)[:-9])
PY

cd "$work"
emulator=()
[ -n "${TEXTURE_EMULATOR:-}" ] && emulator=("$TEXTURE_EMULATOR")
run() {  # run NAME [OPTIONS...]: the text in NAME.txt, the outputs in NAME/
  local name=$1 status=0
  shift
  rm -rf "$name"
  timeout 900 "${emulator[@]}" "$program" -r -o "$name" "$@" missing.png art > "$name.txt" || status=$?
  echo "$status" >> "$name.txt"
}
run one -j 1
if [ "$(tail -n 1 one.txt)" != 1 ] || [ "$(find one -name '*.m8' | wc -l)" -ne "$files" ]; then
  echo "m8import stress: exit code $(tail -n 1 one.txt) (1 expected), $(find one -name '*.m8' | wc -l) of $files M8 files" >&2
  exit 1
fi
for round in $(seq "$rounds"); do
  for jobs in 2 16 default; do
    if [ "$jobs" = default ]; then run many; else run many -j "$jobs"; fi
    # The texts name the output folder: compare them with its name put back.
    if ! diff <(sed 's/^many\//one\//' many.txt) one.txt > /dev/null || ! diff -r many one > /dev/null; then
      echo "m8import stress: round $round at $jobs workers differs from one worker" >&2
      diff <(sed 's/^many\//one\//' many.txt) one.txt >&2 || true
      diff -r many one >&2 || true
      exit 1
    fi
  done
done
echo "m8import stress: $files files in a tree, the same at 1, 2, 16 and the default workers, $rounds rounds"
