// The TGA reader on damaged and hostile files: every truncation and every
// flipped bit of valid files of each kind (never a crash; what Start takes
// reads whole, the same every way), huge claims refused at Start, and, in a
// child under a lowered address-space limit, images far larger than the
// memory read row by row.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/address_space.h"
#include "tests/support/files.h"
#include "tests/support/sparse_file.h"
#include "tests/tga/tga_files.h"
#include "tga/tga.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TGA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TGA_TEST_ASAN 1
#endif

namespace {

using namespace tga_test;

struct Sample {
  const char* name;
  Bytes file;
  std::size_t data_end;  // bytes up to the end of the image data
};

std::vector<Sample> Samples() {
  const Picture f = FPicture();
  auto sample = [](const char* name, const Picture& p, Layout l) {
    const Bytes bare = WriteTga(p, l);
    l.footer = true;
    l.id_length = 3;
    const Bytes file = WriteTga(p, l);
    // The ID moves the data by 3 bytes.
    return Sample{name, file, bare.size() + 3};
  };
  Layout both = LayoutOf(11, 16, 8);
  both.top_down = both.right_to_left = true;
  Layout mapped = LayoutOf(9, 8);
  mapped.map_entry_bits = 32;
  mapped.first_entry = 3;
  Layout mapped16 = LayoutOf(1, 8, 1);
  mapped16.map_entry_bits = 16;
  Layout wide = LayoutOf(10, 24);
  wide.max_packet = 100;
  Picture narrow_wide = WidePicture();  // 300 x 4 cut to 40 x 4
  Picture cut{40, 4, {}};
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) cut.pixels.push_back(narrow_wide.at(x + 80, y));
  }
  return {
      sample("mapped, run-length, 32-bit map", f, mapped),
      sample("mapped, 16-bit map", f, mapped16),
      sample("true colour 32, run-length", f, LayoutOf(10, 32, 8)),
      sample("true colour 16", f, LayoutOf(2, 16, 1)),
      sample("grey 16, run-length, both origins", f, both),
      sample("grey 8", f, LayoutOf(3, 8)),
      sample("true colour 24, run-length", cut, wide),
  };
}

// Reads `file` from memory and from a stream, row by row, again after
// Rewind, and whole: the statuses are ones a reader may give, and what
// Start takes is read whole and alike every way. Returns the read.
Read ReadConsistently(const Bytes& file) {
  TgaReader reader;
  Read read = ReadRows(reader, StartOn(reader, file, nullptr));
  EXPECT_TRUE(read.start == ImageStatus::Ok || read.start == ImageStatus::Invalid ||
              read.start == ImageStatus::Unsupported)
      << static_cast<int>(read.start);
  EXPECT_EQ(read.start == ImageStatus::Unsupported, reader.unsupported() != nullptr);
  if (read.start != ImageStatus::Ok) return read;
  // From memory, what Start took was checked whole: every row reads.
  EXPECT_EQ(read.status, ImageStatus::Ok);
  EXPECT_EQ(read.rows.size(), read.info.row_bytes() * read.info.height);
  EXPECT_EQ(reader.Rewind(), ImageStatus::Ok);
  EXPECT_EQ(ReadRows(reader, ImageStatus::Ok).rows, read.rows);
  Bytes whole(read.rows.size());
  EXPECT_EQ(reader.ReadAll(whole.data(), nullptr), ImageStatus::Ok);
  EXPECT_EQ(whole, read.rows);
  FilePtr stream = TempStream();
  TgaReader from_stream;
  const Read streamed = ReadRows(from_stream, StartOn(from_stream, file, stream.get()));
  EXPECT_EQ(streamed.status, ImageStatus::Ok);
  EXPECT_EQ(streamed.rows, read.rows);
  return read;
}

// A file cut anywhere inside its header, map or data is Invalid at Start;
// cut in what follows the data (the extension area, the footer), it reads
// as the whole file does.
TEST(TgaHostile, EveryTruncation) {
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    const Read full = ReadConsistently(sample.file);
    ASSERT_EQ(full.status, ImageStatus::Ok);
    for (std::size_t size = 0; size < sample.file.size(); ++size) {
      const Bytes cut(sample.file.begin(), sample.file.begin() + static_cast<long>(size));
      TgaReader reader;
      const ImageStatus start = reader.Start(cut.data(), cut.size());
      if (size < sample.data_end) {
        ASSERT_EQ(start, ImageStatus::Invalid) << size;
      } else {
        ASSERT_EQ(start, ImageStatus::Ok) << size;
        ASSERT_EQ(ReadConsistently(cut).rows, full.rows) << size;
      }
    }
  }
}

TEST(TgaHostile, EveryFlippedBit) {
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    int read_whole = 0;
    for (std::size_t bit = 0; bit < sample.file.size() * 8; ++bit) {
      Bytes file = sample.file;
      file[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      const Read read = ReadConsistently(file);
      if (read.status == ImageStatus::Ok) ++read_whole;
      if (testing::Test::HasFailure()) FAIL() << "bit " << bit;
    }
    // Most bits are pixels: the file still reads.
    EXPECT_GT(read_whole, 0);
  }
}

