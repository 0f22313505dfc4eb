// TGA files made in memory for the tests, written out plainly from a
// picture and a layout (type, depth, colour map, origin, packets), and the
// rows a reader must give for them; and the ways a test reads a file
// (row by row, whole, from memory or a stream) gathered into one result.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/file.h"
#include "images/source.h"
#include "tga/tga.h"
#include "threads/handoff.h"

namespace tga_test {

using Bytes = std::vector<std::uint8_t>;

struct Rgba {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

// width x height pixels, rows from the top.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<Rgba> pixels;
  const Rgba& at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
};

// Every colour here is exact in 5 bits a channel ((v << 3) | (v >> 2)).
inline constexpr Rgba RED = {255, 0, 0, 255};
inline constexpr Rgba BLUE = {0, 0, 255, 255};
inline constexpr Rgba GREEN = {0, 255, 0, 255};
inline constexpr Rgba WHITE = {255, 255, 255, 255};
inline constexpr Rgba MIXED = {132, 66, 198, 255};

// A 6 x 5 "F" in red on blue, green at the lower right, the mixed colour at
// the lower left, white at the upper left; alpha by column, 0 and 255 among
// them. No symmetry: a flip or a swapped channel shows.
inline Picture FPicture() {
  static const char* const rows[] = {"WRRRRB", "BRBBBB", "BRRRBB", "BRBBBB", "MRBBBG"};
  static const std::uint8_t alpha[] = {0, 255, 77, 200, 255, 130};
  Picture p{6, 5, {}};
  for (const char* row : rows) {
    for (int x = 0; x < 6; ++x) {
      Rgba c = row[x] == 'R'   ? RED
               : row[x] == 'B' ? BLUE
               : row[x] == 'G' ? GREEN
               : row[x] == 'W' ? WHITE
                               : MIXED;
      c.a = alpha[x];
      p.pixels.push_back(c);
    }
  }
  return p;
}

// 300 x 4: long runs (one longer than a row, runs of 128 in a row) and
// stretches where no two neighbours are alike, neither multiple of 128, so
// that packets of both kinds cross the ends of rows.
inline Picture WidePicture() {
  Picture p{300, 4, {}};
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 300; ++x) {
      Rgba c = BLUE;
      if (y == 1 && x >= 100) c = RED;
      if (y == 2 && x < 40) c = RED;  // the run from row 1 goes on
      if ((y == 0 && x >= 170) || (y == 3 && x < 250) || (y == 2 && x >= 200)) {
        const unsigned v = (x * 7 + y * 3) % 32;  // neighbours differ
        c = Rgba{static_cast<std::uint8_t>((v << 3) | (v >> 2)), static_cast<std::uint8_t>(x & 1 ? 255 : 0),
                 static_cast<std::uint8_t>(y * 66), 255};
      }
      c.a = (x / 50) % 2 ? 255 : 0;
      p.pixels.push_back(c);
    }
  }
  return p;
}

// How a picture is written.
struct Layout {
  std::uint8_t type = 2;  // 1, 2, 3, 9, 10, 11
  std::uint8_t depth = 24;
  std::uint8_t attribute_bits = 0;
  bool top_down = false;
  bool right_to_left = false;
  std::uint8_t map_entry_bits = 24;  // colour-mapped: 15, 16, 24, 32
  std::uint16_t first_entry = 0;
  std::uint8_t id_length = 0;
  // A colour map of this many entries of map_entry_bits written before the
  // data of a true-colour or grey image (to be skipped).
  std::uint16_t unused_map_entries = 0;
  std::uint32_t max_packet = 128;  // pixels of a run-length packet at most
  bool footer = false;             // an extension area and a TGA 2.0 footer
};

