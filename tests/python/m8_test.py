# The m8 module against the programs: what it reads is what m8preview shows,
# what it makes is what m8import and pcximport write, and its failures are
# the library's statuses.
import ctypes
import os
import re
import struct
import subprocess
import sys
from array import array

import numpy
import pytest
from PIL import Image

import m8
import m8._library
from conftest import SOURCE, f_image, m8import, photo, run, with_alpha

HEADER = SOURCE / "libm8" / "m8.h"


def header_text():
    return re.sub(r"/\*.*?\*/", "", HEADER.read_text(), flags=re.S)


def test_statuses_are_the_headers():
    enum = re.search(r"typedef enum m8_status \{(.*?)\} m8_status;", header_text(), re.S).group(1)
    statuses = {name: int(value) for name, value in re.findall(r"M8_(\w+)\s*=\s*(\d+)", enum)}
    assert statuses == {status.name: status.value for status in m8.Status}
    for status in m8.Status:
        assert m8.Error(status).text == m8._library.lib.m8_status_text(status).decode()


def test_import_options_are_the_headers_struct():
    body = re.search(
        r"typedef struct m8_import_options \{(.*?)\} m8_import_options;", header_text(), re.S
    ).group(1)
    # Each field as (name, its C type, its count): "*" for any pointer.
    fields = [
        (name, "*" if pointer else " ".join(kind.replace("const", "").split()), int(count or 1))
        for kind, pointer, name, count in re.findall(
            r"([a-z_ ]+?)\s*(\*?)\s*(\w+)\s*(?:\[(\d+)\])?\s*;", body
        )
    ]
    c_types = {"size_t": ctypes.c_size_t, "int": ctypes.c_int, "unsigned char": ctypes.c_ubyte}

    def c_type(kind):
        if kind is ctypes.c_void_p or issubclass(kind, ctypes._Pointer):
            return "*"
        return next(name for name, known in c_types.items() if known is kind)

    ours = []
    for name, kind in m8._library.ImportOptions._fields_:
        count = getattr(kind, "_length_", 1)
        ours.append((name, c_type(kind._type_ if count > 1 else kind), count))
    assert ours == fields
    options = m8._library.ImportOptions()
    m8._library.lib.m8_import_options_init(ctypes.byref(options))
    assert options.size == ctypes.sizeof(m8._library.ImportOptions)
    assert (
        options.dither,
        options.transparent_index,
        bytes(options.background),
        options.linear,
        options.chain_palette,
    ) == (0, -1, b"\0\0\0", 0, 0)


def test_library_version_is_the_programs():
    version = run("m8import", "--version").split()[1]
    assert m8.library_version() == version


def levels_shown_by_m8preview(path, tmp_path):
    """Each level's RGB pixels as m8preview --levels lays them side by side
    (4 grey columns between two levels), and level 0's indices and palette
    as m8preview --indexed writes them."""
    run("m8preview", "--levels", path, tmp_path / "sheet.png")
    run("m8preview", "--indexed", path, tmp_path / "indexed.png")
    return Image.open(tmp_path / "sheet.png").convert("RGB"), Image.open(tmp_path / "indexed.png")


@pytest.mark.parametrize("name", ["photo", "letter", "arrow", "banner", "tower"])
def test_levels_are_what_m8preview_shows(textures, tmp_path, name):
    path = textures[name]
    sheet, indexed = levels_shown_by_m8preview(path, tmp_path)
    with m8.read(path) as texture:
        level0 = texture.levels[0]
        assert (level0.width, level0.height) == indexed.size
        assert level0.pixels == indexed.tobytes()
        assert texture.palette == bytes(indexed.getpalette()[:768])
        left = 0
        palette = texture.palette
        for level in texture.levels:
            shown = sheet.crop((left, 0, left + level.width, level.height)).tobytes()
            colours = b"".join(palette[3 * i : 3 * i + 3] for i in level.pixels)
            assert colours == shown, f"level {level.index}"
            left += level.width + 4
        assert left - 4 == sheet.width
        assert texture.tobytes() == path.read_bytes()


