// The BMP reader on files that are not sound: headers of kinds that are
// not read and of no kind at all, every truncation and every flipped bit
// of valid files, huge claims in small files, streams that fail or change,
// and the memory that reading takes however large the image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bmp/bmp.h"
#include "tests/bmp/bmp_files.h"
#include "tests/bmp/bmp_test_support.h"
#include "tests/support/address_space.h"
#include "tests/support/files.h"
#include "tests/support/sparse_file.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BMP_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BMP_TEST_ASAN 1
#endif

namespace {

using bmpfiles::Layout;
using bmpfiles::Set32;
using bmptest::Bytes;
using bmptest::Read;

Layout Kind(std::uint32_t header, unsigned bits, std::uint32_t compression = bmpfiles::RGB) {
  Layout layout;
  layout.header = header;
  layout.bits = bits;
  layout.compression = compression;
  if (compression == bmpfiles::BITFIELDS || compression == bmpfiles::ALPHABITFIELDS) {
    layout.masks[0] = bits == 16 ? 0xf800 : 0xff0000;
    layout.masks[1] = bits == 16 ? 0x07e0 : 0xff00;
    layout.masks[2] = bits == 16 ? 0x001f : 0xff;
    layout.masks[3] = compression == bmpfiles::ALPHABITFIELDS ? (bits == 16 ? 0 : 0xff000000) : 0;
  }
  return layout;
}

// A file of the picture in the given kind, 7 x 5 unless said otherwise.
Bytes PictureFile(const Layout& layout, std::uint32_t width = 7, std::uint32_t height = 5) {
  if (layout.bits <= 8) {
    const std::uint32_t entries = layout.colours_used != 0 ? layout.colours_used : 1u << layout.bits;
    return bmpfiles::MakeBmp(layout, width, height, bmptest::PicturePalette(entries),
                             bmptest::PictureIndices(width, height, entries));
  }
  std::vector<std::uint32_t> values;
  for (std::uint32_t i = 0; i < width * height; ++i) values.push_back(i * 0x01030507u);
  return bmpfiles::MakeBmp(layout, width, height, {}, values);
}

Bytes RleFile(bool rle4, std::uint32_t width, std::uint32_t height, const Bytes& codes) {
  Layout layout = Kind(40, rle4 ? 4 : 8, rle4 ? bmpfiles::RLE4 : bmpfiles::RLE8);
  layout.colours_used = 16;
  return bmpfiles::MakeRleBmp(layout, width, height, bmptest::PicturePalette(16), codes);
}

// RLE8 codes of width x height pixels with every pixel from the data, as
// short as that can be: runs of 255 and the rest, an end of line after
// each row but the last, which ends with the end of the image. Row r's
// runs have the value r mod 256.
Bytes LeastRleCodes(std::uint32_t width, std::uint32_t height) {
  Bytes codes;
  for (std::uint32_t row = 0; row < height; ++row) {
    for (std::uint32_t done = 0; done < width; done += 255) {
      codes.push_back(static_cast<std::uint8_t>(std::min<std::uint32_t>(255, width - done)));
      codes.push_back(static_cast<std::uint8_t>(row));
    }
    codes.push_back(0);
    codes.push_back(row + 1 == height ? 1 : 0);
  }
  return codes;
}

// Valid files of every kind, small: the bases for truncations and flips.
std::vector<std::pair<std::string, Bytes>> ValidFiles() {
  Layout top_down = Kind(124, 32, bmpfiles::BITFIELDS);
  top_down.top_down = true;
  Layout used = Kind(40, 8);
  used.colours_used = 9;
  return {
      {"12-byte header, 1 bit", PictureFile(Kind(12, 1), 13, 3)},
      {"12-byte header, 24 bits", PictureFile(Kind(12, 24), 3, 3)},
      {"40-byte header, 4 bits", PictureFile(Kind(40, 4))},
      {"40-byte header, 8 bits, 9 colours", PictureFile(used)},
      {"40-byte header, 16 bits", PictureFile(Kind(40, 16), 5, 3)},
      {"40-byte header, masks after", PictureFile(Kind(40, 16, bmpfiles::BITFIELDS), 5, 3)},
      {"40-byte header, four masks after", PictureFile(Kind(40, 32, bmpfiles::ALPHABITFIELDS), 3, 3)},
      {"52-byte header, 24 bits", PictureFile(Kind(52, 24, bmpfiles::BITFIELDS), 3, 3)},
      {"124-byte header, 32 bits, top-down", PictureFile(top_down, 3, 3)},
      {"RLE8",
       RleFile(false, 5, 4, {2, 1, 0, 3, 2, 3, 4, 0, 0, 0, 1, 1, 0, 2, 2, 1, 3, 3, 0, 0, 0, 0, 0, 1})},
      {"RLE4", RleFile(true, 5, 3, {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 2, 0x66, 0, 2, 0, 1, 1, 0xf0, 0, 1})},
  };
}

// What a reading of any bytes may end in, checked: the status is one a
// reader gives, Unsupported names the variant, TooLarge has a side above
// the limit, an Ok image is within it with rows of its kind; the rows of a
// second pass and of ReadAll are the first pass's, and ReadAll fails where
// the rows fail.
void ExpectSane(const Bytes& file) {
  BmpReader reader;
  const ImageStatus started = reader.Start(file.data(), file.size());
  const Read read = bmptest::ReadRows(reader, started);
  switch (read.status) {
    case ImageStatus::Ok:
      EXPECT_GE(read.info.width, 1u);
      EXPECT_GE(read.info.height, 1u);
      EXPECT_LE(read.info.width, IMAGE_MAX_SIDE);
      EXPECT_LE(read.info.height, IMAGE_MAX_SIDE);
      EXPECT_EQ(read.unsupported, nullptr);
      if (read.info.pixels == ImagePixels::Indices) {
        EXPECT_GE(read.info.palette_entries, 1);
        EXPECT_LE(read.info.palette_entries, 256);
      } else {
        EXPECT_TRUE(read.info.pixels == ImagePixels::Rgb || read.info.pixels == ImagePixels::Rgba);
      }
      break;
    case ImageStatus::Unsupported:
      EXPECT_NE(read.unsupported, nullptr);
      break;
    case ImageStatus::TooLarge:
      EXPECT_TRUE(read.info.width > IMAGE_MAX_SIDE || read.info.height > IMAGE_MAX_SIDE);
      break;
    case ImageStatus::Invalid:
      EXPECT_EQ(read.unsupported, nullptr);
      break;
    default:
      ADD_FAILURE() << "status " << static_cast<int>(read.status);
  }
  if (started != ImageStatus::Ok) return;
  BmpReader whole;
  ASSERT_EQ(whole.Start(file.data(), file.size()), ImageStatus::Ok);
  Bytes pixels(read.info.row_bytes() * read.info.height, 0xA5);
  RowCounter rows;
  EXPECT_EQ(whole.ReadAll(pixels.data(), &rows), read.status);
  EXPECT_EQ(rows.WaitFor(0), read.info.height);
  if (read.status != ImageStatus::Ok) return;
  EXPECT_EQ(pixels, read.pixels);
  EXPECT_EQ(whole.Rewind(), ImageStatus::Ok);
  EXPECT_EQ(bmptest::ReadRows(whole, ImageStatus::Ok).pixels, read.pixels);
}

// ---------------------------------------------------------------------------

struct Refusal {
  const char* name;
  Bytes file;
  ImageStatus status;
  const char* variant = nullptr;  // Unsupported: how it names itself
};

// Bytes of `file` with the 32-bit field at `at` set to `value` (the
// header's fields lie from offset 14).
Bytes With32(Bytes file, std::size_t at, std::uint32_t value) {
  Set32(file, at, value);
  return file;
}
Bytes With16(Bytes file, std::size_t at, std::uint16_t value) {
  file[at] = static_cast<std::uint8_t>(value);
  file[at + 1] = static_cast<std::uint8_t>(value >> 8);
  return file;
}

constexpr std::size_t HEADER_SIZE = 14, WIDTH = 18, HEIGHT = 22, PLANES = 26, BITS = 28, COMPRESSION = 30,
                      COLOURS_USED = 46, PIXEL_OFFSET = 10, RED_MASK = 54;

TEST(BmpHostile, KindsThatAreNotReadAndFilesOfNoKind) {
  const Bytes info8 = PictureFile(Kind(40, 8));
  const Bytes info24 = PictureFile(Kind(40, 24));
  const Bytes masks16 = PictureFile(Kind(40, 16, bmpfiles::BITFIELDS));
  const Bytes core24 = PictureFile(Kind(12, 24));
  const Bytes rle8 = RleFile(false, 3, 2, {3, 1, 0, 0, 3, 2, 0, 1});
  const std::uint32_t table_end = 14 + 40 + 256 * 4;
  using S = ImageStatus;
  // clang-format off
  const Refusal cases[] = {
      {"empty",                            {},                                        S::Invalid},
      {"OS/2 bitmap array signature",      With16(info8, 0, 'B' | 'A' << 8),          S::Invalid},
      {"a header of 8 bytes",              With32(info8, HEADER_SIZE, 8),             S::Invalid},
      {"a header of 200 bytes",            With32(info8, HEADER_SIZE, 200),           S::Invalid},
      {"a header of 2^32 - 1 bytes",       With32(info8, HEADER_SIZE, ~0u),           S::Invalid},
      {"an OS/2 2.x header of 64 bytes",   With32(info8, HEADER_SIZE, 64),            S::Unsupported, "an OS/2 2.x bitmap"},
      {"an OS/2 2.x header of 16 bytes",   With32(info8, HEADER_SIZE, 16),            S::Unsupported, "an OS/2 2.x bitmap"},
      {"embedded JPEG",                    With32(info24, COMPRESSION, 4),            S::Unsupported, "a bitmap holding a JPEG image"},
      {"embedded PNG",                     With32(info24, COMPRESSION, 5),            S::Unsupported, "a bitmap holding a PNG image"},
      {"CMYK",                             With32(info24, COMPRESSION, 11),           S::Unsupported, "CMYK"},
      {"CMYK RLE8",                        With32(info8, COMPRESSION, 12),            S::Unsupported, "CMYK"},
      {"2 bits",                           With16(info8, BITS, 2),                    S::Unsupported, "2 bits per pixel"},
      {"64 bits",                          With16(info24, BITS, 64),                  S::Unsupported, "64 bits per pixel"},
      {"0 bits",                           With16(info24, BITS, 0),                   S::Invalid},
      {"12 bits",                          With16(info24, BITS, 12),                  S::Invalid},
      {"48 bits",                          With16(info24, BITS, 48),                  S::Invalid},
      {"12-byte header of 16 bits",        With16(core24, 24, 16),                  S::Invalid},
      {"12-byte header of 32 bits",        With16(core24, 24, 32),                  S::Invalid},
      {"RLE8 at 4 bits",                   With16(rle8, BITS, 4),                     S::Invalid},
      {"RLE4 at 8 bits",                   With32(rle8, COMPRESSION, 2),              S::Invalid},
      {"RLE8 at 24 bits",                  With16(rle8, BITS, 24),                    S::Invalid},
      {"masks at 8 bits",                  With32(info8, COMPRESSION, 3),             S::Invalid},
      {"compression 7",                    With32(info24, COMPRESSION, 7),            S::Invalid},
      {"compression 2^32 - 1",             With32(info24, COMPRESSION, ~0u),          S::Invalid},
      {"0 planes",                         With16(info24, PLANES, 0),                 S::Invalid},
      {"2 planes",                         With16(info24, PLANES, 2),                 S::Invalid},
      {"2 planes, 12-byte header",         With16(core24, 22, 2),                     S::Invalid},
      {"width 0",                          With32(info24, WIDTH, 0),                  S::Invalid},
      {"width -7",                         With32(info24, WIDTH, static_cast<std::uint32_t>(-7)), S::Invalid},
      {"height 0",                         With32(info24, HEIGHT, 0),                 S::Invalid},
      {"width 0, 12-byte header",          With16(core24, 18, 0),                     S::Invalid},
      {"RLE stored top-down",              With32(rle8, HEIGHT, static_cast<std::uint32_t>(-2)), S::Invalid},
      {"a mask of two runs",               With32(masks16, RED_MASK, 0xf00f),         S::Invalid},
      {"a mask outside the pixel",         With32(masks16, RED_MASK, 0x1f0000),       S::Invalid},
      {"3 colours used at 1 bit",          With32(With16(info8, BITS, 1), COLOURS_USED, 3), S::Invalid},
      {"257 colours used at 8 bits",       With32(info8, COLOURS_USED, 257),          S::Invalid},
      {"pixels inside the colour table",   With32(info8, PIXEL_OFFSET, table_end - 1), S::Invalid},
      {"pixels inside the header",         With32(info24, PIXEL_OFFSET, 40),          S::Invalid},
      {"pixels inside the masks",          With32(masks16, PIXEL_OFFSET, 62),         S::Invalid},
      {"pixels past the end",              With32(info24, PIXEL_OFFSET, 1u << 20),    S::Invalid},
      {"pixels one byte late",             With32(info24, PIXEL_OFFSET, 55),          S::Invalid},
      {"RLE pixels past the end",          With32(rle8, PIXEL_OFFSET, 1u << 31),      S::Invalid},
      {"width 65536",                      With32(info24, WIDTH, 65536),              S::TooLarge},
      {"width 2^31 - 1",                   With32(info24, WIDTH, 0x7fffffff),         S::TooLarge},
      {"height -65536",                    With32(info24, HEIGHT, static_cast<std::uint32_t>(-65536)), S::TooLarge},
      {"height -2^31",                     With32(info24, HEIGHT, 0x80000000u),       S::TooLarge},
      {"RLE height 65536",                 With32(rle8, HEIGHT, 65536),               S::TooLarge},
  };
  // clang-format on
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = bmptest::ReadEveryWay(c.file);
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.unsupported != nullptr, c.status == ImageStatus::Unsupported);
    if (c.variant != nullptr && read.unsupported != nullptr) {
      EXPECT_STREQ(read.unsupported, c.variant);
    }
    if (c.status == ImageStatus::TooLarge) {
      // The sides as the header has them.
      const std::int32_t width =
          static_cast<std::int32_t>(c.file[WIDTH] | c.file[WIDTH + 1] << 8 | c.file[WIDTH + 2] << 16 |
                                    std::uint32_t{c.file[WIDTH + 3]} << 24);
      const std::int64_t height =
          static_cast<std::int32_t>(c.file[HEIGHT] | c.file[HEIGHT + 1] << 8 | c.file[HEIGHT + 2] << 16 |
                                    std::uint32_t{c.file[HEIGHT + 3]} << 24);
      EXPECT_EQ(read.info.width, static_cast<std::uint32_t>(width));
      EXPECT_EQ(read.info.height, static_cast<std::uint64_t>(height < 0 ? -height : height));
    }
    // Every call after a failure fails the same way; ReadAll leaves zeros
    // and the row count at the height.
    BmpReader reader;
    const ImageStatus started = reader.Start(c.file.data(), c.file.size());
    EXPECT_EQ(started, c.status);
    std::uint8_t row[64] = {};
    EXPECT_EQ(reader.ReadRow(row), c.status);
    EXPECT_EQ(reader.Rewind(), c.status);
    if (c.status != ImageStatus::TooLarge && reader.info().row_bytes() * reader.info().height <= 1 << 20) {
      Bytes pixels(reader.info().row_bytes() * reader.info().height + 1, 0xA5);
      RowCounter rows;
      EXPECT_EQ(reader.ReadAll(pixels.data(), &rows), c.status);
      EXPECT_EQ(rows.WaitFor(0), reader.info().height);
      EXPECT_EQ(pixels.back(), 0xA5);
      pixels.pop_back();
      EXPECT_EQ(pixels, Bytes(pixels.size(), 0));
    }
  }
}

