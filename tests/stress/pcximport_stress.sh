#!/usr/bin/env bash
# pcximport on many small images in a row, behind a missing file: every
# conversion hands its rows from the decoding thread to the level builder,
# and as many conversions run at once as there are processors. Run under
# ThreadSanitizer by ./dev test-threads; a lost wake-up shows as a run that
# does not end. The run is made with --update, so that it keeps records
# (which the workers fill at once); then the same again, every output up to date: nothing is
# written.
#   tests/stress/pcximport_stress.sh PCXIMPORT [FILES]
# A build whose programs run under an emulator names it in TEXTURE_EMULATOR.
set -euo pipefail
program=$(realpath "$1")
files=${2:-300}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$files" "$here/../windows" <<'PY'
import sys
from pathlib import Path
sys.path.insert(0, sys.argv[3])
import fixtures
folder, count = Path(sys.argv[1]), int(sys.argv[2])
for i in range(count):
    (folder / f"s{i:03d}.pcx").write_bytes(fixtures.pcx(1 + i % 48, 1 + i % 40, seed=i))
PY

cd "$work"
status=0
emulator=()
[ -n "${TEXTURE_EMULATOR:-}" ] && emulator=("$TEXTURE_EMULATOR")
timeout 600 "${emulator[@]}" "$program" --update missing.pcx s*.pcx > out.txt || status=$?
made=$(ls s*.m8 | wc -l)
if [ "$status" -ne 1 ] || [ "$made" -ne "$files" ]; then
  echo "pcximport stress: exit code $status (1 expected), $made of $files M8 files" >&2
  exit 1
fi
echo "pcximport stress: $files files converted behind a missing one"

stamps() { stat -c '%n %i %y' s*.m8; }
before=$(stamps)
status=0
timeout 600 "${emulator[@]}" "$program" --update missing.pcx s*.pcx > again.txt || status=$?
if [ "$status" -ne 1 ] ||
  [ "$(cat again.txt)" != "$(printf 'missing.m8\nCould not read missing.pcx: No such file or directory\n1 of %d inputs failed:\nmissing.pcx' "$((files + 1))")" ] ||
  [ "$(stamps)" != "$before" ]; then
  echo "pcximport stress: --update over up-to-date outputs: exit code $status (1 expected), or it printed or wrote more" >&2
  exit 1
fi
echo "pcximport stress: --update left $files up-to-date outputs alone"
