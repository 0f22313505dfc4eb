"""walimport.exe, m8export.exe, m8import.exe, pcximport.exe, pngimport.exe and m8preview.exe under
Wine against the Linux builds.

Each case lays out the same folder twice, runs the Linux program in one copy
and the Windows program in the other, and compares exit codes, console text
and every file left in the folder, byte for byte.

Two differences between the platforms are expected and checked as such:
- Console text: the Windows programs write through the C runtime's text mode,
  so each "\\n" reaches the console as "\\r\\n". The Windows text must be
  exactly the Linux text with that translation.
- Listing order: the Windows listing gives names in the file system's order
  (case-insensitive name order on NTFS and under Wine), the Linux one in the
  directory's own order. Where a run converts several files, the lines are
  compared as sets, and the Windows order is checked on its own.
- An image of more than 256 colours dithered by libimagequant: the library
  refines its palette in floating point, whose last bits differ between its
  Linux and Windows builds, so those M8 files are compared by name, size and
  level table. (Without dithering the quantized images are the same bytes.)
- An image of few colours: libimagequant makes the colours of the entries
  that its colours leave free, in floating point too, so where a case holds
  one, its M8 files are compared by name, size, level table, level 0 and
  the colours of the entries that level 0 uses, the other files byte for
  byte.

Then the behaviour that only the Windows listing has: matches through short
alternate names, and the 260-byte limits on the folder and the pattern; and
Ctrl+C in the middle of a large output, which must leave no temporary file.
"""

import os
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

import fixtures
from common import Results, Wine, wait_until

ROOT = Path(__file__).resolve().parents[2]
SAMPLES = ROOT / "samples"
JPEG_FIXTURES = ROOT / "tests" / "jpeg" / "fixtures"


class Runner:
    def __init__(self, linux_bin: Path, windows_bin: Path, wine: Wine):
        self.linux_bin = linux_bin
        self.windows_bin = windows_bin
        self.wine = wine

    def linux(self, program: str, folder: Path, args=()):
        run = subprocess.run([str(self.linux_bin / program), *args], cwd=folder,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL, timeout=60)
        return run.returncode, run.stdout

    def windows(self, program: str, folder: Path, args=()):
        exe = self.windows_bin / (program + ".exe")
        run = subprocess.run([self.wine.loader, str(exe), *args], cwd=folder, env=self.wine.env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL, timeout=120)
        return run.returncode, run.stdout


def lay_out(folder: Path, files: dict, folders=(), times=None):
    """`times`: modification times in nanoseconds since 1970 for some of
    the files, set once every file is written."""
    folder.mkdir(parents=True, exist_ok=True)
    for name in folders:
        (folder / name).mkdir(parents=True)
    for name, data in files.items():
        if isinstance(data, fixtures.Sparse):
            data.write(folder / name)
        else:
            (folder / name).write_bytes(data)
    for name, ns in (times or {}).items():
        os.utime(folder / name, ns=(ns, ns))


LARGE = 64 << 20


def contents(path: Path):
    """The bytes of a file; for a large (sparse) input, its length and its
    first and last MiB, which is where such a test file keeps its data."""
    size = path.stat().st_size
    if size <= LARGE:
        return path.read_bytes()
    with open(path, "rb") as f:
        head = f.read(1 << 20)
        f.seek(size - (1 << 20))
        return (size, head, f.read())


def snapshot(folder: Path) -> dict:
    """Every entry of the folder, subfolders included: contents for files,
    None for folders."""
    return {str(p.relative_to(folder)): (None if p.is_dir() else contents(p))
            for p in sorted(folder.rglob("*"))}


def describe(snap: dict) -> str:
    def size(v):
        return v[0] if isinstance(v, tuple) else len(v)
    return ", ".join(f"{k}{'/' if v is None else f' ({size(v)} B)'}" for k, v in sorted(snap.items()))


def m8_colours(data: bytes):
    """An M8 file as what it shows: its header up to the palette, its
    palette's colours in sorted order, and each level's pixels as colours."""
    import struct
    header = data[:260]
    palette = [data[260 + 3 * i:263 + 3 * i] for i in range(256)]
    widths = struct.unpack_from("<16I", data, 36)
    heights = struct.unpack_from("<16I", data, 100)
    offsets = struct.unpack_from("<16I", data, 164)
    levels = []
    for w, h, at in zip(widths, heights, offsets):
        if w == 0:
            break
        levels.append(b"".join(palette[i] for i in data[at:at + w * h]))
    return header, sorted(palette), levels


