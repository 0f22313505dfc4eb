#!/usr/bin/env python3
"""The Windows builds under Wine, against the Linux build: what
`./dev test-windows` runs once everything is built.

  run.py --linux-bin build-win-linux/bin [--skip-32bit REASON]

The x86_64 build (build-win64/bin) is always tested. The i686 build
(build-win/bin), the programs' own target, is tested when 32-bit programs can
run here; otherwise its tests are counted as skipped, with the reason.
"""

import argparse
import sys
from pathlib import Path

import console_test
import keyboard_test
import libm8_test
import libraries_test
import mipsmith_test
import stress_test
from common import Results, Wine

ROOT = Path(__file__).resolve().parents[2]
WINE64 = "/usr/lib/wine/wine64"
WINE32 = "/usr/lib/wine/wine"  # also starts 64-bit programs, through wine64


def test_build(results: Results, label: str, loader: str, build: Path, linux_bin: Path, triple: str):
    print(f"== {label}: {build / 'bin'} under {loader}", flush=True)
    wine = Wine(loader, build / "wineprefix")
    wine.prepare()
    try:
        console_test.run(results, wine, linux_bin, build / "bin", build / "tests")
        stress_test.run(results, wine, linux_bin, build / "bin")
        libraries_test.run(results, wine, linux_bin, build / "bin")
        libm8_test.run(results, wine, linux_bin, build / "bin", triple)
        mipsmith_test.run(results, wine, build / "bin" / "mipsmith.exe", linux_bin / "mipsmith",
                          ROOT / "build-win" / "screenshots", label)
        keyboard_test.run(results, wine, build / "bin" / "mipsmith.exe", linux_bin / "mipsmith")
    finally:
        wine.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--linux-bin", type=Path, required=True)
    parser.add_argument("--skip-32bit", metavar="REASON")
    args = parser.parse_args()

    results = Results()
    linux_bin = args.linux_bin.resolve()
    test_build(results, "win64", WINE64, ROOT / "build-win64", linux_bin, "x86_64-w64-mingw32")
    if args.skip_32bit:
        print("== win32: build-win/bin", flush=True)
        results.skip("the i686 build's tests under Wine", args.skip_32bit)
    else:
        test_build(results, "win32", WINE32, ROOT / "build-win", linux_bin, "i686-w64-mingw32")
    print(f"{results.passed} passed, {results.failed} failed, {results.skipped} skipped")
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
