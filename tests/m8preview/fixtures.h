// M8 files with whole mip chains for the m8preview tests, and a PNG decoded
// into what the plain picture holds.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/m8.h"
#include "png/png_codec.h"
#include "tests/m8export/fixtures.h"
#include "tests/m8preview/plain.h"

namespace m8preview_test {

// A texture of width x height with the chain that PCX conversion lays out
// (level 0 at 1040, each level behind the one before), the test palette of
// m8export's tests, and pixels that differ from level to level. Each level
// is drawn on its own, so a level taken for another shows.
inline Bytes ChainFile(std::uint32_t width, std::uint32_t height, int cap = M8_MIP_LEVELS) {
  M8Header header = MakeZeroM8Header();
  header.version = M8_VERSION;
  SetM8Name(header.texture_name, "chain");
  const M8ChainLayout chain = LayOutM8Chain(width, height, cap);
  FillM8LevelTable(header, chain);
  header.palette = m8export_test::TestPalette();
  Bytes file(sizeof header);
  std::memcpy(file.data(), &header, sizeof header);
  for (int level = 0; level < chain.count; ++level) {
    const Bytes pixels = m8export_test::TestPixels(chain.width[level], chain.height[level]);
    for (std::size_t k = 0; k < pixels.size(); ++k) {
      file.push_back(static_cast<std::uint8_t>(pixels[k] + level * 41));
    }
  }
  return file;
}

// Sets a 32-bit field of the header in `file`.
inline void SetU32(Bytes& file, std::size_t at, std::uint32_t value) {
  if (file.size() < at + 4) file.resize(at + 4);
  std::memcpy(file.data() + at, &value, 4);
}

// A PNG (as m8preview writes it: 8-bit RGB) decoded by the toolkit's reader.
inline Picture DecodeRgbPng(const Bytes& png) {
  PngImage image;
  if (DecodePng(png.data(), png.size(), image) != PngStatus::Ok || image.info.pixels != PngPixels::Rgb) {
    return {};
  }
  Picture p{image.info.width, image.info.height, {}};
  p.rgb.assign(image.pixels.get(), image.pixels.get() + std::size_t{3} * p.width * p.height);
  return p;
}

// A PNG as m8preview writes it with --indexed (8-bit indices on 256 PLTE
// entries) decoded by the toolkit's reader: its indices and palette bytes.
struct IndexedPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes indices;
  Bytes palette;  // 768 bytes
};

inline IndexedPicture DecodeIndexedPng(const Bytes& png) {
  PngImage image;
  if (DecodePng(png.data(), png.size(), image) != PngStatus::Ok || image.info.colour_type != 3 ||
      image.info.bit_depth != 8 || image.info.palette_entries != 256) {
    return {};
  }
  IndexedPicture p{image.info.width, image.info.height, {}, {}};
  p.indices.assign(image.pixels.get(), image.pixels.get() + std::size_t{p.width} * p.height);
  p.palette.assign(image.info.palette.bytes, image.info.palette.bytes + PALETTE_BYTES);
  return p;
}

}  // namespace m8preview_test