def unix_text(windows_output: bytes):
    """The console text with "\\r\\n" as "\\n", or None when some "\\n" lacks
    its "\\r" or a "\\r" stands alone."""
    text = windows_output.replace(b"\r\n", b"\n")
    return None if b"\r" in text else text


def sample_files(pattern: str) -> dict:
    return {p.name: p.read_bytes() for p in sorted(SAMPLES.glob(pattern))}


# Cases run on both platforms. "order": "exact" compares the console text
# byte for byte; "set" compares its lines without regard to order.
# A moment long past, in nanoseconds since 1970, a whole number of seconds.
PAST = 1_600_000_000 * 10**9

CASES = [
    {
        "label": "walimport: the samples and extensions in other letter cases",
        "program": "walimport",
        "files": {**sample_files("*.wal"),
                  "WALL.WAL": fixtures.wal(b"upper", 16, 8, aux=b"aux", seed=1),
                  "Stone.Wal": fixtures.wal(b"mixed", 8, 16, seed=2),
                  "notes.txt": b"not a texture\n"},
        "order": "set",
    },
    {
        "label": "walimport: a 32-character name without terminator, bytes after a terminator",
        "program": "walimport",
        "files": {"full.wal": fixtures.wal(b"N" * 32, 4, 4, aux=b"tail\0junk")},
        "order": "exact",
    },
    {
        "label": "walimport: a file shorter than a WAL header",
        "program": "walimport",
        "files": {"short.wal": fixtures.wal(b"short", 4, 4)[:50]},
        "order": "exact",
    },
    {
        "label": "walimport: nothing matches",
        "program": "walimport",
        "files": {"brick.m8": b"x", "notes.txt": b"x", "brickwal": b"x", "brick.wal.bak": b"x"},
        "order": "exact",
    },
    {
        "label": "walimport: the only match is a folder",
        "program": "walimport",
        "folders": ["old.wal"],
        "order": "exact",
    },
    {
        "label": "walimport: the output name is taken by a folder",
        "program": "walimport",
        "files": {"x.wal": fixtures.wal(b"x", 4, 4)},
        "folders": ["x.m8"],
        "order": "exact",
    },
    {
        "label": "m8export: the samples, a texture larger than one block, one cut short, an empty one",
        "program": "m8export",
        "files": {**sample_files("*.m8"),
                  "wide.M8": fixtures.m8(301, 257, seed=5),
                  "cut.m8": fixtures.m8(40, 30, seed=9, pixels=333),
                  "empty.m8": fixtures.m8(0, 0)},
        "order": "set",
    },
    {
        "label": "m8export: a texture too large for TGA is refused, the next is converted",
        "program": "m8export",
        "files": {"huge.m8": fixtures.m8(70000, 2, pixels=0), "fine.m8": fixtures.m8(5, 3)},
        "order": "set",
    },
    {
        "label": "m8export: a level 3 GiB into its file (64-bit seeks), cut-short levels at 65,536 "
                 "pixels (converted) and above (refused)",
        "program": "m8export",
        "files": {"far.m8": fixtures.m8_far(300, 200, 3 << 30, seed=3),
                  "short.m8": fixtures.m8(256, 256, seed=4, pixels=256 * 256 - 1),
                  "cut.m8": fixtures.m8(257, 256, seed=6, pixels=257 * 256 - 1)},
        "order": "set",
    },
    {
        "label": "m8export: the output name is taken by a folder",
        "program": "m8export",
        "files": {"a.m8": fixtures.m8(6, 5)},
        "folders": ["a.tga"],
        "order": "exact",
    },
    {
        "label": "pcximport: the samples and extensions in other letter cases, no arguments",
        "program": "pcximport",
        "files": {**sample_files("*.pcx"),
                  "WIDE.PCX": fixtures.pcx(100, 75, seed=1),
                  "Dot.Old.Pcx": fixtures.pcx(3, 3, seed=2),
                  "notes.txt": b"not an image\n"},
        "folders": ["old.pcx"],
        "order": "set",
    },
    {
        "label": "pcximport: a file, a folder, a missing file, a blocked output; the run goes on",
        "program": "pcximport",
        "args": ["art.v2/brick.old.pcx", "sub", "missing.pcx", "blocked.pcx", "--", "-x.pcx"],
        "files": {"art.v2/brick.old.pcx": fixtures.pcx(64, 64, seed=3),
                  "sub/one.pcx": fixtures.pcx(5, 4, seed=4),
                  "blocked.pcx": fixtures.pcx(2, 2, seed=5),
                  "-x.pcx": fixtures.pcx(1, 1, seed=6)},
        "folders": ["art.v2", "sub/deeper", "blocked.m8"],
        "order": "exact",
    },
    {
        "label": "pcximport: --help converts nothing",
        "program": "pcximport",
        "args": ["a.pcx", "--help"],
        "files": {"a.pcx": fixtures.pcx(4, 4)},
        "order": "exact",
    },
    {
        "label": "pcximport: --version",
        "program": "pcximport",
        "args": ["--version"],
        "order": "exact",
    },
    {
        "label": "pcximport: an unknown option converts nothing",
        "program": "pcximport",
        "args": ["a.pcx", "--fast"],
        "files": {"a.pcx": fixtures.pcx(4, 4)},
        "order": "exact",
    },
    {
        "label": "pcximport: nothing to convert",
        "program": "pcximport",
        "files": {"a.png": b"x"},
        "order": "exact",
    },
    {
        "label": "m8import: every kind by its content, extensions in other letter cases, no arguments",
        "program": "m8import",
        "files": {"a.pcx": fixtures.pcx(21, 13, seed=1),
                  "b.PNG": fixtures.png(33, 17, "indexed", seed=2),
                  "c.tga": fixtures.tga(23, 13, "indexed", seed=3),
                  "d.Tga": fixtures.tga(40, 24, "rgb", seed=4, run_length=True, top_down=True),
                  "e.tga": fixtures.tga(17, 9, "grey", seed=5),
                  "f.bmp": fixtures.bmp(29, 11, "indexed", seed=6),
                  "g.BMP": fixtures.bmp(30, 20, "few", seed=7),
                  "h.jpg": (JPEG_FIXTURES / "cjpeg_420.jpg").read_bytes(),
                  "i.JPEG": (JPEG_FIXTURES / "cjpeg_progressive_444.jpg").read_bytes(),
                  "j.jpeg": (JPEG_FIXTURES / "magick_cmyk.jpg").read_bytes(),
                  "notes.txt": b"not an image\n"},
        "folders": ["old.tga"],
        "order": "set",
        "free_entries": True,
    },
    {
        "label": "m8import: transparency laid on a background; a file of no kind, a damaged TGA",
        "program": "m8import",
        "args": ["--background", "#102030", "alpha.tga", "alpha.bmp", "notes.txt", "cut.tga"],
        "files": {"alpha.tga": fixtures.tga(24, 16, "holes", seed=8),
                  "alpha.bmp": fixtures.bmp(24, 16, "holes", seed=9),
                  "notes.txt": b"not an image\n",
                  "cut.tga": fixtures.tga(24, 16, "rgb", seed=10)[:-7]},
        "order": "exact",
        "free_entries": True,
    },
    {
        "label": "m8import: partly transparent colours laid on a background, quantized by the library",
        "program": "m8import",
        "args": ["--background", "#102030", "alpha.tga", "alpha.bmp"],
        "files": {"alpha.tga": fixtures.tga(24, 16, "rgba", seed=8),
                  "alpha.bmp": fixtures.bmp(24, 16, "rgba", seed=9)},
        "order": "exact",
        # libimagequant's floating point: its Windows build (without OpenMP,
        # and at 32 bits without SSE) may choose other colours.
        "library_dither": True,
    },
    {
        "label": "m8import: a cut-out texture on its own palette and on a given one",
        "program": "m8import",
        "args": ["--transparent-index", "255", "leaf.tga", "--palette", "game.pal", "--dither", "leaf.bmp"],
        "files": {"leaf.tga": fixtures.tga(40, 32, "rgba", seed=11, run_length=True),
                  "leaf.bmp": fixtures.bmp(40, 32, "rgba", seed=12),
                  "game.pal": fixtures.palette_file(seed=13)},
        "order": "exact",
        "library_palette": True,
    },
    {
        "label": "m8import: one palette for a set (written as JASC-PAL, CR LF), reserved entries and a "
                 "painted level, named too and never an input of its own",
        "program": "m8import",
        "args": ["--shared-palette", "set.pal", "--use-entries", "0-200", "--mip-images", "a.png", "b.tga",
                 "a_mip1.png"],
        "files": {"a.png": fixtures.png(16, 8, "few", seed=1),
                  "b.tga": fixtures.tga(12, 12, "few", seed=2),
                  "a_mip1.png": fixtures.png(8, 4, "indexed", seed=3)},
        "order": "exact",
    },
    {
        "label": "m8import: one palette for a set in linear light, cut out at 240 outside the reserved "
                 "entries 16-223, a painted level of many colours",
        "program": "m8import",
        "args": ["--shared-palette", "set.gpl", "--use-entries", "16-223", "--linear", "--transparent-index",
                 "240", "--mip-images", "a.png", "b.tga", "c.bmp", "a_mip1.png"],
        "files": {"a.png": fixtures.png(32, 16, "few", seed=1),
                  "b.tga": fixtures.tga(24, 24, "holes", seed=2),
                  "c.bmp": fixtures.bmp(20, 12, "few", seed=4),
                  "a_mip1.png": fixtures.png(16, 8, "rgb", seed=3)},
        "order": "exact",
    },
    {
        "label": "m8import: free entries in linear light, a cut-out among them, a painted level",
        "program": "m8import",
        "args": ["--linear", "--mip-images", "a.png", "--transparent-index", "0", "b.tga"],
        "files": {"a.png": fixtures.png(32, 16, "few", seed=5),
                  "a_mip1.png": fixtures.png(16, 8, "rgb", seed=6),
                  "b.tga": fixtures.tga(24, 24, "holes", seed=7)},
        "order": "exact",
        "free_entries": True,
    },
    {
        "label": "m8import: a tree with -r -o and four workers side by side: the outputs mirror it, a "
                 "file and a folder of one name in two subfolders, a damaged file and the summary",
        "program": "m8import",
        "args": ["-r", "-o", "out", "-j", "4", "art"],
        "folders": ["art/a", "art/b/stone", "art/many"],
        "files": {"art/top.pcx": fixtures.pcx(21, 13, seed=1),
                  "art/a/stone.png": fixtures.png(33, 17, "indexed", seed=2),
                  "art/b/stone/moss.tga": fixtures.tga(23, 13, "indexed", seed=3),
                  "art/b/bad.tga": fixtures.tga(24, 16, "rgb", seed=10)[:-7],
                  **{f"art/many/m{i:02}.pcx": fixtures.pcx(16 + i, 9 + i, seed=20 + i) for i in range(12)},
                  "art/many/photo.png": fixtures.png(96, 64, "rgb", seed=4)},
        "order": "exact",
    },
    {
        "label": "pcximport: quiet, eight workers: the failure and the summary alone",
        "program": "pcximport",
        "args": ["-q", "-j", "8"],
        "files": {**{f"p{i:02}.pcx": fixtures.pcx(30 + i, 20 + i, seed=40 + i) for i in range(12)},
                  "bad.pcx": b"not a PCX at all"},
        "order": "exact",
    },
    {
        "label": "pngimport: every kind of PNG, extensions in other letter cases, no arguments",
        "program": "pngimport",
        "files": {"indexed.png": fixtures.png(100, 75, "indexed", seed=1),
                  "GREY.PNG": fixtures.png(33, 17, "grey", seed=2),
                  "few.Final.Png": fixtures.png(40, 24, "few", seed=3),
                  "photo.png": fixtures.png(96, 64, "rgb", seed=4),
                  "notes.txt": b"not an image\n"},
        "folders": ["old.png"],
        "order": "set",
        "free_entries": True,
    },
    {
        "label": "pngimport: on a palette, plain and dithered; a file, a folder, a missing file, "
                 "a blocked output, a damaged file",
        "program": "pngimport",
        "args": ["--palette", "game.pal", "--dither", "art.v2/brick.old.png", "sub", "missing.png",
                 "blocked.png", "cut.png", "--", "-x.png"],
        "files": {"game.pal": fixtures.palette_file(seed=7),
                  "art.v2/brick.old.png": fixtures.png(64, 64, "rgb", seed=3),
                  "sub/one.png": fixtures.png(5, 4, "indexed", seed=4),
                  "blocked.png": fixtures.png(2, 2, "grey", seed=5),
                  "cut.png": fixtures.png(20, 20, "rgb", seed=6)[:-30],
                  "-x.png": fixtures.png(1, 1, "few", seed=6)},
        "folders": ["art.v2", "sub/deeper", "blocked.m8"],
        "order": "exact",
    },
    {
        "label": "pngimport: on a palette without dithering",
        "program": "pngimport",
        "args": ["--palette=game.pal", "a.png", "b.png"],
        "files": {"game.pal": fixtures.palette_file(seed=8),
                  "a.png": fixtures.png(48, 30, "rgb", seed=9),
                  "b.png": fixtures.png(31, 7, "indexed", seed=10)},
        "order": "exact",
    },
    {
        "label": "pngimport: a quantized image dithered by the library",
        "program": "pngimport",
        "args": ["--dither", "a.png"],
        "files": {"a.png": fixtures.png(80, 48, "rgb", seed=11)},
        "order": "exact",
        "library_dither": True,
    },
    {
        "label": "pngimport: --help converts nothing",
        "program": "pngimport",
        "args": ["a.png", "--help"],
        "files": {"a.png": fixtures.png(4, 4)},
        "order": "exact",
    },
    {
        "label": "pngimport: --version",
        "program": "pngimport",
        "args": ["--version"],
        "order": "exact",
    },
    {
        "label": "pngimport: a file that is not a palette converts nothing",
        "program": "pngimport",
        "args": ["--palette", "notes.txt", "a.png"],
        "files": {"a.png": fixtures.png(4, 4), "notes.txt": b"JASC-PAL\r\n"},
        "order": "exact",
    },
    {
        "label": "walimport: --help converts nothing",
        "program": "walimport",
        "args": ["--help"],
        "files": {"x.wal": fixtures.wal(b"x", 4, 4)},
        "order": "exact",
    },
    {
        "label": "walimport: a FILE is a mistake, nothing converted",
        "program": "walimport",
        "args": ["x.wal"],
        "files": {"x.wal": fixtures.wal(b"x", 4, 4)},
        "order": "exact",
    },
    {
        "label": "m8export: an unknown option is a mistake, nothing converted",
        "program": "m8export",
        "args": ["--fast"],
        "files": {"a.m8": fixtures.m8(6, 5)},
        "order": "exact",
    },
    {
        "label": "m8export: a lone -- converts the folder",
        "program": "m8export",
        "args": ["--"],
        "files": {"a.m8": fixtures.m8(6, 5)},
        "order": "exact",
    },
    {
        "label": "m8export: --version",
        "program": "m8export",
        "args": ["--version"],
        "files": {"a.m8": fixtures.m8(6, 5)},
        "order": "exact",
    },
    {
        "label": "m8preview: a sample at full size, named beside it",
        "program": "m8preview",
        "args": ["art.v2/tower.old.m8"],
        "files": {"art.v2/tower.old.m8": (SAMPLES / "tower.m8").read_bytes()},
        "folders": ["art.v2"],
        "order": "exact",
    },
    {
        "label": "m8preview: the sheet of a whole chain, fitted into 64 x 64",
        "program": "m8preview",
        "args": ["--levels", "--size", "64", "chain.m8", "sheet.png"],
        "files": {"chain.m8": fixtures.m8_chain(75, 40, seed=2)},
        "order": "exact",
    },
    {
        "label": "m8preview: a thumbnail made from a mip level",
        "program": "m8preview",
        "args": ["--size=37", "chain.M8"],
        "files": {"chain.M8": fixtures.m8_chain(300, 200, seed=3)},
        "order": "exact",
    },
    {
        "label": "m8preview: a thumbnail reduced from level 0 alone",
        "program": "m8preview",
        "args": ["--size", "37", "wide.m8"],
        "files": {"wide.m8": fixtures.m8(301, 257, seed=5)},
        "order": "exact",
    },
    {
        "label": "m8preview: a level 3 GiB into its file (64-bit seeks)",
        "program": "m8preview",
        "args": ["--size", "100", "far.m8"],
        "files": {"far.m8": fixtures.m8_far(300, 200, 3 << 30, seed=3)},
        "order": "exact",
    },
    {
        "label": "m8preview: levels left out of a sheet are named",
        "program": "m8preview",
        "args": ["--levels", "damaged.m8"],
        "files": {"damaged.m8": fixtures.patch_u32(fixtures.patch_u32(fixtures.m8_chain(40, 20), 36 + 8, 11),
                                                  164 + 12, 0xFFFFFFF0)},
        "order": "exact",
    },
    {
        "label": "m8preview: level 0 as an indexed picture, named beside it",
        "program": "m8preview",
        "args": ["--indexed", "chain.m8"],
        "files": {"chain.m8": fixtures.m8_chain(75, 40, seed=4)},
        "order": "exact",
    },
    {
        "label": "m8preview: --indexed with --size is a mistake, nothing written",
        "program": "m8preview",
        "args": ["--indexed", "--size", "64", "a.m8"],
        "files": {"a.m8": fixtures.m8(6, 5)},
        "order": "exact",
    },
    {
        "label": "m8preview: a texture too large is refused, nothing written",
        "program": "m8preview",
        "args": ["huge.m8"],
        "files": {"huge.m8": fixtures.m8(70000, 2, pixels=0)},
        "order": "exact",
    },
    {
        "label": "m8preview: a texture cut short is refused, nothing written",
        "program": "m8preview",
        "args": ["--size", "64", "cut.m8"],
        "files": {"cut.m8": fixtures.m8(257, 256, seed=6, pixels=257 * 256 - 1)},
        "order": "exact",
    },
    {
        "label": "m8preview: the output is taken by a folder",
        "program": "m8preview",
        "args": ["a.m8"],
        "files": {"a.m8": fixtures.m8(6, 5)},
        "folders": ["a.preview.png"],
        "order": "exact",
    },
    {
        "label": "m8preview: beside the texture, a file of another program's is left alone, the source "
                 "picture untouched",
        "program": "m8preview",
        "args": ["--levels", "a.m8"],
        "files": {"a.m8": fixtures.m8_chain(12, 10, seed=7), "a.png": b"the source picture",
                  "a.levels.png": b"not a picture of m8preview's"},
        "order": "exact",
    },
    {
        "label": "m8preview: an unknown option makes nothing",
        "program": "m8preview",
        "args": ["--fast", "a.m8"],
        "files": {"a.m8": fixtures.m8(6, 5)},
        "order": "exact",
    },
    {
        "label": "m8preview: --help",
        "program": "m8preview",
        "args": ["--help"],
        "order": "exact",
    },
]


