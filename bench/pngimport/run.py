#!/usr/bin/env python3
"""Times pngimport and measures its memory, against its neighbours, all on
images drawn here (by pcximport_bench, draw_photo and pngimport_bench):

  indexed   the folders of bench/pcximport (256 images of 512 x 512, 16 of
            2048 x 2048) as PCX and as indexed PNG of the same indices and
            palette: pcximport on the PCX against pngimport on the PNG, in
            turns. Goal: pngimport at most 2 x pcximport. The outputs must be
            the same bytes.
  quantized 64 photo-like true-colour images of 1024 x 1024: pngimport (the
            whole chain, M8 written) against `pngquant --nofs 256` (one PNG
            written, default speed) on the same files, in turns, and once
            against ImageMagick's `convert IN +dither -colors 256 OUT.png`
            per file; with the mean error of each one's full-size image
            against the source (sum of absolute differences of red, green and
            blue per pixel, over all pixels of all files). Goal: pngimport no
            slower than pngquant, with an error no larger.
  palette   the same folder with --palette against ImageMagick's
            `convert IN +dither -remap PALETTE.png OUT.png` per file.
            Goal: at least 20 x faster.
  memory    the peak resident memory of pngimport on one 4096 x 4096 image of
            each kind (indexed, grey, true colour on a given palette,
            quantized). Goals: 1.5 x pixels + 32 MiB, and 4.5 x pixels +
            32 MiB for the quantized one.

Usage: run.py BIN_FOLDER [--runs N] [--photos N] [--only PART,...] [--keep]
BIN_FOLDER holds pngimport, pcximport, pngimport_bench, pcximport_bench and
draw_photo (build/bin). pngquant comes from Debian's package of that name,
installed here when it is missing; ImageMagick from imagemagick. Both cores
may be used by every program; times are wall-clock, best of N runs (default
3) for the programs timed in turns, one run for ImageMagick.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

MiB = 1 << 20


def need_pngquant():
    if shutil.which("pngquant"):
        return True
    print("pngquant is missing: installing Debian's package")
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-q", "pngquant"],
                   stdout=subprocess.DEVNULL)
    return shutil.which("pngquant") is not None


def imagemagick():
    for name in ("/usr/bin/convert-im6.q16", "/usr/bin/convert", "convert"):
        path = shutil.which(name)
        if path:
            return path
    return None


def timed(args, cwd=None):
    start = time.perf_counter()
    subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def peak_rss(args, cwd=None):
    """Runs `args` alone; returns its peak resident memory in bytes."""
    process = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        raise RuntimeError(f"{args} ended with status {status}")
    return usage.ru_maxrss * 1024


def remove(folder, suffix):
    for entry in os.scandir(folder):
        if entry.name.endswith(suffix):
            os.remove(entry.path)


def files(folder, suffix):
    return sorted(e.name for e in os.scandir(folder) if e.name.endswith(suffix))


def indexed(bin_dir, base, runs):
    ok = True
    for count, size in [(256, 512), (16, 2048)]:
        pcx = os.path.join(base, f"indexed-{count}x{size}/pcx")
        png = os.path.join(base, f"indexed-{count}x{size}/png")
        subprocess.run([f"{bin_dir}/pcximport_bench", "draw", str(count), str(size), pcx], check=True)
        subprocess.run([f"{bin_dir}/pngimport_bench", "indexed", pcx], check=True)
        os.makedirs(png)
        for name in files(pcx, ".png"):
            os.rename(os.path.join(pcx, name), os.path.join(png, name))
        png_bytes = sum(os.path.getsize(os.path.join(png, n)) for n in files(png, ".png"))
        print(f"indexed: {count} images of {size} x {size} ({png_bytes / MiB:.1f} MiB of PNG)")
        pcx_times, png_times = [], []
        for _ in range(runs):
            remove(pcx, ".m8")
            remove(png, ".m8")
            pcx_times.append(timed([f"{bin_dir}/pcximport"], cwd=pcx))
            png_times.append(timed([f"{bin_dir}/pngimport"], cwd=png))
        same = all(open(os.path.join(pcx, n), "rb").read() == open(os.path.join(png, n), "rb").read()
                   for n in files(pcx, ".m8")) and files(pcx, ".m8") == files(png, ".m8")
        ok = ok and same
        print(f"  pcximport on the PCX (best of {runs}): {min(pcx_times):8.3f} s")
        print(f"  pngimport on the PNG (best of {runs}): {min(png_times):8.3f} s")
        print(f"  pngimport / pcximport = {min(png_times) / min(pcx_times):.2f}   (goal: at most 2); "
              f"outputs {'the same bytes' if same else 'DIFFERENT'}")
    return ok


def mean_error(bin_dir, folder, results):
    """Mean error over every pixel of every file: results maps each source
    name to its result's path."""
    total = 0.0
    for name, result in results.items():
        out = subprocess.run([f"{bin_dir}/pngimport_bench", "error", os.path.join(folder, name), result],
                             stdout=subprocess.PIPE, check=True, text=True).stdout
        total += float(out)
    return total / len(results)