def test_level_0_is_what_m8export_writes(textures, tmp_path):
    for name in ("photo", "letter"):
        (tmp_path / f"{name}-export.m8").write_bytes(textures[name].read_bytes())
    run("m8export", cwd=tmp_path)
    for name in ("photo", "letter"):
        exported = Image.open(tmp_path / f"{name}-export.tga").convert("RGB")
        with m8.read(textures[name]) as texture:
            level = texture.levels[0]
            image = Image.frombytes("P", (level.width, level.height), level.pixels)
            image.putpalette(texture.palette)
            assert image.convert("RGB").tobytes() == exported.tobytes()


@pytest.mark.parametrize(
    "kind", [bytes, bytearray, memoryview, lambda data: numpy.frombuffer(data, numpy.uint8)]
)
def test_reading_bytes_is_reading_the_file(textures, kind):
    data = textures["photo"].read_bytes()
    with m8.read(textures["photo"]) as from_file, m8.read(kind(data)) as from_memory:
        assert from_memory.name == from_file.name == "photo"
        assert from_memory.palette == from_file.palette
        assert [(level.width, level.height, level.pixels) for level in from_memory.levels] == [
            (level.width, level.height, level.pixels) for level in from_file.levels
        ]
        assert from_memory.tobytes() == data


def test_header_fields_of_a_wal_conversion(tmp_path):
    # walimport carries the WAL's names and attribute words into the M8.
    (tmp_path / "brick.wal").write_bytes((SOURCE / "samples" / "brick.wal").read_bytes())
    run("walimport", cwd=tmp_path)
    data = (tmp_path / "brick.m8").read_bytes()
    version, name = struct.unpack_from("<I32s", data, 0)
    (aux_name,) = struct.unpack_from("<32s", data, 228)
    attributes = struct.unpack_from("<3I", data, 1028)
    with m8.read(data) as texture:
        assert texture.version == version == 2
        assert texture.name == name.split(b"\0")[0].decode()
        assert texture.aux_name == aux_name.split(b"\0")[0].decode()
        assert texture.attributes == attributes


def cut_level(data, level, width):
    """The file with level `level`'s width set to `width`."""
    data = bytearray(data)
    struct.pack_into("<I", data, 36 + 4 * level, width)
    return bytes(data)


def test_a_level_that_is_not_held_is_none(textures):
    data = textures["photo"].read_bytes()
    with m8.read(textures["photo"]) as whole, m8.read(cut_level(data, 2, 7)) as odd:
        assert [level is None for level in odd.levels] == [
            i == 2 for i in range(len(whole.levels))
        ]
        assert odd.levels[3].pixels == whole.levels[3].pixels


def test_level_array_is_height_by_width():
    indices = bytes(range(30))
    with m8.make_indexed("F", 6, 5, indices, bytes(768)) as texture:
        array = texture.levels[0].array()
    assert array.dtype == numpy.uint8 and array.shape == (5, 6)
    assert array.tolist() == [list(indices[6 * y : 6 * y + 6]) for y in range(5)]
    array[0, 0] = 99  # a copy of its own, writable, valid after the texture is closed


