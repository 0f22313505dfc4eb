// JPEG files that are damaged or hostile: every truncation of sound files,
// every flipped bit, and files that claim far more than they hold, found
// before the library takes memory for them (checked in a child with little
// address space left).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "jpeg/jpeg.h"
#include "tests/jpeg/jpeg_files.h"
#include "tests/support/address_space.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JPEG_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define JPEG_TEST_ASAN 1
#endif

namespace {

using jpegtest::Bytes;
using jpegtest::Decoded;

// Fixtures of each way through the decoder.
const char* const SOUND[] = {
    "cjpeg_420",  "cjpeg_progressive_420",   "cjpeg_restart_blocks", "cjpeg_separate_scans",
    "cjpeg_grey", "magick_cmyk_progressive", "cjpeg_unrefined",      "cjpeg_progressive_restart"};

// A reader that failed keeps failing the same way.
void ExpectFailureStays(JpegReader& reader, ImageStatus status) {
  std::vector<std::uint8_t> row(std::max<std::size_t>(reader.info().row_bytes(), 1));
  EXPECT_EQ(reader.ReadRow(row.data()), status);
  EXPECT_EQ(reader.Rewind(), status);
}

// Every prefix of a sound file lacks its EOI at least, so none is read.
TEST(JpegHostile, EveryTruncationIsInvalid) {
  for (const char* name : SOUND) {
    SCOPED_TRACE(name);
    const Bytes file = jpegtest::Fixture(name);
    ASSERT_EQ(jpegtest::DecodeMemory(file).status, ImageStatus::Ok);
    for (std::size_t size = 0; size < file.size(); ++size) {
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
      JpegReader reader;
      const Decoded decoded = jpegtest::ReadPass(reader, reader.Start(cut.data(), cut.size()));
      ASSERT_EQ(decoded.status, ImageStatus::Invalid) << "cut to " << size << " bytes";
      ExpectFailureStays(reader, ImageStatus::Invalid);
    }
  }
}

// A flipped bit anywhere: any verdict but a crash; a failure stays, and a
// file that is read is read the same way again.
TEST(JpegHostile, EveryFlippedBitIsSafe) {
  for (const char* name : {"cjpeg_420", "cjpeg_progressive_444", "magick_cmyk_progressive", "cjpeg_grey"}) {
    SCOPED_TRACE(name);
    const Bytes file = jpegtest::Fixture(name);
    int read = 0;
    for (std::size_t bit = 0; bit < file.size() * 8; ++bit) {
      Bytes flipped = file;
      flipped[bit / 8] = static_cast<std::uint8_t>(flipped[bit / 8] ^ (1u << (bit % 8)));
      JpegReader reader;
      const Decoded first = jpegtest::ReadPass(reader, reader.Start(flipped.data(), flipped.size()));
      if (first.status == ImageStatus::Ok) {
        ++read;
        const Decoded second = jpegtest::ReadPass(reader, reader.Rewind());
        ASSERT_EQ(second.status, ImageStatus::Ok) << "bit " << bit;
        ASSERT_EQ(second.pixels, first.pixels) << "bit " << bit;
        continue;
      }
      if (first.status == ImageStatus::TooLarge) {
        EXPECT_TRUE(reader.info().width > JPEG_MAX_SIDE || reader.info().height > JPEG_MAX_SIDE);
      }
      ExpectFailureStays(reader, first.status);
    }
    // Flips in the entropy-coded data that only change pixels are read.
    EXPECT_GT(read, 0);
  }
}

// The densest files JPEG can hold (2 bits a block sequential, 1 progressive)
// are read, and are about the least the rule lets through: the data of
// 128 x 128 blocks take 4 KiB (progressive 2 KiB), with some 140 bytes of
// headers around them. Without 100 bytes of data such a file is Invalid
// once the data run out; without 300 the rule finds it at Start.
TEST(JpegHostile, DensestFilesAreReadAndLessIsRefusedAtStart) {
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "sequential");
    const Bytes dense = jpegtest::DenseGreyJpeg(1024, 1024, progressive);
    const Decoded decoded = jpegtest::DecodeMemory(dense);
    ASSERT_EQ(decoded.status, ImageStatus::Ok);
    EXPECT_EQ(decoded.pixels, Bytes(1024 * 1024, 128));
    for (const std::ptrdiff_t missing : {100, 300}) {
      Bytes short_file(dense.begin(), dense.end() - 2 - missing);
      short_file.push_back(0xFF);
      short_file.push_back(0xD9);
      JpegReader reader;
      const ImageStatus start = reader.Start(short_file.data(), short_file.size());
      if (missing == 300 || progressive) {
        // (A progressive file is decoded whole at Start.)
        EXPECT_EQ(start, ImageStatus::Invalid) << missing;
      } else {
        ASSERT_EQ(start, ImageStatus::Ok);
        EXPECT_EQ(jpegtest::ReadPass(reader, start).status, ImageStatus::Invalid);
      }
    }
  }
}

