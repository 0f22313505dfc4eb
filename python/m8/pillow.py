"""Pillow plug-in for M8 textures, over libm8 (through the m8 module).

    import m8.pillow
    from PIL import Image
    with Image.open("brick.m8") as image:      # level 0, mode "P", its palette
        image.seek(image.n_frames - 1)         # the smallest mip level
    Image.open("photo.png").save("photo.m8", dither=True)

Opening: each mip level that the file holds is a frame (n_frames, seek,
tell, is_animated, as Pillow's multi-frame formats have them), an image of
mode "P" on the texture's palette, level 0 first; a level that the file
names but does not hold is left out. The library reads the whole texture
when the image is opened; loading a frame copies its pixels.

M8 files have no magic number. Pillow takes a file for an M8 when its
version field (its first four bytes) is 2, as in every M8 the toolkit
writes, and libm8 reads it; a file that is no M8 is left to Pillow's other
formats, and Image.open raises UnidentifiedImageError when none takes it
(m8.read(path) gives the library's reason). m8.read reads any version.

Saving (format "M8", chosen by the extension .m8) writes what the toolkit's
programs write for the same pixels:
  - "P": the image's indices and palette (black past its entries), the
    texture that mipsmith and m8import make of an indexed image; "1" and
    "L": the grey values on the grey ramp, as m8import takes a grey image;
  - "LA", "PA", "RGB", "RGBA", and "P", "1" or "L" with palette= or
    transparent_index=: its colours, as m8import takes a true-colour image
    (m8.make_rgba).
Save parameters: name= (the texture's name; by default the file's name
without its folder, cut at its first '.'), and m8import's options
palette= (768 bytes), dither=, background= (red, green, blue),
transparent_index=, linear= and chain_palette=. A "P" image's own
transparency is not laid on the background: its indices and palette are
kept as they are, so background= on such an image needs palette= or
transparent_index= (or convert("RGBA") first). linear= likewise: the
library builds the chain of indices on a palette (m8.make_indexed) in sRGB
only, so a "P", "1" or "L" image kept as indices refuses it. chain_palette=
changes only images of more than 256 colours, so it leaves those as they
are, as m8import does.
"""

import os

from PIL import Image, ImageFile, ImagePalette

from . import Error, Status, make_indexed, make_rgba, read

FORMAT = "M8"
EXTENSION = ".m8"
MIME = "image/x-m8"
_VERSION_FIELD = b"\x02\x00\x00\x00"
_GREY_RAMP = bytes(i for i in range(256) for _ in range(3))


def _accept(prefix):
    return prefix[:4] == _VERSION_FIELD


def _set_mode(image, mode):
    # Pillow 10.1 made Image.mode a property over _mode; Debian 12's 9.4 has
    # a plain attribute.
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


class _LevelDecoder(ImageFile.PyDecoder):
    """Gives the image the pixels of the level that its tile names."""

    _pulls_fd = True

    def decode(self, buffer):
        (level,) = self.args
        try:
            # The library's memory itself, which the decoder copies into
            # the image; the level keeps its texture for that long.
            self.set_as_raw(level._view(), "P")
        except TypeError:  # a Pillow that takes only bytes
            self.set_as_raw(level.pixels, "P")
        return -1, 0


class M8ImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "M8 texture"
    _close_exclusive_fp_after_loading = False

    def _open(self):
        if not _accept(self.fp.read(len(_VERSION_FIELD))):
            raise SyntaxError("not an M8 texture")
        self.fp.seek(0)
        try:
            # By its path where Pillow opened it by its path: the library
            # reads the file into the texture without a copy in Python.
            try:
                self._texture = read(self.filename) if self.filename else None
            except ValueError:  # a path that the library cannot be given
                self._texture = None
            if self._texture is None:
                self._texture = read(self.fp.read())
        except Error as error:
            if error.status == Status.OUT_OF_MEMORY:
                raise MemoryError(str(error)) from None
            raise SyntaxError(f"not an M8 texture that libm8 reads: {error}") from None
        self._frames = [level for level in self._texture.levels if level is not None]
        self._fp = self.fp
        self.info["name"] = self._texture.name
        self.n_frames = len(self._frames)
        self.is_animated = self.n_frames > 1
        self.frame = None
        self._show_level(0)

    def _show_level(self, frame):
        level = self._frames[frame]
        self.frame = frame
        _set_mode(self, "P")
        self._size = (level.width, level.height)
        self.palette = ImagePalette.raw("RGB", self._texture.palette)
        self.tile = [(FORMAT, (0, 0) + self._size, 0, (level,))]

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self.fp = self._fp
        # A new image for the level, which takes the palette when it loads.
        self.im = None
        self._show_level(frame)

    def tell(self):
        return self.frame

    def close(self):
        texture = getattr(self, "_texture", None)
        if texture is not None:
            texture.close()
        super().close()


_OPTIONS = (
    "palette",
    "dither",
    "background",
    "transparent_index",
    "linear",
    "chain_palette",
)


def _default_name(filename):
    if isinstance(filename, bytes):
        filename = os.fsdecode(filename)
    return os.path.basename(filename or "").split(".")[0]


def _texture_of(image, name, options):
    mode = image.mode
    by_colours = options.get("palette") is not None or options.get("transparent_index") is not None
    width, height = image.size
    if mode in ("P", "1", "L") and not by_colours and options.get("linear"):
        raise ValueError(
            f"linear= is not applied to a {mode} image kept as its indices: the library builds "
            "their chain in sRGB; give palette= or transparent_index=, or convert('RGBA') first"
        )
    if mode == "P" and not by_colours:
        if "transparency" in image.info and tuple(options.get("background", (0, 0, 0))) != (
            0,
            0,
            0,
        ):
            raise ValueError(
                "background= is not laid on a P image's transparency: its indices and palette "
                "are kept; give palette= or transparent_index=, or convert('RGBA') first"
            )
        palette = bytes(image.getpalette("RGB") or b"")[:768]
        palette += bytes(768 - len(palette))
        return make_indexed(name, width, height, image.tobytes(), palette)
    if mode in ("1", "L") and not by_colours:
        return make_indexed(name, width, height, image.convert("L").tobytes(), _GREY_RAMP)
    if mode not in ("1", "L", "LA", "P", "PA", "RGB", "RGBA"):
        raise OSError(f"cannot write mode {mode} as M8")
    rgba = image if mode == "RGBA" else image.convert("RGBA")
    return make_rgba(name, width, height, rgba.tobytes(), **options)


def _save(image, fp, filename):
    info = image.encoderinfo
    name = info.get("name")
    if name is None:
        name = _default_name(filename)
    options = {key: info[key] for key in _OPTIONS if key in info}
    with _texture_of(image, name, options) as texture:
        fp.write(texture.tobytes())


Image.register_open(FORMAT, M8ImageFile, _accept)
Image.register_decoder(FORMAT, _LevelDecoder)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, EXTENSION)
Image.register_mime(FORMAT, MIME)
