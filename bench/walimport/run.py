#!/usr/bin/env python3
"""Times walimport on one 64 MiB WAL texture against cp of the same file.

Usage: run.py [path/to/walimport] [runs]

Both read the WAL from the page cache and write a new file of about the same
size into the same folder; each run starts with the previous output removed.
Prints the median wall-clock time of each and their ratio (goal: at most 1.5).
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

SIZE = 64 << 20


def make_wal(path):
    # 8192 x 6144 with its four levels: 63.75 MiB of pixels; the last bytes
    # up to 64 MiB are padding behind level 3, as a copy must carry them too.
    width, height = 8192, 6144
    offsets, at = [], 100
    for i in range(4):
        offsets.append(at)
        at += (width >> i) * (height >> i)
    header = b"bench/large".ljust(32, b"\0")
    header += struct.pack("<6I", width, height, *offsets)
    header += b"bench/aux".ljust(32, b"\0") + struct.pack("<3I", 1, 2, 3)
    assert len(header) == 100
    with open(path, "wb") as f:
        f.write(header)
        block = bytes(range(256)) * 4096  # 1 MiB
        left = SIZE - 100
        while left > 0:
            f.write(block[: min(left, len(block))])
            left -= min(left, len(block))


def timed(cmd, cwd, output):
    if os.path.exists(output):
        os.remove(output)
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "build", "bin", "walimport")
    walimport = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else default)
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    cp = shutil.which("cp")
    with tempfile.TemporaryDirectory(prefix="walimport-bench-") as folder:
        make_wal(os.path.join(folder, "large.wal"))
        copy_dir = os.path.join(folder, "cp")
        os.mkdir(copy_dir)
        source = os.path.join(folder, "large.wal")
        # One untimed run of each warms the page cache and checks the output.
        timed([walimport], folder, os.path.join(folder, "large.m8"))
        assert os.path.getsize(os.path.join(folder, "large.m8")) == SIZE + 940
        timed([cp, source, "copy.wal"], copy_dir, os.path.join(copy_dir, "copy.wal"))
        ours, theirs = [], []
        for _ in range(runs):  # interleaved, so that drift hits both alike
            ours.append(timed([walimport], folder, os.path.join(folder, "large.m8")))
            theirs.append(timed([cp, source, "copy.wal"], copy_dir, os.path.join(copy_dir, "copy.wal")))
    a, b = statistics.median(ours), statistics.median(theirs)
    print(f"walimport on a 64 MiB WAL: median {a * 1000:.1f} ms over {runs} runs")
    print(f"cp of the same file:       median {b * 1000:.1f} ms over {runs} runs")
    print(f"ratio walimport / cp: {a / b:.2f} (goal: at most 1.50)")


if __name__ == "__main__":
    main()
