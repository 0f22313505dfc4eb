// The BMP reader on every kind it reads: a table of header sizes, depths,
// masks and row orders over small asymmetric pictures, a table of RLE
// codes with the images they spell, and the files of other programs
// against those programs' own decoding. Every file is read every way
// (rows from memory and from a stream, a second pass, ReadAll), which must
// agree.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bmp/bmp.h"
#include "tests/bmp/bmp_files.h"
#include "tests/bmp/bmp_test_support.h"
#include "tests/support/files.h"

namespace {

using bmpfiles::Layout;
using bmptest::Bytes;
using bmptest::Read;
using bmptest::ReadEveryWay;

// ---------------------------------------------------------------------------
// Indexed kinds.

struct IndexedCase {
  const char* name;
  Layout layout;
  std::uint32_t width, height;
};

TEST(BmpRead, IndexedKinds) {
  const auto info = [](std::uint32_t header, unsigned bits, bool top_down = false, std::uint32_t used = 0) {
    Layout layout;
    layout.header = header;
    layout.bits = bits;
    layout.top_down = top_down;
    layout.colours_used = used;
    return layout;
  };
  // clang-format off
  const IndexedCase cases[] = {
      {"12-byte header, 1 bit, 3-byte entries",  info(12, 1),            13, 6},
      {"12-byte header, 4 bits",                 info(12, 4),            7, 6},
      {"12-byte header, 8 bits",                 info(12, 8),            6, 7},
      {"40-byte header, 1 bit",                  info(40, 1),            13, 6},
      {"40-byte header, 1 bit, 33 wide",         info(40, 1),            33, 6},
      {"40-byte header, 1 bit, top-down",        info(40, 1, true),      9, 6},
      {"40-byte header, 4 bits",                 info(40, 4),            7, 6},
      {"40-byte header, 4 bits, 5 colours used", info(40, 4, false, 5),  7, 6},
      {"40-byte header, 8 bits, top-down",       info(40, 8, true),      6, 7},
      {"40-byte header, 8 bits, 1 colour used",  info(40, 8, false, 1),  6, 6},
      {"52-byte header, 4 bits",                 info(52, 4),            11, 6},
      {"56-byte header, 8 bits, 200 colours",    info(56, 8, false, 200), 6, 6},
      {"108-byte header, 8 bits",                info(108, 8),           7, 6},
      {"124-byte header, 1 bit, top-down",       info(124, 1, true),     15, 6},
      {"124-byte header, 8 bits, 17 colours",    info(124, 8, false, 17), 6, 6},
  };
  // clang-format on
  for (const IndexedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t entries = c.layout.colours_used != 0 ? c.layout.colours_used : 1u << c.layout.bits;
    const std::vector<std::uint32_t> indices = bmptest::PictureIndices(c.width, c.height, entries);
    const std::vector<bmpfiles::Rgb> palette = bmptest::PicturePalette(entries);
    const Read read = ReadEveryWay(bmpfiles::MakeBmp(c.layout, c.width, c.height, palette, indices));
    ASSERT_EQ(read.status, ImageStatus::Ok);
    EXPECT_EQ(read.info.width, c.width);
    EXPECT_EQ(read.info.height, c.height);
    ASSERT_EQ(read.info.pixels, ImagePixels::Indices);
    EXPECT_EQ(read.info.palette_entries, static_cast<int>(entries));
    for (int i = 0; i < 256; ++i) {
      const bmpfiles::Rgb expected = i < static_cast<int>(entries) ? palette[i] : bmpfiles::Rgb{0, 0, 0};
      EXPECT_EQ(read.info.palette.red(i), expected[0]) << i;
      EXPECT_EQ(read.info.palette.green(i), expected[1]) << i;
      EXPECT_EQ(read.info.palette.blue(i), expected[2]) << i;
      EXPECT_EQ(read.info.palette_alpha[i], 255) << i;
    }
    EXPECT_FALSE(read.info.palette_has_alpha());
    EXPECT_EQ(read.pixels, Bytes(indices.begin(), indices.end()));
  }
}

// Indices past the colours used are kept as they are, on a palette black
// past its entries.
TEST(BmpRead, IndicesPastTheEntriesAreKept) {
  Layout layout;
  layout.bits = 8;
  layout.colours_used = 2;
  const std::vector<std::uint32_t> indices = {0, 1, 2, 255, 7, 1};
  const Read read = ReadEveryWay(bmpfiles::MakeBmp(layout, 3, 2, bmptest::PicturePalette(2), indices));
  ASSERT_EQ(read.status, ImageStatus::Ok);
  EXPECT_EQ(read.info.palette_entries, 2);
  EXPECT_EQ(read.pixels, Bytes(indices.begin(), indices.end()));
  EXPECT_EQ(read.info.palette.red(2), 0);
}

// ---------------------------------------------------------------------------
// Colour kinds: each stored pixel holds the picture's channels cut to the
// masks' widths, and junk in every bit that no mask that is read covers.

struct ColourCase {
  const char* name;
  Layout layout;
  // Where the stored values keep red, green, blue and alpha: the layout's
  // masks, or for BI_RGB its fixed ones (alpha there is junk that must not
  // be read).
  std::uint32_t stored[4];
  bool alpha_read;
  std::uint32_t width, height;
};

// The value of a channel of 8 bits stored under `mask`: its top bits, and
// below them, for a mask of more than 8 bits, bits that the reader drops.
std::uint32_t StoreChannel(std::uint8_t value, std::uint32_t mask, std::uint32_t noise) {
  if (mask == 0) return 0;
  const int width = std::popcount(mask);
  const std::uint32_t bits = width <= 8
                                 ? value >> (8 - width)
                                 : std::uint32_t{value} << (width - 8) | (noise & ((1u << (width - 8)) - 1));
  return bits << std::countr_zero(mask);
}

std::uint8_t ReadChannel(std::uint8_t value, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int width = std::popcount(mask);
  return width >= 8 ? value : bmptest::Widen(value >> (8 - width), static_cast<unsigned>(width));
}

TEST(BmpRead, ColourKinds) {
  const auto with = [](std::uint32_t header, unsigned bits, std::uint32_t compression,
                       std::initializer_list<std::uint32_t> masks, bool top_down = false) {
    Layout layout;
    layout.header = header;
    layout.bits = bits;
    layout.compression = compression;
    int i = 0;
    for (const std::uint32_t mask : masks) layout.masks[i++] = mask;
    layout.top_down = top_down;
    return layout;
  };
  using bmpfiles::ALPHABITFIELDS;
  using bmpfiles::BITFIELDS;
  using bmpfiles::RGB;
  // clang-format off
  const ColourCase cases[] = {
      {"12-byte header, 24 bits", with(12, 24, RGB, {}), {0xff0000, 0xff00, 0xff, 0}, false, 7, 6},
      {"40-byte header, 24 bits", with(40, 24, RGB, {}), {0xff0000, 0xff00, 0xff, 0}, false, 7, 6},
      {"40-byte header, 24 bits, top-down, 5 wide", with(40, 24, RGB, {}, true), {0xff0000, 0xff00, 0xff, 0}, false, 5, 7},
      {"40-byte header, 16 bits, 5-5-5 (top bit junk)", with(40, 16, RGB, {}), {0x7c00, 0x3e0, 0x1f, 0x8000}, false, 7, 6},
      {"40-byte header, 32 bits, fourth byte junk", with(40, 32, RGB, {}), {0xff0000, 0xff00, 0xff, 0xff000000}, false, 7, 6},
      {"40-byte header, masks after, 5-6-5", with(40, 16, BITFIELDS, {0xf800, 0x7e0, 0x1f}), {0xf800, 0x7e0, 0x1f, 0}, false, 7, 6},
      {"40-byte header, masks after, red in the low byte", with(40, 32, BITFIELDS, {0xff, 0xff00, 0xff0000}), {0xff, 0xff00, 0xff0000, 0xff000000}, false, 7, 6},
      {"40-byte header, masks after, 24 bits", with(40, 24, BITFIELDS, {0xfc0000, 0x3f000, 0xfff}), {0xfc0000, 0x3f000, 0xfff, 0}, false, 7, 6},
      {"40-byte header, four masks after, 4-4-4-4", with(40, 16, ALPHABITFIELDS, {0xf00, 0xf0, 0xf, 0xf000}), {0xf00, 0xf0, 0xf, 0xf000}, true, 7, 6},
      {"40-byte header, four masks after, 8-8-8-8, top-down", with(40, 32, ALPHABITFIELDS, {0xff0000, 0xff00, 0xff, 0xff000000}, true), {0xff0000, 0xff00, 0xff, 0xff000000}, true, 6, 7},
      {"52-byte header, 5-5-5, top bit junk", with(52, 16, BITFIELDS, {0x7c00, 0x3e0, 0x1f}), {0x7c00, 0x3e0, 0x1f, 0x8000}, false, 7, 6},
      {"52-byte header, alpha mask after, 1-5-5-5", with(52, 16, ALPHABITFIELDS, {0x7c00, 0x3e0, 0x1f, 0x8000}), {0x7c00, 0x3e0, 0x1f, 0x8000}, true, 7, 6},
      {"56-byte header, 1-5-5-5", with(56, 16, BITFIELDS, {0x7c00, 0x3e0, 0x1f, 0x8000}), {0x7c00, 0x3e0, 0x1f, 0x8000}, true, 7, 6},
      {"56-byte header, no alpha mask, 8-8-8 in 32 bits", with(56, 32, BITFIELDS, {0xff0000, 0xff00, 0xff, 0}), {0xff0000, 0xff00, 0xff, 0xff000000}, false, 7, 6},
      {"108-byte header, 2-10-10-10", with(108, 32, BITFIELDS, {0x3ff00000, 0xffc00, 0x3ff, 0xc0000000}), {0x3ff00000, 0xffc00, 0x3ff, 0xc0000000}, true, 7, 6},
      {"124-byte header, 8-8-8-8", with(124, 32, BITFIELDS, {0xff0000, 0xff00, 0xff, 0xff000000}), {0xff0000, 0xff00, 0xff, 0xff000000}, true, 7, 6},
      {"124-byte header, BI_RGB 32 bits beside an alpha mask", with(124, 32, RGB, {0xff0000, 0xff00, 0xff, 0xff000000}, true), {0xff0000, 0xff00, 0xff, 0xff000000}, false, 7, 6},
      {"124-byte header, BI_RGB 16 bits beside 5-6-5 masks", with(124, 16, RGB, {0xf800, 0x7e0, 0x1f, 0}), {0x7c00, 0x3e0, 0x1f, 0x8000}, false, 7, 6},
      {"124-byte header, 1-7-8 bits", with(124, 16, BITFIELDS, {0x8000, 0x7f00, 0xff, 0}), {0x8000, 0x7f00, 0xff, 0}, false, 7, 6},
      {"124-byte header, 3-6-2-3 bits and junk", with(124, 16, BITFIELDS, {0x7000, 0xfc0, 0x30, 0xe}), {0x7000, 0xfc0, 0x30, 0xe}, true, 7, 6},
      {"124-byte header, no green mask", with(124, 32, BITFIELDS, {0xff0000, 0, 0xff, 0}), {0xff0000, 0, 0xff, 0}, false, 7, 6},
      {"124-byte header, 12-12-8 in 32 bits", with(124, 32, BITFIELDS, {0xfff00000, 0xfff00, 0xff, 0}), {0xfff00000, 0xfff00, 0xff, 0}, false, 7, 6},
  };
  // clang-format on
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t covered = 0;
    for (const std::uint32_t mask : c.stored) covered |= mask;
    const std::uint32_t junk = ~covered & (c.layout.bits == 32 ? ~0u : (1u << c.layout.bits) - 1);
    std::vector<std::uint32_t> values;
    Bytes expected;
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const auto colour = bmptest::PictureColour(x, y);
        const std::uint32_t noise = x * 0x9e3779b9u + y * 0x85ebca6bu;
        std::uint32_t value = noise & junk;
        for (int channel = 0; channel < 4; ++channel) {
          value |= StoreChannel(colour[channel], c.stored[channel], noise >> channel);
          if (channel < 3 || c.alpha_read)
            expected.push_back(ReadChannel(colour[channel], c.stored[channel]));
        }
        values.push_back(value);
      }
    }
    const Read read = ReadEveryWay(bmpfiles::MakeBmp(c.layout, c.width, c.height, {}, values));
    ASSERT_EQ(read.status, ImageStatus::Ok);
    EXPECT_EQ(read.info.width, c.width);
    EXPECT_EQ(read.info.height, c.height);
    EXPECT_EQ(read.info.pixels, c.alpha_read ? ImagePixels::Rgba : ImagePixels::Rgb);
    EXPECT_EQ(read.info.palette_entries, 0);
    EXPECT_EQ(read.pixels, expected);
  }
}

