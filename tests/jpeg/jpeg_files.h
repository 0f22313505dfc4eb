// What the JPEG tests share: the fixtures of fixtures/ (made by outside
// writers, see make_fixtures.py) and djpeg's decodings of them, a whole
// decoding through the reader, edits of a file's segments, and grey files
// coded as densely as JPEG allows, written here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "jpeg/jpeg.h"
#include "tests/support/files.h"

namespace jpegtest {

using Bytes = std::vector<std::uint8_t>;

inline std::string FixturePath(const std::string& file) { return std::string(JPEG_FIXTURES) + "/" + file; }
inline Bytes Fixture(const std::string& name) { return testsupport::ReadBytes(FixturePath(name + ".jpg")); }

// A binary PGM (P5) or PPM (P6) of 8-bit samples, as djpeg writes them.
struct Netpbm {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;  // 0: not read
  Bytes pixels;
};

inline Netpbm ReadNetpbm(const std::string& path) {
  Netpbm image;
  const Bytes bytes = testsupport::ReadBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  char kind = 0;
  unsigned width = 0, height = 0, maxval = 0;
  int header = 0;
  if (std::sscanf(text.c_str(), "P%c %u %u %u%n", &kind, &width, &height, &maxval, &header) != 4 ||
      (kind != '5' && kind != '6') || maxval != 255) {
    return image;
  }
  image.width = width;
  image.height = height;
  image.channels = kind == '5' ? 1 : 3;
  // One whitespace byte after the maximum value.
  const std::size_t start = static_cast<std::size_t>(header) + 1;
  image.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(start, bytes.size())),
                      bytes.end());
  return image;
}

// Every row of a pass, as far as it goes: the status of the pass (Start's
// when it failed) and the rows read.
struct Decoded {
  ImageStatus status = ImageStatus::Invalid;
  bool started = false;  // Start (or Rewind) was Ok
  Bytes pixels;
};

inline Decoded ReadPass(JpegReader& reader, ImageStatus start) {
  Decoded decoded;
  decoded.status = start;
  if (start != ImageStatus::Ok) return decoded;
  decoded.started = true;
  Bytes row(reader.info().row_bytes());
  for (std::uint32_t y = 0; y < reader.info().height; ++y) {
    decoded.status = reader.ReadRow(row.data());
    if (decoded.status != ImageStatus::Ok) break;
    decoded.pixels.insert(decoded.pixels.end(), row.begin(), row.end());
  }
  return decoded;
}

inline Decoded DecodeMemory(const Bytes& file) {
  JpegReader reader;
  return ReadPass(reader, reader.Start(file.data(), file.size()));
}

// Where the first segment of `marker` (its FF byte) is, walking the
// segments from SOI up to the first SOS; npos when there is none.
inline std::size_t SegmentAt(const Bytes& file, std::uint8_t marker) {
  std::size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    if (file[at + 1] == marker) return at;
    if (file[at + 1] == 0xDA) break;
    at += 2 + (std::size_t{file[at + 2]} << 8 | file[at + 3]);
  }
  return std::string::npos;
}

// The frame header (SOF0, SOF1 or SOF2) of a fixture.
inline std::size_t FrameAt(const Bytes& file) {
  for (const std::uint8_t marker : {0xC0, 0xC1, 0xC2}) {
    const std::size_t at = SegmentAt(file, marker);
    if (at != std::string::npos) return at;
  }
  return std::string::npos;
}

inline void PutBigEndian16(Bytes& file, std::size_t at, std::uint32_t value) {
  file[at] = static_cast<std::uint8_t>(value >> 8);
  file[at + 1] = static_cast<std::uint8_t>(value);
}

// `file` claiming other sides in its frame header.
inline Bytes WithSides(Bytes file, std::uint32_t width, std::uint32_t height) {
  const std::size_t frame = FrameAt(file);
  PutBigEndian16(file, frame + 5, height);
  PutBigEndian16(file, frame + 7, width);
  return file;
}

// A grey image of width x height pixels of value 128 (every coefficient
// 0), coded as densely as JPEG's Huffman coding allows: tables of one code
// of one bit each (DC difference 0, end of block), so that a sequential
// scan codes each block in 2 bits and a progressive DC scan in 1. A
// progressive file has its DC scan, then `ac_scans` more: each AC
// coefficient alone at half precision (Al 1), then each refined, as far as
// they go (up to 126). djpeg -strict reads these files.
inline Bytes DenseGreyJpeg(std::uint32_t width, std::uint32_t height, bool progressive, int ac_scans = 0) {
  Bytes file = {0xFF, 0xD8};
  auto segment = [&](std::uint8_t marker, const Bytes& body) {
    file.push_back(0xFF);
    file.push_back(marker);
    file.push_back(static_cast<std::uint8_t>((body.size() + 2) >> 8));
    file.push_back(static_cast<std::uint8_t>(body.size() + 2));
    file.insert(file.end(), body.begin(), body.end());
  };
  Bytes quantization(65, 1);
  quantization[0] = 0;
  segment(0xDB, quantization);
  segment(progressive ? 0xC2 : 0xC0,
          {8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
           static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 1, 1, 0x11, 0});
  for (const std::uint8_t table : {0x00, 0x10}) {
    Bytes huffman(18, 0);
    huffman[0] = table;
    huffman[1] = 1;  // one code of 1 bit, for symbol 0
    segment(0xC4, huffman);
  }
  const std::uint64_t blocks = std::uint64_t{(width + 7) / 8} * ((height + 7) / 8);
  // `bits` zero bits, the last byte filled up with ones.
  auto scan = [&](std::uint8_t ss, std::uint8_t se, std::uint8_t approximation, std::uint64_t bits) {
    segment(0xDA, {1, 1, 0x00, ss, se, approximation});
    file.insert(file.end(), static_cast<std::size_t>(bits / 8), 0x00);
    if (bits % 8 != 0) file.push_back(static_cast<std::uint8_t>(0xFF >> (bits % 8)));
  };
  if (!progressive) {
    scan(0, 63, 0, 2 * blocks);
  } else {
    scan(0, 0, 0, blocks);
    for (int s = 0; s < ac_scans && s < 126; ++s) {
      const auto k = static_cast<std::uint8_t>(s % 63 + 1);
      scan(k, k, s < 63 ? 0x01 : 0x10, blocks);
    }
  }
  file.push_back(0xFF);
  file.push_back(0xD9);
  return file;
}

}  // namespace jpegtest