// ---------------------------------------------------------------------------

// Every prefix of a valid file is Invalid: it ends before its rows, or
// its codes before the end of the image. From memory and from a stream.
TEST(BmpHostile, EveryTruncationIsInvalid) {
  for (const auto& [name, file] : ValidFiles()) {
    SCOPED_TRACE(name);
    ASSERT_EQ(bmptest::ReadEveryWay(file).status, ImageStatus::Ok);
    for (std::size_t size = 0; size < file.size(); ++size) {
      SCOPED_TRACE(size);
      const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_EQ(bmptest::ReadFromMemory(prefix).status, ImageStatus::Invalid);
      ExpectSane(prefix);
      std::FILE* stream = bmptest::StreamOf(prefix);
      ASSERT_NE(stream, nullptr);
      BmpReader reader;
      EXPECT_EQ(bmptest::ReadRows(reader, reader.Start(stream)).status, ImageStatus::Invalid);
      std::fclose(stream);
    }
  }
}

// The files of other programs cut anywhere: Invalid until the prefix holds
// all the reader needs, the same image from there on (data after it are
// not read).
TEST(BmpHostile, TruncationsOfOtherProgramsFiles) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(BMP_FIXTURES)) {
    if (entry.path().extension() != ".bmp") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    const Bytes file = testsupport::ReadBytes(entry.path());
    const Read full = bmptest::ReadFromMemory(file);
    bool whole = false;
    for (std::size_t size = 0; size <= file.size(); ++size) {
      const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
      const Read read = bmptest::ReadFromMemory(prefix);
      if (read.status == ImageStatus::Ok) {
        whole = true;
        EXPECT_EQ(read.pixels, full.pixels) << size;
      } else {
        EXPECT_FALSE(whole) << size << ": Invalid after a shorter prefix was whole";
        EXPECT_EQ(read.status, ImageStatus::Invalid) << size;
      }
    }
    EXPECT_EQ(whole, full.status == ImageStatus::Ok);
  }
  EXPECT_GE(files, 40);
}