def quantized(bin_dir, base, runs, photos, convert):
    folder = os.path.join(base, "photos")
    subprocess.run([f"{bin_dir}/draw_photo", folder, str(photos), "1024", "3"], check=True)
    names = files(folder, ".png")
    pq = os.path.join(base, "pngquant")
    os.makedirs(pq)
    pngimport_times, pngquant_times = [], []
    for _ in range(runs):
        remove(folder, ".m8")
        pngimport_times.append(timed([f"{bin_dir}/pngimport"], cwd=folder))
        start = time.perf_counter()
        for name in names:
            subprocess.run(["pngquant", "--nofs", "--force", "--output", os.path.join(pq, name), "256",
                            os.path.join(folder, name)], check=True)
        pngquant_times.append(time.perf_counter() - start)
    print(f"quantized: {len(names)} photo-like images of 1024 x 1024")
    errors = {
        "pngimport": mean_error(bin_dir, folder, {n: os.path.join(folder, n[:-4] + ".m8") for n in names}),
        "pngquant": mean_error(bin_dir, folder, {n: os.path.join(pq, n) for n in names}),
    }
    best = {"pngimport": min(pngimport_times), "pngquant": min(pngquant_times)}
    if convert:
        im = os.path.join(base, "imagemagick")
        os.makedirs(im)
        start = time.perf_counter()
        for name in names:
            subprocess.run([convert, os.path.join(folder, name), "+dither", "-colors", "256",
                            os.path.join(im, name)], check=True)
        best["ImageMagick"] = time.perf_counter() - start
        errors["ImageMagick"] = mean_error(bin_dir, folder, {n: os.path.join(im, n) for n in names})
    for who in best:
        runs_text = f"best of {runs}" if who != "ImageMagick" else "one run"
        print(f"  {who:12} ({runs_text}): {best[who]:8.3f} s   mean error {errors[who]:.3f}")
    print(f"  pngimport / pngquant = {best['pngimport'] / best['pngquant']:.2f} in time (goal: at most 1), "
          f"error {errors['pngimport']:.3f} against {errors['pngquant']:.3f} (goal: no larger)")
    return folder


