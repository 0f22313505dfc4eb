// M8 textures: 8-bit palettised images with their own 256-colour palette and a
// chain of up to sixteen mip levels behind a fixed 1040-byte header.
//
// File layout (all integers little-endian):
//   0     u32       version            always M8_VERSION when written here
//   4     char[32]  texture_name       NUL-terminated unless all 32 bytes are used
//   36    u32[16]   level_width        0 for an absent level
//   100   u32[16]   level_height       0 for an absent level
//   164   u32[16]   level_offset       byte offset of each level's first pixel
//   228   char[32]  aux_name           second name (carried from WAL sources)
//   260   u8[768]   palette            256 x (red, green, blue), full 8-bit values
//   1028  u32[3]    attributes         carried from WAL sources, else 0
//   1040  ...       level data         W x H indices per level, top row first
//
// Readers here take no field on trust for safety. No magic number or version
// is checked. What the programs that show a texture (m8export, m8preview)
// accept of level 0, and which further levels they take as sound, is decided
// once, below ("Reading levels").
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "formats/image.h"

inline constexpr std::uint32_t M8_HEADER_SIZE = 1040;
inline constexpr std::uint32_t M8_VERSION = 2;
inline constexpr int M8_MIP_LEVELS = 16;
inline constexpr std::size_t M8_NAME_BYTES = 32;

static_assert(std::endian::native == std::endian::little, "records mirror little-endian file bytes");

struct M8Header {
  std::uint32_t version;
  char texture_name[M8_NAME_BYTES];
  std::uint32_t level_width[M8_MIP_LEVELS];
  std::uint32_t level_height[M8_MIP_LEVELS];
  std::uint32_t level_offset[M8_MIP_LEVELS];
  char aux_name[M8_NAME_BYTES];
  Palette palette;
  std::uint32_t attributes[3];
};

static_assert(sizeof(M8Header) == M8_HEADER_SIZE);
static_assert(offsetof(M8Header, version) == 0);
static_assert(offsetof(M8Header, texture_name) == 4);
static_assert(offsetof(M8Header, level_width) == 36);
static_assert(offsetof(M8Header, level_height) == 100);
static_assert(offsetof(M8Header, level_offset) == 164);
static_assert(offsetof(M8Header, aux_name) == 228);
static_assert(offsetof(M8Header, palette) == 260);
static_assert(offsetof(M8Header, attributes) == 1028);

// An all-zero header; writers fill only what they set.
M8Header MakeZeroM8Header();

// Seeks to offset 0 and writes the 1040 header bytes in one block.
// Returns false when the seek or the write fails.
bool WriteM8Header(std::FILE* out, const M8Header& header);

// Seeks to offset 0 and reads up to 1040 bytes into `header`. A short file
// leaves the bytes it does not supply as they were. Returns the number of
// bytes read; no field is checked.
std::size_t ReadM8Header(std::FILE* in, M8Header& header);

// Bytes of level `level` (0..15): level_width x level_height, in 64 bits.
std::uint64_t M8LevelSize(const M8Header& header, int level);

// The side of mip level `level` (0..31) for a level-0 side of `side` pixels:
// side >> level, with a 0 raised to 1. Every chain here sizes its levels by
// this rule. Odd sides round down (75 gives 37, 18, 9, 4, 2, 1), so the last
// side mod 2^level pixels of level 0 belong to no whole block; a side
// narrower than 2^level keeps the value 1 while the other side goes on
// halving. How the pixels of such levels are computed is described in
// pcxconv/mip.h.
std::uint32_t MipLevelSide(std::uint32_t side, int level);

// Where the levels of an M8 chain lie: their count, sides and offsets.
// Entries from `count` on are 0.
struct M8ChainLayout {
  int count = 0;
  std::uint32_t width[M8_MIP_LEVELS] = {};
  std::uint32_t height[M8_MIP_LEVELS] = {};
  std::uint32_t offset[M8_MIP_LEVELS] = {};

  // Bytes of level `level` (0..count - 1), in 64 bits.
  std::uint64_t size(int level) const;
  // The file length that the chain fills: the end of its last level.
  std::uint64_t end() const;
};

