// TGA images as m8export writes them: image type 2 (uncompressed true-colour),
// 24 bits per pixel, no image ID, no colour map, origin at the lower left
// corner. Nothing else of the format is written, and nothing of it is read.
//
// File layout: the 18-byte header below, then height rows of width pixels,
// bottom row first, each row from left to right, each pixel as blue, green,
// red. No extension area, developer area or footer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "records mirror little-endian file bytes");

// Widths and heights are 16-bit fields.
inline constexpr std::uint32_t TGA_MAX_SIDE = 65535;
inline constexpr std::uint8_t TGA_TRUE_COLOUR = 2;
inline constexpr std::uint8_t TGA_BITS_PER_PIXEL = 24;
inline constexpr std::size_t TGA_BYTES_PER_PIXEL = 3;

#pragma pack(push, 1)
struct TgaHeader {
  std::uint8_t id_length;           // 0: no image ID field
  std::uint8_t color_map_type;      // 0: no colour map
  std::uint8_t image_type;          // TGA_TRUE_COLOUR
  std::uint16_t first_entry_index;  // colour map description: all zero
  std::uint16_t color_map_length;
  std::uint8_t color_map_entry_size;
  std::uint16_t x_origin;  // 0
  std::uint16_t y_origin;  // 0
  std::uint16_t width;
  std::uint16_t height;
  std::uint8_t pixel_depth;       // TGA_BITS_PER_PIXEL
  std::uint8_t image_descriptor;  // 0: no alpha bits, first pixel lower left
};
#pragma pack(pop)

static_assert(sizeof(TgaHeader) == 18);
static_assert(offsetof(TgaHeader, id_length) == 0);
static_assert(offsetof(TgaHeader, color_map_type) == 1);
static_assert(offsetof(TgaHeader, image_type) == 2);
static_assert(offsetof(TgaHeader, first_entry_index) == 3);
static_assert(offsetof(TgaHeader, color_map_length) == 5);
static_assert(offsetof(TgaHeader, color_map_entry_size) == 7);
static_assert(offsetof(TgaHeader, x_origin) == 8);
static_assert(offsetof(TgaHeader, y_origin) == 10);
static_assert(offsetof(TgaHeader, width) == 12);
static_assert(offsetof(TgaHeader, height) == 14);
static_assert(offsetof(TgaHeader, pixel_depth) == 16);
static_assert(offsetof(TgaHeader, image_descriptor) == 17);

// The header of a 24-bit, bottom-up, uncompressed image of width x height.
inline TgaHeader MakeTgaHeader(std::uint16_t width, std::uint16_t height) {
  TgaHeader header{};
  header.image_type = TGA_TRUE_COLOUR;
  header.width = width;
  header.height = height;
  header.pixel_depth = TGA_BITS_PER_PIXEL;
  return header;
}
