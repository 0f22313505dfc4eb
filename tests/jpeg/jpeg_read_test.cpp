// Reading JPEG: every fixture of an outside writer gives djpeg's rows byte
// for byte, from memory and from a stream, pass after pass; the kinds that
// are not read are refused by name; the sides; and the stream's rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "files/file.h"
#include "jpeg/jpeg.h"
#include "tests/jpeg/jpeg_files.h"
#include "tests/support/files.h"

namespace {

using jpegtest::Bytes;
using jpegtest::Decoded;

// Every fixture that is read, what it stands for, and how its rows are
// decoded. Its rows are djpeg's (NAME.ppm or NAME.pgm beside it).
struct Fixture {
  const char* name;
  const char* what;
  JpegDecoding decoding = JpegDecoding::OneScan;
};
constexpr JpegDecoding COPY = JpegDecoding::Copy;
constexpr JpegDecoding COEFFICIENTS = JpegDecoding::Coefficients;
const Fixture FIXTURES[] = {
    {"cjpeg_420", "baseline 4:2:0, 37 x 23"},
    {"cjpeg_444", "baseline 4:4:4"},
    {"cjpeg_422", "baseline 4:2:2"},
    {"cjpeg_440", "baseline 4:4:0 (vertical halves)"},
    {"cjpeg_411", "baseline 4:1:1, 61 x 17"},
    {"cjpeg_42x_int", "luma 4 x 2, chroma upsampled by whole factors"},
    {"cjpeg_progressive_420", "progressive 4:2:0, 64 x 48", COPY},
    {"cjpeg_progressive_444", "progressive 4:4:4", COPY},
    {"cjpeg_progressive_422", "progressive 4:2:2", COPY},
    {"cjpeg_progressive_restart", "progressive, a restart marker every row of blocks", COPY},
    {"cjpeg_noise_progressive", "progressive 4:4:4 of noise at quality 100: a copy with tables of its own",
     COPY},
    {"cjpeg_grey", "grey baseline"},
    {"cjpeg_grey_progressive", "grey progressive", COPY},
    {"cjpeg_restart_rows", "a restart marker every row of blocks"},
    {"cjpeg_restart_blocks", "a restart marker every 3 blocks"},
    {"cjpeg_optimized", "optimized Huffman tables"},
    {"cjpeg_rgb", "RGB stored as it is (Adobe transform 0)"},
    {"cjpeg_separate_scans", "sequential, one scan per component", COPY},
    {"cjpeg_unrefined", "progressive, low AC coefficients never refined: block smoothing", COEFFICIENTS},
    {"cjpeg_hundred_scans", "progressive grey of exactly JPEG_MAX_SCANS scans", COPY},
    {"cjpeg_1x1", "one pixel"},
    {"cjpeg_16x16", "whole blocks"},
    {"cjpeg_row", "300 x 1"},
    {"cjpeg_column", "1 x 300, progressive", COPY},
    {"cjpeg_f", "a red F on blue, quality 100"},
    {"magick_default", "ImageMagick's defaults"},
    {"magick_progressive", "ImageMagick, progressive", COPY},
    {"magick_grey", "ImageMagick, grey"},
    {"magick_cmyk", "ImageMagick, CMYK as YCCK (Adobe transform 2)"},
    {"magick_cmyk_progressive", "ImageMagick, YCCK progressive", COPY},
    {"magick_420", "ImageMagick, 4:2:0 at quality 60"},
    {"pillow_444", "Pillow, 4:4:4"},
    {"pillow_422", "Pillow, 4:2:2"},
    {"pillow_420", "Pillow, 4:2:0, 61 x 17"},
    {"pillow_progressive", "Pillow, progressive and optimized", COPY},
    {"pillow_grey", "Pillow, grey"},
    {"pillow_cmyk", "Pillow, CMYK (Adobe transform 0)"},
    {"pillow_cmyk_no_adobe", "Pillow's CMYK without Adobe's marker"},
    {"pillow_profile_exif", "a colour profile and EXIF orientation 6: read as stored"},
};

jpegtest::Netpbm Expected(const char* name) {
  jpegtest::Netpbm image = jpegtest::ReadNetpbm(jpegtest::FixturePath(std::string(name) + ".ppm"));
  if (image.channels == 0) image = jpegtest::ReadNetpbm(jpegtest::FixturePath(std::string(name) + ".pgm"));
  return image;
}

void ExpectRows(const Decoded& decoded, const jpegtest::Netpbm& expected, const std::string& where) {
  ASSERT_EQ(decoded.status, ImageStatus::Ok) << where;
  ASSERT_EQ(decoded.pixels.size(), expected.pixels.size()) << where;
  const auto mismatch = std::mismatch(decoded.pixels.begin(), decoded.pixels.end(), expected.pixels.begin());
  EXPECT_TRUE(mismatch.first == decoded.pixels.end())
      << where << ": first difference at byte " << (mismatch.first - decoded.pixels.begin());
}

TEST(JpegFixtures, RowsAreDjpegsFromMemoryAndStreamPassAfterPass) {
  for (const Fixture& fixture : FIXTURES) {
    SCOPED_TRACE(std::string(fixture.name) + ": " + fixture.what);
    const jpegtest::Netpbm expected = Expected(fixture.name);
    ASSERT_NE(expected.channels, 0) << "no decoding beside the fixture";
    const Bytes file = jpegtest::Fixture(fixture.name);

    JpegReader memory;
    ASSERT_EQ(memory.Start(file.data(), file.size()), ImageStatus::Ok);
    EXPECT_EQ(memory.kind(), ImageKind::Jpeg);
    EXPECT_EQ(memory.info().width, expected.width);
    EXPECT_EQ(memory.info().height, expected.height);
    EXPECT_EQ(memory.info().pixels, expected.channels == 1 ? ImagePixels::Grey : ImagePixels::Rgb);
    EXPECT_EQ(memory.info().palette_entries, 0);
    EXPECT_EQ(memory.info().grey_key, -1);
    EXPECT_EQ(memory.unsupported(), nullptr);
    EXPECT_EQ(memory.decoding(), fixture.decoding);
    EXPECT_EQ(memory.copy_bytes() > 0, fixture.decoding == COPY);
    ExpectRows(jpegtest::ReadPass(memory, ImageStatus::Ok), expected, "memory");
    ExpectRows(jpegtest::ReadPass(memory, memory.Rewind()), expected, "memory, second pass");
    EXPECT_EQ(memory.decoding(), fixture.decoding);

    const FilePtr stream(std::fopen(jpegtest::FixturePath(std::string(fixture.name) + ".jpg").c_str(), "rb"));
    ASSERT_TRUE(stream);
    JpegReader streamed;
    ExpectRows(jpegtest::ReadPass(streamed, streamed.Start(stream.get())), expected, "stream");
    EXPECT_EQ(streamed.decoding(), fixture.decoding);
    ExpectRows(jpegtest::ReadPass(streamed, streamed.Rewind()), expected, "stream, second pass");
  }
}

// A file of several scans whose copy would not give libjpeg's rows, or
// cannot be had, is read from its coefficients, kept: the rows of the
// library's own decoding of the file either way.
TEST(JpegCopy, WhereACopyWouldNotDoTheCoefficientsAreKept) {
  // cjpeg_separate_scans with the luma's quantization table redefined
  // between its scan and the next one: the luma keeps the table it was
  // read with, so the rows stay those of the unedited file.
  Bytes redefined = jpegtest::Fixture("cjpeg_separate_scans");
  const std::size_t first_scan = jpegtest::SegmentAt(redefined, 0xDA);
  std::size_t next = first_scan + 2;
  while (next + 1 < redefined.size() &&
         !(redefined[next] == 0xFF && redefined[next + 1] != 0x00 && (redefined[next + 1] & 0xF8) != 0xD0))
    ++next;
  ASSERT_LT(next + 1, redefined.size());
  Bytes table(65, 2);
  table[0] = 0;  // table 0, 8-bit values
  Bytes segment;
  jpegtest::PutSegment(segment, 0xDB, table);
  redefined.insert(redefined.begin() + static_cast<std::ptrdiff_t>(next), segment.begin(), segment.end());

  struct Case {
    const char* what;
    Bytes file;
    JpegDecoding decoding;
    Bytes pixels;                    // when not empty
    const char* expected = nullptr;  // else the rows of this fixture, if any
  };
  const Case cases[] = {
      {"a quantization table redefined after its first scan",
       redefined,
       COEFFICIENTS,
       {},
       "cjpeg_separate_scans"},
      // Grey, every block alike. A DC beyond -1024 to 1023, or an AC value
      // beyond 1023 either way, is more than the transform of 8-bit samples
      // gives: a hostile file, which a sequential copy may not be able to
      // code. The bounds themselves are copied.
      {"DC 800", jpegtest::FlatProgressiveGreyJpeg(20, 12, 800, 0), COPY, Bytes(20 * 12, 228)},
      {"DC -800", jpegtest::FlatProgressiveGreyJpeg(20, 12, -800, 0), COPY, Bytes(20 * 12, 28)},
      {"DC 1023", jpegtest::FlatProgressiveGreyJpeg(20, 12, 1023, 0), COPY, Bytes(20 * 12, 255)},
      {"DC -1024", jpegtest::FlatProgressiveGreyJpeg(20, 12, -1024, 0), COPY, Bytes(20 * 12, 0)},
      {"DC 1024", jpegtest::FlatProgressiveGreyJpeg(20, 12, 1024, 0), COEFFICIENTS, Bytes(20 * 12, 255)},
      {"DC -1025", jpegtest::FlatProgressiveGreyJpeg(20, 12, -1025, 0), COEFFICIENTS, Bytes(20 * 12, 0)},
      {"DC 2047", jpegtest::FlatProgressiveGreyJpeg(20, 12, 2047, 0), COEFFICIENTS, Bytes(20 * 12, 255)},
      // A first DC difference of 13 bits, which no sequential file codes.
      {"DC -8188", jpegtest::FlatProgressiveGreyJpeg(20, 12, -2047, 0, 2), COEFFICIENTS, Bytes(20 * 12, 0)},
      {"AC 1023", jpegtest::FlatProgressiveGreyJpeg(20, 12, 0, 1023), COPY, {}},
      {"AC -1024", jpegtest::FlatProgressiveGreyJpeg(20, 12, 0, -1024), COEFFICIENTS, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JpegReader reader;
    ASSERT_EQ(reader.Start(c.file.data(), c.file.size()), ImageStatus::Ok);
    EXPECT_EQ(reader.decoding(), c.decoding);
    const Decoded first = jpegtest::ReadPass(reader, ImageStatus::Ok);
    ASSERT_EQ(first.status, ImageStatus::Ok);
    if (!c.pixels.empty()) {
      EXPECT_EQ(first.pixels, c.pixels);
    } else if (c.expected != nullptr) {
      ExpectRows(first, Expected(c.expected), "first pass");
    }
    const Decoded second = jpegtest::ReadPass(reader, reader.Rewind());
    ASSERT_EQ(second.status, ImageStatus::Ok);
    EXPECT_EQ(second.pixels, first.pixels);
  }
}

// Every block's AC coefficients at 1023: 11 bits each at the least, more
// than half the 16 bits that each takes among the coefficients. On 64 x 64
// pixels the copy still fits its bound thanks to its 4 KiB for tables
// (with tables made for it, not the standard ones); on 128 x 128 it does
// not, and the coefficients are kept. The blocks are alike, so the small
// image's rows are the large one's, cut.
TEST(JpegCopy, ACopyPastItsBoundIsNotMade) {
  const Bytes small = jpegtest::FlatProgressiveGreyJpeg(64, 64, 0, 1023);
  const Bytes large = jpegtest::FlatProgressiveGreyJpeg(128, 128, 0, 1023);
  JpegReader from_small, from_large;
  ASSERT_EQ(from_small.Start(small.data(), small.size()), ImageStatus::Ok);
  ASSERT_EQ(from_large.Start(large.data(), large.size()), ImageStatus::Ok);
  EXPECT_EQ(from_small.decoding(), COPY);
  EXPECT_GT(from_small.copy_bytes(), std::uint64_t{64} * 63 * 11 / 8);
  EXPECT_LE(from_small.copy_bytes(), std::uint64_t{64} * 128 / 2 + 4096);
  EXPECT_EQ(from_large.decoding(), COEFFICIENTS);
  const Decoded small_rows = jpegtest::ReadPass(from_small, ImageStatus::Ok);
  const Decoded large_rows = jpegtest::ReadPass(from_large, ImageStatus::Ok);
  ASSERT_EQ(small_rows.status, ImageStatus::Ok);
  ASSERT_EQ(large_rows.status, ImageStatus::Ok);
  Bytes cut;
  for (std::size_t y = 0; y < 64; ++y)
    cut.insert(cut.end(), large_rows.pixels.begin() + 128 * y, large_rows.pixels.begin() + 128 * y + 64);
  EXPECT_EQ(small_rows.pixels, cut);
  EXPECT_NE(std::count(cut.begin(), cut.end(), cut[0]), 64 * 64);  // not flat
}

// The header alone, as Start reads it: the image, and what a reader holds
// for it: for a file of several scans, its coefficients and beside them at
// Start its copy's bound (half as much again and 4 KiB); while the rows
// are read, the coefficients (of a file read without a copy) or that bound,
// whichever is more.
TEST(JpegHeader, TellsTheImageAndWhatAReaderHolds) {
  struct Case {
    const char* name;
    std::uint64_t coefficient_bytes;  // 0: one scan
  };
  const Case cases[] = {
      {"cjpeg_420", 0},
      {"cjpeg_grey", 0},
      // 64 x 48, 4:2:0: 8 x 6 blocks of luma, 4 x 3 of each chroma.
      {"cjpeg_progressive_420", (48 + 12 + 12) * 128},
      {"cjpeg_progressive_444", 3 * 48 * 128},
      // 37 x 23, 4:2:0: the luma's 5 x 3 blocks rounded up to 6 x 4.
      {"cjpeg_separate_scans", (24 + 6 + 6) * 128},
      {"cjpeg_unrefined", 3 * 48 * 128},
  };
  testsupport::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes jpeg = jpegtest::Fixture(c.name);
    Bytes file(100, 0xAB);  // whatever comes before
    file.insert(file.end(), jpeg.begin(), jpeg.end());
    const std::string path = (folder / "inside.bin").string();
    testsupport::WriteBytes(path, file);
    const FilePtr stream(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(stream);
    ASSERT_EQ(std::fseek(stream.get(), 100, SEEK_SET), 0);
    JpegHeader header;
    ASSERT_EQ(ReadJpegHeader(stream.get(), header), ImageStatus::Ok);
    JpegReader reader;
    ASSERT_EQ(reader.Start(jpeg.data(), jpeg.size()), ImageStatus::Ok);
    EXPECT_EQ(header.info.width, reader.info().width);
    EXPECT_EQ(header.info.height, reader.info().height);
    EXPECT_EQ(header.info.pixels, reader.info().pixels);
    const std::uint64_t bound = c.coefficient_bytes == 0 ? 0 : c.coefficient_bytes / 2 + 4096;
    EXPECT_EQ(header.held_at_start, c.coefficient_bytes + bound);
    // (The copy of a small image may take more than its coefficients, by
    // its tables.)
    EXPECT_EQ(header.held_while_reading, std::max(c.coefficient_bytes, bound));
    EXPECT_LE(reader.copy_bytes(), bound);
  }
  // Start's verdicts on what the header shows.
  const Bytes large = jpegtest::WithSides(jpegtest::Fixture("cjpeg_420"), JPEG_MAX_SIDE + 1, 23);
  const Bytes arithmetic = jpegtest::Fixture("refused_arithmetic");
  const Bytes bomb = jpegtest::WithSides(jpegtest::Fixture("cjpeg_progressive_444"), 4000, 4000);
  struct Refused {
    const Bytes* file;
    ImageStatus status;
  };
  for (const Refused& r :
       {Refused{&large, ImageStatus::TooLarge}, Refused{&arithmetic, ImageStatus::Unsupported},
        Refused{&bomb, ImageStatus::Invalid}}) {
    const std::string path = (folder / "refused.jpg").string();
    testsupport::WriteBytes(path, *r.file);
    const FilePtr stream(std::fopen(path.c_str(), "rb"));
    JpegHeader header;
    EXPECT_EQ(ReadJpegHeader(stream.get(), header), r.status);
    if (r.status == ImageStatus::TooLarge) {
      EXPECT_EQ(header.info.width, JPEG_MAX_SIDE + 1);
    }
  }
}

// Every fixture is in the table, and each has its decoding or is one of
// the refused ones.
TEST(JpegFixtures, TableNamesEveryFixture) {
  std::set<std::string> named;
  for (const Fixture& fixture : FIXTURES) named.insert(fixture.name);
  for (const std::string& file : testsupport::ListSorted(JPEG_FIXTURES)) {
    if (file.size() < 4 || file.compare(file.size() - 4, 4, ".jpg") != 0) continue;
    const std::string name = file.substr(0, file.size() - 4);
    if (name.rfind("refused_", 0) == 0) continue;
    EXPECT_TRUE(named.count(name)) << file << " is not in the table";
  }
}

// Independent of djpeg: the F is red where it is drawn, the rest blue, the
// right way up and round.
TEST(JpegFixtures, LetterFStandsAsDrawn) {
  const Bytes file = jpegtest::Fixture("cjpeg_f");
  const Decoded decoded = jpegtest::DecodeMemory(file);
  ASSERT_EQ(decoded.status, ImageStatus::Ok);
  const std::uint32_t width = 24;
  auto pixel = [&](std::uint32_t x, std::uint32_t y) { return &decoded.pixels[(y * width + x) * 3]; };
  auto red = [&](std::uint32_t x, std::uint32_t y) { return pixel(x, y)[0] > 200 && pixel(x, y)[2] < 60; };
  auto blue = [&](std::uint32_t x, std::uint32_t y) { return pixel(x, y)[2] > 200 && pixel(x, y)[0] < 60; };
  EXPECT_TRUE(red(7, 3));     // the top bar, left
  EXPECT_TRUE(red(19, 3));    // the top bar, right
  EXPECT_TRUE(red(7, 15));    // the stem, low
  EXPECT_TRUE(red(13, 10));   // the middle bar
  EXPECT_TRUE(blue(19, 15));  // right of the stem, below the bars
  EXPECT_TRUE(blue(1, 10));   // left of the stem
  EXPECT_TRUE(blue(19, 10));  // right of the shorter middle bar
}

// The bytes of the frame header and of the first scan header, for edits.
struct Headers {
  std::size_t frame = 0;  // the FF of SOFn
  std::size_t scan = 0;   // the FF of the first SOS
};

Headers HeadersOf(const Bytes& file) { return {jpegtest::FrameAt(file), jpegtest::SegmentAt(file, 0xDA)}; }

// A three-component baseline file as one of two components: the third
// component left out of the frame and of the (interleaved) first scan.
Bytes WithTwoComponents(const Bytes& file) {
  const Headers at = HeadersOf(file);
  Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at.frame));
  const std::size_t frame_length = std::size_t{file[at.frame + 2]} << 8 | file[at.frame + 3];
  Bytes frame(file.begin() + static_cast<std::ptrdiff_t>(at.frame),
              file.begin() + static_cast<std::ptrdiff_t>(at.frame + 2 + frame_length));
  frame.resize(frame.size() - 3);
  jpegtest::PutBigEndian16(frame, 2, static_cast<std::uint32_t>(frame_length - 3));
  frame[9] = 2;
  out.insert(out.end(), frame.begin(), frame.end());
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at.frame + 2 + frame_length),
             file.begin() + static_cast<std::ptrdiff_t>(at.scan));
  const std::size_t scan_length = std::size_t{file[at.scan + 2]} << 8 | file[at.scan + 3];
  Bytes scan(file.begin() + static_cast<std::ptrdiff_t>(at.scan),
             file.begin() + static_cast<std::ptrdiff_t>(at.scan + 2 + scan_length));
  scan.erase(scan.begin() + 9, scan.begin() + 11);  // the third component's selector
  jpegtest::PutBigEndian16(scan, 2, static_cast<std::uint32_t>(scan_length - 2));
  scan[4] = 2;
  out.insert(out.end(), scan.begin(), scan.end());
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at.scan + 2 + scan_length), file.end());
  return out;
}