// Every bit of every valid file flipped, read every way: nothing crashes,
// and every reading is sane (ExpectSane).
TEST(BmpHostile, EveryFlippedBit) {
  for (const auto& [name, file] : ValidFiles()) {
    SCOPED_TRACE(name);
    for (std::size_t bit = 0; bit < file.size() * 8; ++bit) {
      SCOPED_TRACE(bit);
      Bytes flipped = file;
      flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      ExpectSane(flipped);
    }
  }
}

// ---------------------------------------------------------------------------
// Huge claims.

TEST(BmpHostile, HugeUncompressedClaimsInSmallFilesAreInvalidAtStart) {
  Bytes file = PictureFile(Kind(40, 8));
  Set32(file, WIDTH, 65535);
  Set32(file, HEIGHT, 65535);
  EXPECT_EQ(bmptest::ReadFromMemory(file).status, ImageStatus::Invalid);
  // One byte short of the rows of the widest image, and just enough.
  Bytes largest = bmpfiles::Head(Kind(40, 1), 65535, 16, {{0, 0, 0}, {255, 255, 255}}, 0);
  largest.resize(largest.size() + std::size_t{8192} * 16 - 1, 0);
  EXPECT_EQ(bmptest::ReadFromMemory(largest).status, ImageStatus::Invalid);
  largest.push_back(0);
  BmpReader reader;
  EXPECT_EQ(reader.Start(largest.data(), largest.size()), ImageStatus::Ok);
}