@pytest.mark.parametrize(
    "image, options",
    [
        ("photo.png", []),
        ("photo.png", ["--dither"]),
        ("photo.png", ["--palette", "game.pal", "--dither"]),
        ("photo.png", ["--palette", "game.pal"]),
        ("leaf.png", []),
        ("leaf.png", ["--background", "10,200,30"]),
        ("leaf.png", ["--transparent-index", "255"]),
        ("leaf.png", ["--transparent-index", "0", "--palette", "game.pal"]),
        ("letter.final.pcx", []),
        ("letter.png", ["--palette", "game.pal"]),
        ("grey.png", []),
        ("indexed.png", []),
        ("photo.jpg", []),
        ("photo.bmp", []),
        ("photo.tga", []),
        ("photo.png", ["--linear"]),
        ("photo.png", ["--chain-palette"]),
        ("photo.png", ["--chain-palette", "--linear", "--dither"]),
        ("letter.png", ["--linear"]),
        ("letter.final.pcx", ["--linear"]),
        ("indexed.png", ["--linear", "--chain-palette"]),
        ("leaf.png", ["--linear", "--chain-palette", "--transparent-index", "3"]),
    ],
)
def test_import_image_is_what_m8import_writes(tmp_path, image, options):
    photo(41, 27).save(tmp_path / "photo.png")
    photo(41, 27).save(tmp_path / "photo.jpg", quality=90)
    photo(41, 27).save(tmp_path / "photo.bmp")
    photo(41, 27).save(tmp_path / "photo.tga")
    with_alpha(photo(30, 21, seed=7)).save(tmp_path / "leaf.png")
    f_image("P").save(tmp_path / "letter.final.pcx")
    f_image("RGB").save(tmp_path / "letter.png")
    photo(16, 9).convert("L").save(tmp_path / "grey.png")
    photo(16, 9).quantize(40).save(tmp_path / "indexed.png")
    palette = photo(16, 16, seed=3).tobytes()
    (tmp_path / "game.pal").write_bytes(palette)

    keywords = {}
    arguments = iter(options)
    for option in arguments:
        if option == "--dither":
            keywords["dither"] = True
        elif option == "--palette":
            keywords["palette"] = (tmp_path / next(arguments)).read_bytes()
        elif option == "--background":
            keywords["background"] = tuple(int(c) for c in next(arguments).split(","))
        elif option == "--transparent-index":
            keywords["transparent_index"] = int(next(arguments))
        elif option == "--linear":
            keywords["linear"] = True
        elif option == "--chain-palette":
            keywords["chain_palette"] = True
    written = m8import(
        tmp_path / image, *[tmp_path / o if o == "game.pal" else o for o in options]
    )
    with m8.import_image(tmp_path / image, **keywords) as texture:
        assert texture.tobytes() == written
        assert texture.name == image.split(".")[0]
    if options:  # else a keyword that the module drops would pass unseen
        assert written != m8import(tmp_path / image)


def test_make_indexed_is_what_m8import_makes_of_a_pcx(tmp_path):
    image = f_image("P")
    palette = bytes(image.getpalette()[:768]).ljust(768, b"\0")
    image.save(tmp_path / "letter.pcx")
    with m8.make_indexed("letter", 6, 5, image.tobytes(), palette) as made:
        data = made.tobytes()
        assert data == m8import(tmp_path / "letter.pcx")
    with m8.read(data) as texture:
        assert texture.name == "letter"
        assert texture.palette == palette
        assert texture.levels[0].pixels == image.tobytes()
        assert [(level.width, level.height) for level in texture.levels] == [
            (6, 5),
            (3, 2),
            (1, 1),
        ]


@pytest.mark.parametrize(
    "kind",
    [
        bytes,
        bytearray,
        lambda data: memoryview(data)[::1],
        lambda data: array("B", data),
        lambda data: numpy.frombuffer(data, numpy.uint8).reshape(5, 6),
        lambda data: numpy.frombuffer(
            bytes(b for i in data for b in (i, 255)), numpy.uint8
        ).reshape(5, 12)[
            :, ::2
        ],  # not contiguous
    ],
)
def test_make_indexed_takes_any_bytes_like_indices(kind):
    indices = bytes(range(0, 60, 2))
    with m8.make_indexed("F", 6, 5, kind(indices), bytes(range(256)) * 3) as texture:
        assert texture.levels[0].pixels == indices


@pytest.mark.parametrize(
    "options, keywords",
    [
        ([], {}),
        (["--background", "200,100,0"], {"background": (200, 100, 0)}),
        (["--transparent-index", "17"], {"transparent_index": 17}),
        (["--palette", "game.pal", "--dither"], {"palette": "game.pal", "dither": True}),
        (["--linear"], {"linear": True}),
        (["--chain-palette", "--dither"], {"chain_palette": True, "dither": True}),
        (
            ["--linear", "--chain-palette", "--transparent-index", "0"],
            {"linear": 1, "chain_palette": "yes", "transparent_index": 0},  # any true value
        ),
    ],
)
def test_make_rgba_is_what_m8import_makes_of_the_pixels(tmp_path, options, keywords):
    image = with_alpha(photo(33, 19, seed=5))
    image.save(tmp_path / "leaf.png")
    (tmp_path / "game.pal").write_bytes(photo(16, 16, seed=3).tobytes())
    if "palette" in keywords:
        keywords["palette"] = list((tmp_path / "game.pal").read_bytes())  # numbers, not bytes
    options = [tmp_path / o if o == "game.pal" else o for o in options]
    with m8.make_rgba("leaf", 33, 19, image.tobytes(), **keywords) as texture:
        assert texture.tobytes() == m8import(tmp_path / "leaf.png", *options)