Bytes WithByte(Bytes file, std::size_t at, std::uint8_t value) {
  file[at] = value;
  return file;
}

// Kinds that are not read: Unsupported with the variant named, and every
// later call failing the same way.
TEST(JpegRefused, KindsThatAreNotReadAreNamed) {
  const Bytes baseline = jpegtest::Fixture("cjpeg_444");
  const std::size_t frame = jpegtest::FrameAt(baseline);
  struct Case {
    const char* what;
    Bytes file;
    const char* variant;
  };
  const Case cases[] = {
      {"arithmetic coding", jpegtest::Fixture("refused_arithmetic"), "arithmetic-coded"},
      {"arithmetic, progressive", jpegtest::Fixture("refused_arithmetic_progressive"), "arithmetic-coded"},
      {"12-bit samples", WithByte(baseline, frame + 4, 12), "12-bit"},
      {"lossless (SOF3)", WithByte(baseline, frame + 1, 0xC3), "lossless"},
      {"lossless, arithmetic (SOF11)", WithByte(baseline, frame + 1, 0xCB), "lossless"},
      {"hierarchical (SOF5)", WithByte(baseline, frame + 1, 0xC5), "hierarchical"},
      {"hierarchical, progressive (SOF6)", WithByte(baseline, frame + 1, 0xC6), "hierarchical"},
      {"two components", WithTwoComponents(baseline), "with 2 components"},
      // Luma sampled 3 x 1, the second component 2 x 1: not a whole
      // multiple.
      {"fractional sampling", WithByte(WithByte(baseline, frame + 11, 0x31), frame + 14, 0x21),
       "with sampling factors that are not whole multiples of one another"},
      {"a hundred and one scans", jpegtest::DenseGreyJpeg(9, 8, true, 100), "in more than 100 scans"},
      {"a hundred and twenty-seven scans", jpegtest::DenseGreyJpeg(9, 8, true, 126),
       "in more than 100 scans"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JpegReader reader;
    ASSERT_EQ(reader.Start(c.file.data(), c.file.size()), ImageStatus::Unsupported);
    ASSERT_NE(reader.unsupported(), nullptr);
    EXPECT_STREQ(reader.unsupported(), c.variant);
    std::uint8_t row[64 * 3];
    EXPECT_EQ(reader.ReadRow(row), ImageStatus::Unsupported);
    EXPECT_EQ(reader.Rewind(), ImageStatus::Unsupported);
    EXPECT_EQ(reader.ReadRow(row), ImageStatus::Unsupported);
  }
  // Just within the limit: the scans of the DC and 99 of AC.
  const Decoded hundred = jpegtest::DecodeMemory(jpegtest::DenseGreyJpeg(9, 8, true, 99));
  ASSERT_EQ(hundred.status, ImageStatus::Ok);
  EXPECT_EQ(hundred.pixels, Bytes(9 * 8, 128));
}

// Precisions and markers that no sound file has are Invalid, not named.
TEST(JpegRefused, WhatNoSoundFileHasIsInvalid) {
  const Bytes baseline = jpegtest::Fixture("cjpeg_444");
  const std::size_t frame = jpegtest::FrameAt(baseline);
  for (const std::uint8_t precision : {0, 7, 9, 16}) {
    const Bytes file = WithByte(baseline, frame + 4, precision);
    JpegReader edited;
    EXPECT_EQ(edited.Start(file.data(), file.size()), ImageStatus::Invalid) << int{precision};
    EXPECT_EQ(edited.unsupported(), nullptr);
  }
  // JPG (0xC8), a marker reserved for extensions, where the frame would be.
  const Bytes reserved = WithByte(baseline, frame + 1, 0xC8);
  EXPECT_EQ(jpegtest::DecodeMemory(reserved).status, ImageStatus::Invalid);
  // Not a JPEG file at all.
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0};
  EXPECT_EQ(jpegtest::DecodeMemory(png).status, ImageStatus::Invalid);
  EXPECT_EQ(jpegtest::DecodeMemory({}).status, ImageStatus::Invalid);
}