// A layout of the given type, depth and attribute bits; a colour-mapped one
// with 8-bit indices and map entries of `entry_bits`.
inline Layout LayoutOf(std::uint8_t type, std::uint8_t depth, std::uint8_t attribute_bits = 0) {
  Layout l;
  l.type = type;
  l.depth = depth;
  l.attribute_bits = attribute_bits;
  return l;
}
inline Layout Mapped(std::uint8_t type, std::uint8_t entry_bits, std::uint16_t first = 0,
                     std::uint8_t attribute_bits = 0) {
  Layout l = LayoutOf(type, 8, attribute_bits);
  l.map_entry_bits = entry_bits;
  l.first_entry = first;
  return l;
}
inline std::uint16_t Pack16(const Rgba& c) {
  return static_cast<std::uint16_t>((c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3) |
                                    (c.a >= 128 ? 0x8000 : 0));
}

// The bytes of one pixel or map entry of `bits` bits for colour `c`. True
// colour: blue, green, red, alpha; 15 and 16 bits packed with the alpha
// bit; grey (`grey`): the red channel as grey, then alpha.
inline Bytes Encode(const Rgba& c, unsigned bits, bool grey) {
  if (grey) return bits == 8 ? Bytes{c.r} : Bytes{c.r, c.a};
  switch (bits) {
    case 15:
    case 16: {
      const std::uint16_t v = Pack16(c);
      return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    }
    case 24:
      return {c.b, c.g, c.r};
    default:
      return {c.b, c.g, c.r, c.a};
  }
}

// The colour map of a colour-mapped picture: its distinct colours in order
// of first appearance.
inline std::vector<Rgba> MapOf(const Picture& p) {
  std::vector<Rgba> map;
  for (const Rgba& c : p.pixels) {
    if (std::find(map.begin(), map.end(), c) == map.end()) map.push_back(c);
  }
  return map;
}

inline void Put16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline Bytes Header(const Layout& l, std::uint32_t width, std::uint32_t height, unsigned map_entries) {
  Bytes h(18, 0);
  h[0] = l.id_length;
  const bool mapped = (l.type & 7) == 1;
  h[1] = mapped || l.unused_map_entries > 0 ? 1 : 0;
  h[2] = l.type;
  Put16(h, 3, mapped ? l.first_entry : 0);
  Put16(h, 5, mapped ? map_entries : l.unused_map_entries);
  h[7] = h[1] ? l.map_entry_bits : 0;
  Put16(h, 8, 17);  // a screen position, not used
  Put16(h, 10, 23);
  Put16(h, 12, width);
  Put16(h, 14, height);
  h[16] = l.depth;
  h[17] =
      static_cast<std::uint8_t>(l.attribute_bits | (l.right_to_left ? 0x10 : 0) | (l.top_down ? 0x20 : 0));
  return h;
}

// The pixels in the file's order, packed into run-length packets when the
// type asks: runs of two or more equal pixels as run packets, the rest as
// raw packets, none longer than max_packet, crossing rows freely.
inline void AppendData(Bytes& out, const std::vector<Bytes>& pixels, bool run_length,
                       std::uint32_t max_packet) {
  if (!run_length) {
    for (const Bytes& p : pixels) out.insert(out.end(), p.begin(), p.end());
    return;
  }
  std::size_t i = 0;
  while (i < pixels.size()) {
    std::size_t run = 1;
    while (i + run < pixels.size() && run < max_packet && pixels[i + run] == pixels[i]) ++run;
    if (run >= 2) {
      out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
      out.insert(out.end(), pixels[i].begin(), pixels[i].end());
      i += run;
      continue;
    }
    std::size_t raw = 1;
    while (i + raw < pixels.size() && raw < max_packet &&
           !(i + raw + 1 < pixels.size() && pixels[i + raw] == pixels[i + raw + 1])) {
      ++raw;
    }
    out.push_back(static_cast<std::uint8_t>(raw - 1));
    for (std::size_t k = 0; k < raw; ++k) out.insert(out.end(), pixels[i + k].begin(), pixels[i + k].end());
    i += raw;
  }
}

