// PNG files of every kind, for the tests, the fuzz seeds and the samples:
// written by libspng from samples given in PNG's own terms, and taken apart
// into chunks and put together again, so that a test can add, drop, move or
// damage chunks of a well-formed file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace samples {

using Bytes = std::vector<std::uint8_t>;

struct PngShape {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int colour_type = 2;  // 0 grey, 2 RGB, 3 indexed, 4 grey and alpha, 6 RGB and alpha
  int bit_depth = 8;    // 1, 2, 4, 8 or 16, as far as the colour type allows
  bool interlaced = false;
};

// Samples per pixel of a colour type: 1, 3, 1, 2 or 4.
int PngChannels(int colour_type);

// A PNG of `shape` written by libspng. `samples` holds PngChannels() values
// per pixel, rows from the top, each below 2^bit_depth (an index for
// colour type 3). `palette` (3 bytes per entry) is the PLTE of an indexed
// image; other images get no PLTE. Empty when libspng refuses.
Bytes EncodePng(const PngShape& shape, const std::vector<std::uint16_t>& samples, const Bytes& palette = {});

struct PngChunk {
  std::string type;  // four letters
  Bytes data;
};

// The chunks of a PNG after its 8-byte signature, without their lengths and
// CRCs, up to the first chunk that does not fit in the file.
std::vector<PngChunk> SplitPngChunks(const Bytes& png);

// The PNG signature and `chunks`, each with its length and CRC.
Bytes JoinPngChunks(const std::vector<PngChunk>& chunks);

// `png` with `chunk` put before its first chunk of type `before` (at the end
// when it has none).
Bytes InsertPngChunk(const Bytes& png, const std::string& before, const PngChunk& chunk);

// The 13 bytes of an IHDR chunk.
Bytes IhdrData(std::uint32_t width, std::uint32_t height, int bit_depth, int colour_type, int interlace = 0);

// `raw` compressed as a zlib stream.
Bytes ZlibCompress(const Bytes& raw, int level = 9);

// A zlib stream of `count` zero bytes, small however large `count` is
// (about a thousandth of it): one compressed piece repeated.
Bytes ZlibZeros(std::uint64_t count);

}  // namespace samples