// An end of the image makes any image in 2 bytes. That is read up to
// 1024 x 1024 pixels; a larger image must be as long as the shortest
// encoding that gives every pixel, and is then read whatever codes it uses.
TEST(BmpHostile, RleImagesMustHoldTheirPixelsAboveAMegapixel) {
  const Bytes end = {0, 1};
  const Read small = bmptest::ReadEveryWay(RleFile(false, 1024, 1024, end));
  ASSERT_EQ(small.status, ImageStatus::Ok);
  EXPECT_EQ(small.pixels, Bytes(std::size_t{1} << 20, 0));
  EXPECT_EQ(bmptest::ReadFromMemory(RleFile(false, 1025, 1024, end)).status, ImageStatus::Invalid);
  EXPECT_EQ(bmptest::ReadFromMemory(RleFile(true, 65535, 65535, end)).status, ImageStatus::Invalid);

  const std::uint32_t width = 2048, height = 1024;
  const Bytes least = LeastRleCodes(width, height);
  ASSERT_EQ(least.size(), BmpRleLeastBytes(width, height));
  const Read read = bmptest::ReadEveryWay(RleFile(false, width, height, least));
  ASSERT_EQ(read.status, ImageStatus::Ok);
  EXPECT_EQ(read.pixels[0], (height - 1) % 256);
  EXPECT_EQ(read.pixels.back(), 0);
  const Bytes short_by_one(least.begin(), least.end() - 1);
  EXPECT_EQ(bmptest::ReadFromMemory(RleFile(false, width, height, short_by_one)).status,
            ImageStatus::Invalid);
  // As long as that, but ended at once: every pixel 0.
  Bytes ended = end;
  ended.resize(least.size(), 0xEE);
  const Read zeros = bmptest::ReadEveryWay(RleFile(false, width, height, ended));
  ASSERT_EQ(zeros.status, ImageStatus::Ok);
  EXPECT_EQ(zeros.pixels, Bytes(std::size_t{width} * height, 0));
}

