// M8 files built in memory for the m8export tests, and the reference
// conversion: the byte-at-a-time algorithm written out plainly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/m8.h"

namespace m8export_test {

using Bytes = std::vector<std::uint8_t>;

// A palette in which red, green and blue of every entry differ, and differ
// from those of its neighbours, so a swapped channel or an off-by-one entry
// shows.
inline Palette TestPalette() {
  Palette palette{};
  for (int i = 0; i < 256; ++i) {
    palette.bytes[3 * i] = static_cast<std::uint8_t>(i);
    palette.bytes[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
    palette.bytes[3 * i + 2] = static_cast<std::uint8_t>(i * 7 + 100);
  }
  return palette;
}

// Pixel k of a width x height test picture: no two neighbours alike, no
// symmetry, every index used.
inline Bytes TestPixels(std::uint32_t width, std::uint32_t height) {
  Bytes pixels(std::size_t{width} * height);
  for (std::size_t k = 0; k < pixels.size(); ++k)
    pixels[k] = static_cast<std::uint8_t>(k * 37 + k / width * 11 + 3);
  return pixels;
}

// An M8 file: header with the given level-0 size and offset, then the level
// at that offset (bytes between the header and the offset are 0xEE).
inline Bytes M8File(std::uint32_t width, std::uint32_t height, const Bytes& pixels,
                    std::uint32_t offset = M8_HEADER_SIZE, const Palette& palette = TestPalette()) {
  M8Header header = MakeZeroM8Header();
  header.version = M8_VERSION;
  header.level_width[0] = width;
  header.level_height[0] = height;
  header.level_offset[0] = offset;
  header.palette = palette;
  Bytes file(std::max<std::size_t>(M8_HEADER_SIZE, offset), 0xEE);
  std::memcpy(file.data(), &header, sizeof header);
  file.resize(offset);  // an offset inside the header overwrites its tail
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

inline std::uint32_t U32At(const Bytes& file, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | (at + i < file.size() ? file[at + i] : 0);
  return v;
}

// What m8export writes for `file`, computed one byte at a time: header
// fields missing from a short file are 0, indices the file does not supply
// are 0, rows bottom first, pixels as blue, green, red.
inline Bytes ReferenceTga(const Bytes& file) {
  auto byte = [&file](std::uint64_t at) -> std::uint8_t { return at < file.size() ? file[at] : 0; };
  const std::uint32_t width = U32At(file, 36);
  const std::uint32_t height = U32At(file, 100);
  const std::uint32_t offset = U32At(file, 164);
  // clang-format off
  Bytes out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
               static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
               static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8), 24, 0};
  // clang-format on
  Bytes indices;
  for (std::uint64_t k = 0; k < std::uint64_t{width} * height; ++k) indices.push_back(byte(offset + k));
  for (std::uint64_t r = height; r-- > 0;) {
    for (std::uint64_t c = 0; c < width; ++c) {
      const std::uint32_t i = indices[r * width + c];
      out.push_back(byte(260 + 3 * i + 2));
      out.push_back(byte(260 + 3 * i + 1));
      out.push_back(byte(260 + 3 * i));
    }
  }
  return out;
}

}  // namespace m8export_test