def test_save_writes_tobytes(tmp_path):
    with m8.make_rgba("F", 6, 5, f_image("RGBA").tobytes()) as texture:
        texture.save(tmp_path / "f.m8")
        texture.save(str(tmp_path / "g.m8").encode())
        assert (
            (tmp_path / "f.m8").read_bytes()
            == (tmp_path / "g.m8").read_bytes()
            == texture.tobytes()
        )


def library_refusals(tmp_path):
    """(what, call) pairs whose calls the library refuses."""
    valid = m8.make_indexed("v", 300, 300, bytes(90000), bytes(768)).tobytes()
    (tmp_path / "notes.txt").write_text("not an image\n")
    (tmp_path / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(40))
    too_wide = bytearray(valid)
    struct.pack_into("<I", too_wide, 36, 70000)
    return [
        (m8.Status.CANNOT_OPEN, lambda: m8.read(tmp_path / "missing.m8")),
        (m8.Status.CANNOT_READ, lambda: m8.read(tmp_path)),
        (m8.Status.NO_PIXELS, lambda: m8.read(b"")),
        (m8.Status.TOO_LARGE, lambda: m8.read(bytes(too_wide))),
        (m8.Status.CUT_SHORT, lambda: m8.read(valid[:50000])),
        (m8.Status.CANNOT_OPEN, lambda: m8.import_image(tmp_path / "missing.png")),
        (m8.Status.NOT_AN_IMAGE, lambda: m8.import_image(tmp_path / "notes.txt")),
        (m8.Status.INVALID_IMAGE, lambda: m8.import_image(tmp_path / "broken.png")),
        (m8.Status.INVALID_ARGUMENT, lambda: m8.make_indexed("z", 0, 0, b"", bytes(768))),
        (m8.Status.TOO_LARGE, lambda: m8.make_indexed("w", 65536, 1, bytes(65536), bytes(768))),
        (m8.Status.TOO_LARGE, lambda: m8.make_rgba("w", 1, 65536, bytes(4 * 65536))),
        (m8.Status.CANNOT_CREATE, lambda: m8.read(valid).save(tmp_path / "no" / "such.m8")),
    ]


def test_refusals_raise_the_status_and_its_text(tmp_path):
    for status, call in library_refusals(tmp_path):
        with pytest.raises(m8.Error) as caught:
            call()
        error = caught.value
        assert error.status is status
        assert error.text == m8._library.lib.m8_status_text(status).decode()
        assert error.text in str(error) and f"M8_{status.name}" in str(error)
    with pytest.raises(m8.Error) as caught:
        m8.read(tmp_path / "missing.m8")
    assert caught.value.path == tmp_path / "missing.m8"
    assert str(caught.value).startswith(f"{tmp_path / 'missing.m8'}: ")


def test_a_status_of_a_newer_library_keeps_its_number():
    error = m8.Error(99)
    assert error.status == 99 and not isinstance(error.status, m8.Status)
    assert error.text == "unknown status" and "M8_99" in str(error)