TEST(JpegSides, ZeroIsInvalidAndAboveTheLibrarysLimitIsTooLarge) {
  const Bytes baseline = jpegtest::Fixture("cjpeg_420");
  struct Case {
    std::uint32_t width, height;
    ImageStatus status;
  };
  const Case cases[] = {
      {0, 23, ImageStatus::Invalid},
      {37, 0, ImageStatus::Invalid},
      {JPEG_MAX_SIDE + 1, 23, ImageStatus::TooLarge},
      {37, JPEG_MAX_SIDE + 1, ImageStatus::TooLarge},
      {65535, 65535, ImageStatus::TooLarge},
      // Within the limit, but the file is far too short for it (jpeg_hostile_test).
      {JPEG_MAX_SIDE, JPEG_MAX_SIDE, ImageStatus::Invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const Bytes file = jpegtest::WithSides(baseline, c.width, c.height);
    JpegReader reader;
    ASSERT_EQ(reader.Start(file.data(), file.size()), c.status);
    if (c.status == ImageStatus::TooLarge) {
      EXPECT_EQ(reader.info().width, c.width);
      EXPECT_EQ(reader.info().height, c.height);
      EXPECT_EQ(reader.info().pixels, ImagePixels::Rgb);
    }
    std::uint8_t row[3];
    EXPECT_EQ(reader.ReadRow(row), c.status);
  }
  const Bytes grey = jpegtest::WithSides(jpegtest::Fixture("cjpeg_grey"), JPEG_MAX_SIDE + 1, 5);
  JpegReader reader;
  ASSERT_EQ(reader.Start(grey.data(), grey.size()), ImageStatus::TooLarge);
  EXPECT_EQ(reader.info().pixels, ImagePixels::Grey);
}

// A pass may be cut short by Rewind anywhere; reading past the last row
// fails, and the reader stays failed.
TEST(JpegPasses, RewindAnywhereAndNothingPastTheLastRow) {
  for (const char* name : {"cjpeg_420", "cjpeg_progressive_420", "magick_cmyk"}) {
    SCOPED_TRACE(name);
    const Bytes file = jpegtest::Fixture(name);
    const jpegtest::Netpbm expected = Expected(name);
    JpegReader reader;
    ASSERT_EQ(reader.Start(file.data(), file.size()), ImageStatus::Ok);
    Bytes row(reader.info().row_bytes());
    for (std::uint32_t y = 0; y < reader.info().height / 2; ++y)
      ASSERT_EQ(reader.ReadRow(row.data()), ImageStatus::Ok);
    ASSERT_EQ(reader.Rewind(), ImageStatus::Ok);
    ASSERT_EQ(reader.Rewind(), ImageStatus::Ok);
    ExpectRows(jpegtest::ReadPass(reader, ImageStatus::Ok), expected, "after two rewinds");
    EXPECT_EQ(reader.ReadRow(row.data()), ImageStatus::Invalid);
    EXPECT_EQ(reader.Rewind(), ImageStatus::Invalid);
    EXPECT_EQ(reader.ReadRow(row.data()), ImageStatus::Invalid);
  }
}

// A stream is read from where it stands, and each pass starts there again.
TEST(JpegStream, ReadFromWhereItStandsAndBackThereForEachPass) {
  testsupport::TempFolder folder;
  const Bytes jpeg = jpegtest::Fixture("cjpeg_restart_rows");
  Bytes file(1000, 0xAB);  // whatever comes before
  file.insert(file.end(), jpeg.begin(), jpeg.end());
  const std::string path = (folder / "inside.bin").string();
  testsupport::WriteBytes(path, file);
  const FilePtr stream(std::fopen(path.c_str(), "rb"));
  ASSERT_TRUE(stream);
  ASSERT_EQ(std::fseek(stream.get(), 1000, SEEK_SET), 0);
  JpegReader reader;
  const jpegtest::Netpbm expected = Expected("cjpeg_restart_rows");
  ExpectRows(jpegtest::ReadPass(reader, reader.Start(stream.get())), expected, "first pass");
  ASSERT_EQ(std::fseek(stream.get(), 0, SEEK_SET), 0);  // moved by someone else meanwhile
  ExpectRows(jpegtest::ReadPass(reader, reader.Rewind()), expected, "second pass");
}

// A file of several scans is read from the stream once, at Start: every
// pass after that is its copy's, whatever becomes of the file.
TEST(JpegStream, SeveralScansAreReadOnceIntoTheirCopy) {
  testsupport::TempFolder folder;
  const std::string path = (folder / "a.jpg").string();
  testsupport::WriteBytes(path, jpegtest::Fixture("cjpeg_progressive_420"));
  const FilePtr stream(std::fopen(path.c_str(), "rb"));
  ASSERT_TRUE(stream);
  JpegReader reader;
  const jpegtest::Netpbm expected = Expected("cjpeg_progressive_420");
  ExpectRows(jpegtest::ReadPass(reader, reader.Start(stream.get())), expected, "first pass");
  ASSERT_EQ(reader.decoding(), COPY);
  testsupport::WriteBytes(path, jpegtest::Fixture("cjpeg_grey"));
  ExpectRows(jpegtest::ReadPass(reader, reader.Rewind()), expected, "second pass");
}

// A stream that cannot tell where it stands (a pipe), one that fails to
// read, and one whose file changed between passes.
TEST(JpegStream, UnseekableUnreadableAndChangedStreamsAreInvalid) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const Bytes jpeg = jpegtest::Fixture("cjpeg_grey");
  ASSERT_EQ(::write(fds[1], jpeg.data(), jpeg.size()), static_cast<ssize_t>(jpeg.size()));
  ::close(fds[1]);
  {
    const FilePtr pipe(::fdopen(fds[0], "rb"));
    JpegReader reader;
    EXPECT_EQ(reader.Start(pipe.get()), ImageStatus::Invalid);
  }
  testsupport::TempFolder folder;
  const std::string path = (folder / "a.jpg").string();
  testsupport::WriteBytes(path, jpeg);
  {
    const FilePtr write_only(std::fopen(path.c_str(), "ab"));
    JpegReader reader;
    EXPECT_EQ(reader.Start(write_only.get()), ImageStatus::Invalid);
  }
  {
    const FilePtr stream(std::fopen(path.c_str(), "rb"));
    JpegReader reader;
    ASSERT_EQ(jpegtest::ReadPass(reader, reader.Start(stream.get())).status, ImageStatus::Ok);
    testsupport::WriteBytes(path, jpegtest::Fixture("cjpeg_420"));  // other sides, colour
    EXPECT_EQ(reader.Rewind(), ImageStatus::Invalid);
    testsupport::WriteBytes(path, jpeg);
    EXPECT_EQ(reader.Rewind(), ImageStatus::Invalid);  // failed for good
  }
}

// Damaged files fail without a word on standard error: libjpeg's messages
// are never printed.
TEST(JpegQuiet, NothingIsPrinted) {
  Bytes damaged = jpegtest::Fixture("cjpeg_420");
  damaged.resize(damaged.size() - 100);  // a warning: data cut short
  Bytes extraneous = jpegtest::Fixture("cjpeg_420");
  extraneous.insert(extraneous.begin() + static_cast<std::ptrdiff_t>(jpegtest::SegmentAt(extraneous, 0xDA)),
                    7, 0);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(jpegtest::DecodeMemory(damaged).status, ImageStatus::Invalid);
  EXPECT_EQ(jpegtest::DecodeMemory(extraneous).status, ImageStatus::Invalid);
  EXPECT_EQ(jpegtest::DecodeMemory({0xFF, 0xD8, 0xFF, 0xD9}).status, ImageStatus::Invalid);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

}  // namespace