// Headers that claim 65535 x 65535 pixels in a few bytes, of every kind,
// each way of being short: Invalid at Start, in a moment.
TEST(TgaHostile, HugeClaimsAreRefusedAtStart) {
  for (const std::uint8_t type : {1, 2, 3, 9, 10, 11}) {
    for (const std::uint8_t depth : {8, 16, 24, 32}) {
      Layout l = LayoutOf(type, depth);
      if ((type & 7) == 1 && depth != 8) continue;
      if ((type & 7) == 3 && depth > 16) continue;
      if ((type & 7) == 2 && depth == 8) continue;
      Bytes file = Header(l, 65535, 65535, (type & 7) == 1 ? 256 : 0);
      file.resize(file.size() + ((type & 7) == 1 ? 768 : 0) + 4096, 0x7F);  // runs of 128
      TgaReader reader;
      EXPECT_EQ(reader.Start(file.data(), file.size()), ImageStatus::Invalid)
          << int{type} << " " << int{depth};
      EXPECT_EQ(reader.info().width, 65535u);
    }
  }
}

constexpr std::uint64_t LIMIT = std::uint64_t{64} << 20;

void LowerAddressSpace() {
#if defined(TEXTURE_TEST_EMULATOR)
  if (!testsupport::LimitAddressSpace(LIMIT)) std::exit(3);
#else
  const rlimit limit{static_cast<rlim_t>(LIMIT), static_cast<rlim_t>(LIMIT)};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(3);
#endif
}

// In the child: `rows` rows from the top of the file at `path`, one at a
// time into one buffer; exits 0 when each was read and all its bytes are
// `value`.
[[noreturn]] void ReadRowsUnderLimit(const std::string& path, std::uint32_t rows, std::uint8_t value) {
  LowerAddressSpace();
  TgaReader reader;
  if (reader.StartFile(path.c_str()) != ImageStatus::Ok) std::exit(1);
  if (reader.info().pixels != ImagePixels::Rgba) std::exit(2);
  std::vector<std::uint8_t> row(reader.info().row_bytes());
  for (std::uint32_t y = 0; y < rows; ++y) {
    if (reader.ReadRow(row.data()) != ImageStatus::Ok) std::exit(4);
    for (const std::uint8_t byte : row) {
      if (byte != value) std::exit(5);
    }
  }
  std::exit(0);
}

// In the child: files claiming the largest images, refused without taking
// their memory (and a stream's buffer and a run-length index for the
// largest height still fit).
[[noreturn]] void RefuseHugeClaimsUnderLimit(const std::string& path) {
  LowerAddressSpace();
  for (int i = 0; i < 50; ++i) {
    TgaReader reader;
    if (reader.StartFile(path.c_str()) != ImageStatus::Invalid) std::exit(1);
  }
  std::exit(0);
}

class TgaMemory : public testing::Test {
 protected:
  void SetUp() override {
#if defined(TGA_TEST_ASAN)
    GTEST_SKIP() << "needs an address-space limit, which AddressSanitizer cannot work under";
#endif
#if !defined(TEXTURE_TEST_EMULATOR)
    testing::FLAGS_gtest_death_test_style = "threadsafe";
#endif
  }
  testsupport::TempFolder folder_;
};

// 65535 x 65535 pixels of 32 bits, 16 GiB, uncompressed and stored from
// the bottom: the top rows come from the end of the file, each in a row's
// memory.
TEST_F(TgaMemory, LargestImageReadsRowByRowFromTheBottomUp) {
  const auto path = folder_ / "largest.tga";
  Bytes header = Header(LayoutOf(2, 32, 8), 65535, 65535, 0);
  const std::uint64_t length = 18 + std::uint64_t{65535} * 65535 * 4;
  const std::string why = sparse_test::MakeSparseFile(path, length, {{0, header}});
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EXIT(ReadRowsUnderLimit(path.string(), 1500, 0), testing::ExitedWithCode(0), "");
}

// 8192 x 8192 pixels of 32 bits in runs of 128 (2.5 MiB of file for
// 256 MiB of colour): the index of rows, and rows from the top.
TEST_F(TgaMemory, RunLengthImageReadsRowByRow) {
  const auto path = folder_ / "runs.tga";
  Bytes file = Header(LayoutOf(10, 32, 8), 8192, 8192, 0);
  for (std::uint32_t p = 0; p < 8192u * 8192u / 128; ++p) file.insert(file.end(), {0xFF, 9, 9, 9, 9});
  testsupport::WriteBytes(path, file);
  EXPECT_EXIT(ReadRowsUnderLimit(path.string(), 8192, 9), testing::ExitedWithCode(0), "");
}

TEST_F(TgaMemory, HugeClaimsTakeNoMemory) {
  const auto path = folder_ / "claims.tga";
  Bytes file = Header(LayoutOf(10, 32, 8), 65535, 65535, 0);
  file.resize(1 << 20, 0xFF);
  testsupport::WriteBytes(path, file);
  EXPECT_EXIT(RefuseHugeClaimsUnderLimit(path.string()), testing::ExitedWithCode(0), "");
}

}  // namespace
