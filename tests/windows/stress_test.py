"""The two threads of a PCX conversion under Wine, round after round.

The hand-off between the decoding thread and the level builder once lost its
last wake-up in the Windows builds, leaving both threads asleep for ever. A
lost wake-up shows here as a run that does not end within its time limit.
"""

import subprocess
from pathlib import Path

from common import Results, Wine

ROUNDS = 1000  # about 20 s under Wine; the lost wake-up came within 200


def run(results: Results, wine: Wine, windows_bin: Path):
    exe = windows_bin / "handoff_stress.exe"
    label = f"handoff_stress.exe: {ROUNDS} rounds of the decoder/builder hand-off end"
    try:
        done = subprocess.run([wine.loader, str(exe), str(ROUNDS)], env=wine.env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              stdin=subprocess.DEVNULL, timeout=300)
    except subprocess.TimeoutExpired:
        wine.stop()
        results.check(label, False, "no end after 300 s: a thread waits for a wake-up that never came")
        return
    out = done.stdout.decode(errors="replace").strip()
    results.check(label, done.returncode == 0 and out == f"{ROUNDS} rounds",
                  f"exit code {done.returncode}, output {out!r}")