def run_case(runner: Runner, results: Results, work: Path, index: int, case: dict):
    print(case["label"])
    folders = {"linux": work / f"case{index}-linux", "windows": work / f"case{index}-windows"}
    for folder in folders.values():
        lay_out(folder, case.get("files", {}), case.get("folders", ()), case.get("times"))
    args = case.get("args", ())
    linux_code, linux_out = runner.linux(case["program"], folders["linux"], args)
    win_code, win_out = runner.windows(case["program"], folders["windows"], args)

    results.check(f"exit code {win_code} (Linux {linux_code})", win_code == linux_code)
    text = unix_text(win_out)
    results.check("console lines end in CR LF", text is not None, repr(win_out))
    text = text or b""
    if case["order"] == "exact":
        results.check("console text", text == linux_out, f"{text!r} vs {linux_out!r}")
    else:
        same = sorted(text.splitlines(True)) == sorted(linux_out.splitlines(True))
        results.check("console lines (in listing order)", same, f"{text!r} vs {linux_out!r}")
    linux_files, win_files = snapshot(folders["linux"]), snapshot(folders["windows"])
    if case.get("library_palette"):
        # libimagequant sorts its palette with the C runtime's qsort, which
        # orders equal keys one way under glibc and another under msvcrt: a
        # palette it made may hold its entries in another order on Windows.
        # The M8 files must show the same pictures: the header up to the
        # palette, the same colours in the palette, and every level the same
        # colours pixel for pixel; the other files the same bytes.
        def pictures(snap):
            return {name: (m8_colours(data) if name.endswith(".m8") and isinstance(data, bytes) else data)
                    for name, data in snap.items()}
        results.check("files left in the folder: M8 files as pictures, other files byte for byte",
                      pictures(linux_files) == pictures(win_files),
                      f"Windows: {describe(win_files)}; Linux: {describe(linux_files)}")
        return
    if case.get("free_entries"):
        def level0(data):
            width = int.from_bytes(data[36:40], "little")
            height = int.from_bytes(data[100:104], "little")
            start = int.from_bytes(data[164:168], "little")
            return data[start:start + width * height]

        def kept(snap):
            def colours(data):
                return [data[260 + 3 * i:263 + 3 * i] for i in sorted(set(level0(data)))]
            return {name: ((data[:228], colours(data), level0(data), len(data))
                           if name.endswith(".m8") and isinstance(data, bytes) else data)
                    for name, data in snap.items()}
        results.check("files left in the folder: M8 sizes, level tables, level 0 and its colours, "
                      "other files byte for byte", kept(linux_files) == kept(win_files),
                      f"Windows: {describe(win_files)}; Linux: {describe(linux_files)}")
        return
    if case.get("library_dither"):
        # libimagequant's dithered remapping refines the palette in floating
        # point, whose last bits differ between its Linux and Windows builds:
        # the M8 files must have the same names, sizes and level tables, the
        # other files the same bytes.
        def layout(snap):
            return {name: (data[:228] if name.endswith(".m8") and isinstance(data, bytes) else data)
                    for name, data in snap.items()}
        same = (layout(linux_files) == layout(win_files) and
                all(len(linux_files[n]) == len(win_files[n]) for n in linux_files if n.endswith(".m8")))
        results.check("files left in the folder: M8 names, sizes and level tables, other files byte for byte",
                      same, f"Windows: {describe(win_files)}; Linux: {describe(linux_files)}")
        return
    results.check("files left in the folder, byte for byte", linux_files == win_files,
                  f"Windows: {describe(win_files)}; Linux: {describe(linux_files)}")


