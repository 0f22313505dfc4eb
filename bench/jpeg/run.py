#!/usr/bin/env python3
"""Measures the JPEG reader (jpeg/jpeg.h) on photo-like images of 4096 x 4096
drawn by draw_photo and written by cjpeg at quality 90: baseline and
progressive, each 4:2:0 and 4:4:4 (and grey). For each:

  time    jpeg_bench (the reader from a stream, every row, none kept) against
          `djpeg -ppm` writing to /dev/null, best of N runs each, in turns;
  memory  the peak resident memory of jpeg_bench, in MiB, and what it takes
          above its run on a 16 x 16 image (the program itself), per
          pixel. A conversion adds level 0 and its mip chain; the goal for
          true colour is at most 4.5 x pixels + 32 MiB in all.

Usage: run.py BIN_FOLDER [--runs N] [--side N] [--keep]
BIN_FOLDER holds jpeg_bench and draw_photo (build/bin). cjpeg and djpeg come
from Debian's libjpeg-turbo-progs, ImageMagick's convert from imagemagick;
both are installed here when missing.
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time

MiB = 1 << 20


def need(program, package):
    if shutil.which(program):
        return
    print(f"{program} is missing: installing Debian's {package}")
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-q", package],
                   stdout=subprocess.DEVNULL, check=True)


def peak_rss(args):
    """Runs `args` alone; returns its peak resident memory in bytes."""
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        raise RuntimeError(f"{args} failed")
    return usage.ru_maxrss * 1024


def timed(args):
    start = time.perf_counter()
    subprocess.run(args, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--side", type=int, default=4096)
    parser.add_argument("--keep", action="store_true")
    options = parser.parse_args()
    need("cjpeg", "libjpeg-turbo-progs")
    need("/usr/bin/convert", "imagemagick")
    side, pixels = options.side, options.side * options.side
    base = tempfile.mkdtemp(prefix="jpeg-bench-")
    try:
        subprocess.run([f"{options.bin}/draw_photo", base, "1", str(side), "5"], check=True)
        source = os.path.join(base, "photo.ppm")
        subprocess.run(["/usr/bin/convert", os.path.join(base, "photo-00.png"), source], check=True)
        grey = os.path.join(base, "photo.pgm")
        subprocess.run(["/usr/bin/convert", source, "-colorspace", "Gray", grey], check=True)
        kinds = [("baseline 4:2:0", source, []), ("baseline 4:4:4", source, ["-sample", "1x1"]),
                 ("progressive 4:2:0", source, ["-progressive"]),
                 ("progressive 4:4:4", source, ["-progressive", "-sample", "1x1"]),
                 ("grey baseline", grey, ["-grayscale"]), ("grey progressive", grey, ["-grayscale", "-progressive"])]
        small = os.path.join(base, "small.jpg")
        subprocess.run(["/usr/bin/convert", source, "-resize", "16x16!", small], check=True)
        program = peak_rss([f"{options.bin}/jpeg_bench", small, "1"])
        print(f"JPEG of {side} x {side} at quality 90: the reader (every row, none kept) against djpeg -ppm")
        print(f"peak memory of jpeg_bench on a 16 x 16 image: {program / MiB:.1f} MiB")
        print(f"  {'kind':18} {'file':>9}  {'reader':>8} {'djpeg':>8}  {'peak memory':>12}  "
              f"{'above 16 x 16':>13}  goal in all, before level 0 and the chain")
        for label, picture, flags in kinds:
            jpeg = os.path.join(base, label.replace(" ", "_").replace(":", "") + ".jpg")
            subprocess.run(["cjpeg", "-quality", "90", *flags, "-outfile", jpeg, picture], check=True)
            reader = float(subprocess.run([f"{options.bin}/jpeg_bench", jpeg, str(options.runs)],
                                          stdout=subprocess.PIPE, check=True, text=True).stdout.split()[2])
            djpeg = min(timed(["djpeg", "-ppm", "-outfile", os.devnull, jpeg]) for _ in range(options.runs))
            peak = peak_rss([f"{options.bin}/jpeg_bench", jpeg, "1"])
            goal = 4.5 * pixels + 32 * MiB
            print(f"  {label:18} {os.path.getsize(jpeg) / MiB:7.2f}Mi  {reader:7.3f}s {djpeg:7.3f}s  "
                  f"{peak / MiB:8.1f} MiB  {(peak - program) / pixels:6.2f} x pixels  "
                  f"{'within' if peak <= goal else 'over'} {goal / MiB:.0f} MiB")
    finally:
        if options.keep:
            print(f"kept {base}")
        else:
            shutil.rmtree(base)


if __name__ == "__main__":
    main()
