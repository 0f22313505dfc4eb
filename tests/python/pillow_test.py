# The Pillow plug-in: M8 files open as their levels, images save as the
# textures that the programs write, and every other format still opens as
# it did.
import io
import struct
import subprocess
import sys

import pytest
from PIL import Image, ImageSequence, UnidentifiedImageError

import m8
import m8.pillow
from conftest import f_image, m8import, photo, with_alpha


def held_levels(path):
    with m8.read(path) as texture:
        return texture.palette, [
            (level.width, level.height, level.pixels) for level in texture.levels if level
        ]


@pytest.mark.parametrize("name", ["photo", "letter", "tower"])
def test_open_gives_each_level_as_a_frame(textures, name):
    palette, levels = held_levels(textures[name])
    with Image.open(textures[name]) as image:
        assert (image.format, image.mode, image.size) == ("M8", "P", levels[0][:2])
        assert image.n_frames == len(levels) and image.is_animated == (len(levels) > 1)
        assert image.info["name"] == m8.read(textures[name]).name
        # The frames in an order that goes back and forth.
        order = list(range(len(levels))) + [0, len(levels) - 1, 1]
        for k in order:
            image.seek(k)
            assert image.tell() == k
            width, height, pixels = levels[k]
            assert image.size == (width, height)
            assert image.tobytes() == pixels
            assert bytes(image.getpalette()[:768]) == palette
        with pytest.raises(EOFError):
            image.seek(len(levels))
        image.seek(0)
        frames = [frame.copy() for frame in ImageSequence.Iterator(image)]
    assert [frame.tobytes() for frame in frames] == [pixels for _, _, pixels in levels]


def test_open_from_a_file_object_and_bytes(textures):
    data = textures["photo"].read_bytes()
    _, levels = held_levels(textures["photo"])
    with Image.open(io.BytesIO(data)) as image:
        image.seek(2)
        assert image.tobytes() == levels[2][2]
    with open(textures["photo"], "rb") as file, Image.open(file) as image:
        assert image.tobytes() == levels[0][2]


def test_a_level_that_is_not_held_is_no_frame(textures, tmp_path):
    data = bytearray(textures["photo"].read_bytes())
    struct.pack_into("<I", data, 36 + 4 * 2, 7)  # level 2's width is not the chain's
    (tmp_path / "odd.m8").write_bytes(data)
    _, levels = held_levels(textures["photo"])
    with Image.open(tmp_path / "odd.m8") as image:
        assert image.n_frames == len(levels) - 1
        image.seek(2)
        assert image.size == levels[3][:2] and image.tobytes() == levels[3][2]


OTHER_FORMATS = [
    ("PNG", "x.png", {}),
    ("JPEG", "x.jpg", {}),
    ("BMP", "x.bmp", {}),
    ("TGA", "x.tga", {}),
    ("GIF", "x.gif", {}),
    ("PCX", "x.pcx", {}),
    ("TIFF", "x.tif", {}),
    ("PNG", "png-named.m8", {"format": "PNG"}),
]


@pytest.mark.parametrize("format, name, options", OTHER_FORMATS)
def test_other_formats_still_open(tmp_path, format, name, options):
    f_image("RGB").save(tmp_path / name, **options)
    with Image.open(tmp_path / name) as image:
        assert image.format == format
        assert (
            image.convert("RGB").tobytes() == Image.open(tmp_path / name).convert("RGB").tobytes()
        )


def test_other_formats_open_when_the_plug_in_comes_before_pillows_own(tmp_path):
    # In a new process, m8.pillow is registered before Pillow has loaded its
    # other plug-ins, so the M8 test comes before theirs.
    for format, name, options in OTHER_FORMATS:
        f_image("RGB").save(tmp_path / name, **options)
    code = (
        "import sys, m8.pillow\n"
        "from PIL import Image\n"
        "for name in sys.argv[1:]:\n"
        "    print(Image.open(name).format)\n"
    )
    names = [str(tmp_path / name) for _, name, _ in OTHER_FORMATS]
    shown = subprocess.run([sys.executable, "-c", code, *names], capture_output=True, text=True)
    assert shown.stdout.split() == [format for format, _, _ in OTHER_FORMATS], shown.stderr


