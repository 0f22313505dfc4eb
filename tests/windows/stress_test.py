"""The threads of the Windows builds under Wine, round after round.

The hand-off between the decoding thread and the level builder once lost its
last wake-up in the Windows builds, leaving both threads asleep for ever. A
lost wake-up shows here as a run that does not end within its time limit:
first every hand-off of threads/ on the system's own lock, condition and
threads (the decoder's rows, items passed in order, turns taken), many
rounds over; then pcximport.exe converting
hundreds of small images in a row (small images hand over their rows in one
piece, right as the builder starts waiting, which is when the wake-up was
lost), behind a missing file, as mipsmith's runs that froze had; its files
must be the Linux build's. Last, m8import.exe converting side by side on
four workers.
"""

import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import fixtures
from common import Results, Wine

ROUNDS = 1000  # about 40 s under Wine on a busy machine; the lost wake-up came within 200
FILES = 300


def run_until(results: Results, wine: Wine, label: str, args, cwd=None, seconds=300):
    """Runs a Windows program; None (and a failure) when it does not end."""
    try:
        return subprocess.run([wine.loader] + [str(a) for a in args], env=wine.env, cwd=cwd,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              stdin=subprocess.DEVNULL, timeout=seconds)
    except subprocess.TimeoutExpired:
        wine.stop()
        results.check(label, False, f"no end after {seconds} s: a thread waits for a wake-up "
                                    "that never came")
        return None


def run(results: Results, wine: Wine, linux_bin: Path, windows_bin: Path):
    label = f"handoff_stress.exe: {ROUNDS} rounds of every hand-off end"
    done = run_until(results, wine, label, [windows_bin / "handoff_stress.exe", ROUNDS])
    if done is not None:
        out = done.stdout.decode(errors="replace").strip()
        results.check(label, done.returncode == 0 and out == f"{ROUNDS} rounds",
                      f"exit code {done.returncode}, output {out!r}")

    with tempfile.TemporaryDirectory(prefix="stress-") as temp:
        folder = Path(temp)
        names = []
        for i in range(FILES):
            name = f"s{i:03d}.pcx"
            # 1 x 1 up to 48 x 40, odd and even sides, each with its palette.
            (folder / "linux").mkdir(exist_ok=True)
            (folder / "linux" / name).write_bytes(fixtures.pcx(1 + i % 48, 1 + i % 40, seed=i))
            names.append(name)
        shutil.copytree(folder / "linux", folder / "windows")
        arguments = ["missing.pcx"] + names

        linux = subprocess.run([str(linux_bin / "pcximport")] + arguments, cwd=folder / "linux",
                               stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=300)
        label = f"pcximport.exe: a missing file, then {FILES} files in a row, end"
        windows = run_until(results, wine, label, [windows_bin / "pcximport.exe"] + arguments,
                            cwd=folder / "windows", seconds=600)
        if windows is None:
            return
        results.check(label, windows.returncode == 1 == linux.returncode,
                      f"exit codes {windows.returncode} (Windows), {linux.returncode} (Linux)")
        text = windows.stdout.replace(b"\r\n", b"\n")
        results.check("pcximport.exe: its console text is the Linux build's", text == linux.stdout)
        differ = [n for n in names
                  if (folder / "windows" / n).with_suffix(".m8").read_bytes()
                  != (folder / "linux" / n).with_suffix(".m8").read_bytes()]
        results.check(f"pcximport.exe: all {FILES} M8 files are the Linux build's", not differ,
                      f"{len(differ)} differ, first {differ[:3]}")

    side_by_side(results, wine, linux_bin, windows_bin)


INPUT_OPENED = re.compile(rb"^([0-9a-f]+):trace:file:CreateFileW L\"(p\d\d\.png)\"", re.M)


def side_by_side(results: Results, wine: Wine, linux_bin: Path, windows_bin: Path):
    """m8import.exe with four workers on true-colour images that take some
    milliseconds each: the same text and files as the Linux build at one
    worker, and the inputs read on several threads (Wine's trace of
    CreateFileW names the thread of each call), where at one worker a
    single thread reads them all."""
    with tempfile.TemporaryDirectory(prefix="side-by-side-") as temp:
        folder = Path(temp)
        names = [f"p{i:02}.png" for i in range(24)]
        for side in ("linux", "windows"):
            (folder / side).mkdir()
            for i, name in enumerate(names):
                (folder / side / name).write_bytes(fixtures.png(128, 96, "rgb", seed=i))
        linux = subprocess.run([str(linux_bin / "m8import"), "-j", "1", *names], cwd=folder / "linux",
                               stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=300)
        threads = {}
        for jobs in ("1", "4"):
            label = f"m8import.exe -j {jobs}: 24 true-colour images end"
            env = dict(wine.env, WINEDEBUG="+file")
            try:
                run = subprocess.run([wine.loader, str(windows_bin / "m8import.exe"), "-j", jobs, *names],
                                     env=env, cwd=folder / "windows", stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=600)
            except subprocess.TimeoutExpired:
                wine.stop()
                results.check(label, False, "no end after 600 s: a worker waits for a wake-up that never came")
                return
            results.check(label, run.returncode == 0 == linux.returncode,
                          f"exit codes {run.returncode} (Windows), {linux.returncode} (Linux)")
            results.check(f"m8import.exe -j {jobs}: the console text and the files of the Linux build at -j 1",
                          run.stdout.replace(b"\r\n", b"\n") == linux.stdout and
                          snapshot_m8(folder / "windows") == snapshot_m8(folder / "linux"))
            threads[jobs] = {thread for thread, _ in INPUT_OPENED.findall(run.stderr)}
        results.check("m8import.exe -j 1 reads every input on one thread", len(threads["1"]) == 1,
                      f"threads {sorted(threads['1'])}")
        results.check("m8import.exe -j 4 reads the inputs on several threads", len(threads["4"]) > 1,
                      f"threads {sorted(threads['4'])}")


def snapshot_m8(folder: Path) -> dict:
    return {path.name: path.read_bytes() for path in sorted(folder.glob("*.m8"))}
