#!/usr/bin/env python3
"""Times m8import and measures its memory on the kinds it reads beside PCX
and PNG, all on images drawn here, and prints a verdict for each goal:

  indexed      the folders of bench/pcximport (256 images of 512 x 512, 16 of
               2048 x 2048) as PCX and, of the same indices and palettes, as
               colour-mapped TGA (plain; run-length with runs of 3 or more,
               as ImageMagick writes it, and with runs of 2 or more, as some
               editors write it) and 8-bit BMP (plain and RLE8), written by
               m8import_bench: pcximport on the PCX against m8import on each
               of the others, in turns, best of N
               (m8import on the PCX too, for reference). The outputs must be
               the same bytes as pcximport's. Goal: m8import at most 1.5 x
               pcximport.
  truecolour   64 photo-like images of 1024 x 1024 (draw_photo), as 24-bit
               TGA (m8import_bench) and as JPEG at quality 90 (cjpeg's
               default 4:2:0), made once, untimed: m8import on each folder
               against today's way, ImageMagick's `convert IN OUT.png` per
               file and then pngimport on the PNG folder (the two steps'
               times summed), in turns, best of N. With each way's mean error
               of level 0 against the source pixels (the sum of the absolute
               differences of red, green and blue per pixel, over all pixels
               and files): for TGA the drawn pixels, for JPEG djpeg's decoding
               of the file, which both ways see. Goal: m8import at least 2 x
               faster, at the same error.
  opaque       pngimport on the 64 photo-like RGB PNG of bench/pngimport (the
               same drawing as above) against pngimport built before
               transparency was added (commit 2cdecab), in turns, best of N;
               the outputs must be the same bytes. Goal: within 1.05 x.
  memory       the peak resident memory (wait4's ru_maxrss) of m8import on one
               4096 x 4096 image of each new kind and variant: TGA
               colour-mapped (plain, RLE), TGA 24- and 32-bit with alpha
               (plain, RLE; bottom-up), BMP 8-bit (plain, RLE8), BMP 24-bit
               and 32-bit with an alpha mask, JPEG baseline and progressive,
               4:2:0 and 4:4:4, grey baseline and progressive, and
               sequential in one scan per component; PCX and PNG alongside for
               reference. Goals, with pixels = 16 Mi: indexed and grey at most
               1.5 x pixels + 32 MiB, true colour at most 4.5 x pixels +
               32 MiB.

Usage: run.py BIN_FOLDER [--runs N] [--only PART,...] [--before BIN_FOLDER]
              [--photos N] [--keep]
BIN_FOLDER holds m8import, pcximport, pngimport, m8import_bench,
pcximport_bench, pngimport_bench and draw_photo (build/bin). --before names
the build/bin of commit 2cdecab; without it the part `opaque` builds that
commit once into a folder of the system's temporary directory (outside the
repository, from `git archive`) and uses it from then on. ImageMagick
(imagemagick) and cjpeg and djpeg (libjpeg-turbo-progs) are installed from
Debian's packages when missing. Every program may use every core; times are
wall-clock, best of N rounds (default 5), the programs of a round run one
after another in an order that turns round by round. The load average is
printed with each part: on a shared machine compare figures of one run only.
A whole run takes about 20 minutes, most of it ImageMagick's.
"""
import argparse
import hashlib
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

MiB = 1 << 20
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BEFORE_COMMIT = "2cdecab"


def need(program, package):
    if shutil.which(program):
        return
    print(f"{program} is missing: installing Debian's {package}")
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-q", package],
                   stdout=subprocess.DEVNULL, check=True)


def imagemagick():
    # The program itself, not a wrapper that a shell's PATH may put first.
    for name in ("/usr/bin/convert-im6.q16", "/usr/bin/convert"):
        if os.access(name, os.X_OK):
            return name
    need("/usr/bin/convert", "imagemagick")
    return "/usr/bin/convert"


def load():
    return "load average " + ", ".join(f"{x:.2f}" for x in os.getloadavg()) + f" on {os.cpu_count()} cores"