@pytest.mark.parametrize(
    "content",
    [
        b"",
        b"hello, not a texture\n",
        b"\x02\x00\x00\x00" + bytes(200),  # an M8's version, and no pixels
        b"\x02\x00\x00\x00" + b"\xff" * 2000,  # sides above 65535
    ],
)
def test_a_file_that_is_no_m8_is_unidentified(tmp_path, content):
    (tmp_path / "x.m8").write_bytes(content)
    with pytest.raises(UnidentifiedImageError):
        Image.open(tmp_path / "x.m8")
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(content))


def test_the_extension_and_type_are_registered():
    assert Image.registered_extensions()[".m8"] == "M8"
    assert Image.MIME["M8"] == "image/x-m8"


def save(image, path, **parameters):
    image.save(path, **parameters)
    return path.read_bytes()


# (mode, the image, the file m8import converts for it, m8import's options,
# the save parameters). m8import's file is the same pixels as PNG (or PCX),
# an RGBA PNG of a "P" image saved with transparent_index=: such an image is
# taken by its colours, where m8import keeps the indices of an indexed file
# whose opaque pixels never use entry N.
SAVES = [
    ("P", lambda: f_image("P"), "png", [], {}),
    ("P", lambda: photo(23, 17).quantize(200), "pcx", [], {}),
    (
        "P",
        lambda: photo(23, 17).quantize(60),
        "png",
        ["--palette", "game.pal"],
        {"palette": "game.pal"},
    ),
    (
        "P",
        lambda: photo(23, 17).quantize(60),
        "rgba.png",
        ["--transparent-index", "200"],
        {"transparent_index": 200},
    ),
    ("1", lambda: f_image("1"), "png", [], {}),
    ("L", lambda: photo(23, 17).convert("L"), "png", [], {}),
    (
        "L",
        lambda: photo(23, 17).convert("L"),
        "png",
        ["--palette", "game.pal", "--dither"],
        {"palette": "game.pal", "dither": True},
    ),
    ("LA", lambda: with_alpha(photo(23, 17)).convert("LA"), "png", [], {}),
    ("RGB", lambda: f_image("RGB"), "png", [], {}),
    ("RGB", lambda: photo(41, 27), "png", [], {}),
    ("RGB", lambda: photo(41, 27), "png", ["--dither"], {"dither": True}),
    ("RGB", lambda: photo(41, 27), "png", ["--palette", "game.pal"], {"palette": "game.pal"}),
    (
        "RGB",
        lambda: photo(41, 27),
        "png",
        ["--palette", "game.pal", "--dither"],
        {"palette": "game.pal", "dither": True},
    ),
    ("RGBA", lambda: with_alpha(photo(30, 21)), "png", [], {}),
    (
        "RGBA",
        lambda: with_alpha(photo(30, 21)),
        "png",
        ["--background", "250,128,3"],
        {"background": (250, 128, 3)},
    ),
    (
        "RGBA",
        lambda: with_alpha(photo(30, 21)),
        "png",
        ["--transparent-index", "255"],
        {"transparent_index": 255},
    ),
    (
        "RGBA",
        lambda: with_alpha(f_image("RGB")),
        "png",
        ["--transparent-index", "0", "--palette", "game.pal", "--dither"],
        {"transparent_index": 0, "palette": "game.pal", "dither": True},
    ),
    ("RGB", lambda: f_image("RGB"), "png", ["--linear"], {"linear": True}),
    (
        "RGB",
        lambda: photo(41, 27),
        "png",
        ["--linear", "--chain-palette"],
        {"linear": True, "chain_palette": True},
    ),
    ("RGBA", lambda: with_alpha(photo(30, 21)), "png", ["--chain-palette"], {"chain_palette": True}),
    (
        "P",
        lambda: photo(23, 17).quantize(60),
        "png",
        ["--palette", "game.pal", "--linear"],
        {"palette": "game.pal", "linear": True},
    ),
    # Kept as indices: a palette of the whole chain changes only images of
    # more than 256 colours.
    ("P", lambda: photo(23, 17).quantize(200), "pcx", ["--chain-palette"], {"chain_palette": True}),
    ("L", lambda: photo(23, 17).convert("L"), "png", ["--chain-palette"], {"chain_palette": True}),
]


