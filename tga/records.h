// The records of a TGA file, as the bytes lie: the 18-byte header at its
// start and the 26-byte footer at the end of a TGA 2.0 file. The reader
// (tga.h) and m8export's writer (m8export/tga.h) share them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "records mirror little-endian file bytes");

// The image types read, and their run-length forms (the type + 8).
inline constexpr std::uint8_t TGA_TYPE_COLOUR_MAPPED = 1;
inline constexpr std::uint8_t TGA_TYPE_TRUE_COLOUR = 2;
inline constexpr std::uint8_t TGA_TYPE_GREY = 3;
inline constexpr std::uint8_t TGA_TYPE_RUN_LENGTH = 8;

// Image descriptor bits.
inline constexpr std::uint8_t TGA_ATTRIBUTE_BITS = 0x0F;
inline constexpr std::uint8_t TGA_RIGHT_TO_LEFT = 0x10;
inline constexpr std::uint8_t TGA_TOP_TO_BOTTOM = 0x20;
inline constexpr std::uint8_t TGA_INTERLEAVING = 0xC0;

#pragma pack(push, 1)
struct TgaHeader {
  std::uint8_t id_length;           // bytes of image ID after the header
  std::uint8_t color_map_type;      // 0: none, 1: a colour map follows the ID
  std::uint8_t image_type;          // 1, 2, 3; 9, 10, 11 run-length
  std::uint16_t first_entry_index;  // colour map description
  std::uint16_t color_map_length;
  std::uint8_t color_map_entry_size;
  std::uint16_t x_origin;  // where the image goes on a screen: not used
  std::uint16_t y_origin;
  std::uint16_t width;
  std::uint16_t height;
  std::uint8_t pixel_depth;
  std::uint8_t image_descriptor;  // attribute bits, origin, interleaving
};

// The last 26 bytes of a TGA 2.0 file.
struct TgaFooter {
  std::uint32_t extension_offset;  // 0: no extension area
  std::uint32_t developer_offset;  // 0: no developer area
  char signature[18];              // TGA_FOOTER_SIGNATURE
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

static_assert(sizeof(TgaFooter) == 26);
static_assert(offsetof(TgaFooter, extension_offset) == 0);
static_assert(offsetof(TgaFooter, developer_offset) == 4);
static_assert(offsetof(TgaFooter, signature) == 8);

// "TRUEVISION-XFILE", a full stop and a NUL: all 18 bytes are compared.
inline constexpr char TGA_FOOTER_SIGNATURE[18] = "TRUEVISION-XFILE.";
static_assert(sizeof TGA_FOOTER_SIGNATURE == sizeof TgaFooter::signature);
