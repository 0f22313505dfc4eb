// Transparent PNG files of every kind for the tests of png/, and what
// reading each with transparency kept must give, worked out plainly from the
// samples the file was written from (not by the reader's code).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "png/png_codec.h"
#include "samples/png_writers.h"

namespace pngalpha {

using samples::Bytes;

// The tRNS chunk that a file gets.
enum class Trns {
  None,
  KeyOfSomePixels,  // grey or RGB: the colour of a few pixels; beside them,
                    // pixels that differ from it in one sample only, at
                    // 16 bits in the low byte only
  KeyOfNoPixel,     // grey or RGB: a colour that no pixel has
  KeyWithHighBits,  // grey or RGB below 16 bits: as KeyOfSomePixels, with
                    // every bit above the depth set
  SomeEntries,      // indexed: alpha for half the PLTE entries
  AllEntries,       // indexed: alpha for every entry
};

struct AlphaKind {
  samples::PngShape shape;
  Trns trns = Trns::None;
  int palette_entries = 0;  // indexed images: PLTE entries, indices below it
};

// A file, what it was written from, and what reading it with transparency
// kept must give: the info and every row.
struct AlphaCase {
  Bytes file;
  std::vector<std::uint16_t> samples;
  Bytes palette;
  Bytes trns;  // the tRNS chunk's data, empty for none
  PngInfo info;
  Bytes rows;
};

// Every colour type and bit depth with each kind of transparency it can
// have, plain and interlaced, at a size whose rows end inside a byte below 8
// bits.
std::vector<AlphaKind> AlphaKinds();
std::string KindName(const AlphaKind& kind);

AlphaCase MakeAlphaCase(const AlphaKind& kind, unsigned seed);

// What an image of `shape` written from `samples` (and `palette`) with a tRNS
// chunk of `trns` (none when empty) must give; no file.
AlphaCase ExpectAlpha(const samples::PngShape& shape, const std::vector<std::uint16_t>& samples,
                      const Bytes& palette, const Bytes& trns);

// The rows of `info`'s kind without their alpha: what reading the file with
// transparency dropped gives.
Bytes WithoutAlpha(const PngInfo& info, const Bytes& rows);

// The rows of `info`'s kind as 8-bit RGBA: indices through the palette and
// its alpha, grey through its key.
Bytes ToRgba(const PngInfo& info, const Bytes& rows);

}  // namespace pngalpha