@pytest.mark.parametrize("mode, make, kind, options, parameters", SAVES)
def test_save_writes_what_m8import_writes(tmp_path, mode, make, kind, options, parameters):
    image = make()
    assert image.mode == mode
    game = photo(16, 16, seed=3).tobytes()
    (tmp_path / "game.pal").write_bytes(game)
    if "palette" in parameters:
        parameters = dict(parameters, palette=game)
    (image.convert("RGBA") if kind == "rgba.png" else image).save(tmp_path / f"texture.{kind}")
    options = [tmp_path / o if o == "game.pal" else o for o in options]
    expected = m8import(tmp_path / f"texture.{kind}", *options)
    assert save(image, tmp_path / "texture.saved.m8", **parameters) == expected


def test_a_saved_p_image_opens_as_its_indices_and_palette(tmp_path):
    image = photo(29, 13).quantize(77)
    image.save(tmp_path / "q.m8")
    with Image.open(tmp_path / "q.m8") as opened:
        assert opened.tobytes() == image.tobytes()
        palette = bytes(image.getpalette()[:768]).ljust(768, b"\0")
        assert bytes(opened.getpalette()[:768]) == palette
        opened.seek(opened.n_frames - 1)
        assert opened.size == (1, 1)


@pytest.mark.parametrize(
    "target, parameters, name",
    [
        ("brick.final.m8", {}, "brick"),
        ("Brick", {"format": "M8"}, "Brick"),
        ("brick.m8", {"name": "wall/7"}, "wall/7"),
        ("brick.m8", {"name": "a" * 40}, "a" * 31),
        ("long-name-of-more-than-thirty-one-letters.m8", {}, "long-name-of-more-than-thirty-o"),
    ],
)
def test_the_texture_name(tmp_path, target, parameters, name):
    f_image("RGB").save(tmp_path / target, **parameters)
    assert m8.read(tmp_path / target).name == name


def test_save_to_a_file_object():
    written = io.BytesIO()
    f_image("RGB").save(written, format="M8", name="F")
    with m8.make_rgba("F", 6, 5, f_image("RGBA").tobytes()) as texture:
        assert written.getvalue() == texture.tobytes()


@pytest.mark.parametrize(
    "image, parameters, error",
    [
        (lambda: f_image("CMYK"), {}, OSError),
        (lambda: f_image("I"), {}, OSError),
        (lambda: f_image("RGB"), {"background": (0, 0)}, ValueError),
        (lambda: f_image("RGB"), {"transparent_index": 300}, ValueError),
        (lambda: f_image("RGB"), {"palette": bytes(10)}, ValueError),
        (lambda: f_image("RGB"), {"name": 5}, TypeError),
        (lambda: f_image("RGB").resize((70000, 1)), {}, m8.Error),
        (lambda: f_image("P"), {"linear": True}, ValueError),
        (lambda: f_image("1"), {"linear": True}, ValueError),
        (lambda: f_image("L"), {"linear": True}, ValueError),
    ],
)
def test_what_cannot_be_saved(tmp_path, image, parameters, error):
    with pytest.raises(error):
        image().save(tmp_path / "x.m8", **parameters)


def test_a_p_images_transparency_is_kept_not_laid(tmp_path):
    image = f_image("P")
    image.info["transparency"] = image.getpixel((0, 0))
    palette = bytes(image.getpalette()[:768]).ljust(768, b"\0")
    with m8.make_indexed("t", 6, 5, image.tobytes(), palette) as kept:
        assert save(image, tmp_path / "t.m8") == kept.tobytes()
    with pytest.raises(ValueError, match="background"):
        image.save(tmp_path / "u.m8", background=(9, 9, 9))
    # With transparent_index it is taken by its colours, transparency included.
    rgba = image.convert("RGBA")
    with m8.make_rgba("v", 6, 5, rgba.tobytes(), transparent_index=9, background=(9, 9, 9)) as cut:
        assert (
            save(image, tmp_path / "v.m8", transparent_index=9, background=(9, 9, 9))
            == cut.tobytes()
        )


def test_a_pillow_that_takes_only_bytes_still_loads(textures, monkeypatch):
    # Pillow copies the level from the library's memory where its decoder
    # takes a ctypes array; a read-only memoryview is refused as another
    # Pillow might refuse that, and the plug-in falls back on the bytes.
    monkeypatch.setattr(m8.Level, "_view", lambda level: memoryview(level.pixels))
    _, levels = held_levels(textures["photo"])
    with Image.open(textures["photo"]) as image:
        image.seek(1)
        assert image.tobytes() == levels[1][2]
