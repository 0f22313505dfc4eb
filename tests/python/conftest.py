# What the tests of the m8 module and its Pillow plug-in share: the build's
# programs (the reference that the module must agree with), the source
# tree, and small asymmetric fixtures.
#
# ctest runs them with PYTHONPATH at build/python, M8_TEST_BIN at build/bin
# and M8_TEST_SOURCE at the source tree; by hand, from the source tree:
#   PYTHONPATH=build/python python3 -m pytest tests/python
import os
import subprocess
from pathlib import Path

import pytest
from PIL import Image

SOURCE = Path(os.environ.get("M8_TEST_SOURCE", Path(__file__).resolve().parents[2]))
BIN = Path(os.environ.get("M8_TEST_BIN", SOURCE / "build" / "bin")).resolve()

RED, BLUE = (255, 0, 0), (0, 0, 255)


def run(program, *arguments, cwd=None):
    """Runs a program of the build; its standard output, or a failure with
    its text."""
    result = subprocess.run(
        [str(BIN / program), *map(str, arguments)], cwd=cwd, capture_output=True, text=True
    )
    assert result.returncode == 0, f"{program} {arguments}: {result.stdout}{result.stderr}"
    return result.stdout


def m8import(image, *options):
    """The bytes that m8import writes for the image file `image`: its output
    beside it, named as image up to its first '.', with .m8."""
    image = Path(image)
    run("m8import", "--quiet", *options, "--", image)
    output = image.with_name(image.name.split(".")[0] + ".m8")
    return output.read_bytes()


def f_image(mode="RGB", width=6, height=5):
    """A red "F" on blue, 6 x 5: no symmetry, so that flips, transposes and
    channel swaps show."""
    rows = [
        "......",
        ".FFFF.",
        ".F....",
        ".FFF..",
        ".F....",
    ]
    image = Image.new("RGB", (width, height), BLUE)
    for y, row in enumerate(rows[:height]):
        for x, cell in enumerate(row[:width]):
            if cell == "F":
                image.putpixel((x, y), RED)
    return image.convert(mode) if mode != "RGB" else image


def photo(width, height, seed=1):
    """A photo-like true-colour image of more than 256 colours: smooth
    gradients and a little grain, so that colours must be reduced."""
    image = Image.new("RGB", (width, height))
    state = seed
    pixels = []
    for y in range(height):
        for x in range(width):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            grain = (state >> 16) % 9
            pixels.append(
                (
                    (x * 255 // max(1, width - 1) + grain) & 255,
                    (y * 255 // max(1, height - 1) + 2 * grain) & 255,
                    ((x + y) * 127 // max(1, width + height - 2) + 3 * grain) & 255,
                )
            )
    image.putdata(pixels)
    return image


def with_alpha(image):
    """RGBA: the left third fully transparent, the middle third half, the
    rest opaque."""
    image = image.convert("RGBA")
    width, height = image.size
    alpha = Image.new("L", image.size, 255)
    for y in range(height):
        for x in range(width):
            if x < width // 3:
                alpha.putpixel((x, y), 0)
            elif x < 2 * width // 3:
                alpha.putpixel((x, y), 128 + (y % 3) * 40)
    image.putalpha(alpha)
    return image


@pytest.fixture
def textures(tmp_path):
    """Textures that the programs write, each with its source image: a
    true-colour PNG of odd sides on its own palette made by libimagequant,
    the 6 x 5 F as an indexed PCX, and the sample textures. name -> path."""
    made = {}
    photo(37, 23).save(tmp_path / "photo.png")
    m8import(tmp_path / "photo.png")
    made["photo"] = tmp_path / "photo.m8"
    f_image("P").save(tmp_path / "letter.pcx")
    m8import(tmp_path / "letter.pcx")
    made["letter"] = tmp_path / "letter.m8"
    for sample in ("arrow", "banner", "tower"):
        made[sample] = SOURCE / "samples" / f"{sample}.m8"
    return made