@pytest.mark.parametrize(
    "error, call",
    [
        (TypeError, lambda: m8.read(123)),
        (TypeError, lambda: m8.read([2, 0, 0, 0])),
        (TypeError, lambda: m8.read(None)),
        (ValueError, lambda: m8.read("a\0b.m8")),
        (ValueError, lambda: m8.make_indexed("F", 6, 5, bytes(29), bytes(768))),
        (ValueError, lambda: m8.make_indexed("F", 6, 5, bytes(30), bytes(767))),
        (ValueError, lambda: m8.make_indexed("F", 6, 5, bytes(30), [0] * 767 + [256])),
        (TypeError, lambda: m8.make_indexed("F", 6, 5, bytes(30), 768)),
        (TypeError, lambda: m8.make_indexed("F", 6, 5, bytes(30), "x" * 768)),
        (TypeError, lambda: m8.make_indexed("F", 6, 5, "x" * 30, bytes(768))),
        (TypeError, lambda: m8.make_indexed("F", 6, 5, [0] * 30, bytes(768))),
        (
            TypeError,
            lambda: m8.make_indexed("F", 6, 5, numpy.zeros((5, 6), numpy.uint16), bytes(768)),
        ),
        (TypeError, lambda: m8.make_indexed("F", 6.0, 5, bytes(30), bytes(768))),
        (TypeError, lambda: m8.make_indexed("F", True, 5, bytes(5), bytes(768))),
        (ValueError, lambda: m8.make_indexed("F", -6, 5, bytes(30), bytes(768))),
        (ValueError, lambda: m8.make_indexed("F", 2**32, 1, b"", bytes(768))),
        (TypeError, lambda: m8.make_indexed(None, 6, 5, bytes(30), bytes(768))),
        (ValueError, lambda: m8.make_indexed("F\0G", 6, 5, bytes(30), bytes(768))),
        (ValueError, lambda: m8.make_rgba("F", 6, 5, bytes(119))),
        (ValueError, lambda: m8.make_rgba("F", 6, 5, bytes(120), background=(0, 0))),
        (ValueError, lambda: m8.make_rgba("F", 6, 5, bytes(120), background=(0, 256, 0))),
        (TypeError, lambda: m8.make_rgba("F", 6, 5, bytes(120), background=0)),
        (TypeError, lambda: m8.make_rgba("F", 6, 5, bytes(120), background=(0, 0.5, 0))),
        (ValueError, lambda: m8.make_rgba("F", 6, 5, bytes(120), transparent_index=256)),
        (ValueError, lambda: m8.make_rgba("F", 6, 5, bytes(120), transparent_index=-1)),
        (TypeError, lambda: m8.make_rgba("F", 6, 5, bytes(120), transparent_index="1")),
        (ValueError, lambda: m8.import_image("x.png", palette=bytes(700))),
    ],
)
def test_bad_arguments_are_python_errors(error, call):
    with pytest.raises(error):
        call()


def texture_file(width, height, seed=1):
    return m8.make_rgba(
        "t", width, height, photo(width, height, seed).convert("RGBA").tobytes()
    ).tobytes()


def check_read(data):
    """Reads data: a texture whose levels are sound, or m8.Error of a known
    status; never anything else."""
    try:
        texture = m8.read(data)
    except m8.Error as error:
        assert isinstance(error.status, m8.Status) and error.status != m8.Status.OK
        return error.status
    with texture:
        assert texture.levels[0] is not None and len(texture.palette) == 768
        for level in texture.levels:
            if level is not None:
                assert len(level.pixels) == level.width * level.height
    return m8.Status.OK


def test_every_truncation_reads_or_is_refused():
    small = texture_file(45, 31)
    for end in range(len(small)):
        # A level 0 of at most 65536 pixels is read from whatever the file
        # holds, the rest index 0; one that does not reach it is refused.
        status = check_read(small[:end])
        assert status in (m8.Status.OK, m8.Status.NO_PIXELS), end
        assert (status == m8.Status.OK) == (end > 100), end  # height's first byte
    large = texture_file(260, 256)
    level0_end = 1040 + 260 * 256
    for end in list(range(0, len(large), 997)) + [level0_end - 1, level0_end]:
        status = check_read(large[:end])
        expected = m8.Status.OK if end >= level0_end else m8.Status.CUT_SHORT
        if end <= 101:
            expected = m8.Status.NO_PIXELS
        assert status == expected, end