RECORD = ".m8import-records"


def without_record(snap: dict) -> dict:
    """The folder less the importers' record, which holds each platform's
    own file identities."""
    return {name: data for name, data in snap.items() if name != RECORD}


def update_steps(runner: Runner, results: Results, work: Path):
    """pcximport --update step by step, the same steps on both platforms:
    what each step converts (its console text and exit code) and the files
    left, the record aside. The record's identities on Windows are the
    volume serial number, the file index and FILE_BASIC_INFO's times, so an
    input replaced by one of its size with an older time, and an output
    edited by hand, must be converted again there too."""
    print("pcximport --update: records, step by step")
    folders = {"linux": work / "update-linux", "windows": work / "update-windows"}
    files = {"a.pcx": fixtures.pcx(4, 3, seed=1), "b.pcx": fixtures.pcx(5, 3, seed=2),
             "p.pal": bytes(range(256)) * 3}
    for folder in folders.values():
        lay_out(folder, files, times={"a.pcx": PAST, "b.pcx": PAST})

    def replace_a(folder):
        (folder / "a.pcx").write_bytes(fixtures.pcx(4, 3, seed=9))
        os.utime(folder / "a.pcx", ns=(PAST - 10**9, PAST - 10**9))

    def edit_b(folder):
        with open(folder / "b.m8", "ab") as f:
            f.write(b"!")

    steps = [
        ("no records yet: both converted", None, ["--update", "--depfile", "deps.d"], True),
        ("nothing changed: nothing converted", None, ["--update", "--depfile", "deps.d"], False),
        ("an input replaced by an older one of its size", replace_a, ["--update"], True),
        ("an output edited by hand", edit_b, ["--update"], True),
        ("another palette", None, ["--update", "--palette", "p.pal"], True),
        ("the same palette again", None, ["--update", "--palette", "p.pal"], False),
    ]
    for label, change, args, converts in steps:
        outputs = {}
        for side, folder in folders.items():
            if change:
                change(folder)
            run = runner.linux if side == "linux" else runner.windows
            outputs[side] = run("pcximport", folder, ["a.pcx", "b.pcx", *args])
        (linux_code, linux_out), (win_code, win_out) = outputs["linux"], outputs["windows"]
        text = unix_text(win_out) or b""
        results.check(f"{label}: exit code {win_code} (Linux {linux_code}), the same text",
                      win_code == linux_code == 0 and text == linux_out and (text != b"") == converts,
                      f"{text!r} vs {linux_out!r}")
        linux_files, win_files = snapshot(folders["linux"]), snapshot(folders["windows"])
        results.check(f"{label}: the same files, a record on each side",
                      without_record(linux_files) == without_record(win_files)
                      and RECORD in linux_files and RECORD in win_files,
                      f"Windows: {describe(win_files)}; Linux: {describe(linux_files)}")