inline void AppendFooter(Bytes& out) {
  const std::uint32_t extension_at = static_cast<std::uint32_t>(out.size());
  Bytes extension(495, 0);
  Put16(extension, 0, 495);
  out.insert(out.end(), extension.begin(), extension.end());
  const std::uint8_t offsets[8] = {
      static_cast<std::uint8_t>(extension_at), static_cast<std::uint8_t>(extension_at >> 8),
      static_cast<std::uint8_t>(extension_at >> 16), static_cast<std::uint8_t>(extension_at >> 24)};
  out.insert(out.end(), offsets, offsets + 8);
  out.insert(out.end(), TGA_FOOTER_SIGNATURE, TGA_FOOTER_SIGNATURE + 18);
}

// The picture written as a TGA file by `layout`.
inline Bytes WriteTga(const Picture& p, const Layout& l) {
  const bool mapped = (l.type & 7) == 1;
  const bool grey = (l.type & 7) == 3;
  const std::vector<Rgba> map = mapped ? MapOf(p) : std::vector<Rgba>{};
  Bytes out = Header(l, p.width, p.height, static_cast<unsigned>(map.size()));
  for (unsigned i = 0; i < l.id_length; ++i) out.push_back(static_cast<std::uint8_t>('a' + i % 26));
  for (const Rgba& c : map) {
    const Bytes e = Encode(c, l.map_entry_bits, false);
    out.insert(out.end(), e.begin(), e.end());
  }
  for (unsigned i = 0; i < l.unused_map_entries; ++i) {
    for (unsigned k = 0; k < (l.map_entry_bits + 7u) / 8; ++k) out.push_back(0xA5);
  }
  std::vector<Bytes> pixels;
  for (std::uint32_t r = 0; r < p.height; ++r) {
    const std::uint32_t y = l.top_down ? r : p.height - 1 - r;
    for (std::uint32_t k = 0; k < p.width; ++k) {
      const std::uint32_t x = l.right_to_left ? p.width - 1 - k : k;
      const Rgba& c = p.at(x, y);
      if (mapped) {
        const auto index = std::find(map.begin(), map.end(), c) - map.begin();
        pixels.push_back({static_cast<std::uint8_t>(l.first_entry + index)});
      } else {
        pixels.push_back(Encode(c, l.depth, grey));
      }
    }
  }
  AppendData(out, pixels, (l.type & 8) != 0, l.max_packet);
  if (l.footer) AppendFooter(out);
  return out;
}

// What a reader gives for a picture written by `layout`, as `pixels`:
// Indices: the index of each pixel in MapOf(), plus first_entry; Grey: the
// red channel; Rgb: the colour; Rgba: the colour and its alpha (only 0 or
// 255 where the alpha is one bit: 255 from 128 up).
inline Bytes ExpectedRows(const Picture& p, const Layout& l, ImagePixels pixels) {
  const std::vector<Rgba> map = MapOf(p);
  const bool one_bit_alpha = l.depth == 16 && (l.type & 7) == 2;
  Bytes out;
  for (const Rgba& c : p.pixels) {
    switch (pixels) {
      case ImagePixels::Indices:
        out.push_back(
            static_cast<std::uint8_t>(l.first_entry + (std::find(map.begin(), map.end(), c) - map.begin())));
        break;
      case ImagePixels::Grey:
        out.push_back(c.r);
        break;
      case ImagePixels::Rgb:
      case ImagePixels::Rgba:
        if ((l.type & 7) == 3) {
          out.insert(out.end(), {c.r, c.r, c.r});
        } else {
          out.insert(out.end(), {c.r, c.g, c.b});
        }
        if (pixels == ImagePixels::Rgba) out.push_back(one_bit_alpha ? (c.a >= 128 ? 255 : 0) : c.a);
        break;
    }
  }
  return out;
}

// One read of a file: the status at Start and at the end, the info, and
// the rows as far as they went (rows from the top).
struct Read {
  ImageStatus start = ImageStatus::Invalid;
  ImageStatus status = ImageStatus::Invalid;
  ImageInfo info;
  Bytes rows;
};