def timed(args, cwd=None):
    """Runs `args`; returns its wall-clock seconds and its processor seconds
    (user and system, of all its threads)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def peak_rss(args, cwd=None):
    """Runs `args` alone; returns its peak resident memory in bytes."""
    process = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        raise RuntimeError(f"{args} ended with status {status}")
    return usage.ru_maxrss * 1024


def files(folder, suffix):
    return sorted(e.name for e in os.scandir(folder) if e.name.endswith(suffix))


def remove(folder, suffix):
    for name in files(folder, suffix):
        os.remove(os.path.join(folder, name))


def digests(folder, suffix=".m8"):
    return {n: hashlib.sha256(open(os.path.join(folder, n), "rb").read()).hexdigest() for n in files(folder, suffix)}


def folder_size(folder, suffix):
    return sum(os.path.getsize(os.path.join(folder, n)) for n in files(folder, suffix))


def verdict(met):
    return "met" if met else "NOT met"


class Turns:
    """Named steps timed in rounds; each round runs every step once, the
    order turned by one each round. A step is a function that prepares
    (untimed) and returns the wall-clock and processor seconds it
    measured."""

    def __init__(self, steps):
        self.steps = steps
        self.times = {name: [] for name, _ in steps}
        self.cpu = {name: [] for name, _ in steps}

    def run(self, rounds):
        for r in range(rounds):
            order = self.steps[r % len(self.steps):] + self.steps[:r % len(self.steps)]
            for name, step in order:
                wall, cpu = step()
                self.times[name].append(wall)
                self.cpu[name].append(cpu)
        return self

    def best(self, name):
        return min(self.times[name])

    def best_cpu(self, name):
        return min(self.cpu[name])

    def median_ratio(self, name, against):
        ratios = sorted(a / b for a, b in zip(self.times[name], self.times[against]))
        return ratios[len(ratios) // 2]


def convert_step(bin_dir, program, folder, args=()):
    """A step that runs `program` on `folder` with no outputs there yet."""
    def step():
        remove(folder, ".m8")
        return timed([os.path.join(bin_dir, program), *args], cwd=folder)
    return step


# --- indexed: TGA and BMP against PCX ---------------------------------------

INDEXED_FORMATS = [("tga", "colour-mapped TGA", ".tga"), ("tga-rle", "colour-mapped TGA, RLE", ".tga"),
                   ("tga-rle2", "colour-mapped TGA, RLE, runs of 2", ".tga"),
                   ("bmp", "8-bit BMP", ".bmp"), ("bmp-rle8", "8-bit BMP, RLE8", ".bmp")]


def indexed(bin_dir, base, runs):
    print(f"\n1. TGA and BMP against PCX ({load()})")
    ok = True
    for count, size in [(256, 512), (16, 2048)]:
        top = os.path.join(base, f"indexed-{count}x{size}")
        pcx = os.path.join(top, "pcx")
        subprocess.run([f"{bin_dir}/pcximport_bench", "draw", str(count), str(size), pcx], check=True)
        folders = {"pcx": pcx}
        for fmt, _, _ in INDEXED_FORMATS:
            folders[fmt] = os.path.join(top, fmt)
            subprocess.run([f"{bin_dir}/m8import_bench", "indexed", fmt, pcx, folders[fmt]], check=True)
        print(f"  {count} images of {size} x {size}: {folder_size(pcx, '.pcx') / MiB:.1f} MiB of PCX, "
              + ", ".join(f"{folder_size(folders[f], e) / MiB:.1f} MiB of {f}" for f, _, e in INDEXED_FORMATS))
        # Untimed: the outputs, and the files in the page cache for every step.
        subprocess.run([f"{bin_dir}/pcximport"], cwd=pcx, stdout=subprocess.DEVNULL, check=True)
        expected = digests(pcx)
        same = {}
        for fmt, _, _ in INDEXED_FORMATS:
            subprocess.run([f"{bin_dir}/m8import"], cwd=folders[fmt], stdout=subprocess.DEVNULL, check=True)
            same[fmt] = digests(folders[fmt]) == expected and len(expected) == count
        steps = [("pcximport", convert_step(bin_dir, "pcximport", pcx)),
                 ("m8import pcx", convert_step(bin_dir, "m8import", pcx))]
        steps += [(fmt, convert_step(bin_dir, "m8import", folders[fmt])) for fmt, _, _ in INDEXED_FORMATS]
        turns = Turns(steps).run(runs)
        floor = turns.best("pcximport")
        print(f"    best of {runs}: wall-clock, and the processor time of all threads")
        print(f"    {'pcximport on the PCX':50} {floor:7.3f} s  cpu {turns.best_cpu('pcximport'):6.3f} s")
        ratio = turns.best("m8import pcx") / floor
        print(f"    {'m8import on the PCX (reference)':50} {turns.best('m8import pcx'):7.3f} s  "
              f"cpu {turns.best_cpu('m8import pcx'):6.3f} s  {ratio:5.2f} x")
        for fmt, label, _ in INDEXED_FORMATS:
            best = turns.best(fmt)
            ratio = best / floor
            met = ratio <= 1.5 and same[fmt]
            ok = ok and met
            print(f"    {'m8import on the ' + label:50} {best:7.3f} s  cpu {turns.best_cpu(fmt):6.3f} s  {ratio:5.2f} x "
                  f"(median of rounds {turns.median_ratio(fmt, 'pcximport'):.2f}); outputs "
                  f"{'the same bytes' if same[fmt] else 'DIFFERENT'}; goal at most 1.5 x: {verdict(met)}")
    return ok


# --- truecolour: TGA and JPEG against ImageMagick and pngimport --------------

def mean_errors(bin_dir, reference, names, results):
    """The mean error per pixel, over every file, of each of `results` (a
    list of (folder, suffix)) against the PNG of the same name in
    `reference`."""
    totals = [0.0] * len(results)
    for n in names:
        paths = [os.path.join(folder, n + suffix) for folder, suffix in results]
        out = subprocess.run([f"{bin_dir}/pngimport_bench", "error", os.path.join(reference, n + ".png"), *paths],
                             stdout=subprocess.PIPE, check=True, text=True).stdout.split()
        totals = [t + float(x) for t, x in zip(totals, out)]
    return [t / len(names) for t in totals]


def draw_photos(bin_dir, base, photos):
    folder = os.path.join(base, "photos")
    if not os.path.isdir(folder):
        subprocess.run([f"{bin_dir}/draw_photo", folder, str(photos), "1024", "3"], check=True)
    return folder


def truecolour(bin_dir, base, runs, photos, convert):
    print(f"\n2. True colour from TGA and JPEG ({load()})")
    source = draw_photos(bin_dir, base, photos)
    names = [n[:-4] for n in files(source, ".png")]
    tga = os.path.join(base, "tc-tga")
    jpeg = os.path.join(base, "tc-jpeg")
    decoded = os.path.join(base, "tc-jpeg-decoded")
    for folder in (tga, jpeg, decoded):
        os.makedirs(folder)
    for n in names:
        png = os.path.join(source, n + ".png")
        subprocess.run([f"{bin_dir}/m8import_bench", "colour", "tga24", png, os.path.join(tga, n + ".tga")],
                       check=True)
        ppm = os.path.join(jpeg, n + ".ppm")
        subprocess.run([convert, png, ppm], check=True)
        subprocess.run(["cjpeg", "-quality", "90", "-outfile", os.path.join(jpeg, n + ".jpg"), ppm], check=True)
        os.remove(ppm)
        # The pixels that every decoder of the file gives, as djpeg gives them.
        subprocess.run(["djpeg", "-ppm", "-outfile", ppm, os.path.join(jpeg, n + ".jpg")], check=True)
        subprocess.run([convert, ppm, os.path.join(decoded, n + ".png")], check=True)
        os.remove(ppm)
    print(f"  {len(names)} images of 1024 x 1024: {folder_size(tga, '.tga') / MiB:.1f} MiB of 24-bit TGA, "
          f"{folder_size(jpeg, '.jpg') / MiB:.1f} MiB of JPEG (cjpeg -quality 90, 4:2:0)")
    # Debian's ImageMagick 6 keeps a bottom-up TGA's rows as they lie and
    # only records its orientation, which a PNG does not keep: without
    # -auto-orient the PNG is upside down.
    kinds = [("TGA", tga, ".tga", ["-auto-orient"], source), ("JPEG", jpeg, ".jpg", [], decoded)]
    steps, today_folders = [], {}
    for label, folder, ext, extra, _ in kinds:
        today = folder + "-today"
        os.makedirs(today)
        today_folders[label] = today

        def im_step(folder=folder, ext=ext, extra=extra, today=today):
            remove(today, ".png")
            wall = cpu = 0.0
            for n in names:
                w, c = timed([convert, os.path.join(folder, n + ext), *extra, os.path.join(today, n + ".png")])
                wall, cpu = wall + w, cpu + c
            return wall, cpu

        steps += [(f"m8import {label}", convert_step(bin_dir, "m8import", folder)),
                  (f"convert {label}", im_step), (f"pngimport {label}", convert_step(bin_dir, "pngimport", today))]
    # Today's way is its two steps one after the other, timed as one step
    # of the turns; each step's own times are kept too.
    times = {name: [] for name, _ in steps}

    def both(im_name, im, png_name, png):
        def step():
            a, b = im(), png()
            times[im_name].append(a[0])
            times[png_name].append(b[0])
            return a[0] + b[0], a[1] + b[1]
        return step

    rounds = []
    for i in range(0, len(steps), 3):
        (m8_name, m8), (im_name, im), (png_name, png) = steps[i:i + 3]
        rounds.append((m8_name, m8))
        rounds.append((f"today {m8_name.split()[1]}", both(im_name, im, png_name, png)))
    turns = Turns(rounds).run(runs)
    ok = True
    for label, folder, ext, _, reference in kinds:
        today = today_folders[label]
        m8_best = turns.best(f"m8import {label}")
        today_best = turns.best(f"today {label}")
        same = digests(folder) == digests(today) and len(digests(folder)) == len(names)
        m8_error, today_error, convert_error = mean_errors(
            bin_dir, reference, names, [(folder, ".m8"), (today, ".m8"), (today, ".png")])
        errors = {"m8import": m8_error, "today": today_error, "convert": convert_error}
        speedup = today_best / m8_best
        met = speedup >= 2 and abs(errors["m8import"] - errors["today"]) <= 0.01 * max(errors["today"], 0.01)
        ok = ok and met
        against = "the drawn pixels" if label == "TGA" else "djpeg's decoding"
        print(f"  {label} (best of {runs}; mean error of level 0 against {against}):")
        print(f"    {'m8import':40} {m8_best:7.3f} s  cpu {turns.best_cpu(f'm8import {label}'):7.3f} s  "
              f"mean error {errors['m8import']:.3f}")
        print(f"    {'convert to PNG, then pngimport':40} {today_best:7.3f} s  cpu {turns.best_cpu(f'today {label}'):7.3f} s  "
              f"mean error {errors['today']:.3f}  "
              f"(convert {min(times['convert ' + label]):.3f} s + pngimport {min(times['pngimport ' + label]):.3f} s;"
              f" convert's PNG against the source: {errors['convert']:.3f})")
        print(f"    today's way / m8import = {speedup:.2f} (median of rounds "
              f"{1 / turns.median_ratio(f'm8import {label}', f'today {label}'):.2f}); outputs "
              f"{'the same bytes' if same else 'DIFFERENT'}; goal at least 2 x at the same error: {verdict(met)}")
    return ok


# --- opaque: pngimport against the build before transparency -----------------

def before_build(before):
    if before:
        return os.path.abspath(before)
    root = os.path.join(tempfile.gettempdir(), f"m8import-bench-before-{BEFORE_COMMIT}")
    bin_dir = os.path.join(root, "build", "bin")
    if os.access(os.path.join(bin_dir, "pngimport"), os.X_OK):
        return bin_dir
    print(f"  building commit {BEFORE_COMMIT} once in {root} (./dev build)")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    archive = subprocess.Popen(["git", "-C", ROOT, "archive", BEFORE_COMMIT], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", root], stdin=archive.stdout, check=True)
    if archive.wait() != 0:
        raise RuntimeError(f"git archive {BEFORE_COMMIT} failed")
    log = os.path.join(root, "build.log")
    with open(log, "w") as out:
        if subprocess.run(["./dev", "build"], cwd=root, stdout=out, stderr=subprocess.STDOUT).returncode != 0:
            raise RuntimeError(f"building {BEFORE_COMMIT} failed: see {log}")
    return bin_dir


def opaque(bin_dir, base, runs, photos, before):
    print(f"\n3. Transparency costs nothing where there is none ({load()})")
    before_bin = before_build(before)
    source = draw_photos(bin_dir, base, photos)
    folder = os.path.join(base, "opaque")
    shutil.copytree(source, folder)
    names = files(folder, ".png")
    subprocess.run([f"{before_bin}/pngimport"], cwd=folder, stdout=subprocess.DEVNULL, check=True)
    expected = digests(folder)
    remove(folder, ".m8")
    subprocess.run([f"{bin_dir}/pngimport"], cwd=folder, stdout=subprocess.DEVNULL, check=True)
    same = digests(folder) == expected and len(expected) == len(names)
    turns = Turns([("before", convert_step(before_bin, "pngimport", folder)),
                   ("now", convert_step(bin_dir, "pngimport", folder))]).run(runs)
    ratio = turns.best("now") / turns.best("before")
    met = ratio <= 1.05 and same
    print(f"  {len(names)} photo-like RGB PNG of 1024 x 1024, pngimport (best of {runs}):")
    print(f"    built at {BEFORE_COMMIT}: {before_bin}")
    print(f"    {'built at ' + BEFORE_COMMIT:40} {turns.best('before'):7.3f} s  cpu {turns.best_cpu('before'):7.3f} s")
    print(f"    {'built now':40} {turns.best('now'):7.3f} s  cpu {turns.best_cpu('now'):7.3f} s")
    print(f"    now / before = {ratio:.3f} (median of rounds {turns.median_ratio('now', 'before'):.3f}; "
          f"processor time {turns.best_cpu('now') / turns.best_cpu('before'):.3f}); outputs "
          f"{'the same bytes' if same else 'DIFFERENT'}; goal within 1.05 x: {verdict(met)}")
    return met


# --- memory: one 4096 x 4096 image of each new kind --------------------------

def memory(bin_dir, base, convert):
    print(f"\n4. Peak memory at 4096 x 4096 ({load()})")
    folder = os.path.join(base, "memory")
    os.makedirs(folder)
    side = 4096
    pixels = side * side
    helper = f"{bin_dir}/m8import_bench"
    pcx = os.path.join(folder, "pcx")
    subprocess.run([f"{bin_dir}/pcximport_bench", "draw", "1", str(side), pcx], check=True)
    for fmt, _, _ in INDEXED_FORMATS:
        subprocess.run([helper, "indexed", fmt, pcx, os.path.join(folder, fmt)], check=True)
    subprocess.run([f"{bin_dir}/pngimport_bench", "indexed", pcx], check=True)
    subprocess.run([f"{bin_dir}/draw_photo", folder, "1", str(side), "5"], check=True)
    photo = os.path.join(folder, "photo-00.png")
    colour = {}
    for fmt in ("tga24", "tga24-rle", "tga32", "tga32-rle", "bmp24", "bmp32"):
        colour[fmt] = os.path.join(folder, f"{fmt}.{fmt[:3]}")
        subprocess.run([helper, "colour", fmt, photo, colour[fmt]], check=True)
    ppm = os.path.join(folder, "photo.ppm")
    subprocess.run([convert, photo, ppm], check=True)
    separate_scans = os.path.join(folder, "separate-scans.txt")
    with open(separate_scans, "w") as f:
        f.write("0; 1; 2;\n")
    jpegs = [("baseline 4:2:0", []), ("baseline 4:4:4", ["-sample", "1x1"]),
             ("progressive 4:2:0", ["-progressive"]), ("progressive 4:4:4", ["-progressive", "-sample", "1x1"]),
             ("scan per component", ["-scans", separate_scans]), ("grey", ["-grayscale"]),
             ("grey progressive", ["-grayscale", "-progressive"])]
    for label, flags in jpegs:
        name = os.path.join(folder, label.replace(" ", "-").replace(":", "") + ".jpg")
        subprocess.run(["cjpeg", "-quality", "90", *flags, "-outfile", name, ppm], check=True)
    os.remove(ppm)
    subprocess.run([f"{bin_dir}/draw_photo", os.path.join(folder, "small"), "1", "16", "5"], check=True)
    indexed_goal = 1.5 * pixels + 32 * MiB
    colour_goal = 4.5 * pixels + 32 * MiB
    pcx_name = files(pcx, ".pcx")[0]
    cases = [
        ("TGA colour-mapped", os.path.join(folder, "tga", pcx_name[:-4] + ".tga"), indexed_goal),
        ("TGA colour-mapped, RLE", os.path.join(folder, "tga-rle", pcx_name[:-4] + ".tga"), indexed_goal),
        ("BMP 8-bit", os.path.join(folder, "bmp", pcx_name[:-4] + ".bmp"), indexed_goal),
        ("BMP 8-bit, RLE8", os.path.join(folder, "bmp-rle8", pcx_name[:-4] + ".bmp"), indexed_goal),
        ("TGA 24-bit", colour["tga24"], colour_goal),
        ("TGA 24-bit, RLE", colour["tga24-rle"], colour_goal),
        ("TGA 32-bit alpha", colour["tga32"], colour_goal),
        ("TGA 32-bit alpha, RLE", colour["tga32-rle"], colour_goal),
        ("BMP 24-bit", colour["bmp24"], colour_goal),
        ("BMP 32-bit alpha mask", colour["bmp32"], colour_goal),
    ]
    cases += [(f"JPEG {label}", os.path.join(folder, label.replace(" ", "-").replace(":", "") + ".jpg"),
               indexed_goal if label.startswith("grey") else colour_goal) for label, _ in jpegs]
    references = [("PCX (reference)", os.path.join(pcx, pcx_name), indexed_goal),
                  ("PNG indexed (reference)", os.path.join(pcx, pcx_name[:-4] + ".png"), indexed_goal),
                  ("PNG RGB (reference)", photo, colour_goal)]
    base_rss = min(peak_rss([f"{bin_dir}/m8import", os.path.join(folder, "small", "photo-00.png")]) for _ in range(3))
    print(f"  m8import on a 16 x 16 PNG: {base_rss / MiB:.1f} MiB (the program itself); pixels = {pixels / MiB:.0f} Mi")
    print(f"  {'kind':26} {'file':>9} {'peak':>10} {'above 16x16':>12}   goal")
    over = []
    for label, path, goal in cases + references:
        peak = peak_rss([f"{bin_dir}/m8import", path])
        met = peak <= goal
        if not met and "reference" not in label:
            over.append(label)
        factor = "1.5" if goal == indexed_goal else "4.5"
        print(f"  {label:26} {os.path.getsize(path) / MiB:6.1f}Mi {peak / MiB:7.1f}MiB {(peak - base_rss) / pixels:6.2f} "
              f"x px   {goal / MiB:5.0f} MiB ({factor} x px + 32 MiB): {verdict(met)}")
    print("  (a JPEG of several scans: at Start libjpeg holds every coefficient of the image, 2 bytes a pixel for grey,\n"
          "   3 at 4:2:0, 6 at 4:4:4, beside the copy of one scan being made of them; from then on the reader holds\n"
          "   only that copy, about the size of the file, while libimagequant makes its maps of noise and edges,\n"
          "   3 bytes a pixel at their peak)")
    if over:
        print(f"  over the goal: {', '.join(over)}")
    return not over


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bin")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default="indexed,truecolour,opaque,memory")
    parser.add_argument("--before")
    parser.add_argument("--photos", type=int, default=64)
    parser.add_argument("--keep", action="store_true")
    options = parser.parse_args()
    parts = set(options.only.split(","))
    unknown = parts - {"indexed", "truecolour", "opaque", "memory"}
    if unknown:
        parser.error(f"unknown parts: {', '.join(sorted(unknown))}")
    bin_dir = os.path.abspath(options.bin)
    need("cjpeg", "libjpeg-turbo-progs")
    convert = imagemagick()
    base = tempfile.mkdtemp(prefix="m8import-bench-")
    print(f"m8import benchmark: {bin_dir}, {load()}")
    results = {}
    try:
        if "indexed" in parts:
            results["1. TGA and BMP against PCX"] = indexed(bin_dir, base, options.runs)
        if "truecolour" in parts:
            results["2. true colour from TGA and JPEG"] = truecolour(bin_dir, base, options.runs, options.photos,
                                                                     convert)
        if "opaque" in parts:
            results["3. transparency costs nothing"] = opaque(bin_dir, base, options.runs, options.photos,
                                                              options.before)
        if "memory" in parts:
            results["4. peak memory at 4096 x 4096"] = memory(bin_dir, base, convert)
    finally:
        if options.keep:
            print(f"images kept in {base}")
        else:
            shutil.rmtree(base, ignore_errors=True)
    print(f"\nverdicts ({load()}):")
    for goal, met in results.items():
        print(f"  {goal:40} {verdict(met)}")
    return 0 if all(results.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
