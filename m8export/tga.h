// TGA images as m8export writes them: image type 2 (uncompressed true-colour),
// 24 bits per pixel, no image ID, no colour map, origin at the lower left
// corner. Nothing else of the format is written, and nothing of it is read.
//
// File layout: the 18-byte header below, then height rows of width pixels,
// bottom row first, each row from left to right, each pixel as blue, green,
// red. No extension area, developer area or footer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tga/records.h"

// Widths and heights are 16-bit fields.
inline constexpr std::uint32_t TGA_MAX_SIDE = 65535;
inline constexpr std::uint8_t TGA_BITS_PER_PIXEL = 24;
inline constexpr std::size_t TGA_BYTES_PER_PIXEL = 3;

// The header of a 24-bit, bottom-up, uncompressed image of width x height.
inline TgaHeader MakeTgaHeader(std::uint16_t width, std::uint16_t height) {
  TgaHeader header{};
  header.image_type = TGA_TYPE_TRUE_COLOUR;
  header.width = width;
  header.height = height;
  header.pixel_depth = TGA_BITS_PER_PIXEL;
  return header;
}
