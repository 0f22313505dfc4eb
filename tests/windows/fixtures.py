"""Small WAL, M8 and PCX files for the Windows tests, drawn here so that the
tests need nothing but the samples and this file; and large sparse files,
whose holes read as zeros and take no space."""

import struct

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
