// PNG reading under a lowered address-space limit, in a child process: an
// image too large for memory is refused with the memory message, never
// killed; reading row by row takes a few rows of memory however large the
// image; and files that inflate to gigabytes are read within the limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "png/png_codec.h"
#include "samples/png_writers.h"
#include "tests/support/address_space.h"
#include "tests/support/files.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PNG_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PNG_TEST_ASAN 1
#endif

namespace {

using samples::Bytes;
using samples::PngChunk;

constexpr rlim_t LIMIT = rlim_t{512} << 20;
constexpr std::uint32_t SIDE = 65535;

void LowerAddressSpace() {
#if defined(TEXTURE_TEST_EMULATOR)
  // The emulator of the 32-bit build does not apply RLIMIT_AS.
  if (!testsupport::LimitAddressSpace(LIMIT)) std::exit(3);
#else
  const rlimit limit{LIMIT, LIMIT};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(3);
#endif
}

// 65535 x 65535 black pixels, indices of 1 bit on a palette of black: half
// a megabyte of file for 4 GiB of indices.
Bytes LargestBlackImage() {
  const std::uint64_t raw = std::uint64_t{SIDE} * ((SIDE + 7) / 8 + 1);
  return samples::JoinPngChunks({{"IHDR", samples::IhdrData(SIDE, SIDE, 1, 3)},
                                 {"PLTE", {0, 0, 0}},
                                 {"IDAT", samples::ZlibZeros(raw)},
                                 {"IEND", {}}});
}

// In the child: the whole image read from `path`; exits 0 when it was
// refused with exactly the memory message.
[[noreturn]] void ReadWholeUnderLimit(const std::string& path) {
  LowerAddressSpace();
  PngImage image;
  const PngStatus status = ReadPngFile(path.c_str(), image);
  const std::string message = PngFailureMessage(status, path.c_str(), image.info);
  std::exit(status == PngStatus::OutOfMemory && message == "Not enough memory to convert " + path + "\n" ? 0
                                                                                                         : 1);
}

// In the child: the first `rows` rows read one at a time into one buffer;
// exits 0 when every row was read and black.
[[noreturn]] void ReadRowsUnderLimit(const std::string& path, std::uint32_t rows) {
  LowerAddressSpace();
  PngReader reader;
  if (reader.StartFile(path.c_str()) != PngStatus::Ok) std::exit(1);
  std::vector<std::uint8_t> row(reader.info().row_bytes(), 0xFF);
  for (std::uint32_t y = 0; y < rows; ++y) {
    if (reader.ReadRow(row.data()) != PngStatus::Ok) std::exit(1);
  }
  for (const std::uint8_t index : row) {
    if (index != 0) std::exit(1);
  }
  std::exit(0);
}

// In the child: each file read whole; exits 0 when each was read, all zero.
[[noreturn]] void ReadSmallImagesUnderLimit(const std::vector<Bytes>& files) {
  LowerAddressSpace();
  for (const Bytes& file : files) {
    PngImage image;
    if (DecodePng(file.data(), file.size(), image) != PngStatus::Ok) std::exit(1);
    for (std::size_t i = 0; i < image.info.row_bytes() * image.info.height; ++i) {
      if (image.pixels[i] != 0) std::exit(1);
    }
  }
  std::exit(0);
}

class PngMemory : public testing::Test {
 protected:
  void SetUp() override {
#if defined(PNG_TEST_ASAN)
    GTEST_SKIP() << "needs an address-space limit, which AddressSanitizer cannot work under";
#endif
#if !defined(TEXTURE_TEST_EMULATOR)
    // (Under the emulator the child cannot start the test program again,
    // which is a 32-bit one: it is forked as it stands.)
    testing::FLAGS_gtest_death_test_style = "threadsafe";
#endif
  }
  testsupport::TempFolder folder_;
};

TEST_F(PngMemory, LargestImageIsRefusedByName) {
  const std::string path = (folder_ / "black sky.png").string();
  testsupport::WriteBytes(path, LargestBlackImage());
  EXPECT_EXIT(ReadWholeUnderLimit(path), testing::ExitedWithCode(0), "");
}

TEST_F(PngMemory, RowByRowTakesRowsOfMemory) {
  const std::string path = (folder_ / "black.png").string();
  testsupport::WriteBytes(path, LargestBlackImage());
  EXPECT_EXIT(ReadRowsUnderLimit(path, 3000), testing::ExitedWithCode(0), "");
}

// Small files that inflate to gigabytes: image data far beyond the image,
// and compressed text and colour profiles. The data past the image is
// passed over unread, and so are the ancillary chunks.
TEST_F(PngMemory, CompressionBombsAreNotInflated) {
  const Bytes gigabytes = samples::ZlibZeros(std::uint64_t{2} << 30);
  auto image = [&](std::vector<PngChunk> before_idat, const Bytes& idat) {
    std::vector<PngChunk> chunks = {{"IHDR", samples::IhdrData(8, 8, 8, 0)}};
    chunks.insert(chunks.end(), before_idat.begin(), before_idat.end());
    chunks.push_back({"IDAT", idat});
    chunks.push_back({"IEND", {}});
    return samples::JoinPngChunks(chunks);
  };
  Bytes ztxt = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  ztxt.insert(ztxt.end(), gigabytes.begin(), gigabytes.end());
  Bytes iccp = {'s', 'R', 'G', 'B', 0, 0};
  iccp.insert(iccp.end(), gigabytes.begin(), gigabytes.end());
  const Bytes rows = samples::ZlibCompress(Bytes(8 * 9, 0));
  const std::vector<Bytes> files = {
      image({}, gigabytes),
      image({{"zTXt", ztxt}}, rows),
      image({{"iCCP", iccp}}, rows),
  };
  EXPECT_EXIT(ReadSmallImagesUnderLimit(files), testing::ExitedWithCode(0), "");
}

}  // namespace
