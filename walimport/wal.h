// WAL textures, as read by walimport: a 100-byte header, then pixel data with
// four mip levels, full size first. There is no palette in the file; the
// indices refer to BuiltinPalette.
//
// Header layout (integers little-endian):
//   0   char[32]  texture_name  NUL-terminated (or filling all 32 bytes)
//   32  u32       width         of the full-size level
//   36  u32       height
//   40  u32[4]    mip_offset    byte offset of each level from the file start
//   56  char[32]  aux_name      a second name
//   88  u32[3]    attributes    carried into the M8 file unchanged
//
// Nothing in the header is validated: sizes and offsets are carried into the
// M8 tables as they are, and the pixel data are copied without being looked
// into, so no field can make the reader go wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "formats/m8.h"

inline constexpr std::uint32_t WAL_HEADER_SIZE = 100;
inline constexpr int WAL_MIP_LEVELS = 4;

struct WalHeader {
  char texture_name[32];
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t mip_offset[WAL_MIP_LEVELS];
  char aux_name[32];
  std::uint32_t attributes[3];
};

static_assert(sizeof(WalHeader) == WAL_HEADER_SIZE);
static_assert(offsetof(WalHeader, texture_name) == 0);
static_assert(offsetof(WalHeader, width) == 32);
static_assert(offsetof(WalHeader, height) == 36);
static_assert(offsetof(WalHeader, mip_offset) == 40);
static_assert(offsetof(WalHeader, aux_name) == 56);
static_assert(offsetof(WalHeader, attributes) == 88);

// How far every pixel offset moves: the pixel data start at 100 in a WAL
// file and at 1040 in the M8 file.
inline constexpr std::uint32_t WAL_TO_M8_SHIFT = M8_HEADER_SIZE - WAL_HEADER_SIZE;

// The deepest M8 level that a WAL conversion records.
inline constexpr int WAL_LAST_M8_LEVEL = 8;

// Seeks to offset 0 and reads the 100 header bytes. Bytes that a file shorter
// than 100 bytes does not supply read as zero. Returns false only when the
// stream reports a read error.
bool ReadWalHeader(std::FILE* in, WalHeader& header);

// The M8 header of a converted WAL texture:
// - names copied up to their first NUL, at most 32 bytes, the rest zero;
// - level 0 is width x height; levels 0 to 3 point at the WAL's own four
//   levels, moved by WAL_TO_M8_SHIFT (u32 arithmetic, wrapping as it may);
// - levels 1 to 8 are recorded while width >> i or height >> i is at least
//   1, with sides MipLevelSide(width, i) x MipLevelSide(height, i), that is
//   max(1, width >> i) x max(1, height >> i); levels 4 to 8,
//   where recorded, all point at the WAL's level 3, the smallest it holds;
// - unrecorded levels keep width and height 0 (and for levels 1 to 3 still
//   their WAL offset); every other field is zero except the palette
//   (BuiltinPalette), the attributes and the version.
M8Header BuildM8HeaderFromWal(const WalHeader& wal);

// The output name for a listed WAL name: its last four characters, whatever
// they are, replaced by ".m8" (brick.wal -> brick.m8, ROCK.WAL -> ROCK.m8).
std::string WalOutputName(const std::string& found_name);
