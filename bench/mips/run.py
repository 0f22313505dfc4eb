#!/usr/bin/env python3
"""Measures the smaller levels that m8import makes: the mean error of each
level against the true-colour box average of the source over the chain's
blocks, in sRGB and in linear light, per pixel (the sum over red, green and
blue of the absolute differences, in 8-bit steps; linear light times 255).

Sets, drawn here:
  pixel art  COUNT images (default 48) by `mips_bench draw`: 8 to 64
             colours, 64 x 64 to 512 x 512, flat shapes, outlines and
             dithered fills, a third drawn small and scaled up
  photos     the photo-like folder of bench/pngimport: `draw_photo FOLDER
             PHOTOS 1024 3` (default 64 images of 1024 x 1024)

Ways, each converting the set with `m8import -o`:
  today            the m8import of commit BEFORE (built once with --before,
                   or a build/bin given with --before-bin): black past the
                   colours of a few-colour image, the palette of level 0
  free entries     this build, default (free entries for the levels)
  linear           this build, --linear
  chain palette    this build, --chain-palette (quantized images only differ)
  chain + linear   this build, --chain-palette --linear
  ImageMagick      level k as `convert SOURCE -resize WxH! +dither -remap
                   PALETTE`, PALETTE the default's palette of the texture
                   (level 0: the source remapped)

Goals: on the pixel art, the default's error of levels 1 and below (all
their pixels together) at least 30% lower than today's; on the photos,
--chain-palette's at least 15% lower than the default's, with level 0's at
most 2% higher.

Usage: run.py BIN_FOLDER [--art COUNT] [--photos COUNT] [--sets art,photos]
                         [--magick COUNT] [--before COMMIT |
                         --before-bin OLDER_BIN] [--jobs N] [--keep]
--magick limits ImageMagick's way to the first COUNT images of each set
(its remapping of every level of 64 photos takes long).
BIN_FOLDER holds m8import, mips_bench and draw_photo (build/bin).
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BEFORE_COMMIT = "bdd6330"


def imagemagick():
    for name in ("/usr/bin/convert-im6.q16", "/usr/bin/convert", "convert"):
        path = shutil.which(name)
        if path:
            return path
    return None


def before_build(commit):
    root = os.path.join(tempfile.gettempdir(), f"mips-bench-before-{commit}")
    bin_dir = os.path.join(root, "build", "bin")
    if os.access(os.path.join(bin_dir, "m8import"), os.X_OK):
        return bin_dir
    print(f"building commit {commit}'s m8import once in {root}")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    archive = subprocess.Popen(["git", "-C", ROOT, "archive", commit], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", root], stdin=archive.stdout, check=True)
    if archive.wait() != 0:
        raise RuntimeError(f"git archive {commit} failed")
    log = os.path.join(root, "build.log")
    with open(log, "w") as out:
        steps = [["cmake", "-S", ".", "-B", "build", "-G", "Ninja", "-DTEXTURE_BUILD_GUI=OFF",
                  "-DTEXTURE_BUILD_TESTS=OFF", "-DTEXTURE_BUILD_BENCH=OFF"],
                 ["cmake", "--build", "build", "--target", "m8import"]]
        for step in steps:
            if subprocess.run(["nice"] + step, cwd=root, stdout=out, stderr=subprocess.STDOUT).returncode != 0:
                raise RuntimeError(f"building {commit} failed: see {log}")
    return bin_dir


def files(folder, suffix):
    return sorted(e.name for e in os.scandir(folder) if e.name.endswith(suffix))


def levels(bench, source, result):
    """[(pixels, srgb error sum, linear error sum)] per level."""
    args = [bench, "levels", source] + (["--pngs"] + result if isinstance(result, list) else [result])
    out = subprocess.run(args, stdout=subprocess.PIPE, check=True, text=True).stdout
    return [(int(n), float(s), float(l)) for _, n, s, l in (line.split() for line in out.splitlines())]


def magick_levels(convert, bench, source, palette_m8, folder):
    """The levels of `source` the ImageMagick way, as PNG files in `folder`."""
    base = os.path.join(folder, os.path.basename(source)[:-4])
    palette = base + ".palette.png"
    subprocess.run([bench, "palette", palette_m8, palette], check=True)
    sizes = [(n, s, l) for n, s, l in levels(bench, source, palette_m8)]
    # The sides of each level, from the texture's level table.
    with open(palette_m8, "rb") as f:
        header = f.read(164)
    widths = [int.from_bytes(header[36 + 4 * k:40 + 4 * k], "little") for k in range(len(sizes))]
    heights = [int.from_bytes(header[100 + 4 * k:104 + 4 * k], "little") for k in range(len(sizes))]
    args = ["nice", convert, source, "-write", "mpr:source", "+delete", "+dither"]
    outputs = []
    for k, (w, h) in enumerate(zip(widths, heights)):
        out = f"{base}.{k}.png"
        outputs.append(out)
        resize = [] if k == 0 else ["-resize", f"{w}x{h}!"]
        args += ["(", "mpr:source"] + resize + ["-remap", palette, "-type", "TrueColor", "-write",
                                                 "PNG24:" + out, "+delete", ")"]
    subprocess.run(args + ["mpr:source", "null:"], check=True, stdout=subprocess.DEVNULL)
    return outputs


def measure(name, folder, ways, bench, convert, jobs, keep_dir, magick):
    names = files(folder, ".png")
    print(f"{name}: {len(names)} images")
    table = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for way, program, options in ways:
            out = os.path.join(keep_dir, name, way.replace(" ", "-"))
            os.makedirs(out, exist_ok=True)
            subprocess.run(["nice", program, "-q", "-j", str(jobs), "-o", out] + options +
                           [os.path.join(folder, n) for n in names], check=True, stdout=subprocess.DEVNULL)
            table[way] = list(pool.map(lambda n: levels(bench, os.path.join(folder, n),
                                                        os.path.join(out, n[:-4] + ".m8")), names))
        if convert:
            out = os.path.join(keep_dir, name, "imagemagick")
            os.makedirs(out, exist_ok=True)
            default = os.path.join(keep_dir, name, "free-entries")
            some = names[:magick] if magick else names
            pngs = list(pool.map(lambda n: magick_levels(convert, bench, os.path.join(folder, n),
                                                         os.path.join(default, n[:-4] + ".m8"), out), some))
            label = "ImageMagick" if len(some) == len(names) else f"ImageMagick {len(some)}"
            table[label] = list(pool.map(lambda p: levels(bench, os.path.join(folder, p[0]), p[1]),
                                         zip(some, pngs)))
    summary = {}
    depth = max(len(r) for rows in table.values() for r in rows)
    print(f"  {'way':15} {'':6} " + " ".join(f"{'L' + str(k):>7}" for k in range(depth)) + f" {'L1+':>7}")
    for way, rows in table.items():
        for column, unit in ((1, "sRGB"), (2, "linear")):
            per_level = []
            for k in range(depth):
                n = sum(r[k][0] for r in rows if k < len(r))
                e = sum(r[k][column] for r in rows if k < len(r))
                per_level.append(e / n if n else float("nan"))
            n1 = sum(level[0] for r in rows for level in r[1:])
            e1 = sum(level[column] for r in rows for level in r[1:])
            summary[(way, unit)] = (per_level[0], e1 / n1)
            print(f"  {way if column == 1 else '':15} {unit:6} " + " ".join(f"{e:7.3f}" for e in per_level) +
                  f" {e1 / n1:7.3f}")
    return summary


def change(new, old):
    return 100 * (new - old) / old if old else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bin_dir")
    parser.add_argument("--art", type=int, default=48)
    parser.add_argument("--photos", type=int, default=64)
    parser.add_argument("--before", default=BEFORE_COMMIT)
    parser.add_argument("--before-bin")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--sets", default="art,photos")
    parser.add_argument("--magick", type=int, default=0)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    before_bin = os.path.abspath(args.before_bin) if args.before_bin else before_build(args.before)
    bench = os.path.join(bin_dir, "mips_bench")
    m8import = os.path.join(bin_dir, "m8import")
    convert = imagemagick()
    if not convert:
        print("ImageMagick's convert is missing: its way is left out")
    base = tempfile.mkdtemp(prefix="mips-bench-")
    try:
        art = os.path.join(base, "sources", "art")
        subprocess.run([bench, "draw", art, str(args.art), "1"], check=True)
        photos = os.path.join(base, "sources", "photos")
        subprocess.run([os.path.join(bin_dir, "draw_photo"), photos, str(args.photos), "1024", "3"], check=True,
                       stdout=subprocess.DEVNULL)
        ways = [("today", os.path.join(before_bin, "m8import"), []),
                ("free entries", m8import, []),
                ("linear", m8import, ["--linear"]),
                ("chain palette", m8import, ["--chain-palette"]),
                ("chain + linear", m8import, ["--chain-palette", "--linear"])]
        results = {}
        sets = args.sets.split(",")
        for name, key, folder in (("pixel art", "art", art), ("photos", "photos", photos)):
            if key in sets:
                results[name] = measure(name, folder, ways, bench, convert, args.jobs, base, args.magick)
        if "pixel art" in results:
            a = results["pixel art"]
            gain = -change(a[("free entries", "sRGB")][1], a[("today", "sRGB")][1])
            print(f"goal, free entries: pixel art's levels 1+ {gain:.1f}% lower than today's (sRGB; goal: at least "
                  f"30%), {-change(a[('free entries', 'linear')][1], a[('today', 'linear')][1]):.1f}% in linear light")
        if "photos" in results:
            p = results["photos"]
            gain = -change(p[("chain palette", "sRGB")][1], p[("free entries", "sRGB")][1])
            level0 = change(p[("chain palette", "sRGB")][0], p[("free entries", "sRGB")][0])
            print(f"goal, chain palette: photos' levels 1+ {gain:.1f}% lower (goal: at least 15%), "
                  f"level 0 {level0:+.1f}% (goal: at most +2%)")
    finally:
        if args.keep:
            print(f"kept: {base}")
        else:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
