// Small writers of PCX and WAL files, shared by the sample generator, the
// tests and the benchmarks. They write well-formed files only; damaged files
// are made by editing their output.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/image.h"

namespace samples {

using Bytes = std::vector<std::uint8_t>;

inline void PutU16(Bytes& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void PutU32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Entry i is (i, 255 - i, 3i mod 256): a palette whose channels differ, so a
// swapped channel shows.
inline Palette RampPalette() {
  Palette palette{};
  for (int i = 0; i < 256; ++i) {
    palette.bytes[3 * i] = static_cast<std::uint8_t>(i);
    palette.bytes[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
    palette.bytes[3 * i + 2] = static_cast<std::uint8_t>(3 * i);
  }
  return palette;
}

// An 8-bit, one-plane, run-length encoded PCX file (version 5) with its
// 256-colour palette at the end. Each row is encoded on its own, as image
// editors do; rows of `bytes_per_line` > width carry padding bytes of 0.
// The 128-byte header of an 8-bit, one-plane, run-length encoded PCX file
// with the given Xmax, Ymax and BytesPerLine (each stored as 16 bits).
inline Bytes PcxHeader(int xmax, int ymax, int bytes_per_line) {
  Bytes out(128, 0);
  out[0] = 10;  // manufacturer
  out[1] = 5;   // version
  out[2] = 1;   // run-length encoding
  out[3] = 8;   // bits per pixel
  PutU16(out, 8, static_cast<std::uint16_t>(xmax));
  PutU16(out, 10, static_cast<std::uint16_t>(ymax));
  out[65] = 1;  // planes
  PutU16(out, 66, static_cast<std::uint16_t>(bytes_per_line));
  return out;
}

inline Bytes EncodePcx(int width, int height, const std::uint8_t* pixels, const Palette& palette,
                       int bytes_per_line = 0) {
  if (bytes_per_line <= 0) bytes_per_line = width;
  Bytes out = PcxHeader(width - 1, height - 1, bytes_per_line);
  PutU16(out, 12, 72);  // dots per inch
  PutU16(out, 14, 72);
  PutU16(out, 68, 1);  // colour palette
  std::vector<std::uint8_t> row(static_cast<std::size_t>(bytes_per_line));
  for (int y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    std::memcpy(row.data(), pixels + static_cast<std::size_t>(y) * width, static_cast<std::size_t>(width));
    for (std::size_t x = 0; x < row.size();) {
      std::size_t run = 1;
      while (x + run < row.size() && run < 63 && row[x + run] == row[x]) ++run;
      if (run > 1 || row[x] >= 192) out.push_back(static_cast<std::uint8_t>(192 + run));
      out.push_back(row[x]);
      x += run;
    }
  }
  out.push_back(12);
  out.insert(out.end(), palette.bytes, palette.bytes + PALETTE_BYTES);
  return out;
}

struct WalTexture {
  std::string name;      // up to 32 characters
  std::string aux_name;  // up to 32 characters
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t attributes[3] = {0, 0, 0};
  // Four levels, full size first, each (width >> i) x (height >> i) bytes.
  std::vector<std::uint8_t> levels[4];
};

// A WAL file: the 100-byte header, then the four levels back to back.
inline Bytes EncodeWal(const WalTexture& wal) {
  Bytes out(100, 0);
  std::memcpy(out.data(), wal.name.data(), std::min<std::size_t>(wal.name.size(), 32));
  PutU32(out, 32, wal.width);
  PutU32(out, 36, wal.height);
  std::uint32_t offset = 100;
  for (int i = 0; i < 4; ++i) {
    PutU32(out, 40 + 4 * i, offset);
    offset += static_cast<std::uint32_t>(wal.levels[i].size());
  }
  std::memcpy(out.data() + 56, wal.aux_name.data(), std::min<std::size_t>(wal.aux_name.size(), 32));
  for (int i = 0; i < 3; ++i) PutU32(out, 88 + 4 * i, wal.attributes[i]);
  for (const auto& level : wal.levels) out.insert(out.end(), level.begin(), level.end());
  return out;
}

}  // namespace samples
