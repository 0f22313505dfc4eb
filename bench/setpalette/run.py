#!/usr/bin/env python3
"""One palette for a texture set: m8import --shared-palette against today's
way, a montage of every image (ImageMagick's `montage`, gaps transparent)
quantized by `pngquant --nofs 256` and given back to m8import with
--palette. Both put every image on their palette by its nearest entries.

  run.py BIN_DIR [--runs N] [--photos N] [--only photos,minetest]

For each set it prints the time of each way (best of N turns, timed in
turns; the montage's, pngquant's and m8import's parts of the older way) and
the mean error over the set: the sum of the absolute differences of red,
green and blue per pixel of level 0 against its source, over every pixel of
every image (pngimport_bench error). Goals: a lower mean error, in less time.

The sets: photo-like true-colour images drawn by draw_photo (BIN_DIR), and
the PNG art of Debian's minetest package (/usr/share/games/minetest, the
package minetest-data), each laid on black first (ImageMagick) so that both
ways see the same opaque images. ImageMagick and pngquant come from Debian's
packages of those names.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

MINETEST = "/usr/share/games/minetest"


def need(program, package):
    if shutil.which(program):
        return True
    print(f"{program} is missing: installing Debian's package {package}")
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-q", package],
                   check=False)
    return shutil.which(program) is not None


def pngs(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(".png"))


def timed(args, cwd=None):
    start = time.perf_counter()
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def level0_pixels(m8):
    with open(m8, "rb") as f:
        header = f.read(164)
    width, height = struct.unpack_from("<I", header, 36)[0], struct.unpack_from("<I", header, 100)[0]
    return width * height


def mean_error(bin_dir, folder, out):
    """The mean error over every pixel of the set: each file's mean error
    weighted by its pixels."""
    total, pixels = 0.0, 0
    for name in pngs(folder):
        m8 = os.path.join(out, name[:-4] + ".m8")
        error = subprocess.run([f"{bin_dir}/pngimport_bench", "error", os.path.join(folder, name), m8],
                               stdout=subprocess.PIPE, check=True, text=True).stdout
        count = level0_pixels(m8)
        total += float(error) * count
        pixels += count
    return total / pixels, pixels


def photos(bin_dir, base, count):
    folder = os.path.join(base, "photos")
    os.makedirs(folder)
    # Four kinds of scene, so that the set holds more colours than one image.
    for seed in range(4):
        part = os.path.join(base, f"part{seed}")
        subprocess.run([f"{bin_dir}/draw_photo", part, str(count // 4), "512", str(11 + seed)], check=True,
                       stdout=subprocess.DEVNULL)
        for name in pngs(part):
            os.rename(os.path.join(part, name), os.path.join(folder, f"s{seed}-{name}"))
    return folder


def minetest(base):
    """Every PNG of the package, laid on black, each under a name of its own."""
    folder = os.path.join(base, "minetest")
    os.makedirs(folder)
    sources = []
    for root, _, names in os.walk(MINETEST):
        sources += [os.path.join(root, n) for n in names if n.endswith(".png")]
    sources.sort()
    if not sources:
        return None
    flat = os.path.join(base, "flat")
    os.makedirs(flat)
    for i, path in enumerate(sources):
        shutil.copy(path, os.path.join(flat, f"{i:04d}.png"))
    subprocess.run(["mogrify", "-path", folder, "-background", "black", "-alpha", "remove", "-alpha", "off",
                    "-depth", "8", "-define", "png:color-type=2", "-format", "png", *pngs(flat)],
                   cwd=flat, check=True)
    return folder


def compare(bin_dir, base, label, folder, runs):
    names = pngs(folder)
    print(f"{label}: {len(names)} images")
    shared_out = os.path.join(base, label + "-shared")
    older_out = os.path.join(base, label + "-montage")
    montage = os.path.join(base, label + "-montage.png")
    quantized = os.path.join(base, label + "-pngquant.png")
    palette = os.path.join(base, label + ".pal")
    shared, older, parts = [], [], {"montage": [], "pngquant": [], "m8import --palette": []}
    columns = str(max(1, int(len(names) ** 0.5)))
    for _ in range(runs):
        shutil.rmtree(shared_out, ignore_errors=True)
        shutil.rmtree(older_out, ignore_errors=True)
        shared.append(timed([f"{bin_dir}/m8import", "-q", "--shared-palette", palette, "-o", shared_out, folder]))
        one = timed(["montage", "-mode", "concatenate", "-tile", columns + "x", "-background", "none",
                     *[os.path.join(folder, n) for n in names], montage])
        two = timed(["pngquant", "--nofs", "--force", "--output", quantized, "256", montage])
        three = timed([f"{bin_dir}/m8import", "-q", "--palette", quantized, "-o", older_out, folder])
        for key, value in zip(parts, (one, two, three)):
            parts[key].append(value)
        older.append(one + two + three)
    shared_error, pixels = mean_error(bin_dir, folder, shared_out)
    older_error, _ = mean_error(bin_dir, folder, older_out)
    print(f"  {pixels:,} pixels")
    print(f"  --shared-palette (best of {runs}):           {min(shared):8.3f} s   mean error {shared_error:.3f}")
    print(f"  montage + pngquant + --palette (best of {runs}): {min(older):8.3f} s   mean error {older_error:.3f}"
          f"   ({', '.join(f'{k} {min(v):.3f} s' for k, v in parts.items())})")
    ok = shared_error < older_error and min(shared) < min(older)
    print(f"  shared / montage = {min(shared) / min(older):.2f} in time (goal: below 1), error "
          f"{shared_error:.3f} against {older_error:.3f} (goal: lower): {'met' if ok else 'NOT MET'}")
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bin_dir")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--photos", type=int, default=64)
    parser.add_argument("--only", default="photos,minetest")
    args = parser.parse_args()
    if not (need("montage", "imagemagick") and need("pngquant", "pngquant")):
        print("ImageMagick or pngquant could not be installed: nothing to compare with")
        return 1
    wanted = args.only.split(",")
    ok = True
    with tempfile.TemporaryDirectory(prefix="setpalette-") as base:
        if "photos" in wanted:
            ok = compare(args.bin_dir, base, "photos", photos(args.bin_dir, base, args.photos), args.runs) and ok
        if "minetest" in wanted:
            folder = minetest(base) if os.path.isdir(MINETEST) else None
            if folder is None:
                print(f"minetest: no PNG under {MINETEST} (Debian's minetest-data installs them): left out")
            else:
                ok = compare(args.bin_dir, base, "minetest", folder, args.runs) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