// Widening repeats the bits of every width: spot values written out.
TEST(BmpRead, NarrowChannelsWidenByRepeatingTheirBits) {
  EXPECT_EQ(bmptest::Widen(0x11, 5), (0x11 << 3) | (0x11 >> 2));
  EXPECT_EQ(bmptest::Widen(0x2d, 6), (0x2d << 2) | (0x2d >> 4));
  EXPECT_EQ(bmptest::Widen(1, 1), 255);
  EXPECT_EQ(bmptest::Widen(2, 2), 0xaa);
  EXPECT_EQ(bmptest::Widen(5, 3), 0xb6);
  EXPECT_EQ(bmptest::Widen(0x41, 7), 0x83);
  // A 16-bit file: red of 1 bit, green of 2, blue of 3, alpha of 4, then
  // every value of 6 bits at the top.
  Layout layout;
  layout.header = 56;
  layout.bits = 16;
  layout.compression = bmpfiles::BITFIELDS;
  layout.masks[0] = 0x1, layout.masks[1] = 0x6, layout.masks[2] = 0x38, layout.masks[3] = 0x3c0;
  const std::vector<std::uint32_t> values = {0x1 | 0x2 << 1 | 0x5 << 3 | 0x9 << 6, 0};
  const Read read = ReadEveryWay(bmpfiles::MakeBmp(layout, 2, 1, {}, values));
  ASSERT_EQ(read.status, ImageStatus::Ok);
  EXPECT_EQ(read.pixels, (Bytes{255, 0xaa, 0xb6, 0x99, 0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------
// RLE: codes spelled out, stored rows from the bottom, and the image they
// make, rows from the top.

struct RleCase {
  const char* name;
  bool rle4;
  std::uint32_t width, height;
  Bytes codes;
  std::vector<Bytes> rows;  // from the top
};

TEST(BmpRead, RleCodes) {
  // clang-format off
  const RleCase cases[] = {
      {"runs and literals, padded to even bytes; no end of line before the end", false, 5, 4,
       {2, 1, 0, 3, 2, 3, 4, 0, 0, 0,       // 1 1 | literal 2 3 4, pad | end of line
        5, 5, 0, 0,                          // 5 x 5
        0, 5, 5, 4, 3, 2, 1, 0, 0, 0,        // literal 5 4 3 2 1, pad
        1, 0, 4, 2, 0, 1},                   // 0 | 2 x 4 | end of image
       {{0, 2, 2, 2, 2}, {5, 4, 3, 2, 1}, {5, 5, 5, 5, 5}, {1, 1, 2, 3, 4}}},
      {"a delta within a row and one down two rows", false, 5, 4,
       {1, 1, 0, 2, 2, 0, 2, 3, 0, 0,       // 1 | right 2 | 3 3
        2, 4, 0, 2, 1, 2,                    // 4 4 | right 1, down 2: column 3 of the last row
        2, 5, 0, 1},                          // 5 5
       {{0, 0, 0, 5, 5}, {0, 0, 0, 0, 0}, {4, 4, 0, 0, 0}, {1, 0, 0, 3, 3}}},
      {"a delta straight down keeps the column", false, 4, 2,
       {2, 7, 0, 2, 0, 1, 2, 8, 0, 1},
       {{0, 0, 8, 8}, {7, 7, 0, 0}}},
      {"early end of line, an empty line, early end of image", false, 5, 4,
       {2, 1, 0, 0, 0, 0, 3, 2, 0, 1},
       {{0, 0, 0, 0, 0}, {2, 2, 2, 0, 0}, {0, 0, 0, 0, 0}, {1, 1, 0, 0, 0}}},
      {"the end of the image at once", false, 4, 3,
       {0, 1},
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
      {"runs and a literal past the end of the row are cut", false, 5, 2,
       {8, 3, 0, 0, 2, 1, 0, 4, 9, 9, 9, 9, 0, 0, 0, 1},
       {{1, 1, 9, 9, 9}, {3, 3, 3, 3, 3}}},
      {"indices past the entries, as they are", false, 3, 1,
       {3, 200, 0, 1},
       {{200, 200, 200}}},
      {"RLE4: runs of two alternating indices, literals of odd length", true, 5, 3,
       {5, 0x12, 0, 0,                        // 1 2 1 2 1
        0, 3, 0x34, 0x50, 2, 0x66, 0, 0,      // literal 3 4 5 (2 bytes) | 6 6
        0, 5, 0x78, 0x9a, 0xb0, 0, 0, 1},     // literal of 5 (3 bytes, pad)
       {{7, 8, 9, 10, 11}, {3, 4, 5, 6, 6}, {1, 2, 1, 2, 1}}},
      {"RLE4: a delta down, a run of 1, a literal of 4", true, 5, 3,
       {0, 2, 3, 1,                           // right 3, down 1
        2, 0x21, 0, 0,                        // 2 1 from column 3
        1, 0xf0, 0, 4, 0x12, 0x34, 0, 1},     // 15 | literal 1 2 3 4
       {{15, 1, 2, 3, 4}, {0, 0, 0, 2, 1}, {0, 0, 0, 0, 0}}},
      {"RLE4: runs past the end of a row of odd width", true, 3, 2,
       {4, 0x45, 0, 0, 0, 4, 0x67, 0x89, 0, 1},
       {{6, 7, 8}, {4, 5, 4}}},
  };
  // clang-format on
  for (const RleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Layout layout;
    layout.bits = c.rle4 ? 4 : 8;
    layout.compression = c.rle4 ? bmpfiles::RLE4 : bmpfiles::RLE8;
    layout.colours_used = 16;
    const Read read =
        ReadEveryWay(bmpfiles::MakeRleBmp(layout, c.width, c.height, bmptest::PicturePalette(16), c.codes));
    ASSERT_EQ(read.status, ImageStatus::Ok);
    ASSERT_EQ(read.info.pixels, ImagePixels::Indices);
    EXPECT_EQ(read.info.palette_entries, 16);
    Bytes expected;
    for (const Bytes& row : c.rows) expected.insert(expected.end(), row.begin(), row.end());
    EXPECT_EQ(read.pixels, expected);
  }
}

// Codes that do not hold together: each decoded every way, Invalid, and a
// ReadAll that fails leaves zeros and the row count at the height.
TEST(BmpRead, BrokenRleCodesAreInvalid) {
  // clang-format off
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"no end of image",                   {3, 1, 0, 0, 3, 2, 0, 0}},
      {"an end of line past the last row",  {3, 1, 0, 0, 3, 2, 0, 0, 0, 0, 0, 1}},
      {"codes after the last row",          {3, 1, 0, 0, 3, 2, 0, 0, 1, 1, 0, 1}},
      {"a delta past the end of its row",   {1, 1, 0, 2, 3, 0, 0, 1}},
      {"a delta below the last row",        {1, 1, 0, 2, 0, 2, 0, 1}},
      {"a delta cut short",                 {1, 1, 0, 2, 1}},
      {"a literal cut short",               {0, 5, 1, 2, 3}},
      {"a literal without its pad",         {0, 3, 1, 2, 3}},
      {"a run without its value",           {3}},
  };
  // clang-format on
  for (const auto& [name, codes] : cases) {
    SCOPED_TRACE(name);
    Layout layout;
    layout.bits = 8;
    layout.compression = bmpfiles::RLE8;
    const Bytes file = bmpfiles::MakeRleBmp(layout, 3, 2, bmptest::PicturePalette(256), codes);
    const Read read = ReadEveryWay(file);
    EXPECT_EQ(read.status, ImageStatus::Invalid);
    BmpReader reader;
    if (reader.Start(file.data(), file.size()) != ImageStatus::Ok) continue;
    Bytes whole(6, 0xA5);
    RowCounter rows;
    EXPECT_EQ(reader.ReadAll(whole.data(), &rows), ImageStatus::Invalid);
    EXPECT_EQ(rows.WaitFor(0), 2u);
    EXPECT_EQ(reader.ReadAll(whole.data(), &rows), ImageStatus::Invalid);
    EXPECT_EQ(reader.Rewind(), ImageStatus::Invalid);
    for (const std::uint8_t index : whole) EXPECT_NE(index, 0xA5);
  }
}

// ---------------------------------------------------------------------------
// Files of other programs, against what those programs decode them to
// (fixtures/make_fixtures.py): ImageMagick's colours, 16 bits a channel,
// whose top bits are the stored values; Pillow's indices where it keeps
// them.

Bytes Fixture(const std::string& name) {
  return testsupport::ReadBytes(std::string(BMP_FIXTURES) + "/" + name);
}

TEST(BmpRead, FilesOfOtherPrograms) {
  std::ifstream manifest(std::string(BMP_FIXTURES) + "/manifest.txt");
  ASSERT_TRUE(manifest) << BMP_FIXTURES;
  std::string line;
  int files = 0;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string name, reads;
    std::uint32_t width = 0, height = 0;
    fields >> name >> reads >> width >> height;
    SCOPED_TRACE(name);
    ++files;
    const Bytes file = Fixture(name + ".bmp");
    ASSERT_FALSE(file.empty());
    const Read read = ReadEveryWay(file);
    if (reads == "invalid") {
      EXPECT_EQ(read.status, ImageStatus::Invalid);
      continue;
    }
    ASSERT_EQ(read.status, ImageStatus::Ok);
    EXPECT_EQ(read.info.width, width);
    EXPECT_EQ(read.info.height, height);
    const Bytes decoded = Fixture(name + ".rgba16");
    const std::size_t pixels = std::size_t{width} * height;
    ASSERT_EQ(decoded.size(), pixels * 8);
    auto channel16 = [&](std::size_t pixel, int channel) {
      return static_cast<unsigned>(decoded[pixel * 8 + channel * 2] << 8 |
                                   decoded[pixel * 8 + channel * 2 + 1]);
    };
    Bytes expected;
    if (reads == "indices") {
      ASSERT_EQ(read.info.pixels, ImagePixels::Indices);
      // Through the palette, the colours ImageMagick gives.
      for (std::size_t p = 0; p < pixels; ++p) {
        const int index = read.pixels[p];
        EXPECT_EQ(read.info.palette.red(index), channel16(p, 0) >> 8) << p;
        EXPECT_EQ(read.info.palette.green(index), channel16(p, 1) >> 8) << p;
        EXPECT_EQ(read.info.palette.blue(index), channel16(p, 2) >> 8) << p;
        EXPECT_LT(index, read.info.palette_entries) << "past the entries";
      }
      const Bytes indices = Fixture(name + ".idx");
      if (!indices.empty()) {
        EXPECT_EQ(read.pixels, indices) << "Pillow's indices";
      }
      continue;
    }
    unsigned bits[4] = {};
    fields >> bits[0] >> bits[1] >> bits[2] >> bits[3];
    ASSERT_EQ(read.info.pixels, bits[3] != 0 ? ImagePixels::Rgba : ImagePixels::Rgb)
        << "alpha from its mask only";
    const int channels = bits[3] != 0 ? 4 : 3;
    for (std::size_t p = 0; p < pixels; ++p) {
      for (int channel = 0; channel < channels; ++channel) {
        const unsigned width_bits = bits[channel];
        expected.push_back(bmptest::Widen(channel16(p, channel) >> (16 - width_bits), width_bits));
      }
    }
    EXPECT_EQ(read.pixels, expected);
  }
  EXPECT_GE(files, 40);
}

}  // namespace
