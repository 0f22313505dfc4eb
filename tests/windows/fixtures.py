"""Small WAL, M8, PCX, PNG, TGA and BMP files for the Windows tests, drawn here so that the
tests need nothing but the samples and this file; and large sparse files,
whose holes read as zeros and take no space."""

import struct
import zlib

WAL_HEADER_SIZE = 100
M8_HEADER_SIZE = 1040


def name_field(text: bytes) -> bytes:
    return text[:32].ljust(32, b"\0")


def wal(name: bytes, width: int, height: int, aux: bytes = b"", seed: int = 0) -> bytes:
    """A WAL texture with four levels whose pixels differ per level."""
    levels = []
    offsets = []
    position = WAL_HEADER_SIZE
    for i in range(4):
        w, h = max(width >> i, 1), max(height >> i, 1)
        offsets.append(position)
        levels.append(bytes((p * 7 + i * 13 + seed) & 0xFF for p in range(w * h)))
        position += w * h
    header = (name_field(name) + struct.pack("<II4I", width, height, *offsets) +
              name_field(aux) + struct.pack("<3I", 1, 2, 3))
    assert len(header) == WAL_HEADER_SIZE
    return header + b"".join(levels)


def m8(width: int, height: int, seed: int = 0, pixels: int = None) -> bytes:
    """An M8 texture with one level of width x height indices (or `pixels`
    bytes of them, to make a file shorter than its header says) and a
    palette in which every entry differs in all three channels."""
    widths = [width] + [0] * 15
    heights = [height] + [0] * 15
    offsets = [M8_HEADER_SIZE] + [0] * 15
    palette = bytes(((i * 3 + c * 85 + seed) & 0xFF) for i in range(256) for c in range(3))
    header = (struct.pack("<I", 2) + name_field(b"fixture") + struct.pack("<16I", *widths) +
              struct.pack("<16I", *heights) + struct.pack("<16I", *offsets) + name_field(b"") +
              palette + struct.pack("<3I", 0, 0, 0))
    header = header.ljust(M8_HEADER_SIZE, b"\0")
    count = width * height if pixels is None else pixels
    return header + bytes(((p * 31 + p // max(width, 1) * 17 + seed) & 0xFF) for p in range(count))


def m8_chain(width: int, height: int, seed: int = 0) -> bytes:
    """An M8 texture with its whole mip chain back to back, as PCX conversion
    lays it out (down to the first 1 x 1 level after level 0), each level's
    pixels drawn on their own."""
    sides = [(width, height)]
    while len(sides) < 16:
        i = len(sides)
        sides.append((max(width >> i, 1), max(height >> i, 1)))
        if sides[-1] == (1, 1):
            break
    offsets, at = [], M8_HEADER_SIZE
    for w, h in sides:
        offsets.append(at)
        at += w * h
    pad = [0] * (16 - len(sides))
    palette = bytes(((i * 3 + c * 85 + seed) & 0xFF) for i in range(256) for c in range(3))
    header = (struct.pack("<I", 2) + name_field(b"chain") + struct.pack("<16I", *[w for w, _ in sides], *pad) +
              struct.pack("<16I", *[h for _, h in sides], *pad) + struct.pack("<16I", *offsets, *pad) +
              name_field(b"") + palette + struct.pack("<3I", 0, 0, 0))
    levels = b"".join(bytes(((p * 29 + p // w * 13 + level * 71 + seed) & 0xFF) for p in range(w * h))
                      for level, (w, h) in enumerate(sides))
    return header + levels


def patch_u32(data: bytes, at: int, value: int) -> bytes:
    """`data` with the 32-bit little-endian field at `at` set to `value`."""
    return data[:at] + struct.pack("<I", value) + data[at + 4:]


class Sparse:
    """A file of `length` bytes: `pieces` ({offset: bytes}) and holes."""

    def __init__(self, length: int, pieces: dict):
        self.length = length
        self.pieces = pieces

    def write(self, path):
        with open(path, "wb") as f:
            for offset, data in sorted(self.pieces.items()):
                f.seek(offset)
                f.write(data)
            f.truncate(self.length)


def m8_far(width: int, height: int, offset: int, seed: int = 0) -> Sparse:
    """An M8 texture whose level 0 lies at `offset`, past what a 32-bit
    signed file offset reaches, in a sparse file that ends with the level."""
    whole = m8(width, height, seed)
    header = bytearray(whole[:M8_HEADER_SIZE])
    header[164:168] = struct.pack("<I", offset)
    return Sparse(offset + width * height, {0: bytes(header), offset: whole[M8_HEADER_SIZE:]})


def pcx_far(width: int, height: int, length: int, seed: int = 0) -> Sparse:
    """An 8-bit PCX image of literal pixels (all below 192) whose palette is
    the last 768 bytes of a sparse file of `length` bytes."""
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, 8])
    header[8:12] = struct.pack("<hh", width - 1, height - 1)
    header[65] = 1
    header[66:68] = struct.pack("<H", width)
    pixels = bytes((p * 29 + p // width * 7 + seed) % 192 for p in range(width * height))
    palette = bytes(((i * 5 + c * 91 + seed) & 0xFF) for i in range(256) for c in range(3))
    return Sparse(length, {0: bytes(header) + pixels, length - 769: b"\x0c" + palette})


def pcx(width: int, height: int, seed: int = 0) -> bytes:
    """An 8-bit, one-plane, run-length encoded PCX image with its palette at
    the end; runs where the pixels repeat, so both kinds of byte occur."""
    header = bytearray(128)
    header[0:4] = bytes((10, 5, 1, 8))
    header[8:12] = struct.pack("<hh", width - 1, height - 1)
    header[65] = 1
    header[66:68] = struct.pack("<H", width)
    data = bytearray()
    for y in range(height):
        row = [((x // 3) * 29 + y * 7 + seed) & 0xFF for x in range(width)]
        x = 0
        while x < width:
            run = 1
            while x + run < width and run < 63 and row[x + run] == row[x]:
                run += 1
            if run > 1 or row[x] >= 192:
                data.append(192 + run)
            data.append(row[x])
            x += run
    palette = bytes(((i * 5 + c * 91 + seed) & 0xFF) for i in range(256) for c in range(3))
    return bytes(header) + bytes(data) + b"\x0c" + palette


def png_chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width: int, height: int, kind: str = "rgb", seed: int = 0) -> bytes:
    """An 8-bit PNG image, not interlaced: "indexed" (a palette of 256
    entries), "grey", "rgb" (smooth, with more than 256 colours once it is
    larger than 16 x 16) or "few" (RGB of at most 64 colours)."""
    colour_type, channels = {"indexed": (3, 1), "grey": (0, 1), "rgb": (2, 3), "few": (2, 3)}[kind]
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            if kind == "rgb":
                raw += bytes(((x * 5 + seed) & 0xFF, (y * 3 + x) & 0xFF, (x * y // 7 + 40) & 0xFF))
            elif kind == "few":
                raw += bytes(((x // 4) * 60 & 0xFF, (y // 4) * 50 & 0xFF, seed & 0xFF))
            else:
                raw.append(((x // 3) * 29 + y * 7 + seed) & 0xFF)
    chunks = png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    if kind == "indexed":
        chunks += png_chunk(b"PLTE", bytes(((i * 5 + c * 91 + seed) & 0xFF) for i in range(256) for c in range(3)))
    chunks += png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    return b"\x89PNG\r\n\x1a\n" + chunks + png_chunk(b"IEND", b"")


def _pixel(kind: str, x: int, y: int, seed: int):
    """The red, green, blue and alpha of pixel (x, y) of a picture of `kind`:
    "few" at most 64 colours; "holes" the same with fully transparent pixels
    in between; others smooth, with more than 256 colours once larger than
    16 x 16, and ("rgba") some pixels partly transparent."""
    if kind in ("few", "holes"):
        alpha = 0 if kind == "holes" and (x + y) % 3 == 0 else 255
        return (x // 4) * 60 & 0xFF, (y // 4) * 50 & 0xFF, seed & 0xFF, alpha
    r, g, b = (x * 5 + seed) & 0xFF, (y * 3 + x) & 0xFF, (x * y // 7 + 40) & 0xFF
    return r, g, b, (255 if (x + y) % 3 else (x * 40) & 0xFF)


def tga(width: int, height: int, kind: str = "rgb", seed: int = 0, run_length: bool = False,
        top_down: bool = False) -> bytes:
    """A TGA image: "indexed" (colour-mapped, 8-bit indices into a map of
    256 24-bit entries), "grey" (8 bits), "rgb" (24 bits), "few" (24 bits, at
    most 64 colours) or "rgba" (32 bits, 8 attribute bits, some pixels
    transparent). Rows from the bottom unless `top_down`; with `run_length`
    every run of equal pixels is a run packet."""
    mapped, grey = kind == "indexed", kind == "grey"
    alpha = kind in ("rgba", "holes")
    depth = 8 if mapped or grey else (32 if alpha else 24)
    image_type = (1 if mapped else 3 if grey else 2) + (8 if run_length else 0)
    descriptor = (0x20 if top_down else 0) | (8 if alpha else 0)
    header = struct.pack("<BBBHHBHHHHBB", 0, 1 if mapped else 0, image_type, 0, 256 if mapped else 0,
                         24 if mapped else 0, 0, 0, width, height, depth, descriptor)
    colour_map = bytes(((i * 5 + c * 91 + seed) & 0xFF) for i in range(256) for c in range(3)) if mapped else b""
    rows = []
    for r in range(height):
        y = r if top_down else height - 1 - r
        row = []
        for x in range(width):
            if mapped or grey:
                row.append(bytes((((x // 3) * 29 + y * 7 + seed) & 0xFF,)))
            else:
                red, green, blue, a = _pixel(kind, x, y, seed)
                row.append(bytes((blue, green, red, a)) if alpha else bytes((blue, green, red)))
        rows.append(row)
    pixels = [p for row in rows for p in row]
    data = bytearray()
    if not run_length:
        data = b"".join(pixels)
    else:
        at = 0
        while at < len(pixels):
            run = 1
            while at + run < len(pixels) and run < 128 and pixels[at + run] == pixels[at]:
                run += 1
            if run > 1:
                data += bytes((0x80 | (run - 1),)) + pixels[at]
            else:
                data += bytes((0,)) + pixels[at]
            at += run
    return header + colour_map + bytes(data)


def bmp(width: int, height: int, kind: str = "rgb", seed: int = 0) -> bytes:
    """A BMP image, rows from the bottom: "indexed" (8 bits, 256 colours),
    "rgb" (24 bits), "few" (24 bits, at most 64 colours) or "rgba" (32 bits
    with BI_BITFIELDS masks in a 56-byte header, some pixels transparent)."""
    bits = {"indexed": 8, "rgb": 24, "few": 24, "rgba": 32, "holes": 32}[kind]
    alpha = bits == 32
    header_size = 56 if alpha else 40
    table = bytes(c for i in range(256) for c in (((i * 3 + seed) & 0xFF), (i * 7) & 0xFF, (i * 11) & 0xFF, 0)) \
        if kind == "indexed" else b""
    stride = (width * bits + 31) // 32 * 4
    data = bytearray()
    for r in range(height):
        y = height - 1 - r
        row = bytearray()
        for x in range(width):
            if kind == "indexed":
                row.append(((x // 3) * 29 + y * 7 + seed) & 0xFF)
            else:
                red, green, blue, a = _pixel(kind, x, y, seed)
                row += bytes((blue, green, red, a)) if alpha else bytes((blue, green, red))
        data += row.ljust(stride, b"\0")
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, 3 if alpha else 0,
                       len(data), 2835, 2835, 256 if kind == "indexed" else 0, 0)
    if alpha:
        info += struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    offset = 14 + len(info) + len(table)
    head = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    return head + info + table + bytes(data)


def png_rgba(width: int, height: int, seed: int = 0) -> bytes:
    """An 8-bit RGB and alpha PNG (colour type 6): a red "F" on blue, the
    "F" opaque and the blue fading from opaque at the top to clear at the
    bottom, so that a reader that applies alpha has pixels to lay on a
    background."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            f = x == 1 or (y == 1 and x < width - 1) or (y == height // 2 and x < width - 2)
            alpha = 255 if f else 255 - (y * 255) // max(height - 1, 1)
            raw += bytes((255, seed & 0xFF, 0, 255)) if f else bytes((seed & 0xFF, 0, 255, alpha))
    chunks = png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    chunks += png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    return b"\x89PNG\r\n\x1a\n" + chunks + png_chunk(b"IEND", b"")


def palette_file(seed: int = 0) -> bytes:
    """768 bytes of red, green, blue: a raw palette file."""
    return bytes(((i * 11 + c * 67 + seed) & 0xFF) for i in range(256) for c in range(3))
