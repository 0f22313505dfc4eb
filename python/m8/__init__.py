"""M8 textures from Python, over the toolkit's library libm8.

M8 textures are 8-bit palettised images with a 256-colour palette and a
chain of up to sixteen mip levels. This module reads and writes them and
makes them from palette indices, from RGBA pixels or from image files (PCX,
PNG, TGA, JPEG, BMP), to the same bytes as the toolkit's programs: it is a
thin layer over libm8 (libm8.so.1, m8.dll) through ctypes, so it needs no
compiler and runs wherever the library does, Windows included. Every rule
of the format lives in the library; this module checks Python arguments
and turns the library's statuses into exceptions.

    import m8
    texture = m8.read("brick.m8")
    level = texture.levels[0]
    print(texture.name, level.width, level.height, len(level.pixels))
    m8.import_image("photo.png", dither=True).save("photo.m8")

`import m8.pillow` teaches Pillow to open and save M8 files.

The library is found through M8_LIBRARY (a path to the library file), this
package's folder, the build tree that made this copy of the package, and
then the system's (see m8/_library.py).
"""

import ctypes
import enum
import os
import sys
import weakref

from ._library import ImportOptions, lib
from ._library import path as library_path

__all__ = [
    "Error",
    "Level",
    "Status",
    "Texture",
    "import_image",
    "library_path",
    "library_version",
    "make_indexed",
    "make_rgba",
    "read",
]

PALETTE_SIZE = 768


class Status(enum.IntEnum):
    """m8_status: the library's outcomes (libm8/m8.h), without M8_."""

    OK = 0
    INVALID_ARGUMENT = 1
    OUT_OF_MEMORY = 2
    CANNOT_OPEN = 3
    CANNOT_READ = 4
    CANNOT_CREATE = 5
    CANNOT_WRITE = 6
    INVALID_IMAGE = 7
    UNSUPPORTED = 8
    CUT_SHORT = 9
    TOO_LARGE = 10
    NOT_AN_IMAGE = 11
    NO_PIXELS = 12


class Error(Exception):
    """A call of libm8 that failed.

    .status is the m8_status: a Status where this module knows the value,
    else the plain number (of a newer library). .text is the library's
    text for it (m8_status_text), .path the file concerned, or None.
    """

    def __init__(self, status, path=None):
        try:
            status = Status(status)
        except ValueError:
            pass
        self.status = status
        self.text = lib.m8_status_text(status).decode("utf-8", "replace")
        self.path = path
        name = status.name if isinstance(status, Status) else str(int(status))
        message = f"{self.text} (M8_{name})"
        if path is not None:
            message = f"{os.fsdecode(path)}: {message}"
        super().__init__(message)


def library_version():
    """The version of the libm8 that is loaded, "MAJOR.MINOR.PATCH"."""
    return lib.m8_version().decode("ascii")


def _check(status, path=None):
    if status != Status.OK:
        raise Error(status, path)


def _encode_path(path):
    path = os.fspath(path)
    if isinstance(path, str):
        # The library opens files with fopen: on Windows that takes the ANSI
        # code page, which may not hold every name.
        try:
            path = path.encode("mbcs") if sys.platform == "win32" else os.fsencode(path)
        except UnicodeEncodeError:
            raise ValueError(f"{path!r} cannot be named in this system's code page") from None
    if b"\0" in path:
        raise ValueError("a path holds no NUL character")
    return path


def _encode_name(name):
    if isinstance(name, str):
        name = name.encode("utf-8", "surrogateescape")
    elif not isinstance(name, (bytes, bytearray)):
        raise TypeError(f"a texture name is a str or bytes, not {type(name).__name__}")
    if b"\0" in name:
        raise ValueError("a texture name holds no NUL character")
    return bytes(name)


def _decode_name(name):
    return name.decode("utf-8", "surrogateescape")


def _buffer(data, what, size=None):
    """What ctypes passes as a pointer to the bytes of `data` (of `size`
    bytes where a size is given): bytes as they are, a ctypes array over any
    other contiguous writable buffer (bytearray, array('B'), a numpy array
    of uint8), a copy of anything else of the buffer protocol with items of
    one byte (read-only or strided views)."""
    if isinstance(data, str) or not _is_buffer(data):
        raise TypeError(f"{what} is a bytes-like object, not {type(data).__name__}")
    view = memoryview(data)
    if view.itemsize != 1:
        raise TypeError(f"{what} has items of {view.itemsize} bytes; one byte each is needed")
    if size is not None and view.nbytes != size:
        raise ValueError(f"{what} is {view.nbytes} bytes; {size} are needed")
    if isinstance(data, bytes):
        return data
    if view.readonly or not view.c_contiguous:
        return view.tobytes()
    return (ctypes.c_ubyte * view.nbytes).from_buffer(view.cast("B"))


def _is_buffer(data):
    try:
        memoryview(data)
    except TypeError:
        return False
    return True