// ---------------------------------------------------------------------------
// Streams.

TEST(BmpHostile, StreamsThatCannotSeekOrThatChange) {
  const Bytes file = PictureFile(Kind(40, 24), 64, 64);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], file.data(), 4096), 4096);
  ::close(fds[1]);
  std::FILE* pipe = ::fdopen(fds[0], "rb");
  ASSERT_NE(pipe, nullptr);
  BmpReader from_pipe;
  EXPECT_EQ(from_pipe.Start(pipe), ImageStatus::Invalid);
  std::fclose(pipe);

  // A file cut short after the start: the rows that are gone are Invalid,
  // and so is every call after.
  testsupport::TempFolder folder;
  const std::string path = (folder / "picture.bmp").string();
  testsupport::WriteBytes(path, file);
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  BmpReader reader;
  ASSERT_EQ(reader.Start(stream), ImageStatus::Ok);
  std::vector<std::uint8_t> row(reader.info().row_bytes());
  std::filesystem::resize_file(path, file.size() - 64 * 3 * 8);
  std::uint32_t read_rows = 0;
  ImageStatus status = ImageStatus::Ok;
  while (read_rows < 64 && (status = reader.ReadRow(row.data())) == ImageStatus::Ok) ++read_rows;
  EXPECT_EQ(status, ImageStatus::Invalid);
  EXPECT_EQ(reader.ReadRow(row.data()), ImageStatus::Invalid);
  EXPECT_EQ(reader.Rewind(), ImageStatus::Invalid);
  std::fclose(stream);

  // A file whose length changed between passes.
  testsupport::WriteBytes(path, file);
  stream = std::fopen(path.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  BmpReader again;
  ASSERT_EQ(again.Start(stream), ImageStatus::Ok);
  for (int y = 0; y < 64; ++y) ASSERT_EQ(again.ReadRow(row.data()), ImageStatus::Ok);
  std::filesystem::resize_file(path, file.size() + 10);
  EXPECT_EQ(again.Rewind(), ImageStatus::Invalid);
  EXPECT_EQ(again.ReadRow(row.data()), ImageStatus::Invalid);
  std::fclose(stream);
}

