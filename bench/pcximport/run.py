#!/usr/bin/env python3
"""Times pcximport on a folder of 256 photo-like PCX images of 512 x 512 and
on one of 16 images of 2048 x 2048, against the I/O floor of each folder
measured in the same run: reading every PCX file and writing the same M8
bytes through new files renamed into place, with no computation.

Usage: run.py path/to/pcximport path/to/pcximport_bench [runs] [--keep]

Before timing, each folder is converted once file by file, one pcximport per
file in listing order, and then once by a single pcximport for the whole
folder: the console text, the exit code and every output must be the same.
The floor and pcximport are run in turns, `runs` times each (default 5),
so that both meet the machine in the same state (on a shared machine
either can be half again as slow from one minute to the next). Prints the
best wall-clock time of each, the ratio of the two (goal: at most 3) and
the median of the rounds' ratios, and the processor time pcximport used
per wall-clock second (above 1 when both cores work), in two cases, the
same for both: a folder without outputs (those of the previous
run removed beforehand, untimed), and a folder whose outputs are all
replaced (on a file system that discards the blocks of a replaced file as it
goes, the rename that replaces a file can cost more than writing it).
The images are drawn by pcximport_bench into a temporary folder, which is
removed at the end unless --keep is given.
"""
import hashlib
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

FOLDERS = [(256, 512), (16, 2048)]


def outputs(folder):
    return {e.name: hashlib.sha256(open(e.path, "rb").read()).hexdigest()
            for e in os.scandir(folder) if e.name.endswith(".m8")}


def remove_outputs(folder):
    for e in os.scandir(folder):
        if e.name.endswith(".m8"):
            os.remove(e.path)


def check_against_sequential(pcximport, folder):
    """One process per file in listing order, then one for the folder."""
    names = [e.name for e in os.scandir(folder) if e.name.lower().endswith(".pcx")]
    text = b""
    for name in names:
        run = subprocess.run([pcximport, name], cwd=folder, stdout=subprocess.PIPE, check=True)
        text += run.stdout
    expected = outputs(folder)
    remove_outputs(folder)
    run = subprocess.run([pcximport], cwd=folder, stdout=subprocess.PIPE)
    same = run.returncode == 0 and run.stdout == text and outputs(folder) == expected
    if not same:
        print(f"  DIFFERENT from the file-by-file run (exit code {run.returncode})")
    return same


def time_in_turns(pcximport, helper, folder, runs, replace):
    """The floor, then pcximport, `runs` times. Returns the best time of
    each, the median of the rounds' ratios, and pcximport's processor time
    per wall-clock second."""
    floors, times = [], []
    cpu = 0.0
    for _ in range(runs):
        # The floor writes the bytes of the outputs that the folder holds.
        floor_args = [helper, "floor", folder, "1"] + (["--replace"] if replace else [])
        floors.append(float(subprocess.run(floor_args, check=True, stdout=subprocess.PIPE).stdout))
        if not replace:
            remove_outputs(folder)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run([pcximport], cwd=folder, stdout=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu += (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    ratios = sorted(t / f for t, f in zip(times, floors))
    return min(times), min(floors), ratios[len(ratios) // 2], cpu / sum(times)


def main():
    args = [a for a in sys.argv[1:] if a != "--keep"]
    keep = "--keep" in sys.argv[1:]
    if len(args) < 2:
        print(__doc__)
        return 2
    pcximport, helper = os.path.abspath(args[0]), os.path.abspath(args[1])
    runs = int(args[2]) if len(args) > 2 else 5
    base = tempfile.mkdtemp(prefix="pcximport-bench-")
    ok = True
    try:
        for count, size in FOLDERS:
            folder = os.path.join(base, f"{count}x{size}")
            subprocess.run([helper, "draw", str(count), str(size), folder], check=True)
            pcx_bytes = sum(e.stat().st_size for e in os.scandir(folder))
            print(f"{count} images of {size} x {size} ({pcx_bytes / 2**20:.1f} MiB of PCX):")
            same = check_against_sequential(pcximport, folder)
            ok = ok and same
            m8_bytes = sum(e.stat().st_size for e in os.scandir(folder) if e.name.endswith(".m8"))
            print(f"  output: {m8_bytes / 2**20:.1f} MiB of M8, "
                  f"{'the same as' if same else 'NOT the same as'} a file-by-file run")
            for replace in (False, True):
                best, floor, median, cores = time_in_turns(pcximport, helper, folder, runs, replace)
                print("  outputs replaced:" if replace else "  no outputs yet:")
                print(f"    pcximport (best of {runs}): {best:8.3f} s   "
                      f"{cores:.2f} s of processor time per second")
                print(f"    I/O floor (best of {runs}): {floor:8.3f} s")
                print(f"    pcximport / floor = {best / floor:.2f}   (goal: at most 3); "
                      f"median of the rounds: {median:.2f}")
    finally:
        if keep:
            print(f"images kept in {base}")
        else:
            shutil.rmtree(base, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