// The chain that PCX conversion writes for a level-0 image of width x height:
// level 0 at offset 1040; each further level i has the sides
// MipLevelSide(width, i) x MipLevelSide(height, i) and starts right behind
// level i - 1. The chain stops after the first level i >= 1 whose sides are
// both 1, or when `cap` (1..16) levels are laid out. So a 1 x 1 image still
// gets a level 1. Offsets are u32: the whole chain must end within 4 GiB,
// which every image of at most 32768 x 32768 pixels does.
M8ChainLayout LayOutM8Chain(std::uint32_t width, std::uint32_t height, int cap = M8_MIP_LEVELS);

// Writes the first layout.count entries of the level tables; the entries
// past them are left untouched.
void FillM8LevelTable(M8Header& header, const M8ChainLayout& layout);

// Copies `name` into a 32-byte name field: up to its first NUL and at most
// `max_chars` characters; the rest of the field becomes zero.
void SetM8Name(char (&field)[M8_NAME_BYTES], const char* name, std::size_t max_chars = M8_NAME_BYTES);

// Reading levels: the rules shared by every program that shows the pixels of
// an M8 file.
//
// Level 0 is taken where level_offset[0] points. Its sides must be at most
// M8_MAX_LEVEL0_SIDE. A level 0 of up to M8_SHORT_LEVEL0_PIXELS pixels is
// read even when the file ends before it does (missing pixels are palette
// index 0); a larger one must be in the file whole, so that a damaged header
// of a small file cannot make a reader produce gigabytes.
//
// A further level i (1..15) is present when level_width[i] is not 0, and
// only while every level before it is present: the first width of 0 ends
// the chain. A present level is sound when its sides are those of the chain,
// MipLevelSide(level_width[0], i) x MipLevelSide(level_height[0], i), and
// the file holds all its pixels; otherwise it is left out, and the levels
// after it are judged on their own.

// The largest side of a level 0 that is read: what the 16-bit sides of a TGA
// image hold, and the largest PNG image that the toolkit reads.
inline constexpr std::uint32_t M8_MAX_LEVEL0_SIDE = 65535;

// The most pixels of a level 0 that is read although the file ends before
// it does (a 256 x 256 texture).
inline constexpr std::uint64_t M8_SHORT_LEVEL0_PIXELS = 65536;

// True when a side of level 0 is above M8_MAX_LEVEL0_SIDE.
bool M8Level0TooLarge(const M8Header& header);

// True when a file of `file_length` bytes is refused for ending before the
// end of its level 0: the level has more than M8_SHORT_LEVEL0_PIXELS pixels
// and the file is shorter than level_offset[0] + width x height (in 64 bits).
bool M8Level0CutShort(const M8Header& header, std::uint64_t file_length);

enum class M8Level0Status {
  Readable,
  TooLarge,    // see M8Level0TooLarge; checked first
  CutShort,    // see M8Level0CutShort
  ReadFailed,  // the file's length could not be known
};

struct M8Level0Check {
  M8Level0Status status = M8Level0Status::Readable;
  int read_error = 0;  // errno, for ReadFailed
};

// Whether level 0 of the M8 file open as `in`, whose header is `header`, can
// be read. Asks for the file's length only when the level is larger than
// M8_SHORT_LEVEL0_PIXELS; reads nothing.
M8Level0Check CheckM8Level0(std::FILE* in, const M8Header& header);

enum class M8LevelState {
  Sound,
  Absent,      // past the end of the chain
  NotInChain,  // present, but its sides are not the chain's
  CutShort,    // present with the chain's sides, but not all in the file
};

// The number of levels from 0 up to the first absent one: 1 + the levels
// 1..15 whose width is not 0, counted up to the first 0.
int M8PresentLevelCount(const M8Header& header);

// The state of level `level` (1..15) in a file of `file_length` bytes.
M8LevelState CheckM8Level(const M8Header& header, int level, std::uint64_t file_length);

// Reads `count` bytes at `offset` of `in` into `out`; bytes past the end of
// the file become 0. Returns 0, or the errno of a failed seek or read.
int ReadM8Bytes(std::FILE* in, std::uint64_t offset, std::uint8_t* out, std::size_t count);
