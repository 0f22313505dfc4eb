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

// Appends a marker segment: FF, the marker, its length, its body.
inline void PutSegment(Bytes& file, std::uint8_t marker, const Bytes& body) {
  file.push_back(0xFF);
  file.push_back(marker);
  file.push_back(static_cast<std::uint8_t>((body.size() + 2) >> 8));
  file.push_back(static_cast<std::uint8_t>(body.size() + 2));
  file.insert(file.end(), body.begin(), body.end());
}

// The start of a grey file of width x height: SOI, a quantization table of
// ones, the frame (SOF0, or SOF2 when `progressive`).
inline Bytes GreyHeader(std::uint32_t width, std::uint32_t height, bool progressive) {
  Bytes file = {0xFF, 0xD8};
  Bytes quantization(65, 1);
  quantization[0] = 0;
  PutSegment(file, 0xDB, quantization);
  PutSegment(file, progressive ? 0xC2 : 0xC0,
             {8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
              static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 1, 1, 0x11, 0});
  return file;
}

// A Huffman table (class 0 DC, 1 AC; number 0) of one code of 1 bit for
// `first` and, if `second` is not negative, one of 2 bits for it.
inline void PutHuffmanTable(Bytes& file, int table_class, int first, int second = -1) {
  Bytes huffman(17, 0);
  huffman[0] = static_cast<std::uint8_t>(table_class << 4);
  huffman[1] = 1;
  huffman.push_back(static_cast<std::uint8_t>(first));
  if (second >= 0) {
    huffman[2] = 1;
    huffman.push_back(static_cast<std::uint8_t>(second));
  }
  PutSegment(file, 0xC4, huffman);
}

// A scan header of the one component: spectral selection `ss` to `se`,
// successive approximation `approximation` (Ah << 4 | Al).
inline void PutScanHeader(Bytes& file, std::uint8_t ss, std::uint8_t se, std::uint8_t approximation) {
  PutSegment(file, 0xDA, {1, 1, 0x00, ss, se, approximation});
}

// Entropy-coded data: bits from the most significant on, a 0 stuffed after
// each FF byte, the last byte filled up with ones.
class BitWriter {
 public:
  void Put(std::uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte_ = static_cast<std::uint8_t>(byte_ << 1 | ((bits >> i) & 1));
      if (++filled_ == 8) Flush();
    }
  }
  void End(Bytes& file) {
    if (filled_ > 0) Put(0xFF, 8 - filled_);
    file.insert(file.end(), bytes_.begin(), bytes_.end());
    bytes_.clear();
  }

 private:
  void Flush() {
    bytes_.push_back(byte_);
    if (byte_ == 0xFF) bytes_.push_back(0x00);
    byte_ = 0;
    filled_ = 0;
  }
  Bytes bytes_;
  std::uint8_t byte_ = 0;
  int filled_ = 0;
};

// A value's magnitude category (its bits) and those bits as JPEG codes them.
inline int Category(int value) {
  int bits = 0;
  for (int magnitude = value < 0 ? -value : value; magnitude != 0; magnitude >>= 1) ++bits;
  return bits;
}
inline std::uint32_t ValueBits(int value) {
  return static_cast<std::uint32_t>(value < 0 ? value + (1 << Category(value)) - 1 : value);
}

// A grey image of width x height pixels of value 128 (every coefficient
// 0), coded as densely as JPEG's Huffman coding allows: tables of one code
// of one bit each (DC difference 0, end of block), so that a sequential
// scan codes each block in 2 bits and a progressive DC scan in 1. A
// progressive file has its DC scan, then `ac_scans` more: each AC
// coefficient alone at half precision (Al 1), then each refined, as far as
// they go (up to 126). djpeg -strict reads these files.
inline Bytes DenseGreyJpeg(std::uint32_t width, std::uint32_t height, bool progressive, int ac_scans = 0) {
  Bytes file = GreyHeader(width, height, progressive);
  PutHuffmanTable(file, 0, 0);
  PutHuffmanTable(file, 1, 0);
  const std::uint64_t blocks = std::uint64_t{(width + 7) / 8} * ((height + 7) / 8);
  // `bits` zero bits, the last byte filled up with ones.
  auto scan = [&](std::uint8_t ss, std::uint8_t se, std::uint8_t approximation, std::uint64_t bits) {
    PutScanHeader(file, ss, se, approximation);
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

// A progressive grey image of width x height pixels whose blocks all hold
// the same coefficients, quantized by 1: `dc` (-2047 to 2047) shifted left
// by `dc_shift` (the point transform of the DC scan, 0 to 13), and `ac`
// (-1023 to 1023) for every one of the 63 others. Two scans: the DC of
// every block, then every AC coefficient to full precision, so that
// libjpeg does not smooth the blocks.
inline Bytes FlatProgressiveGreyJpeg(std::uint32_t width, std::uint32_t height, int dc, int ac,
                                     int dc_shift = 0) {
  Bytes file = GreyHeader(width, height, true);
  const std::uint64_t blocks = std::uint64_t{(width + 7) / 8} * ((height + 7) / 8);
  // The first block's DC difference is `dc`, every other one's 0.
  PutHuffmanTable(file, 0, 0, dc != 0 ? Category(dc) : -1);
  PutScanHeader(file, 0, 0, static_cast<std::uint8_t>(dc_shift));
  BitWriter bits;
  if (dc != 0) {
    bits.Put(0b10, 2);
    bits.Put(ValueBits(dc), Category(dc));
  } else {
    bits.Put(0, 1);
  }
  for (std::uint64_t b = 1; b < blocks; ++b) bits.Put(0, 1);
  bits.End(file);
  // Every block an end of block, or 63 values of run 0.
  PutHuffmanTable(file, 1, Category(ac));
  PutScanHeader(file, 1, 63, 0);
  for (std::uint64_t b = 0; b < blocks; ++b) {
    for (int k = 0; k < (ac != 0 ? 63 : 1); ++k) {
      bits.Put(0, 1);
      if (ac != 0) bits.Put(ValueBits(ac), Category(ac));
    }
  }
  bits.End(file);
  file.push_back(0xFF);
  file.push_back(0xD9);
  return file;
}

}  // namespace jpegtest