// ---------------------------------------------------------------------------
// Memory, in a child with little address space left.

constexpr std::uint64_t LIMIT = std::uint64_t{32} << 20;

class BmpMemory : public testing::Test {
 protected:
  void SetUp() override {
#if defined(BMP_TEST_ASAN)
    GTEST_SKIP() << "needs an address-space limit, which AddressSanitizer cannot work under";
#endif
#if !defined(TEXTURE_TEST_EMULATOR)
    testing::FLAGS_gtest_death_test_style = "threadsafe";
#endif
  }
};

// 32-bit colour of 4096 x 8192 pixels (128 MiB of rows, a sparse file),
// read row by row from a stream within 32 MiB; the first stored row, the
// bottom one, holds one red pixel.
TEST_F(BmpMemory, ColourRowsAreReadWithoutHoldingTheImage) {
  const std::uint32_t width = 4096, height = 8192;
  testsupport::TempFolder folder;
  const std::string path = (folder / "large.bmp").string();
  const Bytes head = bmpfiles::Head(Kind(56, 32, bmpfiles::BITFIELDS), width, height, {}, 0);
  const std::string why = sparse_test::MakeSparseFile(path, head.size() + std::uint64_t{width} * height * 4,
                                                      {{0, head}, {head.size(), {0, 0, 0xff, 0}}});
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EXIT(
      {
        std::FILE* stream = std::fopen(path.c_str(), "rb");
        if (stream == nullptr || !testsupport::LimitAddressSpace(LIMIT)) std::_Exit(3);
        BmpReader reader;
        if (reader.Start(stream) != ImageStatus::Ok || reader.info().pixels != ImagePixels::Rgb)
          std::_Exit(4);
        std::uint8_t row[4096 * 3];
        for (std::uint32_t y = 0; y < height; ++y) {
          if (reader.ReadRow(row) != ImageStatus::Ok) std::_Exit(5);
        }
        std::_Exit(row[0] == 0xff && row[1] == 0 && row[3] == 0 ? 0 : 6);
      },
      testing::ExitedWithCode(0), "");
}

// RLE of 65535 x 8192 pixels (512 MiB of indices) in the fewest bytes that
// give every pixel, read row by row within 32 MiB: only where each row's
// codes start is kept.
TEST_F(BmpMemory, RleRowsKeepOnlyWhereEachRowStarts) {
  const std::uint32_t width = 65535, height = 8192;
  const Bytes file = RleFile(false, width, height, LeastRleCodes(width, height));
  EXPECT_EXIT(
      {
        if (!testsupport::LimitAddressSpace(LIMIT)) std::_Exit(3);
        BmpReader reader;
        if (reader.Start(file.data(), file.size()) != ImageStatus::Ok) std::_Exit(4);
        std::vector<std::uint8_t> row(width);
        for (std::uint32_t y = 0; y < height; ++y) {
          if (reader.ReadRow(row.data()) != ImageStatus::Ok || row[width - 1] != ((height - 1 - y) & 255)) {
            std::_Exit(5);
          }
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