// Starts `reader` on `file` from memory, or from a temporary file when
// `stream` is given (which must stay open while the reader reads).
inline ImageStatus StartOn(TgaReader& reader, const Bytes& file, std::FILE* stream) {
  if (stream == nullptr) return reader.Start(file.data(), file.size());
  if (!file.empty()) std::fwrite(file.data(), 1, file.size(), stream);
  std::fflush(stream);
  return reader.Start(stream);
}

// Every row by ReadRow.
inline Read ReadRows(TgaReader& reader, ImageStatus start) {
  Read read;
  read.start = read.status = start;
  read.info = reader.info();
  if (start != ImageStatus::Ok) return read;
  const std::size_t row_bytes = read.info.row_bytes();
  Bytes row(row_bytes);
  for (std::uint32_t y = 0; y < read.info.height; ++y) {
    read.status = reader.ReadRow(row.data());
    if (read.status != ImageStatus::Ok) break;
    read.rows.insert(read.rows.end(), row.begin(), row.end());
  }
  return read;
}

inline FilePtr TempStream() { return FilePtr(std::tmpfile()); }

// Reads `file` every way and checks each gives `expected` rows; returns
// the info of the first read.
inline ImageInfo ExpectEveryWay(const Bytes& file, const Bytes& expected) {
  TgaReader from_memory;
  Read read = ReadRows(from_memory, StartOn(from_memory, file, nullptr));
  EXPECT_EQ(read.start, ImageStatus::Ok);
  EXPECT_EQ(read.status, ImageStatus::Ok);
  EXPECT_EQ(read.rows, expected) << "row by row from memory";
  std::vector<std::uint8_t> past(read.info.row_bytes() + 1);
  EXPECT_EQ(from_memory.ReadRow(past.data()), ImageStatus::Invalid) << "past the last row";
  EXPECT_EQ(from_memory.Rewind(), ImageStatus::Ok);
  EXPECT_EQ(ReadRows(from_memory, ImageStatus::Ok).rows, expected) << "after Rewind";

  FilePtr stream = TempStream();
  TgaReader from_stream;
  const Read streamed = ReadRows(from_stream, StartOn(from_stream, file, stream.get()));
  EXPECT_EQ(streamed.status, ImageStatus::Ok);
  EXPECT_EQ(streamed.rows, expected) << "row by row from a stream";

  // Whole, on fresh readers and on the two that have read a pass (and
  // stand past its end).
  for (int way = 0; way < 4; ++way) {
    TgaReader fresh;
    FilePtr own = way == 1 ? TempStream() : nullptr;
    TgaReader* reader = way == 2 ? &from_memory : way == 3 ? &from_stream : &fresh;
    if (way < 2) {
      EXPECT_EQ(StartOn(fresh, file, own.get()), ImageStatus::Ok);
    }
    Bytes whole(expected.size() + 1, 0xEE);
    RowCounter counter;
    EXPECT_EQ(reader->ReadAll(whole.data(), &counter), ImageStatus::Ok) << "way " << way;
    EXPECT_EQ(counter.WaitFor(read.info.height), read.info.height);
    EXPECT_EQ(whole.back(), 0xEE) << "nothing past the block";
    whole.pop_back();
    EXPECT_EQ(whole, expected) << "whole, way " << way;
    EXPECT_EQ(reader->ReadRow(past.data()), ImageStatus::Invalid) << "ReadAll ends the pass";
  }
  // A pass begun by ReadRow and finished by ReadAll is still whole.
  EXPECT_EQ(from_stream.Rewind(), ImageStatus::Ok);
  EXPECT_EQ(from_stream.ReadRow(past.data()), ImageStatus::Ok);
  Bytes whole(expected.size());
  EXPECT_EQ(from_stream.ReadAll(whole.data(), nullptr), ImageStatus::Ok);
  EXPECT_EQ(whole, expected);
  return read.info;
}

}  // namespace tga_test