def on_palette(bin_dir, base, folder, runs, convert):
    palette = os.path.join(base, "game.pal")
    subprocess.run([f"{bin_dir}/pngimport_bench", "palette", palette], check=True)
    names = files(folder, ".png")
    times = []
    for _ in range(runs):
        remove(folder, ".m8")
        times.append(timed([f"{bin_dir}/pngimport", "--palette", palette], cwd=folder))
    print(f"palette: the {len(names)} photo-like images on a given palette of 256 colours")
    print(f"  pngimport --palette (best of {runs}): {min(times):8.3f} s")
    if not convert:
        print("  ImageMagick is missing: no comparison")
        return
    palette_png = os.path.join(base, "palette.png")
    subprocess.run([convert, "-size", "256x1", "-depth", "8", f"rgb:{palette}", palette_png], check=True)
    out = os.path.join(base, "remap")
    os.makedirs(out)
    start = time.perf_counter()
    for name in names:
        subprocess.run([convert, os.path.join(folder, name), "+dither", "-remap", palette_png,
                        os.path.join(out, name)], check=True)
    im_time = time.perf_counter() - start
    errors = (mean_error(bin_dir, folder, {n: os.path.join(folder, n[:-4] + ".m8") for n in names}),
              mean_error(bin_dir, folder, {n: os.path.join(out, n) for n in names}))
    print(f"  ImageMagick -remap (one run): {im_time:8.3f} s")
    print(f"  ImageMagick / pngimport = {im_time / min(times):.1f}   (goal: at least 20); "
          f"mean error {errors[0]:.3f} against ImageMagick's {errors[1]:.3f}")


def memory(bin_dir, base):
    folder = os.path.join(base, "memory")
    os.makedirs(folder)
    side = 4096
    pixels = side * side
    subprocess.run([f"{bin_dir}/pcximport_bench", "draw", "1", str(side), folder], check=True)
    subprocess.run([f"{bin_dir}/pngimport_bench", "indexed", folder], check=True)
    os.rename(os.path.join(folder, files(folder, ".png")[0]), os.path.join(folder, "indexed.png"))
    remove(folder, ".pcx")
    subprocess.run([f"{bin_dir}/pngimport_bench", "grey", str(side), os.path.join(folder, "grey.png")], check=True)
    subprocess.run([f"{bin_dir}/draw_photo", folder, "1", str(side), "5"], check=True)
    os.rename(os.path.join(folder, "photo-00.png"), os.path.join(folder, "photo.png"))
    subprocess.run([f"{bin_dir}/pngimport_bench", "palette", os.path.join(folder, "game.pal")], check=True)
    print(f"memory: peak resident memory for one image of {side} x {side}")
    cases = [("indexed", ["indexed.png"], 1.5), ("grey", ["grey.png"], 1.5),
             ("on a palette", ["--palette", "game.pal", "photo.png"], 1.5), ("quantized", ["photo.png"], 4.5)]
    for label, args, factor in cases:
        peak = peak_rss([f"{bin_dir}/pngimport"] + args, cwd=folder)
        goal = factor * pixels + 32 * MiB
        print(f"  {label:13} {peak / MiB:8.1f} MiB   goal {goal / MiB:8.1f} MiB ({factor} x pixels + 32 MiB): "
              f"{'met' if peak <= goal else 'NOT met'}")


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        print(__doc__)
        return 2
    bin_dir = os.path.abspath(args[0])
    runs, photos, parts, keep = 3, 64, {"indexed", "quantized", "palette", "memory"}, False
    i = 1
    while i < len(args):
        if args[i] == "--runs":
            runs, i = int(args[i + 1]), i + 2
        elif args[i] == "--photos":
            photos, i = int(args[i + 1]), i + 2
        elif args[i] == "--only":
            parts, i = set(args[i + 1].split(",")), i + 2
        elif args[i] == "--keep":
            keep, i = True, i + 1
        else:
            print(__doc__)
            return 2
    convert = imagemagick()
    base = tempfile.mkdtemp(prefix="pngimport-bench-")
    ok = True
    try:
        if "indexed" in parts:
            ok = indexed(bin_dir, base, runs) and ok
        if "quantized" in parts or "palette" in parts:
            if not need_pngquant():
                print("pngquant could not be installed: no comparison with it")
                return 1
            folder = quantized(bin_dir, base, runs, photos, convert)
            if "palette" in parts:
                on_palette(bin_dir, base, folder, runs, convert)
        if "memory" in parts:
            memory(bin_dir, base)
    finally:
        if keep:
            print(f"images kept in {base}")
        else:
            shutil.rmtree(base, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
