#!/usr/bin/env python3
"""Times the importers' run of several workers against side-by-side runs of
one process per few files, on three folders drawn here, and prints a verdict
for each goal:

  pcx        1,024 photo-like PCX images of 512 x 512 on one palette
             (jobs_bench): pcximport.
  textures   the texture set of bench/textureset, 1,024 PCX images of 64 x 64
             to 256 x 256 on one palette (textureset_bench): pcximport.
  photos     128 photo-like true-colour PNG of 512 x 512 (draw_photo; each
             holds more than 256 colours, checked with ImageMagick's
             identify), so that every image is quantized: pngimport.

On each folder these ways convert every input beside it:

  importer       the program on the folder at its default --jobs (as many
                 workers as the process has processors), the environment as
                 it is;
  xargs -n K     `printf '%s\\0' FILES | xargs -0 -n K -P P PROGRAM`: P
                 processes side by side (P the processors of this process),
                 K files each, each quantization on one thread
                 (OMP_NUM_THREADS=1), for two or so values of K that give
                 about 4 and 8 batches per worker (--k to choose);
  importer -j 1  for reference, once after the rounds: one worker, so the
                 quantizer takes its own threads, one per processor, here
                 with OMP_WAIT_POLICY=passive unless the environment sets it
                 (libgomp's threads otherwise spin while they wait, which on
                 a busy machine costs many times the work: see `spin`);
  before         with --before, the build of commit 29afd42, the last
                 before the run of N workers (two workers at most).

Every run starts on a folder without outputs (removed beforehand, untimed),
and its outputs must be the same bytes as those of an untimed first run of
the importer. The ways are timed in turns: each round runs every way once,
the order turned by one each round and reversed every other round; best and
median of N rounds (default 7). Wall-clock time, and processor time (user
and system, of the process and of every child it waited for: os.wait4).
After the photos, `spin`: pngimport -j 1 on 4 of them, one worker whose
quantizations take a thread per processor, with the environment as it is,
with OMP_WAIT_POLICY=passive and with OMP_NUM_THREADS=1, in turns, best and
median of 3, for the record.
Goals: the importer's median wall-clock time at most 1.15 x the median of
the better xargs way, and its median processor time at most 1.1 x that
way's. The load average is printed with each part: the machine may be
shared, and a load near the processor count makes every figure noisy.

Usage: run.py BIN_FOLDER [--rounds N] [--only PART,...] [--k K,...]
              [--before [BIN_FOLDER]] [--keep]
BIN_FOLDER holds pcximport, pngimport, jobs_bench, draw_photo and
textureset_bench (build/bin). --before names the build/bin of commit 29afd42
(pcximport and pngimport); without a folder, that commit is built once into
the system's temporary directory (from `git archive`, the two importers
alone) and used from then on. --keep leaves the drawn folders. A whole run
takes a few minutes.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BEFORE_COMMIT = "29afd42"
WALL_GOAL = 1.15
CPU_GOAL = 1.1
# Batches of K files per worker that the xargs ways are given.
BATCHES_PER_WORKER = (4, 8)
PARTS = ("pcx", "textures", "photos")


def processors():
    return len(os.sched_getaffinity(0))


def load():
    return ("load average " + ", ".join(f"{x:.2f}" for x in os.getloadavg()) +
            f"; {processors()} processors for this process, {os.cpu_count()} on the machine")


def verdict(met):
    return "met" if met else "NOT met"


def files(folder, suffix):
    return sorted(e.name for e in os.scandir(folder) if e.name.lower().endswith(suffix))


def remove_outputs(folder):
    for name in files(folder, ".m8"):
        os.remove(os.path.join(folder, name))


def digests(folder):
    return {n: hashlib.sha256(open(os.path.join(folder, n), "rb").read()).hexdigest()
            for n in files(folder, ".m8")}


def run_way(args, folder, env=None, stdin=None):
    """Wall-clock and processor seconds of one run. Popen's wait would reap
    the process before its usage could be read, so the process is waited
    for here."""
    start = time.perf_counter()
    process = subprocess.Popen(args, cwd=folder, env=env, stdin=subprocess.PIPE if stdin is not None else None,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if stdin is not None:
        process.stdin.write(stdin)
        process.stdin.close()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} in {folder} ended with status {process.returncode}")
    return wall, usage.ru_utime + usage.ru_stime


class Way:
    def __init__(self, name, args, env=None, stdin=None):
        self.name, self.args, self.env, self.stdin = name, args, env, stdin
        self.wall, self.cpu = [], []

    def best(self):
        return min(self.wall)

    def median(self):
        return statistics.median(self.wall)

    def median_cpu(self):
        return statistics.median(self.cpu)


def time_in_turns(ways, folder, expected, rounds):
    """Every way once a round, the order turned by one each round and
    reversed every other round; the outputs of every run are checked
    against `expected`. Returns whether all were the same bytes."""
    same = True
    for r in range(rounds):
        shift = r % len(ways)
        order = ways[shift:] + ways[:shift]
        if r % 2 == 1:
            order.reverse()
        for way in order:
            remove_outputs(folder)
            wall, cpu = run_way(way.args, folder, way.env, way.stdin)
            way.wall.append(wall)
            way.cpu.append(cpu)
            if digests(folder) != expected:
                print(f"  {way.name}: outputs DIFFERENT from the importer's first run (round {r + 1})")
                same = False
    return same


def batch_sizes(count, chosen):
    if chosen:
        return chosen
    sizes = []
    for batches in BATCHES_PER_WORKER:
        k = max(1, count // (processors() * batches))
        if k not in sizes:
            sizes.append(k)
    return sizes


def part(title, folder, program, suffix, rounds, ks, before_bin):
    names = files(folder, suffix)
    count = len(names)
    p = processors()
    tool = os.path.basename(program)
    listing = b"".join(n.encode() + b"\0" for n in names)
    one_thread = dict(os.environ, OMP_NUM_THREADS="1")
    remove_outputs(folder)
    run_way([program], folder)  # untimed: the outputs every run must match, and the buffers warmed
    expected = digests(folder)
    if len(expected) != count:
        print(f"  {tool} made {len(expected)} outputs of {count} inputs")
        return False
    ways = [Way("importer", [program])]
    xargs = []
    for k in batch_sizes(count, ks):
        batches = -(-count // k)
        way = Way(f"xargs -n {k} -P {p}", ["xargs", "-0", "-n", str(k), "-P", str(p), program],
                  env=one_thread, stdin=listing)
        way.batches = batches
        xargs.append(way)
    ways += xargs
    if before_bin:
        ways.append(Way(f"built at {BEFORE_COMMIT}", [os.path.join(before_bin, tool)]))
    same = time_in_turns(ways, folder, expected, rounds)
    reference = Way("importer -j 1", [program, "-j", "1"],
                    env=dict(os.environ, OMP_WAIT_POLICY=os.environ.get("OMP_WAIT_POLICY", "passive")))
    same = time_in_turns([reference], folder, expected, 1) and same

    print(f"  {tool} on {title}; rounds timed in turns (best, median of {rounds}; "
          "-j 1 of one):")
    print(f"    {'':28} {'wall best':>10} {'median':>8} {'cpu median':>11}")
    for way in ways + [reference]:
        label = way.name
        if way in xargs:
            label += f" ({way.batches} runs)"
        print(f"    {label:28} {way.best():9.3f}s {way.median():7.3f}s {way.median_cpu():10.3f}s")
    rival = min(xargs, key=Way.median)
    importer = ways[0]
    wall_ratio = importer.median() / rival.median()
    cpu_ratio = importer.median_cpu() / rival.median_cpu()
    paired = statistics.median(i / x for i, x in zip(importer.wall, rival.wall))
    print(f"    importer / {rival.name}: wall {wall_ratio:.3f} (best {importer.best() / rival.best():.3f}, "
          f"median of the rounds' ratios {paired:.3f}), processor time {cpu_ratio:.3f}")
    print(f"    outputs {'the same bytes' if same else 'DIFFERENT'} in every run")
    wall_met = wall_ratio <= WALL_GOAL and same
    cpu_met = cpu_ratio <= CPU_GOAL and same
    print(f"    goal: wall within {WALL_GOAL} x of xargs' median: {verdict(wall_met)}; "
          f"processor time within {CPU_GOAL} x: {verdict(cpu_met)}")
    if before_bin:
        old = ways[-1]
        print(f"    for the record, built at {BEFORE_COMMIT} / {rival.name}: wall "
              f"{old.median() / rival.median():.2f} (best {old.best() / rival.best():.2f}), processor time "
              f"{old.median_cpu() / rival.median_cpu():.2f}")
    print(f"    ({load()})")
    return wall_met and cpu_met


def spin(folder, program, count=4, rounds=3):
    """One worker on a few photos: its quantizer's threads as they come,
    waiting passively, and one thread."""
    names = files(folder, ".png")[:count]
    remove_outputs(folder)
    run_way([program, "-j", "1", *names], folder, dict(os.environ, OMP_NUM_THREADS="1"))
    expected = digests(folder)
    ways = [Way("environment as it is", [program, "-j", "1", *names]),
            Way("OMP_WAIT_POLICY=passive", [program, "-j", "1", *names],
                env=dict(os.environ, OMP_WAIT_POLICY="passive")),
            Way("OMP_NUM_THREADS=1", [program, "-j", "1", *names], env=dict(os.environ, OMP_NUM_THREADS="1"))]
    same = time_in_turns(ways, folder, expected, rounds)
    print(f"  spin: {os.path.basename(program)} -j 1 on {count} of them (best, median of {rounds}):")
    print(f"    {'':28} {'wall best':>10} {'median':>8} {'cpu median':>11}")
    for way in ways:
        print(f"    {way.name:28} {way.best():9.3f}s {way.median():7.3f}s {way.median_cpu():10.3f}s")
    print(f"    outputs {'the same bytes' if same else 'DIFFERENT'}; ({load()})")
    remove_outputs(folder)


def draw_photos(bin_dir, folder, count, size):
    """draw_photo draws photo-NN.png per seed; several seeds drawn at once,
    each into a folder of its own, make the pictures quickly."""
    os.makedirs(folder)
    per = 16
    seeds = -(-count // per)
    staging = [os.path.join(folder, f"seed-{s}") for s in range(seeds)]
    running = [subprocess.Popen([f"{bin_dir}/draw_photo", staging[s], str(min(per, count - s * per)), str(size),
                                 str(s + 1)], stdout=subprocess.DEVNULL) for s in range(seeds)]
    for process in running:
        if process.wait() != 0:
            raise RuntimeError("draw_photo failed")
    for s, stage in enumerate(staging):
        for name in files(stage, ".png"):
            os.rename(os.path.join(stage, name), os.path.join(folder, f"photo-{s}-{name[len('photo-'):]}"))
        os.rmdir(stage)


def colour_counts(folder):
    identify = shutil.which("identify")
    if not identify:
        return None
    names = files(folder, ".png")
    out = subprocess.run([identify, "-format", "%k\n", *names], cwd=folder, stdout=subprocess.PIPE,
                         check=True).stdout.split()
    return [int(n) for n in out]


def before_build(before):
    if before:
        return os.path.abspath(before)
    root = os.path.join(tempfile.gettempdir(), f"jobs-bench-before-{BEFORE_COMMIT}")
    bin_dir = os.path.join(root, "build", "bin")
    if all(os.access(os.path.join(bin_dir, p), os.X_OK) for p in ("pcximport", "pngimport")):
        return bin_dir
    print(f"building commit {BEFORE_COMMIT}'s pcximport and pngimport once in {root}")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    archive = subprocess.Popen(["git", "-C", ROOT, "archive", BEFORE_COMMIT], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", root], stdin=archive.stdout, check=True)
    if archive.wait() != 0:
        raise RuntimeError(f"git archive {BEFORE_COMMIT} failed")
    log = os.path.join(root, "build.log")
    with open(log, "w") as out:
        steps = [["cmake", "-S", ".", "-B", "build", "-G", "Ninja", "-DTEXTURE_BUILD_GUI=OFF",
                  "-DTEXTURE_BUILD_TESTS=OFF", "-DTEXTURE_BUILD_BENCH=OFF"],
                 ["cmake", "--build", "build", "--target", "pcximport", "pngimport"]]
        for step in steps:
            if subprocess.run(step, cwd=root, stdout=out, stderr=subprocess.STDOUT).returncode != 0:
                raise RuntimeError(f"building {BEFORE_COMMIT} failed: see {log}")
    return bin_dir


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bin_dir")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--only", default=",".join(PARTS))
    parser.add_argument("--k", default="")
    parser.add_argument("--before", nargs="?", const="", default=None)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    chosen = [p for p in args.only.split(",") if p]
    if any(p not in PARTS for p in chosen) or args.rounds < 1:
        parser.print_usage()
        return 2
    ks = [int(k) for k in args.k.split(",") if k]
    before_bin = before_build(args.before) if args.before is not None else None
    print(f"jobs benchmark: {processors()} processors for this process, {os.cpu_count()} on the machine; "
          f"OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS', '(unset)')}, "
          f"OMP_WAIT_POLICY={os.environ.get('OMP_WAIT_POLICY', '(unset)')} for the importer")
    if before_bin:
        print(f"built at {BEFORE_COMMIT}: {before_bin}")
    base = tempfile.mkdtemp(prefix="jobs-bench-")
    met = True
    started = time.perf_counter()
    try:
        if "pcx" in chosen:
            print(f"\n1. 1,024 PCX of 512 x 512 on one palette ({load()})")
            folder = os.path.join(base, "pcx")
            subprocess.run([f"{bin_dir}/jobs_bench", "draw", "1024", "512", folder], check=True)
            met &= part("1,024 PCX of 512 x 512", folder, f"{bin_dir}/pcximport", ".pcx", args.rounds, ks,
                        before_bin)
        if "textures" in chosen:
            print(f"\n2. The texture set of bench/textureset ({load()})")
            folder = os.path.join(base, "textures")
            subprocess.run([f"{bin_dir}/textureset_bench", "draw", "pcx", "1024", folder], check=True)
            met &= part("1,024 textures of 64 x 64 to 256 x 256", folder, f"{bin_dir}/pcximport", ".pcx",
                        args.rounds, ks, before_bin)
        if "photos" in chosen:
            print(f"\n3. 128 true-colour PNG of 512 x 512 ({load()})")
            folder = os.path.join(base, "photos")
            draw_photos(bin_dir, folder, 128, 512)
            counts = colour_counts(folder)
            if counts is not None:
                print(f"  colours per image: {min(counts)} to {max(counts)}")
                if min(counts) <= 256:
                    print("  an image of 256 colours or fewer: not every one is quantized")
                    met = False
            met &= part("128 photo-like PNG of 512 x 512", folder, f"{bin_dir}/pngimport", ".png", args.rounds,
                        ks, before_bin)
            spin(folder, f"{bin_dir}/pngimport")
    finally:
        if args.keep:
            print(f"\nfolders kept in {base}")
        else:
            shutil.rmtree(base, ignore_errors=True)
    print(f"\n{'every goal met' if met else 'a goal NOT met'} ({time.perf_counter() - started:.0f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