def windows_only_cases(runner: Runner, results: Results, work: Path):
    print("Windows listing: names in case-insensitive order; the run stops at a blocked output")
    folder = work / "order"
    names = ["zeta", "B", "alpha", "Delta", "c"]
    lay_out(folder, {f"{n}.wal": fixtures.wal(n.encode(), 4, 4) for n in names}, ["c.m8"])
    code, out = runner.windows("walimport", folder)
    results.check("exit code 1", code == 1)
    results.check("converted in name order until the blocked output",
                  out == b"alpha\r\nB\r\nCould not open c.m8 for writing.", repr(out))
    made = sorted(p.name for p in folder.glob("*.m8") if p.is_file())
    results.check("later matches untouched", made == ["B.m8", "alpha.m8"], repr(made))

    print("Windows listing: a long name matches through its short alternate name")
    data = fixtures.wal(b"stone", 4, 4)
    lay_out(work / "short-win", {"stone.walls": data})
    lay_out(work / "short-linux", {"stone.walls": data})
    code, out = runner.windows("walimport", work / "short-win")
    results.check("found as STONE~*.WAL, output stone.w.m8",
                  code == 0 and out == b"stone\r\n" and (work / "short-win" / "stone.w.m8").is_file(),
                  f"exit {code}, {out!r}, {describe(snapshot(work / 'short-win'))}")
    code, out = runner.linux("walimport", work / "short-linux")
    results.check("the Linux listing compares the long name only", code == 1 and out == b"")

    print("Windows listing: the folder and the pattern fit in 260 bytes")
    # GetCurrentDirectoryA gives "Z:" and the Unix path with backslashes.
    for program, suffix, data in (("walimport", "\\*.wal", fixtures.wal(b"deep", 4, 4)),
                                  ("m8export", "\\*.m8", fixtures.m8(2, 2))):
        longest = 259 - len(suffix)
        extension = suffix[2:]
        for length in (longest, longest + 1, 300):
            folder = deep_folder(work / f"deep-{program}-{length}", length)
            lay_out(folder, {"deep" + extension: data})
            code, out = runner.windows(program, folder)
            fits = length <= longest
            results.check(f"{program}, folder of {length} characters: "
                          + ("converts" if fits else "ends with 1, prints and writes nothing"),
                          (code == 0 and out != b"" and len(snapshot(folder)) == 2) if fits
                          else (code == 1 and out == b"" and len(snapshot(folder)) == 1),
                          f"exit {code}, {out!r}")
            code, _ = runner.linux(program, folder)
            results.check(f"{program}, same folder on Linux: no limit", code == 0)