def _palette(palette, what="palette"):
    """768 bytes of a palette: a bytes-like object, or 768 numbers 0 to 255."""
    if isinstance(palette, (str, int)):
        raise TypeError(f"{what} is 768 bytes, not {type(palette).__name__}")
    if not _is_buffer(palette):
        try:
            palette = bytes(palette)
        except (TypeError, ValueError) as error:
            raise type(error)(f"{what}: {error}") from None
    return _buffer(palette, what, PALETTE_SIZE)


def _side(value, what):
    value = _index(value, what)
    if not 0 <= value <= 0xFFFFFFFF:
        raise ValueError(f"{what} is {value}; sides are from 1 to 65535")
    return value


def _index(value, what):
    if isinstance(value, bool):
        raise TypeError(f"{what} is a whole number, not bool")
    try:
        return value.__index__()
    except AttributeError:
        raise TypeError(f"{what} is a whole number, not {type(value).__name__}") from None


class _Options:
    """m8_import_options from the keyword arguments of m8import's options."""

    def __init__(
        self,
        palette=None,
        dither=False,
        background=(0, 0, 0),
        transparent_index=None,
        linear=False,
        chain_palette=False,
    ):
        self.struct = ImportOptions()
        lib.m8_import_options_init(ctypes.byref(self.struct))
        self._palette = None
        if palette is not None:
            self._palette = _palette(palette)
            self.struct.palette = ctypes.cast(
                ctypes.c_char_p(self._palette)
                if isinstance(self._palette, bytes)
                else self._palette,
                ctypes.POINTER(ctypes.c_ubyte),
            )
        self.struct.dither = 1 if dither else 0
        self.struct.linear = 1 if linear else 0
        self.struct.chain_palette = 1 if chain_palette else 0
        try:
            channels = list(background)
        except TypeError:
            raise TypeError("background is three numbers (red, green, blue)") from None
        if len(channels) != 3:
            raise ValueError(
                f"background is three numbers (red, green, blue), not {len(channels)}"
            )
        for i, channel in enumerate(channels):
            channel = _index(channel, "a channel of background")
            if not 0 <= channel <= 255:
                raise ValueError(f"background's channels are from 0 to 255, not {channel}")
            self.struct.background[i] = channel
        if transparent_index is None:
            self.struct.transparent_index = -1
        else:
            index = _index(transparent_index, "transparent_index")
            if not 0 <= index <= 255:
                raise ValueError(f"transparent_index is from 0 to 255 (or None), not {index}")
            self.struct.transparent_index = index


class Level:
    """One mip level of a texture: .width x .height palette indices.

    A level keeps its texture alive (but not open: see Texture.close).
    .pixels (bytes, rows from the top) and .array() (numpy, height x width,
    uint8) are copies, which stay valid after the texture is closed.
    """

    __slots__ = ("_texture", "index", "width", "height")

    def __init__(self, texture, index, width, height):
        self._texture = texture
        self.index = index
        self.width = width
        self.height = height

    def _pointer(self):
        return lib.m8_level_pixels(self._texture._live(), self.index, None, None)

    @property
    def pixels(self):
        return ctypes.string_at(self._pointer(), self.width * self.height)

    def _view(self):
        """The library's own pixels, valid only while the texture is open."""
        return (ctypes.c_ubyte * (self.width * self.height)).from_address(
            ctypes.addressof(self._pointer().contents)
        )

    def array(self):
        try:
            import numpy
        except ImportError:
            raise ImportError(
                "Level.array() needs numpy (Debian: python3-numpy); Level.pixels gives the bytes"
            ) from None
        array = numpy.empty((self.height, self.width), dtype=numpy.uint8)
        ctypes.memmove(array.ctypes.data, self._pointer(), self.width * self.height)
        return array

    def __repr__(self):
        return f"<m8.Level {self.index}: {self.width} x {self.height}>"


