// Plain forms of the toolkit's routines that only the tests, the benchmarks
// and the fuzz targets use: the one-level mip reduction that the chain
// builder is held against, whole-file PCX reading in one call, and the
// length of an M8 name field. The product converts through BuildMipChain and
// PcxFileReader instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/image.h"
#include "formats/m8.h"
#include "pcxconv/pcx.h"

// The index standing for the `side` x `side` block of `image` whose top-left
// pixel is (left, top): the nearest entry to the block's average colour, each
// component rounded down. The block must lie inside the image.
std::uint8_t AverageBlockIndex(const IndexedImage& image, const Palette& palette, int left, int top,
                               int side);

// Level `level` (1..15) of `image`: (W >> level) x (H >> level) indices, one
// AverageBlockIndex per pixel, rows top first. An image narrower or lower
// than 2^level gives an empty result (width or height 0, no pixels); a
// failed allocation gives the right sizes with no pixels.
IndexedImage ReduceMipLevel(const IndexedImage& image, const Palette& palette, int level);

// Reads the PCX file at `path` with PcxFileReader; the result is exactly what
// DecodePcx gives for the file's bytes. Opens and closes the file; reports
// nothing. On failure `out` holds no pixels (as DecodePcx leaves it) and
// nothing stays allocated.
PcxStatus ReadPcxImage(const char* path, PcxImage& out, std::uint64_t max_pixels = PCX_MAX_PIXELS);

// Length of a name field's text: up to the first NUL, at most 32.
std::size_t M8NameLength(const char (&field)[M8_NAME_BYTES]);