def large_inputs(program: str):
    """A large texture for `program`, the name of its output, an older output
    of that name, and the program's arguments."""
    if program in ("m8export", "m8preview"):
        texture = fixtures.m8(4096, 4096, pixels=0) + bytes(range(256)) * (4096 * 4096 // 256)
        if program == "m8preview":
            # Named, so that the older file is replaced whatever it holds.
            return {"big.m8": texture}, "big.png", b"older png", ["big.m8", "big.png"]
        return {"big.m8": texture}, "big.tga", b"older tga", []
    texture = fixtures.wal(b"big", 4, 4)[:fixtures.WAL_HEADER_SIZE]
    return {"big.wal": texture + bytes(range(256)) * (24 << 12)}, "big.m8", b"older m8", []


def interrupt_cases(runner: Runner, results: Results, work: Path):
    """Ctrl+C in the middle of writing a large output. Wine turns SIGINT into
    a CTRL_C_EVENT for the program's console control handler, which must
    remove the temporary file before the process ends; the older output stays
    as it was. Wine ends a program after Ctrl+C with exit code 0, where
    Windows gives STATUS_CONTROL_C_EXIT, so the code is only shown. SIGTERM,
    SIGHUP and SIGKILL end a Wine process as TerminateProcess does, which no
    Windows program can handle, and the console window closing, Ctrl+Break,
    log-off and shut-down have no Unix signal that Wine turns into them."""
    for program in ("m8export", "walimport", "m8preview"):
        print(f"{program}: Ctrl+C while the output is being written")
        inputs, output, older, args = large_inputs(program)
        caught = False
        for attempt in range(3):  # the moment is found by watching the folder
            folder = work / f"interrupt-{program}-{attempt}"
            lay_out(folder, {**inputs, output: older})
            before = snapshot(folder)
            exe = runner.windows_bin / (program + ".exe")
            process = subprocess.Popen([runner.wine.loader, str(exe), *args], cwd=folder,
                                       env=runner.wine.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            seen = wait_until(lambda: process.poll() is not None or any(
                p.name.startswith(".texture-") for p in folder.iterdir()), 60, 0.002)
            if seen and process.poll() is None:
                process.send_signal(signal.SIGINT)
            code = process.wait(timeout=60)
            after = snapshot(folder)
            if after.get(output) == older:
                caught = True
                results.check(f"cut short (exit code {code}): the folder as it was, "
                              "the older output intact, no temporary file",
                              after == before, describe(after))
                break
            shutil.rmtree(folder, ignore_errors=True)
        if not caught:
            results.check("Ctrl+C came while the output was being written", False,
                          "each run ended before the signal")


def deep_folder(base: Path, windows_length: int) -> Path:
    """A folder under `base` whose Windows path is `windows_length` characters."""
    unix = str(base)
    need = windows_length - len("Z:") - len(unix)
    assert need > 2, "the work folder is too deep for this test"
    while need > 0:
        part = min(need - 1, 120)
        if need - 1 - part == 1:  # leave no one-character remainder
            part -= 1
        unix += "/" + "d" * part
        need -= part + 1
    assert len("Z:" + unix) == windows_length
    return Path(unix)


def run(results: Results, wine: Wine, linux_bin: Path, windows_bin: Path, work: Path):
    runner = Runner(linux_bin.resolve(), windows_bin.resolve(), wine)
    work.mkdir(parents=True, exist_ok=True)
    folder = Path(tempfile.mkdtemp(prefix="console-", dir=work.resolve()))
    try:
        for index, case in enumerate(CASES):
            run_case(runner, results, folder, index, case)
        update_steps(runner, results, folder)
        windows_only_cases(runner, results, folder)
        interrupt_cases(runner, results, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