class Texture:
    """An M8 texture that libm8 holds: its names, palette and levels.

    Made by read(), import_image(), make_indexed() and make_rgba(). The
    library's memory is released by close(), at the end of a with block,
    or when the object is collected; a closed texture raises ValueError.
    Threads may use one texture at once, but none may close it meanwhile.
    """

    def __init__(self, handle):
        self._handle = handle
        self._finalizer = weakref.finalize(self, lib.m8_texture_free, handle)
        # The sides alone: a Level refers to its texture, which refers to no
        # Level, so that no cycle keeps a texture's memory for the collector.
        sides = []
        for index in range(lib.m8_level_count(handle)):
            width, height = ctypes.c_uint(), ctypes.c_uint()
            pixels = lib.m8_level_pixels(handle, index, ctypes.byref(width), ctypes.byref(height))
            sides.append((width.value, height.value) if pixels else None)
        self._sides = tuple(sides)

    def _live(self):
        if not self._finalizer.alive:
            raise ValueError("the texture is closed")
        return self._handle

    def close(self):
        """Releases the library's texture; again is harmless."""
        self._finalizer()

    @property
    def closed(self):
        return not self._finalizer.alive

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    @property
    def name(self):
        """The texture name: the header's field up to its first NUL."""
        return _decode_name(lib.m8_texture_name(self._live()))

    @property
    def aux_name(self):
        """The second name (from WAL sources)."""
        return _decode_name(lib.m8_texture_aux_name(self._live()))

    @property
    def version(self):
        """The header's version field."""
        return lib.m8_texture_version(self._live())

    @property
    def attributes(self):
        """The three attribute words (from WAL sources, else 0)."""
        words = (ctypes.c_uint32 * 3)()
        lib.m8_texture_attributes(self._live(), words)
        return tuple(words)

    @property
    def palette(self):
        """The 768 bytes of the palette: 256 entries of red, green, blue."""
        return ctypes.string_at(lib.m8_texture_palette(self._live()), PALETTE_SIZE)

    @property
    def levels(self):
        """Level 0 and the levels after it up to the first absent one.

        A level that the file names but does not hold (its sides are not
        the chain's, or the file ends before it) is None.
        """
        self._live()
        return tuple(
            None if sides is None else Level(self, index, *sides)
            for index, sides in enumerate(self._sides)
        )

    def save(self, path):
        """Writes the texture to the file `path`, replacing it once complete."""
        encoded = _encode_path(path)
        _check(lib.m8_write_file(self._live(), encoded), path)

    def tobytes(self):
        """The bytes of the M8 file, as save() writes them."""
        data, size = ctypes.c_void_p(), ctypes.c_size_t()
        _check(lib.m8_write_memory(self._live(), ctypes.byref(data), ctypes.byref(size)))
        try:
            return ctypes.string_at(data, size.value)
        finally:
            lib.m8_free(data)

    def __repr__(self):
        if self.closed:
            return "<m8.Texture (closed)>"
        width, height = self._sides[0]
        return f"<m8.Texture {self.name!r}: {width} x {height}, {len(self._sides)} levels>"


def _made(function, *arguments, path=None):
    handle = ctypes.c_void_p()
    _check(function(*arguments, ctypes.byref(handle)), path)
    return Texture(handle.value)


def read(source):
    """The texture of an M8 file: its path (str or os.PathLike) or its
    contents (bytes, or any other bytes-like object: bytearray, memoryview,
    a numpy array of uint8). Raises m8.Error when the library refuses it."""
    if isinstance(source, str) or hasattr(source, "__fspath__"):
        return _made(lib.m8_read_file, _encode_path(source), path=source)
    data = _buffer(source, "an M8 file's path or contents")
    return _made(lib.m8_read_memory, data, memoryview(source).nbytes)


def import_image(
    path,
    palette=None,
    dither=False,
    background=(0, 0, 0),
    transparent_index=None,
    linear=False,
    chain_palette=False,
):
    """The texture that m8import makes of the image file `path` (PCX, PNG,
    TGA, JPEG, BMP), named as m8import names it, with m8import's options:
    palette (768 bytes, --palette), dither (--dither), background (red,
    green, blue, --background), transparent_index (0 to 255,
    --transparent-index), linear (the smaller levels averaged in linear
    light, --linear) and chain_palette (the palette of an image of more
    than 256 colours made for its whole chain, --chain-palette)."""
    options = _Options(palette, dither, background, transparent_index, linear, chain_palette)
    return _made(lib.m8_import_file, _encode_path(path), ctypes.byref(options.struct), path=path)


def make_indexed(name, width, height, indices, palette):
    """A texture of width x height palette indices (bytes-like, rows from
    the top) on `palette` (768 bytes), with the chain that mipsmith builds
    for a PCX of those indices and that palette. Sides from 1 to 65535;
    the library refuses others (m8.Error)."""
    width, height = _side(width, "width"), _side(height, "height")
    pixels = _buffer(indices, "indices", width * height)
    return _made(lib.m8_make_indexed, _encode_name(name), width, height, pixels, _palette(palette))


def make_rgba(
    name,
    width,
    height,
    rgba,
    palette=None,
    dither=False,
    background=(0, 0, 0),
    transparent_index=None,
    linear=False,
    chain_palette=False,
):
    """A texture of width x height pixels of red, green, blue and alpha
    (bytes-like, 4 bytes each, straight alpha), as m8import makes it of an
    RGBA image of these pixels with the same options (see import_image)."""
    width, height = _side(width, "width"), _side(height, "height")
    pixels = _buffer(rgba, "rgba", 4 * width * height)
    options = _Options(palette, dither, background, transparent_index, linear, chain_palette)
    return _made(
        lib.m8_make_rgba, _encode_name(name), width, height, pixels, ctypes.byref(options.struct)
    )