def test_every_flipped_bit_of_the_header_reads_or_is_refused():
    data = bytearray(texture_file(13, 11))
    seen = set()
    for bit in range(8 * 1040):
        data[bit // 8] ^= 1 << bit % 8
        seen.add(check_read(bytes(data)))
        data[bit // 8] ^= 1 << bit % 8
    assert {m8.Status.OK, m8.Status.TOO_LARGE, m8.Status.CUT_SHORT} <= seen


def test_garbage_is_refused_or_read():
    state = 12345
    for size in (0, 1, 4, 100, 1039, 1040, 1041, 5000):
        for _ in range(20):
            data = bytearray(size)
            for i in range(size):
                state = (state * 1103515245 + 12345) & 0x7FFFFFFF
                data[i] = state >> 16 & 255
            check_read(bytes(data))


def test_textures_are_released(monkeypatch):
    freed, blocks = [], []
    free_texture, free_block = m8._library.lib.m8_texture_free, m8._library.lib.m8_free
    monkeypatch.setattr(
        m8._library.lib, "m8_texture_free", lambda t: (freed.append(t), free_texture(t))
    )
    monkeypatch.setattr(
        m8._library.lib, "m8_free", lambda b: (blocks.append(b.value), free_block(b))
    )

    texture = m8.make_indexed("a", 6, 5, bytes(30), bytes(768))
    handle = texture._handle
    data = texture.tobytes()
    assert len(blocks) == 1 and blocks[0]
    level = texture.levels[0]
    del texture
    assert freed == []  # the level keeps its texture
    assert level.pixels == bytes(30)
    del level
    assert freed == [handle]  # at once: no cycle waits for the collector

    with m8.read(data) as texture:
        pass
    assert freed[-1] == texture._handle and texture.closed
    texture.close()
    assert len(freed) == 2
    for use in (lambda: texture.name, lambda: texture.levels, lambda: texture.tobytes()):
        with pytest.raises(ValueError, match="closed"):
            use()

    with pytest.raises(m8.Error):
        m8.read(b"")
    assert len(freed) == 2  # a refused read leaves nothing to free


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
@pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="AddressSanitizer keeps freed memory in quarantine",
)
def test_reading_and_writing_again_and_again_holds_no_memory():
    data = m8.make_indexed("big", 1024, 1024, bytes(1024 * 1024), bytes(768)).tobytes()
    for _ in range(20):
        m8.read(data).tobytes()
    before = resident_bytes()
    for _ in range(200):  # 200 x (1.4 MB of texture + 1.4 MB written)
        texture = m8.read(data)
        texture.tobytes()
        texture.levels[0].pixels
    assert resident_bytes() - before < 64 * 1024 * 1024


def python_with(environment, code, cwd=None):
    env = {k: v for k, v in os.environ.items() if k != "M8_LIBRARY"}
    env["PYTHONPATH"] = os.path.dirname(os.path.dirname(os.path.abspath(m8.__file__)))
    env.update(environment)
    return subprocess.run(
        [sys.executable, "-c", code], env=env, cwd=cwd, capture_output=True, text=True
    )


def test_the_library_is_found_by_its_override_beside_the_package_and_in_the_build_tree(tmp_path):
    built = m8.library_path
    shown = python_with({}, "import m8; print(m8.library_path)")
    assert shown.stdout.strip() == built  # the build tree's, through _build_tree.py

    shown = python_with({"M8_LIBRARY": built}, "import m8; print(m8.library_path)")
    assert shown.stdout.strip() == built
    missing = python_with({"M8_LIBRARY": str(tmp_path / "libm8.so.1")}, "import m8")
    assert missing.returncode != 0
    assert "ImportError" in missing.stderr and "M8_LIBRARY" in missing.stderr

    # A package installed with the library beside it, and no build tree.
    package = tmp_path / "site" / "m8"
    package.mkdir(parents=True)
    for module in ("__init__.py", "_library.py", "pillow.py"):
        (package / module).write_bytes((SOURCE / "python" / "m8" / module).read_bytes())
    (package / m8._library.LIBRARY_NAME).write_bytes(open(built, "rb").read())
    shown = python_with(
        {"PYTHONPATH": str(tmp_path / "site")}, "import m8; print(m8.library_path)"
    )
    assert shown.stdout.strip() == str(package / m8._library.LIBRARY_NAME), shown.stderr


def test_the_readme_example(tmp_path):
    readme = (SOURCE / "README.md").read_text()
    example = re.search(r"<!-- python example -->\s*```python\n(.*?)```", readme, re.S).group(1)
    photo(64, 48).save(tmp_path / "photo.png")
    f_image("RGB").save(tmp_path / "brick.png")
    result = python_with({}, example, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    written = (tmp_path / "photo.m8").read_bytes()
    assert written == m8import(tmp_path / "photo.png", "--dither")
