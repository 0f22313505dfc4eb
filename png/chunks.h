// The bytes of a PNG file as png/ reads them, inside png/ only: the
// signature, each chunk's header, the IHDR record, the rule by which a chunk
// is passed over unread, and the grey key of a tRNS chunk. Both ways of
// reading (png.cpp's libspng one and whole_image.cpp's) take these from
// here, so that they agree on them.
#pragma once

#include <cstddef>
#include <cstdint>

struct PngSignatureRecord {
  std::uint8_t bytes[8];
};
struct ChunkHeaderRecord {
  std::uint8_t length[4];  // of the data, big-endian, at most 2^31 - 1
  std::uint8_t type[4];
};
struct IhdrRecord {
  std::uint8_t width[4];
  std::uint8_t height[4];
  std::uint8_t bit_depth;
  std::uint8_t colour_type;
  std::uint8_t compression;
  std::uint8_t filter;
  std::uint8_t interlace;
};
static_assert(sizeof(PngSignatureRecord) == 8);
static_assert(sizeof(ChunkHeaderRecord) == 8 && offsetof(ChunkHeaderRecord, type) == 4);
static_assert(sizeof(IhdrRecord) == 13 && offsetof(IhdrRecord, height) == 4 &&
              offsetof(IhdrRecord, bit_depth) == 8 && offsetof(IhdrRecord, interlace) == 12);

inline constexpr std::uint8_t PNG_SIGNATURE[sizeof(PngSignatureRecord)] = {0x89, 'P',  'N',  'G',
                                                                           '\r', '\n', 0x1a, '\n'};
// The CRC after each chunk's data, over its type and data.
inline constexpr std::size_t CHUNK_CRC_BYTES = 4;
inline constexpr std::uint32_t MAX_CHUNK_LENGTH = 0x7fffffffu;
// The most bytes that one byte of deflate's data can make: a match of 258
// bytes in two bits.
inline constexpr std::uint64_t MAX_DEFLATE_RATIO = 1032;

inline bool IsTrnsChunk(const std::uint8_t* type) {
  return type[0] == 't' && type[1] == 'R' && type[2] == 'N' && type[3] == 'S';
}

inline std::uint32_t PngBigEndian32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
         bytes[3];
}

// Whether a chunk after the first is passed over unread: ancillary by the PNG
// rule (a lower-case first letter), its type four letters and its length
// valid, and not a tRNS chunk when the reader keeps transparency
// (`read_trns`). Anything else is for the reader to judge. No other
// ancillary chunk is ever read: text, profiles, Exif and the rest cost only
// the reading of their bytes.
inline bool IsSkippedChunk(const std::uint8_t* type, std::uint32_t length, bool read_trns) {
  auto letter = [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const bool ancillary = length <= MAX_CHUNK_LENGTH && letter(type[0]) && letter(type[1]) &&
                         letter(type[2]) && letter(type[3]) && (type[0] & 0x20) != 0;
  return ancillary && !(read_trns && IsTrnsChunk(type));
}

// The grey key of a tRNS chunk in a grey image of 1 to 8 bits, as the
// image's values are read: the bits above the depth masked off (PNG has
// them 0, and a decoder drops them), then scaled to 8 bits by bit
// replication. Both ways of reading report it so.
inline int PngGreyKey(std::uint16_t stored, int bit_depth) {
  const unsigned mask = (1u << bit_depth) - 1;
  return static_cast<int>((stored & mask) * (255u / mask));
}
