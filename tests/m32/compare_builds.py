#!/usr/bin/env python3
"""The 32-bit build against the 64-bit one, on one table of inputs: what
`./dev test-32` runs after the 32-bit suite.

  compare_builds.py BIN64 BIN32 EMULATOR

Each case lays out the same folder twice, runs the program of each build in
its own copy (the 32-bit one under EMULATOR, qemu-i386) and compares exit
codes, console text and every file left in the folder, byte for byte. The
table holds the samples, odd sizes, damaged and hostile headers, files whose
data lie past 4 GiB, and the largest PCX image there is (32768 x 32768, a
file of 34 MB of long runs, 1.43 GB of M8 texture), whose 32-bit conversion
is timed and its peak memory printed. That image is run once more at 32 bits
in 2 GiB of address space (qemu's -R), as a 32-bit Windows program has it:
there it must convert as at 64 bits or be refused by name ("Not enough
memory to convert largest.pcx"), leaving the folder as it was.
"""

import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "windows"))
import fixtures  # noqa: E402  (the Windows tests' files: WAL, M8, PCX, sparse files)

SAMPLES = ROOT / "samples"
LARGE = 64 << 20
# Where an M8 file's palette starts: after the version, name, sides and
# level offsets, and the second name.
M8_PALETTE_OFFSET = 260


def header(width, height, bytes_per_line=None, kind=(10, 5, 1, 8), planes=1):
    h = bytearray(128)
    h[0:4] = bytes(kind)
    h[8:12] = struct.pack("<HH", (width - 1) & 0xFFFF, (height - 1) & 0xFFFF)
    h[65] = planes
    h[66:68] = struct.pack("<H", width if bytes_per_line is None else bytes_per_line)
    return bytes(h)


def palette(seed=0):
    return bytes(((i * 7 + c * 83 + seed) & 0xFF) for i in range(256) for c in range(3))


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, colour_type, depth, pixel, plte=None):
    """A PNG whose pixel (x, y) has the samples pixel(x, y), packed at `depth`."""
    rows = []
    for y in range(height):
        samples = [v for x in range(width) for v in pixel(x, y)]
        if depth == 16:
            row = b"".join(struct.pack(">H", v & 0xFFFF) for v in samples)
        elif depth == 8:
            row = bytes(v & 0xFF for v in samples)
        else:
            bits = "".join(format(v & ((1 << depth) - 1), f"0{depth}b") for v in samples)
            bits += "0" * (-len(bits) % 8)
            row = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
        rows.append(b"\0" + row)
    body = png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0))
    if plte is not None:
        body += png_chunk(b"PLTE", plte)
    return b"\x89PNG\r\n\x1a\n" + body + png_chunk(b"IDAT", zlib.compress(b"".join(rows))) + png_chunk(b"IEND", b"")


def png_header_only(width, height):
    """A PNG that claims `width` x `height` black grey pixels, its data a
    few bytes of a deflate stream that ends long before the image."""
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            png_chunk(b"IDAT", zlib.compress(bytes(1000))) + png_chunk(b"IEND", b""))


GREYS = bytes(v for i in range(256) for v in (i, i, i))


