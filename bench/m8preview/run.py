#!/usr/bin/env python3
"""Times m8preview making a 256-pixel thumbnail of a 4096 x 4096 M8 texture
against m8export turning the same texture into a TGA image, the two run in
turns in one run of this script.

Usage: run.py [path/to/m8preview] [path/to/m8export] [runs]

The texture carries its whole mip chain, as mipsmith and pcximport write it:
the thumbnail is its 256 x 256 level, read and written as it is, where
m8export reads all 16 MiB of level 0 and writes 48 MiB. A second texture of
level 0 alone shows the other case: the thumbnail is then reduced from all
of level 0 by area averaging. Every command runs in a folder of its own
that holds its texture; each run starts with the previous output removed,
and the inputs are in the page cache. Prints the median wall-clock and processor
times of each command (a whole process, as a file manager starts it) and
the ratios (goal: m8export / m8preview at least 5 in wall-clock time for
the texture with its chain). On a busy machine the start of any process
costs more, which narrows the wall-clock ratio; the processor times show
the work itself.
"""
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

SIDE = 4096
THUMBNAIL = 256


def chain_sides(side):
    sides = [(side, side)]
    while sides[-1] != (1, 1):
        s = max(side >> len(sides), 1)
        sides.append((s, s))
    return sides


def make_m8(path, sides):
    offsets, at = [], 1040
    for w, h in sides:
        offsets.append(at)
        at += w * h
    pad = [0] * (16 - len(sides))
    header = bytearray(1040)
    struct.pack_into("<I", header, 0, 2)
    header[4:4 + 11] = b"bench/large"
    struct.pack_into("<16I", header, 36, *[w for w, _ in sides], *pad)
    struct.pack_into("<16I", header, 100, *[h for _, h in sides], *pad)
    struct.pack_into("<16I", header, 164, *offsets, *pad)
    header[260:1028] = bytes((i * 7 + c * 85) & 255 for i in range(256) for c in range(3))
    with open(path, "wb") as f:
        f.write(header)
        for level, (w, h) in enumerate(sides):
            row = bytes((x * 13 + x // 256 + level * 31) & 255 for x in range(w))
            for y in range(h):
                f.write(row[y % w:] + row[:y % w])


def timed(command, folder, output):
    """Wall-clock and processor (user + system) seconds of one run."""
    if os.path.exists(output):
        os.remove(output)
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=folder, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    assert process.returncode == 0 and os.path.getsize(output) > 0, command
    return elapsed, usage.ru_utime + usage.ru_stime


def png_sides(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    bin_dir = os.path.join(here, "..", "..", "build", "bin")
    preview = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(bin_dir, "m8preview"))
    export = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(bin_dir, "m8export"))
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 7

    with tempfile.TemporaryDirectory(prefix="m8preview-bench-") as scratch:
        cases = []
        for label, sides in (("with its mip chain", chain_sides(SIDE)), ("level 0 alone", [(SIDE, SIDE)])):
            folder = os.path.join(scratch, label.replace(" ", "-"))
            os.mkdir(folder)
            make_m8(os.path.join(folder, "large.m8"), sides)
            thumbnail = ([preview, "--size", str(THUMBNAIL), "large.m8", "thumbnail.png"],
                         os.path.join(folder, "thumbnail.png"))
            tga = ([export], os.path.join(folder, "large.tga"))
            # One untimed run of each warms the page cache.
            timed(thumbnail[0], folder, thumbnail[1])
            timed(tga[0], folder, tga[1])
            assert png_sides(thumbnail[1]) == (THUMBNAIL, THUMBNAIL)
            ours, theirs = [], []
            for _ in range(runs):  # in turns, so that drift hits both alike
                ours.append(timed(thumbnail[0], folder, thumbnail[1]))
                theirs.append(timed(tga[0], folder, tga[1]))
            cases.append((label, ours, theirs))

    print(f"A {THUMBNAIL}-pixel thumbnail of a {SIDE} x {SIDE} M8 texture against m8export of the same "
          f"texture, medians of {runs} runs in turns (wall clock; processor time, user + system):")
    for label, ours, theirs in cases:
        print(f"  {label}:")
        for what, index in (("wall", 0), ("cpu", 1)):
            a = statistics.median(o[index] for o in ours)
            b = statistics.median(t[index] for t in theirs)
            ratio = statistics.median(t[index] / max(o[index], 1e-6) for o, t in zip(ours, theirs))
            goal = " (goal: at least 5.0)" if label == "with its mip chain" and what == "wall" else ""
            print(f"    {what:4}  m8preview --size {THUMBNAIL} {a * 1000:7.1f} ms   m8export {b * 1000:7.1f} ms   "
                  f"ratio {b / a:5.1f} (median of the runs' ratios {ratio:.1f}){goal}")


if __name__ == "__main__":
    main()