// Files of a few KiB that claim 65500 x 65500 pixels: 8 GiB of
// coefficients for the progressive ones; refused from the header.
std::vector<Bytes> Bombs() {
  std::vector<Bytes> bombs;
  for (const char* name : {"cjpeg_420", "cjpeg_progressive_444", "cjpeg_grey_progressive",
                           "cjpeg_separate_scans", "magick_cmyk_progressive"}) {
    bombs.push_back(jpegtest::WithSides(jpegtest::Fixture(name), JPEG_MAX_SIDE, JPEG_MAX_SIDE));
  }
  // Sound data for a small image in a file that claims a large one: 2 MiB
  // of data, the 16 million blocks of 32768 x 32768 pixels.
  bombs.push_back(jpegtest::WithSides(jpegtest::DenseGreyJpeg(4096, 4096, true), 32768, 32768));
  bombs.push_back(jpegtest::WithSides(jpegtest::DenseGreyJpeg(4096, 4096, false), 32768, 32768));
  return bombs;
}

TEST(JpegHostile, BombsAreInvalidAtStart) {
  for (const Bytes& bomb : Bombs()) {
    JpegReader reader;
    EXPECT_EQ(reader.Start(bomb.data(), bomb.size()), ImageStatus::Invalid);
    ExpectFailureStays(reader, ImageStatus::Invalid);
  }
}

void LowerAddressSpace(std::uint64_t bytes) {
  if (!testsupport::LimitAddressSpace(bytes)) std::_Exit(3);
}

// In the child, 16 MiB left: the bombs are still Invalid (nothing was taken
// for them); the densest sequential file of 4096 x 4096 pixels is read in
// that room, row by row; its progressive twin, whose coefficients take
// 32 MiB, is OutOfMemory, and stays so. Exit code: the number of the first
// check that failed, 0 when all held.
[[noreturn]] void ReadUnderLimit() {
  const std::vector<Bytes> bombs = Bombs();
  const Bytes sequential = jpegtest::DenseGreyJpeg(4096, 4096, false);
  const Bytes progressive = jpegtest::DenseGreyJpeg(4096, 4096, true);
  LowerAddressSpace(std::uint64_t{16} << 20);
  for (const Bytes& bomb : bombs) {
    JpegReader reader;
    if (reader.Start(bomb.data(), bomb.size()) != ImageStatus::Invalid) std::_Exit(10);
  }
  {
    JpegReader reader;
    if (reader.Start(sequential.data(), sequential.size()) != ImageStatus::Ok) std::_Exit(11);
    std::uint8_t row[4096];
    for (int y = 0; y < 4096; ++y) {
      if (reader.ReadRow(row) != ImageStatus::Ok || row[0] != 128 || row[4095] != 128) std::_Exit(12);
    }
  }
  JpegReader reader;
  if (reader.Start(progressive.data(), progressive.size()) != ImageStatus::OutOfMemory) std::_Exit(13);
  std::uint8_t row[4096];
  if (reader.ReadRow(row) != ImageStatus::OutOfMemory || reader.Rewind() != ImageStatus::OutOfMemory)
    std::_Exit(14);
  std::_Exit(0);
}

TEST(JpegMemory, BombsTakeNothingAndOneScanTakesRowsOfMemory) {
#if defined(JPEG_TEST_ASAN)
  GTEST_SKIP() << "needs an address-space limit, which AddressSanitizer cannot work under";
#endif
#if !defined(TEXTURE_TEST_EMULATOR)
  testing::FLAGS_gtest_death_test_style = "threadsafe";
#endif
  EXPECT_EXIT(ReadUnderLimit(), testing::ExitedWithCode(0), "");
}

}  // namespace
