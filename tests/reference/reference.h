// Forms of the toolkit's routines that only the tests, the benchmarks and
// the fuzz targets use: whole-file PCX reading in one call, and the length of
// an M8 name field. The product reads through PcxFileReader instead. The
// PCX reader and the mip reduction written out plainly, which the engine is
// held against, are in literal.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/image.h"
#include "formats/m8.h"
#include "pcxconv/pcx.h"

// Reads the PCX file at `path` with PcxFileReader; the result is exactly what
// DecodePcx gives for the file's bytes. Opens and closes the file; reports
// nothing. On failure `out` holds no pixels (as DecodePcx leaves it) and
// nothing stays allocated.
PcxStatus ReadPcxImage(const char* path, PcxImage& out, std::uint64_t max_pixels = PCX_MAX_PIXELS);

// Length of a name field's text: up to the first NUL, at most 32.
std::size_t M8NameLength(const char (&field)[M8_NAME_BYTES]);
