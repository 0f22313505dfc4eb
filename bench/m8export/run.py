#!/usr/bin/env python3
"""Times m8export on one 4096 x 4096 M8 texture against copying a file of the
same size as its output (18 + 3 x 4096 x 4096 bytes, 48 MiB) with cat and with
dd.

Usage: run.py [path/to/m8export] [runs]

All read their input from the page cache and write a new file into the same
file system; each run starts with the previous output removed. Prints the
median wall-clock time of each and the ratios (goal: at most 2 against cat).

The two floors differ: GNU cat 9 copies with copy_file_range, inside the
kernel, so its bytes never pass through the program; dd bs=1M reads into its
own memory and writes from there, as m8export must (it reads 16 MiB of
indices and writes 48 MiB of colours it made itself).
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

SIDE = 4096
TGA_SIZE = 18 + 3 * SIDE * SIDE


def make_m8(path):
    header = bytearray(1040)
    struct.pack_into("<I", header, 0, 2)
    header[4:4 + 11] = b"bench/large"
    struct.pack_into("<I", header, 36, SIDE)
    struct.pack_into("<I", header, 100, SIDE)
    struct.pack_into("<I", header, 164, 1040)
    header[260:1028] = bytes((i * 7 + c * 85) & 255 for i in range(256) for c in range(3))
    row = bytes((x * 13 + x // 256) & 255 for x in range(SIDE))
    with open(path, "wb") as f:
        f.write(header)
        for y in range(SIDE):
            f.write(row[y % 97:] + row[:y % 97])


def make_plain(path):
    block = bytes(range(256)) * 4096  # 1 MiB
    with open(path, "wb") as f:
        left = TGA_SIZE
        while left > 0:
            f.write(block[: min(left, len(block))])
            left -= min(left, len(block))


def run_m8export(program, folder):
    output = os.path.join(folder, "large.tga")
    if os.path.exists(output):
        os.remove(output)
    start = time.perf_counter()
    subprocess.run([program], cwd=folder, check=True, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    assert os.path.getsize(output) == TGA_SIZE
    return elapsed


def run_cat(cat, source, output):
    if os.path.exists(output):
        os.remove(output)
    start = time.perf_counter()
    with open(output, "wb") as out:
        subprocess.run([cat, source], check=True, stdout=out)
    return time.perf_counter() - start


def run_dd(dd, source, output):
    if os.path.exists(output):
        os.remove(output)
    start = time.perf_counter()
    subprocess.run([dd, "if=" + source, "of=" + output, "bs=1M", "status=none"], check=True)
    return time.perf_counter() - start


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "build", "bin", "m8export")
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else default)
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    cat = shutil.which("cat")
    dd = shutil.which("dd")
    with tempfile.TemporaryDirectory(prefix="m8export-bench-") as folder:
        make_m8(os.path.join(folder, "large.m8"))
        plain_dir = os.path.join(folder, "cat")
        os.mkdir(plain_dir)
        source = os.path.join(plain_dir, "source.bin")
        make_plain(source)
        copy = os.path.join(plain_dir, "copy.bin")
        # One untimed run of each warms the page cache.
        run_m8export(program, folder)
        run_cat(cat, source, copy)
        run_dd(dd, source, copy)
        ours, by_cat, by_dd = [], [], []
        for _ in range(runs):  # interleaved, so that drift hits all alike
            ours.append(run_m8export(program, folder))
            by_cat.append(run_cat(cat, source, copy))
            by_dd.append(run_dd(dd, source, copy))
    a, b, c = statistics.median(ours), statistics.median(by_cat), statistics.median(by_dd)
    print(f"m8export on a {SIDE} x {SIDE} M8:  median {a * 1000:.1f} ms over {runs} runs")
    print(f"cat of {TGA_SIZE} bytes:       median {b * 1000:.1f} ms over {runs} runs")
    print(f"dd bs=1M of {TGA_SIZE} bytes:  median {c * 1000:.1f} ms over {runs} runs")
    print(f"ratio m8export / cat: {a / b:.2f} (goal: at most 2.00)")
    print(f"ratio m8export / dd:  {a / c:.2f}")


if __name__ == "__main__":
    main()
