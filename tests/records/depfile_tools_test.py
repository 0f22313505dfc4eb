#!/usr/bin/env python3
"""m8import's --depfile read by GNU make and by ninja themselves.

First the README's own Makefile and ninja examples (the ```make and
```ninja blocks of the m8import section), run as written but for the
program's path: a build makes every texture; then an image changed
rebuilds its texture only, the palette changed rebuilds them all, and with
nothing changed nothing is rebuilt. Then a table of awkward names (spaces,
'#', '$', ':', non-ASCII), with a palette whose name has a space: the
depfile that m8import writes for each must give make and ninja exactly
that output and those inputs.

  depfile_tools_test.py M8IMPORT README

Exits 77 (skipped) when make or ninja is missing.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path


def png(width: int, height: int, seed: int) -> bytes:
    """An RGB PNG of many colours."""
    rows = b"".join(b"\0" + bytes((x * 37 + y * 11 + seed * c) % 256 for x in range(width) for c in (1, 3, 7))
                    for y in range(height))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def readme_block(readme: str, language: str) -> str:
    section = readme[readme.index("\n## m8import\n"):]
    section = section[:section.index("\n## ", 1)]
    block = re.search(r"^  ```" + language + r"\n(.*?)^  ```$", section, re.S | re.M).group(1)
    return "".join(line[2:] if line.startswith("  ") else line for line in block.splitlines(True))


class Checks:
    def __init__(self):
        self.failed = 0

    def check(self, what: str, ok: bool, detail: str = ""):
        print(("ok   " if ok else "FAIL ") + what + ("" if ok else f": {detail}"))
        self.failed += 0 if ok else 1


def inodes(folder: Path):
    return {p.name: p.stat().st_ino for p in sorted((folder / "art").glob("*.m8"))}


PAST = 1_600_000_000 * 10**9


def settle(folder: Path, changed: Path):
    """Times long past, so that a change made within the clock tick of a
    build still counts as later: the sources at PAST, the outputs after
    them, and the file just changed after those."""
    for path in [folder / "game.pal", *(folder / "art").glob("*.png")]:
        os.utime(path, ns=(PAST, PAST))
    for path in (folder / "art").glob("*.m8"):
        os.utime(path, ns=(PAST + 10**10, PAST + 10**10))
    os.utime(changed, ns=(PAST + 2 * 10**10, PAST + 2 * 10**10))


def build_steps(checks: Checks, tool: str, folder: Path, build):
    steps = [
        ("first build", None, {"brick.m8", "stone.m8"}),
        ("nothing changed", None, set()),
        ("an image changed", lambda: (folder / "art/brick.png").write_bytes(png(6, 5, 9)), {"brick.m8"}),
        ("the palette changed", lambda: (folder / "game.pal").write_bytes(bytes(range(255, -1, -1)) * 3),
         {"brick.m8", "stone.m8"}),
        ("nothing changed again", None, set()),
    ]
    changed_path = {"an image changed": "art/brick.png", "the palette changed": "game.pal"}
    for label, change, expected in steps:
        if change:
            change()
            settle(folder, folder / changed_path[label])
        before = inodes(folder)
        run = build()
        after = inodes(folder)
        rebuilt = {name for name, inode in after.items() if before.get(name) != inode}
        checks.check(f"{tool}: {label}: rebuilt {sorted(expected)}",
                     run.returncode == 0 and rebuilt == expected,
                     f"exit {run.returncode}, rebuilt {sorted(rebuilt)}\n{run.stdout}{run.stderr}")


def lay_out(folder: Path):
    (folder / "art").mkdir(parents=True)
    (folder / "art/brick.png").write_bytes(png(6, 5, 1))
    (folder / "art/stone.png").write_bytes(png(5, 4, 2))
    (folder / "game.pal").write_bytes(bytes(range(256)) * 3)


def readme_examples(checks: Checks, program: str, readme: str, work: Path):
    makefile = readme_block(readme, "make").replace("\tm8import ", f"\t{program} ")
    folder = work / "make"
    lay_out(folder)
    (folder / "Makefile").write_text(makefile)
    build_steps(checks, "make", folder,
                lambda: subprocess.run(["make", "-C", str(folder)], capture_output=True, text=True))

    manifest = readme_block(readme, "ninja").replace("command = m8import ", f"command = {program} ")
    folder = work / "ninja"
    lay_out(folder)
    (folder / "build.ninja").write_text(manifest)
    build_steps(checks, "ninja", folder,
                lambda: subprocess.run(["ninja", "-C", str(folder)], capture_output=True, text=True))


NAMES = ["my tex.png", "a#1.png", "cost$5.png", "x:y.png", "d\u00e9j\u00e0 vu.png", "(1) [ok].v2.png"]
PALETTE = "my pal.pal"


def awkward_names(checks: Checks, program: str, work: Path):
    for index, name in enumerate(NAMES):
        output = name[:name.index(".")] + ".m8"
        folder = work / f"name{index}"
        folder.mkdir()
        (folder / name).write_bytes(png(3, 3, index))
        (folder / PALETTE).write_bytes(bytes(range(256)) * 3)
        run = subprocess.run([program, "--palette", PALETTE, "--depfile", "deps.in", name], cwd=folder,
                             capture_output=True, text=True)
        refused = "[" in name
        if refused:
            checks.check(f"{name!r}: refused, exit 1", run.returncode == 1 and "cannot be named" in run.stdout,
                         run.stdout)
            continue
        if not checks.check(f"{name!r}: converted", run.returncode == 0, run.stdout) and run.returncode:
            continue
        want = f"T=[{output}] P=[{name} {PALETTE}]"

        # make: the depfile included, a pattern rule that shows what make
        # read; the depfile's rule comes first, so its target is the goal.
        shutil.copy(folder / "deps.in", folder / "deps.d")
        (folder / "Makefile").write_text("include deps.d\n%.m8: ; $(info T=[$@] P=[$^])@:\n")
        os.utime(folder / output, ns=(10**18, 10**18))  # older than its inputs
        made = subprocess.run(["make", "-s", "-C", str(folder)], capture_output=True, text=True)
        got = (made.stdout + made.stderr).strip()
        checks.check(f"{name!r}: make reads {want}", got == want, got)

        # ninja: a build of the output whose command hands ninja the
        # depfile; `ninja -t deps` shows what it read.
        escaped = output.replace("$", "$$").replace(" ", "$ ").replace(":", "$:")
        (folder / "build.ninja").write_text(
            "rule copy\n  command = cp deps.in deps.d && touch -- \"$out\"\n  depfile = deps.d\n  deps = gcc\n"
            f"build {escaped}: copy\n")
        built = subprocess.run(["ninja", "-C", str(folder)], capture_output=True, text=True)
        deps = subprocess.run(["ninja", "-C", str(folder), "-t", "deps"], capture_output=True, text=True).stdout
        lines = deps.splitlines()
        got = "T=[%s] P=[%s]" % (lines[0].split(": #")[0] if lines else "",
                                 " ".join(line.strip() for line in lines[1:] if line.strip()))
        checks.check(f"{name!r}: ninja reads {want}", built.returncode == 0 and got == want,
                     f"{got} {built.stdout}")


def main():
    program, readme_path = os.path.abspath(sys.argv[1]), sys.argv[2]
    for tool in ("make", "ninja"):
        if shutil.which(tool) is None:
            print(f"{tool} is missing: skipped")
            return 77
    readme = Path(readme_path).read_text(encoding="utf-8")
    checks = Checks()
    work = Path(tempfile.mkdtemp(prefix="depfile-"))
    try:
        readme_examples(checks, program, readme, work)
        awkward_names(checks, program, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("depfile_tools_test: " + ("every check passed" if checks.failed == 0 else f"{checks.failed} failed"))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
