#!/usr/bin/env python3
"""Times the Python module m8 and its Pillow plug-in against what a Python
user would do otherwise, the two of each pair run in turns.

Usage: run.py [BUILD] [ROUNDS]     (default: build, 7)

Runs on the build tree's package (BUILD/python) and programs (BUILD/bin),
with Debian's python3 and its python3-pil:

  - Pillow opening a 4096 x 4096 M8 texture (with its whole chain, as
    m8import writes it of a photo-like image) and loading level 0, against
    Pillow opening and loading a PNG of the same pixels: level 0 as the
    indexed PNG that m8preview --indexed writes (zlib's fastest level) and
    as Pillow writes it (its default level). Also m8.read of the file alone.
  - m8.import_image on a 1024 x 1024 photo-like PNG, against running the
    m8import program on it (a whole process, its start included: what a
    script that shells out pays); the two outputs are checked to be the
    same bytes.

Prints the best and the median wall-clock time of each, in milliseconds,
and the ratios of the medians. The inputs are in the page cache.
"""
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 7
sys.path.insert(0, str(BUILD / "python"))

try:
    from PIL import Image
except ImportError:
    sys.exit("needs Pillow: Debian's python3 with python3-pil (/usr/bin/python3 here)")
import m8  # noqa: E402
import m8.pillow  # noqa: E402,F401


def program(name):
    return str(BUILD / "bin" / name)


def run(*command, cwd=None):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def timed(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def in_turns(cases):
    """cases: name -> callable. Every round runs each once, in turn."""
    for work in cases.values():
        work()  # warm: files in the page cache, code loaded
    times = {name: [] for name in cases}
    for _ in range(ROUNDS):
        for name, work in cases.items():
            times[name].append(timed(work))
    return times


def report(title, times, reference):
    print(title)
    medians = {name: statistics.median(values) for name, values in times.items()}
    for name, values in times.items():
        ratio = medians[name] / medians[reference]
        print(
            f"  {name:<48} best {1000 * min(values):8.1f} ms  median {1000 * medians[name]:8.1f}"
            f" ms  {ratio:5.2f} x {reference}"
        )


def open_and_load(path):
    def work():
        with Image.open(path) as image:
            image.load()

    return work


def main():
    print(
        f"m8 over {m8.library_path} ({m8.library_version()}), Pillow {Image.__version__}, "
        f"{ROUNDS} rounds"
    )
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)

        run(program("draw_photo"), scratch, "1", "4096")
        (scratch / "photo-00.png").rename(scratch / "large.png")
        run(program("m8import"), "--quiet", scratch / "large.png")
        large = scratch / "large.m8"
        run(program("m8preview"), "--indexed", large, scratch / "indexed.png")
        with Image.open(scratch / "indexed.png") as indexed:
            indexed.save(scratch / "pillow.png")
            level0 = indexed.tobytes()
        with Image.open(large) as image:
            assert image.tobytes() == level0
        print(
            f"4096 x 4096: M8 {large.stat().st_size >> 10} KiB, indexed PNG "
            f"{(scratch / 'indexed.png').stat().st_size >> 10} KiB (m8preview), "
            f"{(scratch / 'pillow.png').stat().st_size >> 10} KiB (Pillow)"
        )
        times = in_turns(
            {
                "Image.open + load of the M8": open_and_load(large),
                "m8.read of the M8, level 0's pixels": lambda: m8.read(large).levels[0].pixels,
                "Image.open + load of the PNG (m8preview)": open_and_load(scratch / "indexed.png"),
                "Image.open + load of the PNG (Pillow)": open_and_load(scratch / "pillow.png"),
            }
        )
        report("Level 0 of a 4096 x 4096 texture", times, "Image.open + load of the M8")

        run(program("draw_photo"), scratch, "1", "1024", "7")
        photo = scratch / "photo.png"
        (scratch / "photo-00.png").rename(photo)
        indexed = scratch / "indexed.png"
        with Image.open(photo) as image:
            image.quantize(256).save(indexed)
        for source, title in (
            (photo, "A 1024 x 1024 photo-like PNG (quantized by libimagequant)"),
            (indexed, "The same on 256 colours, as an indexed PNG (its indices kept)"),
        ):

            def import_in_python():
                with m8.import_image(source) as texture:
                    texture.tobytes()

            times = in_turns(
                {
                    "m8.import_image": import_in_python,
                    "m8import (the program, its start included)": lambda: run(
                        program("m8import"), "--quiet", source
                    ),
                }
            )
            with m8.import_image(source) as texture:
                assert texture.tobytes() == source.with_suffix(".m8").read_bytes()
            report(title, times, "m8.import_image")


if __name__ == "__main__":
    main()
