// What the BMP tests share: the small asymmetric pictures they store in
// every kind, the plain rule of widening a channel, and a reading of a file
// in every way the reader offers (rows from memory and from a stream, a
// second pass, ReadAll), checked to agree.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "bmp/bmp.h"
#include "tests/bmp/bmp_files.h"
#include "threads/handoff.h"

namespace bmptest {

using bmpfiles::Bytes;
using bmpfiles::Rgb;

// A 5 x 5 "F" with its corner at (1, 1).
inline bool InF(std::uint32_t x, std::uint32_t y) {
  static const char* const glyph[5] = {"#####", "#....", "####.", "#....", "#...."};
  return x >= 1 && x <= 5 && y >= 1 && y <= 5 && glyph[y - 1][x - 1] == '#';
}

// Indices: 1 in the F, elsewhere a pattern that differs between neighbours.
inline std::vector<std::uint32_t> PictureIndices(std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t entries) {
  std::vector<std::uint32_t> indices;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x)
      indices.push_back(InF(x, y) ? 1 % entries : (x * 3 + y * 7 + 2) % entries);
  }
  return indices;
}

inline std::vector<Rgb> PicturePalette(std::uint32_t entries) {
  std::vector<Rgb> palette;
  for (std::uint32_t i = 0; i < entries; ++i) {
    palette.push_back({static_cast<std::uint8_t>(i * 53 + 7), static_cast<std::uint8_t>(255 - i * 29),
                       static_cast<std::uint8_t>(i * 101 + 3)});
  }
  return palette;
}

// Red, green, blue, alpha: a red F, gradients elsewhere.
inline std::array<std::uint8_t, 4> PictureColour(std::uint32_t x, std::uint32_t y) {
  if (InF(x, y)) return {224, 32, 48, 255};
  return {static_cast<std::uint8_t>(x * 37 + y * 11 + 5), static_cast<std::uint8_t>(x * 5 + y * 53 + 17),
          static_cast<std::uint8_t>(200 - x * 13 - y * 7), static_cast<std::uint8_t>(x * 40 + y * 30 + 15)};
}

// A value of `width` bits (1 to 8) as 8 bits, its bits repeated from the
// top: bit 7 - i of the result is bit width - 1 - (i mod width) of the value.
inline std::uint8_t Widen(std::uint32_t value, unsigned width) {
  unsigned wide = 0;
  for (unsigned i = 0; i < 8; ++i) wide |= ((value >> (width - 1 - i % width)) & 1u) << (7 - i);
  return static_cast<std::uint8_t>(wide);
}

inline std::FILE* StreamOf(const Bytes& bytes) {
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) return nullptr;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
  std::rewind(stream);
  return stream;
}

struct Read {
  ImageStatus status = ImageStatus::Invalid;
  ImageInfo info;
  const char* unsupported = nullptr;
  Bytes pixels;  // rows from the top, when every row was read
};

// Every row of a started reader, as far as it goes; a failed row fails
// every call after it the same way.
inline Read ReadRows(BmpReader& reader, ImageStatus started) {
  Read read;
  read.status = started;
  read.info = reader.info();
  read.unsupported = reader.unsupported();
  if (started != ImageStatus::Ok) return read;
  const std::size_t row_bytes = read.info.row_bytes();
  Bytes pixels(row_bytes * read.info.height);
  for (std::uint32_t y = 0; y < read.info.height; ++y) {
    read.status = reader.ReadRow(pixels.data() + row_bytes * y);
    if (read.status != ImageStatus::Ok) {
      EXPECT_EQ(reader.ReadRow(pixels.data()), read.status);
      EXPECT_EQ(reader.Rewind(), read.status);
      return read;
    }
  }
  read.pixels = std::move(pixels);
  return read;
}

inline Read ReadFromMemory(const Bytes& file) {
  BmpReader reader;
  return ReadRows(reader, reader.Start(file.data(), file.size()));
}

// The file read every way: rows from memory, a second pass of them, the
// whole pass at once (rows as they were, the row count at the height),
// and the same from a stream. Returns the first reading; the others are
// expected to agree with it.
inline Read ReadEveryWay(const Bytes& file) {
  BmpReader reader;
  Read read = ReadRows(reader, reader.Start(file.data(), file.size()));
  EXPECT_EQ(reader.kind(), ImageKind::Bmp);
  if (read.status == ImageStatus::Ok) {
    EXPECT_EQ(reader.Rewind(), ImageStatus::Ok);
    const Read second = ReadRows(reader, ImageStatus::Ok);
    EXPECT_EQ(second.status, ImageStatus::Ok);
    EXPECT_EQ(second.pixels, read.pixels) << "the second pass";
    EXPECT_EQ(reader.Rewind(), ImageStatus::Ok);
    Bytes whole(read.pixels.size(), 0xA5);
    RowCounter rows;
    EXPECT_EQ(reader.ReadAll(whole.data(), &rows), ImageStatus::Ok);
    EXPECT_EQ(rows.WaitFor(0), read.info.height);
    EXPECT_EQ(whole, read.pixels) << "ReadAll";
    // The pass is at its end: a row past the last fails the reader.
    Bytes row(read.info.row_bytes());
    EXPECT_EQ(reader.ReadRow(row.data()), ImageStatus::Invalid) << "a row past the last";
    EXPECT_EQ(reader.Rewind(), ImageStatus::Invalid);
  }
  std::FILE* stream = StreamOf(file);
  EXPECT_NE(stream, nullptr);
  if (stream == nullptr) return read;
  {
    BmpReader from_stream;
    const Read streamed = ReadRows(from_stream, from_stream.Start(stream));
    EXPECT_EQ(streamed.status, read.status);
    EXPECT_EQ(streamed.pixels, read.pixels) << "from a stream";
    if (streamed.status == ImageStatus::Ok) {
      EXPECT_EQ(from_stream.Rewind(), ImageStatus::Ok);
      Bytes whole(read.pixels.size(), 0x5A);
      EXPECT_EQ(from_stream.ReadAll(whole.data(), nullptr), ImageStatus::Ok);
      EXPECT_EQ(whole, read.pixels) << "ReadAll from a stream";
      EXPECT_EQ(from_stream.Rewind(), ImageStatus::Ok);
      const Read second = ReadRows(from_stream, ImageStatus::Ok);
      EXPECT_EQ(second.pixels, read.pixels) << "a second pass from a stream";
    }
  }
  std::fclose(stream);
  return read;
}

}  // namespace bmptest
