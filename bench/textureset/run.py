#!/usr/bin/env python3
"""Times an importer on a texture set: 1,024 images of 64 x 64 to 256 x 256
(each side 64, 128 or 256), all on one palette, as PCX for pcximport or as
indexed PNG for pngimport, against the I/O floor of the folder measured in
the same run: reading every input and writing the same M8 bytes through new
files renamed into place, with no computation.

Usage: run.py path/to/PROGRAM path/to/textureset_bench KIND [runs]
              [--before path/to/OLDER_PROGRAM] [--keep]

KIND is pcx or png, the kind of input that PROGRAM takes. The floor and
PROGRAM are run in turns, `runs` times each (default 5), so that both meet
the machine in the same state; PROGRAM on a folder without outputs (those of
the previous run removed beforehand, untimed). Prints the best wall-clock
time of each, their ratio (goal: at most 3) and the median of the rounds'
ratios, and PROGRAM's processor time per wall-clock second. Then PROGRAM
with --update over the converted folder, once its records are laid down and
settled (three seconds after the files were last changed), timed in turns
with the floor too, after checking that it prints nothing and writes
nothing (the record included); the run that settled them, which hashes
every input and output; and a run after every input was touched, its bytes
the same. With --before, an older build of the program (one that builds a
colour finder per image, or one whose --update compares times alone) is
timed in the same turns as well, after checking that it writes the same
bytes, and the ratio of the two --update runs is printed (goal: at most
1.5). For PCX, also the mip chains in memory, with a new colour finder for
each image and with the finder kept across them.
The images are drawn by textureset_bench into a temporary folder, which is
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

COUNT = 1024
# The importers' record, and how long a changed file's entry is hashed
# again (records/import_records.h).
RECORD = ".m8import-records"
RECENT_SECONDS = 3.1


def outputs(folder):
    return {e.name: hashlib.sha256(open(e.path, "rb").read()).hexdigest()
            for e in os.scandir(folder) if e.name.endswith(".m8")}


def stamps(folder, with_record=False):
    return {e.name: (e.stat().st_ino, e.stat().st_mtime_ns)
            for e in os.scandir(folder) if e.name.endswith(".m8") or (with_record and e.name == RECORD)}


def remove_outputs(folder):
    for e in os.scandir(folder):
        if e.name.endswith(".m8"):
            os.remove(e.path)


def run_program(program, folder, args=()):
    """Returns the wall-clock time and the processor time of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run([program, *args], cwd=folder, stdout=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def time_in_turns(helper, kind, folder, runs, contenders):
    """The floor, then each contender (name, program, args, fresh), `runs`
    times over; a fresh contender starts on a folder without outputs.
    Returns the floor's best time and, per contender, its best time, the
    median of its rounds' ratios to the floor and its processor time per
    wall-clock second."""
    floors = []
    times = {name: [] for name, *_ in contenders}
    cpu = {name: 0.0 for name, *_ in contenders}
    for _ in range(runs):
        floors.append(float(subprocess.run([helper, "floor", folder, kind, "1"], check=True,
                                           stdout=subprocess.PIPE).stdout))
        for name, program, args, fresh in contenders:
            if fresh:
                remove_outputs(folder)
            wall, processor = run_program(program, folder, args)
            times[name].append(wall)
            cpu[name] += processor
    results = {}
    for name, *_ in contenders:
        ratios = sorted(t / f for t, f in zip(times[name], floors))
        results[name] = (min(times[name]), ratios[len(ratios) // 2], cpu[name] / sum(times[name]))
    return min(floors), results


def main():
    argv = sys.argv[1:]
    keep = "--keep" in argv
    before = None
    if "--before" in argv:
        at = argv.index("--before")
        before = os.path.abspath(argv[at + 1])
        del argv[at:at + 2]
    args = [a for a in argv if a != "--keep"]
    if len(args) < 3 or args[2] not in ("pcx", "png"):
        print(__doc__)
        return 2
    program, helper, kind = os.path.abspath(args[0]), os.path.abspath(args[1]), args[2]
    runs = int(args[3]) if len(args) > 3 else 5
    name = os.path.basename(program)
    base = tempfile.mkdtemp(prefix="textureset-bench-")
    ok = True
    try:
        folder = os.path.join(base, kind)
        subprocess.run([helper, "draw", kind, str(COUNT), folder], check=True)
        input_bytes = sum(e.stat().st_size for e in os.scandir(folder))
        print(f"{COUNT} textures of 64 x 64 to 256 x 256 on one palette "
              f"({input_bytes / 2**20:.1f} MiB of {kind.upper()}):")
        subprocess.run([program], cwd=folder, stdout=subprocess.DEVNULL, check=True)
        expected = outputs(folder)
        m8_bytes = sum(e.stat().st_size for e in os.scandir(folder) if e.name.endswith(".m8"))
        print(f"  output: {m8_bytes / 2**20:.1f} MiB of M8")
        if before:
            remove_outputs(folder)
            subprocess.run([before], cwd=folder, stdout=subprocess.DEVNULL, check=True)
            same = outputs(folder) == expected
            ok = ok and same
            print(f"  the older {name}: {'the same' if same else 'NOT the same'} bytes")

        contenders = [(name, program, (), True)]
        if before:
            contenders.append((f"older {name}", before, (), True))
        floor, results = time_in_turns(helper, kind, folder, runs, contenders)
        print("  no outputs yet:")
        for who, (best, median, cores) in results.items():
            print(f"    {who} (best of {runs}): {best:8.3f} s   "
                  f"{cores:.2f} s of processor time per second")
        print(f"    I/O floor (best of {runs}): {floor:8.3f} s")
        for who, (best, median, _) in results.items():
            print(f"    {who} / floor = {best / floor:.2f}   (goal: at most 3); "
                  f"median of the rounds: {median:.2f}")

        # --update keeps records only when it runs: the first run converts
        # everything and lays them down. Entries of files changed in the
        # last three seconds are hashed by the next run, which then records
        # them as settled; after that a run over the folder reads no file.
        subprocess.run([program, "--update"], cwd=folder, stdout=subprocess.DEVNULL, check=True)
        time.sleep(RECENT_SECONDS)
        start = time.perf_counter()
        subprocess.run([program, "--update"], cwd=folder, stdout=subprocess.DEVNULL, check=True)
        settling = time.perf_counter() - start
        written = stamps(folder, with_record=True)
        run = subprocess.run([program, "--update"], cwd=folder, stdout=subprocess.PIPE)
        quiet = run.returncode == 0 and run.stdout == b"" and stamps(folder, with_record=True) == written
        ok = ok and quiet
        contenders = [(f"{name} --update", program, ("--update",), False)]
        if before:
            contenders.append((f"older {name} --update", before, ("--update",), False))
        floor, results = time_in_turns(helper, kind, folder, runs, contenders)
        print(f"  --update over the converted folder, its records settled "
              f"({'printed and wrote nothing' if quiet else 'PRINTED OR WROTE SOMETHING'}):")
        for who, (best, median, _) in results.items():
            print(f"    {who} (best of {runs}): {best:8.3f} s   "
                  f"{best / floor:.2f} x the floor of converting")
        if before:
            new, older = results[f"{name} --update"][0], results[f"older {name} --update"][0]
            print(f"    records / times alone = {new / older:.2f}   (goal: at most 1.5)")
        print(f"    the run that settled the records (every input and output hashed): {settling:.3f} s")
        # Every input touched, its bytes the same: each is hashed, found
        # unchanged, and its entry takes the new identity.
        touched = []
        for _ in range(runs):
            now = time.time_ns() - int(RECENT_SECONDS * 2 * 10**9)
            for e in os.scandir(folder):
                if not e.name.endswith(".m8") and not e.name.startswith("."):
                    os.utime(e.path, ns=(now, now))
            touched.append(run_program(program, folder, ("--update",))[0])
        print(f"    every input touched, its bytes the same (best of {runs}): {min(touched):8.3f} s")
        changed = outputs(folder) != expected
        ok = ok and not changed
        if changed:
            print("    THE OUTPUTS CHANGED")

        if kind == "pcx":
            chain = subprocess.run([helper, "chain", folder, str(runs)], check=True,
                                   stdout=subprocess.PIPE, text=True).stdout
            print(f"  in memory, one thread: {chain.strip()}")
    finally:
        if keep:
            print(f"images kept in {base}")
        else:
            shutil.rmtree(base, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
