// In-memory images shared by every format: the 256-colour palette and an image
// of 8-bit palette indices.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "blocks/block.h"

inline constexpr std::size_t PALETTE_BYTES = 768;

// 256 entries of red, green, blue; entry i is bytes 3i, 3i + 1, 3i + 2.
// Values are full 8-bit intensities and are never scaled.
struct Palette {
  std::uint8_t bytes[PALETTE_BYTES];

  std::uint8_t red(int i) const { return bytes[3 * i]; }
  std::uint8_t green(int i) const { return bytes[3 * i + 1]; }
  std::uint8_t blue(int i) const { return bytes[3 * i + 2]; }
};
static_assert(sizeof(Palette) == PALETTE_BYTES);

// Width x height palette indices, row by row from the top row, each row from
// left to right. The image owns its pixel block.
struct IndexedImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  Block<std::uint8_t> pixels;

  // Width x height, worked out in 64 bits: the sides allow 2^62, while a
  // size_t may have 32. Whoever sizes an image makes sure that its pixels fit
  // in memory (a PCX image has at most 2^30).
  std::size_t pixel_count() const {
    const std::uint64_t count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    assert(width >= 0 && height >= 0 && count <= SIZE_MAX);
    return static_cast<std::size_t>(count);
  }
};