def long_runs(width, height, seed=0, colours=None):
    """An image of runs of 63 (the last one shorter): 2 bytes for 63 pixels;
    the palette `colours`, else palette(seed)."""
    total = width * height
    runs, last = divmod(total, 63)
    values = bytes(((i * 37 + seed) & 0xFF) for i in range(256))
    body = bytearray()
    for start in range(0, runs, 256):
        count = min(256, runs - start)
        chunk = bytearray(2 * count)
        chunk[0::2] = b"\xff" * count
        chunk[1::2] = (values * (count // 256 + 1))[:count]
        body += chunk
    if last:
        body += bytes((192 + last, seed & 0xFF))
    return header(width, height) + bytes(body) + b"\x0c" + (colours or palette(seed))


def wal_header(name, width, height, offsets):
    return (fixtures.name_field(name) + struct.pack("<II4I", width, height, *offsets) +
            fixtures.name_field(b"aux") + struct.pack("<3I", 7, 8, 9))


def m8_header(width, height, offset=fixtures.M8_HEADER_SIZE):
    return fixtures.m8(1, 1)[:36] + struct.pack("<16I", width, *[0] * 15) + \
        struct.pack("<16I", height, *[0] * 15) + struct.pack("<16I", offset, *[0] * 15) + \
        fixtures.m8(1, 1)[228:fixtures.M8_HEADER_SIZE]


def with_palette(m8, colours):
    """An M8 file on the palette `colours` (768 bytes)."""
    return m8[:M8_PALETTE_OFFSET] + colours + m8[M8_PALETTE_OFFSET + len(colours):]


def samples(pattern):
    return {p.name: p.read_bytes() for p in sorted(SAMPLES.glob(pattern))}


CASES = [
    ("pcximport: the samples", "pcximport", [], samples("*.pcx")),
    ("pcximport: odd sizes and padded rows", "pcximport", [], {
        "one.pcx": fixtures.pcx(1, 1),
        "three.pcx": fixtures.pcx(3, 3, seed=1),
        "wide.pcx": fixtures.pcx(257, 3, seed=2),
        "tall.pcx": fixtures.pcx(3, 300, seed=3),
        "photo.pcx": fixtures.pcx(640, 480, seed=4),
        "odd.pcx": fixtures.pcx(100, 75, seed=5),
        "padded.pcx": header(5, 3, 6) + bytes(range(18)) + b"\x0c" + palette(1),
        "runs.pcx": long_runs(1000, 999, seed=6),
    }),
    ("pcximport: damaged and hostile files", "pcximport", [], {
        "a-short-small.pcx": header(256, 256) + b"\xc5\x07\x01",
        "b-short-large.pcx": header(257, 256) + b"\x07" * 40000,
        "c-claims-20000.pcx": header(20000, 20000) + b"\xff\x01" * 385 + b"\x00",
        "d-claims-largest.pcx": header(32768, 32768) + b"\xff\x02" * 436,
        "e-true-colour.pcx": header(4, 4, planes=3) + bytes(48),
        "f-negative.pcx": header(0, 5) + bytes(5),
        "g-stub.pcx": b"\x0a\x05\x01",
        "h-palette-past-4-GiB.pcx": fixtures.pcx_far(6, 4, (1 << 32) + (1 << 20) + 5, seed=7),
    }),
    ("walimport: the samples", "walimport", [], samples("*.wal")),
    ("walimport: the largest sides and offsets", "walimport", [], {
        "huge.wal": wal_header(b"huge", 0xFFFFFFFF, 0xFFFFFFFF, [100, 0xFFFFFFFF, 0xFFFFFF00, 0xFFFFFC54]) +
        bytes(range(256)),
        "wide.wal": wal_header(b"wide", 0xFFFFFFFF, 1, [100, 101, 102, 103]) + bytes(4),
        "short.wal": fixtures.wal(b"short", 4, 4)[:50],
    }),
    ("m8export: the samples", "m8export", [], samples("*.m8")),
    ("m8export: the largest sides, short files, far offsets", "m8export", [], {
        "a-largest-in-a-tiny-file.m8": m8_header(65535, 65535),
        "b-too-wide.m8": m8_header(65536, 1) + bytes(100),
        "c-all-ones.m8": m8_header(0xFFFFFFFF, 0xFFFFFFFF),
        "d-widest-row.m8": fixtures.m8(65535, 2, seed=3),
        "e-short-small.m8": fixtures.m8(256, 256, seed=4, pixels=1000),
        "f-far-offset-small.m8": m8_header(200, 300, 0xFFFFFF00) + bytes(50),
        "g-level-past-2-GiB.m8": fixtures.m8_far(64, 48, (1 << 31) + 12345, seed=5),
        "h-level-near-4-GiB.m8": fixtures.m8_far(300, 200, 0xFFFF0000, seed=6),
    }),
    ("pngimport: each kind of PNG on its own palette", "pngimport", [], {
        "indexed.png": png(40, 30, 3, 8, lambda x, y: [(x * 7 + y) & 0xFF], plte=palette(2)),
        "indexed-2bit.png": png(33, 9, 3, 2, lambda x, y: [(x + y) & 3], plte=palette(3)[:12]),
        "grey-4bit.png": png(17, 17, 0, 4, lambda x, y: [(x ^ y) & 15]),
        "few-colours.png": png(64, 48, 2, 8, lambda x, y: [(x // 8) * 30, (y // 8) * 40, 90]),
        "photo.png": png(96, 80, 2, 8, lambda x, y: [(x * 5 + y) & 0xFF, (y * 3) & 0xFF, (x * y) & 0xFF]),
    }),
    # More than 256 colours of 16-bit RGBA: a palette made by libimagequant,
    # whose floating point gives other last bits in its 32-bit (x87) build
    # than in its 64-bit one, so the texture is compared by its header up to
    # the palette (name, sides, level table) and its size.
    ("pngimport: many colours of 16-bit samples, quantized by the library", "pngimport", [], {
        "deep.png": png(20, 20, 6, 16, lambda x, y: [x * 3000, y * 3000, (x + y) * 1500, 65535]),
    }, {"library_palette": True}),
    ("pngimport: on a given palette, plain and dithered", "pngimport", ["--palette", "game.pal", "photo.png"], {
        "game.pal": palette(4),
        "photo.png": png(96, 80, 2, 8, lambda x, y: [(x * 5 + y) & 0xFF, (y * 3) & 0xFF, (x * y) & 0xFF]),
    }),
    ("pngimport: dithered onto a given palette", "pngimport", ["--dither", "--palette", "game.pal", "photo.png"], {
        "game.pal": palette(4),
        "photo.png": png(96, 80, 2, 8, lambda x, y: [(x * 5 + y) & 0xFF, (y * 3) & 0xFF, (x * y) & 0xFF]),
    }),
    ("pngimport: a side above the largest in a tiny file", "pngimport", [], {
        "too-wide.png": png_header_only(65536, 1),
    }),
    # 4 GiB of pixels claimed by a tiny PNG: cut short at both word sizes,
    # found before anything is allocated for the image.
    ("pngimport: 65535 x 65535 in a tiny file", "pngimport", [], {
        "huge.png": png_header_only(65535, 65535),
    }),
    ("m8import: every kind by its content", "m8import", [], {
        "a.pcx": fixtures.pcx(21, 13, seed=1),
        "b.png": fixtures.png(33, 17, "indexed", seed=2),
        "c.tga": fixtures.tga(23, 13, "indexed", seed=3),
        "d.tga": fixtures.tga(40, 24, "few", seed=4, run_length=True, top_down=True),
        "e.tga": fixtures.tga(17, 9, "grey", seed=5),
        "f.bmp": fixtures.bmp(29, 11, "indexed", seed=6),
        "g.bmp": fixtures.bmp(30, 20, "few", seed=7),
        "h.jpg": (ROOT / "tests/jpeg/fixtures/cjpeg_grey_progressive.jpg").read_bytes(),
        "notes.txt": b"not an image\n",
    }),
    ("m8import: transparency laid on a background and cut out", "m8import",
     ["--background", "16,32,48", "alpha.bmp", "--transparent-index", "0", "leaf.tga"], {
         "alpha.bmp": fixtures.bmp(24, 16, "rgba", seed=9),
         "leaf.tga": fixtures.tga(12, 10, "rgba", seed=11, run_length=True),
     }, {"library_palette": True}),
    ("m8import: a JPEG quantized by the library", "m8import", [], {
        "photo.jpg": (ROOT / "tests/jpeg/fixtures/cjpeg_444.jpg").read_bytes(),
    }, {"library_palette": True}),
    ("m8import: one palette for a set in linear light, cut out, reserved entries, a painted level", "m8import",
     ["--shared-palette", "set.gpl", "--use-entries", "16-223", "--linear", "--transparent-index", "240",
      "--mip-images", "a.png", "b.tga", "c.bmp", "a_mip1.png"], {
         "a.png": fixtures.png(32, 16, "few", seed=1),
         "b.tga": fixtures.tga(24, 24, "holes", seed=2),
         "c.bmp": fixtures.bmp(20, 12, "few", seed=4),
         "a_mip1.png": fixtures.png(16, 8, "rgb", seed=3),
     }),
    ("m8import: free entries in linear light, a cut-out among them, a painted level", "m8import",
     ["--linear", "--mip-images", "a.png", "--transparent-index", "0", "b.tga"], {
         "a.png": fixtures.png(32, 16, "few", seed=5),
         "a_mip1.png": fixtures.png(16, 8, "rgb", seed=6),
         "b.tga": fixtures.tga(24, 24, "holes", seed=7),
     }),
    ("m8preview: level 0 of a sample", "m8preview", ["tower.m8"], samples("tower.m8")),
    ("m8preview: a sheet of a sample's levels, fitted", "m8preview", ["--levels", "--size", "100", "banner.m8"],
     samples("banner.m8")),
    ("m8preview: a thumbnail of an odd size", "m8preview", ["--size", "37", "odd.m8", "thumb.png"],
     {"odd.m8": fixtures.m8(300, 200, seed=8)}),
    ("m8preview: the largest sides in a tiny file", "m8preview", ["a.m8"], {"a.m8": m8_header(65535, 65535)}),
    ("m8preview: a level past 2 GiB", "m8preview", ["--levels", "far.m8"],
     {"far.m8": fixtures.m8_far(64, 48, (1 << 31) + 12345, seed=5)}),
    # Level 0 of more than one read block, on a palette of repeated entries.
    ("m8preview: an indexed picture of odd sides", "m8preview", ["--indexed", "odd.m8"],
     {"odd.m8": with_palette(fixtures.m8(301, 257, seed=9), palette(3)[:96] * 8)}),
    ("m8preview: an indexed picture of a level past 2 GiB", "m8preview", ["--indexed", "far.m8", "far.png"],
     {"far.m8": fixtures.m8_far(64, 48, (1 << 31) + 12345, seed=5)}),
]

# The largest PCX image: run on its own, timed, its output compared by hash.
# A ramp of greys, in which the colour finder finds every average at once:
# with a palette without order most of the time would go to the search,
# which the other cases compare.
LARGEST = ("pcximport: the largest PCX image, 32768 x 32768", "pcximport", [],
           {"largest.pcx": long_runs(32768, 32768, seed=9, colours=GREYS)})

# The same image in 2 GiB of address space, what a 32-bit Windows program
# has: converted as at 64 bits, or refused by name with nothing written.
HOME_ADDRESS_SPACE = 2 << 30


def lay_out(folder: Path, files: dict):
    folder.mkdir(parents=True)
    for name, data in files.items():
        if isinstance(data, fixtures.Sparse):
            data.write(folder / name)
        else:
            (folder / name).write_bytes(data)


def contents(path: Path):
    """A file's bytes; for a large one its length and SHA-256."""
    size = path.stat().st_size
    if size <= LARGE:
        return path.read_bytes()
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(16 << 20):
            digest.update(chunk)
    return (size, digest.hexdigest())


def snapshot(folder: Path) -> dict:
    return {p.name: contents(p) for p in sorted(folder.iterdir())}


def run(command, folder: Path):
    """Exit code, standard output and error, seconds and peak memory (MiB)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        started = time.monotonic()
        process = subprocess.Popen(command, cwd=folder, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.monotonic() - started
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return process.returncode, out.read(), err.read(), seconds, usage.ru_maxrss / 1024


def compare(case, bin64: Path, bin32: Path, emulator: list, work: Path):
    """`emulator`: the command that runs a 32-bit program, with its options."""
    label, program, args, files = case[:4]
    options = case[4] if len(case) > 4 else {}
    results = {}
    for build, command in (("64", [str(bin64 / program)]), ("32", emulator + [str(bin32 / program)])):
        folder = work / build
        lay_out(folder, files)
        results[build] = run(command + list(args), folder) + (snapshot(folder),)
        shutil.rmtree(folder)
    code64, out64, err64, _, _, files64 = results["64"]
    code32, out32, err32, seconds, peak, files32 = results["32"]
    problems = []
    if code64 != code32:
        problems.append(f"exit code {code64} at 64 bits, {code32} at 32")
    if out64 != out32:
        problems.append(f"console text differs:\n  64: {out64!r}\n  32: {out32!r}")
    if err64 != err32:
        problems.append(f"standard error differs:\n  64: {err64!r}\n  32: {err32!r}")
    if files64.keys() != files32.keys():
        problems.append(f"files {sorted(files64)} at 64 bits, {sorted(files32)} at 32")
    for name in sorted(files64.keys() & files32.keys()):
        if options.get("library_palette") and name.endswith(".m8"):
            a, b = files64[name], files32[name]
            if len(a) != len(b) or a[:M8_PALETTE_OFFSET] != b[:M8_PALETTE_OFFSET]:
                problems.append(f"{name} differs in size or before its palette")
            continue
        if files64[name] != files32[name]:
            problems.append(f"{name} differs")
    return problems, seconds, peak, out32, files32


def compare_or_refused(case, bin64: Path, bin32: Path, emulator: str, work: Path, address_space: int):
    """The 32-bit program with `address_space` bytes of address space:
    either refused by name (exit code 1, the output's name and the message,
    the folder as it was), or the same as the 64-bit build."""
    label, program, args, files = case
    folder = work / "32"
    lay_out(folder, files)
    before = snapshot(folder)
    limit = ["-R", str(address_space)]
    code, out, err, seconds, peak = run([emulator, *limit, str(bin32 / program)] + list(args), folder)
    after = snapshot(folder)
    shutil.rmtree(folder)
    (name,) = files
    # The importers name the output before they fail, and the failed input
    # in the summary.
    refusal = (f"{Path(name).stem}.m8\nNot enough memory to convert {name}\n"
               f"1 of 1 input failed:\n{name}\n").encode()
    if code == 1 and out == refusal and not err and after == before:
        return [], seconds, peak, out, after
    return compare(case, bin64, bin32, [emulator, *limit], work)


def main():
    bin64, bin32, emulator = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve(), sys.argv[3]
    failed = 0
    home = (LARGEST[0] + ", in 2 GiB of address space",) + LARGEST[1:]
    with tempfile.TemporaryDirectory(prefix="compare-builds-") as scratch:
        for i, case in enumerate(CASES + [LARGEST, home]):
            work = Path(scratch) / str(i)
            if case is home:
                problems, seconds, peak, out32, files32 = compare_or_refused(
                    case, bin64, bin32, emulator, work, HOME_ADDRESS_SPACE)
            else:
                problems, seconds, peak, out32, files32 = compare(case, bin64, bin32, [emulator], work)
            status = "FAILED" if problems else "same"
            if case is home and not problems and not any(n.endswith(".m8") for n in files32):
                status = "refused"
            print(f"{status:7} {case[0]} ({seconds:.1f} s at 32 bits)", flush=True)
            for problem in problems:
                print("        " + problem)
            failed += bool(problems)
            if case in (LARGEST, home) and not problems:
                made = files32.get("largest.m8")
                result = (f"{made[0]:,} bytes of M8" if made else
                          out32.decode(errors="replace").strip().splitlines()[-1])
                where = " in 2 GiB" if case is home else ""
                print(f"        largest PCX at 32 bits{where}: {result}, {seconds:.1f} s, "
                      f"peak memory {peak:.0f} MiB (qemu-i386 included)")
    print(f"{len(CASES) + 2 - failed} cases the same or refused by name, {failed} not")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
