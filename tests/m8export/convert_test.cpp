// The conversion step in memory: TGA header, row order, colour order, the
// fields that are ignored, short files, sizes a TGA cannot hold, and failing
// reads and writes. Outputs are compared with the plain reference in
// fixtures.h for several block sizes, so the block-wise bottom-up reading
// is checked against the byte-at-a-time algorithm.
#include "m8export/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "m8export/tga.h"
#include "tests/m8export/fixtures.h"
#include "tests/support/files.h"
#include "tests/support/sparse_file.h"

namespace {

using namespace m8export_test;

struct Exported {
  TgaExportStatus status = TgaExportStatus::Written;
  Bytes bytes;
};

// Runs the export on `file` as m8export does: the header read with missing
// bytes zero, then the level written to a byte vector.
Exported Export(const Bytes& file, std::size_t block_bytes = TGA_EXPORT_BLOCK_BYTES) {
  Exported result;
  std::FILE* in = std::tmpfile();
  if (in == nullptr) {
    ADD_FAILURE() << "no temporary file";
    return result;
  }
  FilePtr owner(in);
  if (!file.empty()) std::fwrite(file.data(), 1, file.size(), in);
  M8Header header = MakeZeroM8Header();
  ReadM8Header(in, header);
  result.status = WriteM8Level0AsTga(
                      in, header,
                      [&result](const std::uint8_t* data, std::size_t size) {
                        result.bytes.insert(result.bytes.end(), data, data + size);
                        return true;
                      },
                      block_bytes)
                      .status;
  return result;
}

// Block sizes that split images mid-way, a row at a time, and not at all.
const std::size_t BLOCK_SIZES[] = {1, 7, 1000, TGA_EXPORT_BLOCK_BYTES};

TEST(TgaHeaderRecord, BytesOfA64By64Header) {
  const TgaHeader header = MakeTgaHeader(64, 64);
  Bytes bytes(sizeof header);
  std::memcpy(bytes.data(), &header, sizeof header);
  EXPECT_EQ(bytes, (Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 64, 0, 24, 0}));
  const TgaHeader wide = MakeTgaHeader(0x1234, 0xFFFF);
  std::memcpy(bytes.data(), &wide, sizeof wide);
  EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 16), (Bytes{0x34, 0x12, 0xFF, 0xFF}));
}

TEST(ConvertM8ToTga, SizesGiveHeaderAndLengthAndMatchTheReference) {
  struct Case {
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {64, 64},   {3, 1}, {1, 3}, {2, 2},
      {0, 5},     {5, 0}, {0, 0}, {256, 256},  // the largest that fitted a 65,536-index buffer
      {512, 300},                              // more pixels than that
      {65535, 2},                              // widest row a TGA can hold
      {1, 1000},                               // many one-pixel rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const Bytes file = M8File(c.width, c.height, TestPixels(c.width, c.height));
    const Bytes expected = ReferenceTga(file);
    ASSERT_EQ(expected.size(), 18 + 3 * std::size_t{c.width} * c.height);
    for (const std::size_t block : BLOCK_SIZES) {
      SCOPED_TRACE("block " + std::to_string(block));
      const Exported out = Export(file, block);
      ASSERT_EQ(out.status, TgaExportStatus::Written);
      ASSERT_EQ(out.bytes.size(), expected.size());
      EXPECT_EQ(out.bytes[12], c.width & 0xFF);
      EXPECT_EQ(out.bytes[13], c.width >> 8);
      EXPECT_EQ(out.bytes[14], c.height & 0xFF);
      EXPECT_EQ(out.bytes[15], c.height >> 8);
      EXPECT_EQ(out.bytes[16], 24);
      EXPECT_TRUE(out.bytes == expected);
    }
  }
}

TEST(ConvertM8ToTga, BottomRowFirstAndBlueGreenRed) {
  // Top row 1, 2; bottom row 3, 4.
  const Palette palette = TestPalette();
  Bytes expected;
  for (int i : {3, 4, 1, 2}) {
    for (std::uint8_t channel : {palette.blue(i), palette.green(i), palette.red(i)})
      expected.push_back(channel);
  }
  const Exported out = Export(M8File(2, 2, {1, 2, 3, 4}));
  ASSERT_EQ(out.bytes.size(), 18u + 12u);
  EXPECT_EQ(Bytes(out.bytes.begin() + 18, out.bytes.end()), expected);
}

TEST(ConvertM8ToTga, PaletteEntriesZeroAndLast) {
  Palette palette{};
  const std::uint8_t first[3] = {10, 20, 30};    // red, green, blue of entry 0
  const std::uint8_t last[3] = {200, 210, 220};  // entry 255: palette bytes 765..767
  std::memcpy(palette.bytes, first, 3);
  std::memcpy(palette.bytes + 765, last, 3);
  const Exported out = Export(M8File(2, 1, {0, 255}, M8_HEADER_SIZE, palette));
  EXPECT_EQ(Bytes(out.bytes.begin() + 18, out.bytes.end()), (Bytes{30, 20, 10, 220, 210, 200}));
}

TEST(ConvertM8ToTga, LevelIsTakenWhereItsOffsetPoints) {
  const Bytes pixels = TestPixels(5, 4);
  const Bytes at_1040 = Export(M8File(5, 4, pixels)).bytes;
  // Farther out, with other bytes between the header and the level.
  EXPECT_TRUE(Export(M8File(5, 4, pixels, 3000)).bytes == at_1040);
  // Offsets inside the header and past the end of the file read what is
  // there, or index 0.
  for (const std::uint32_t offset : {0u, 500u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(offset);
    Bytes file = M8File(5, 4, pixels);
    std::memcpy(file.data() + 164, &offset, 4);
    EXPECT_TRUE(Export(file).bytes == ReferenceTga(file));
  }
}

TEST(ConvertM8ToTga, FieldsOtherThanLevelZeroAndPaletteDoNotMatter) {
  const Bytes file = M8File(6, 5, TestPixels(6, 5));
  const Bytes plain = Export(file).bytes;
  struct Change {
    const char* field;
    std::size_t at, size;
  };
  const Change changes[] = {
      {"version", 0, 4},
      {"texture_name", 4, 32},
      {"level_width 1-15", 40, 60},
      {"level_height 1-15", 104, 60},
      {"level_offset 1-15", 168, 60},
      {"aux_name", 228, 32},
      {"attributes", 1028, 12},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.field);
    Bytes changed = file;
    for (std::size_t k = 0; k < change.size; ++k)
      changed[change.at + k] = static_cast<std::uint8_t>(0x41 + k);
    EXPECT_TRUE(Export(changed).bytes == plain);
  }
}

TEST(ConvertM8ToTga, EveryTruncationKeepsTheSizeAndFillsWithIndexZero) {
  // Level 0 behind a gap, so that prefixes end in the header, in the gap
  // and in the level.
  for (const std::uint32_t offset : {M8_HEADER_SIZE, M8_HEADER_SIZE + 9}) {
    const Bytes full = M8File(5, 3, TestPixels(5, 3), offset);
    for (std::size_t length = 0; length <= full.size(); ++length) {
      SCOPED_TRACE("offset " + std::to_string(offset) + ", first " + std::to_string(length) + " bytes");
      const Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
      const Bytes expected = ReferenceTga(prefix);
      for (const std::size_t block : {std::size_t{1}, TGA_EXPORT_BLOCK_BYTES}) {
        const Exported out = Export(prefix, block);
        ASSERT_EQ(out.status, TgaExportStatus::Written);
        ASSERT_TRUE(out.bytes == expected);
      }
    }
  }
  // Once the sizes are all there, the image has the header's size even if
  // not one pixel is: a 4 x 3 image of palette entry 0.
  const Bytes full = M8File(4, 3, TestPixels(4, 3));
  const Exported out = Export(Bytes(full.begin(), full.begin() + M8_HEADER_SIZE));
  ASSERT_EQ(out.bytes.size(), 18u + 36u);
  const Palette palette = TestPalette();
  for (std::size_t k = 18; k < out.bytes.size(); k += 3) {
    EXPECT_EQ(out.bytes[k], palette.blue(0));
    EXPECT_EQ(out.bytes[k + 1], palette.green(0));
    EXPECT_EQ(out.bytes[k + 2], palette.red(0));
  }
}

TEST(ConvertM8ToTga, SidesAboveWhatTgaHoldsAreRefusedWithNothingWritten) {
  struct Case {
    std::uint32_t width, height;
  };
  for (const Case c : {Case{65536, 1}, Case{1, 65536}, Case{70000, 70000}, Case{0xFFFFFFFF, 0}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    M8Header header = MakeZeroM8Header();
    header.level_width[0] = c.width;
    header.level_height[0] = c.height;
    EXPECT_TRUE(M8Level0TooLarge(header));
    const Exported out = Export(M8File(c.width, c.height, {}));
    EXPECT_EQ(out.status, TgaExportStatus::TooLarge);
    EXPECT_TRUE(out.bytes.empty());
  }
}

// Within 65,536 pixels a file that ends early is converted with index 0 for
// what it lacks. Above that, level 0 must be in the file whole, up to
// level_offset[0] + width x height counted in 64 bits; a side above 65,535
// is refused as too large before that.
TEST(ConvertM8ToTga, CutShortLevelsAbove65536PixelsAreRefused) {
  struct Case {
    const char* label;
    std::uint32_t width, height;
    std::uint32_t offset;  // level_offset[0]
    std::size_t present;   // pixel bytes in the file, from offset 1040 on
    TgaExportStatus status;
  };
  const std::uint32_t gap = 5000;                       // level 0 behind a gap
  const std::uint32_t wraps = 0xFFFFFFFFu - 65792 + 1;  // offset + 65,792 is 2^32
  const Case cases[] = {
      {"256 x 256, complete", 256, 256, M8_HEADER_SIZE, 65536, TgaExportStatus::Written},
      {"256 x 256, one byte short", 256, 256, M8_HEADER_SIZE, 65535, TgaExportStatus::Written},
      {"256 x 256, header only", 256, 256, M8_HEADER_SIZE, 0, TgaExportStatus::Written},
      {"257 x 256, complete", 257, 256, M8_HEADER_SIZE, 65792, TgaExportStatus::Written},
      {"257 x 256, one byte short", 257, 256, M8_HEADER_SIZE, 65791, TgaExportStatus::CutShort},
      {"65,535 x 2, one byte short", 65535, 2, M8_HEADER_SIZE, 131069, TgaExportStatus::CutShort},
      {"257 x 256 behind a gap, complete", 257, 256, gap, 65792, TgaExportStatus::Written},
      {"257 x 256 behind a gap, one byte short", 257, 256, gap, 65791, TgaExportStatus::CutShort},
      {"65,535 x 65,535 in a file of a few KiB", 65535, 65535, M8_HEADER_SIZE, 2000,
       TgaExportStatus::CutShort},
      {"level end at 2^32: not wrapped to 0", 257, 256, wraps, 65792, TgaExportStatus::CutShort},
      {"1 x 65,536: too large before cut short", 1, 65536, M8_HEADER_SIZE, 0, TgaExportStatus::TooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes file = M8File(c.width, c.height, TestPixels(static_cast<std::uint32_t>(c.present), 1),
                        std::min(c.offset, gap));
    std::memcpy(file.data() + 164, &c.offset, 4);
    M8Header header;
    std::memcpy(&header, file.data(), sizeof header);
    EXPECT_EQ(M8Level0CutShort(header, file.size()), c.status == TgaExportStatus::CutShort);
    const Exported out = Export(file);
    EXPECT_EQ(out.status, c.status);
    if (c.status == TgaExportStatus::Written) {
      EXPECT_TRUE(out.bytes == ReferenceTga(file));
    } else {
      EXPECT_TRUE(out.bytes.empty());
    }
  }
}

// Level 0 at level_offset[0] = 4 GiB - 64 KiB, ending past 4 GiB, in a
// sparse file: every block is read at a 64-bit position, and the file's
// length, which the cut-short check needs, is known in 64 bits.
TEST(ConvertM8ToTga, LevelPast4GiB) {
  const std::uint32_t offset = 0xFFFF0000u;
  const Bytes pixels = TestPixels(300, 300);
  const Bytes small = M8File(300, 300, pixels);  // the same texture at offset 1040
  Bytes header(small.begin(), small.begin() + M8_HEADER_SIZE);
  std::memcpy(header.data() + 164, &offset, 4);
  testsupport::TempFolder folder;
  const std::filesystem::path path = folder / "far.m8";
  const std::string why = sparse_test::MakeSparseFile(path, std::uint64_t{offset} + pixels.size(),
                                                      {{0, header}, {offset, pixels}});
  if (!why.empty()) GTEST_SKIP() << why;

  FilePtr in(std::fopen(path.c_str(), "rb"));
  ASSERT_NE(in, nullptr);
  M8Header m8 = MakeZeroM8Header();
  ReadM8Header(in.get(), m8);
  for (const std::size_t block : {std::size_t{1000}, TGA_EXPORT_BLOCK_BYTES}) {
    SCOPED_TRACE(block);
    Bytes out;
    const TgaExportResult result = WriteM8Level0AsTga(
        in.get(), m8,
        [&out](const std::uint8_t* data, std::size_t size) {
          out.insert(out.end(), data, data + size);
          return true;
        },
        block);
    EXPECT_EQ(result.status, TgaExportStatus::Written);
    EXPECT_TRUE(out == ReferenceTga(small));
  }
  // One byte less, and the level is cut short.
  in.reset();
  std::filesystem::resize_file(path, std::uint64_t{offset} + pixels.size() - 1);
  in.reset(std::fopen(path.c_str(), "rb"));
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(CheckM8ForTga(in.get(), m8).status, TgaExportStatus::CutShort);
}

// The largest texture a TGA holds, 65,535 x 65,535, in a sparse file of
// 4 GiB: 4,294,836,225 indices and 12.9 GB of output, sizes past what 32
// bits hold. The export starts with the bottom row, near the end of the
// file; the sink takes the header and the two bottom rows and then stops
// the export.
TEST(ConvertM8ToTga, TheLargestTextureStartsWithItsBottomRows) {
  const std::uint32_t side = 65535;
  const Bytes rows = TestPixels(side, 2);
  const Bytes head = M8File(side, side, {});
  const std::uint64_t rows_at = M8_HEADER_SIZE + std::uint64_t{side} * (side - 2);
  testsupport::TempFolder folder;
  const std::filesystem::path path = folder / "largest.m8";
  const std::string why =
      sparse_test::MakeSparseFile(path, rows_at + rows.size(), {{0, head}, {rows_at, rows}});
  if (!why.empty()) GTEST_SKIP() << why;

  FilePtr in(std::fopen(path.c_str(), "rb"));
  ASSERT_NE(in, nullptr);
  M8Header m8 = MakeZeroM8Header();
  ReadM8Header(in.get(), m8);
  std::vector<Bytes> calls;
  const TgaExportResult result =
      WriteM8Level0AsTga(in.get(), m8, [&calls](const std::uint8_t* data, std::size_t size) {
        calls.emplace_back(data, data + size);
        return calls.size() < 3;
      });
  EXPECT_EQ(result.status, TgaExportStatus::WriteFailed);
  ASSERT_EQ(calls.size(), 3u);
  const Bytes reference = ReferenceTga(M8File(side, 2, rows));  // the two rows, bottom first
  const TgaHeader tga = MakeTgaHeader(side, side);
  const auto* tga_bytes = reinterpret_cast<const std::uint8_t*>(&tga);
  EXPECT_TRUE(calls[0] == Bytes(tga_bytes, tga_bytes + sizeof tga));
  EXPECT_TRUE(calls[1] == Bytes(reference.begin() + 18, reference.begin() + 18 + 3 * side));
  EXPECT_TRUE(calls[2] == Bytes(reference.begin() + 18 + 3 * side, reference.end()));
}

TEST(ConvertM8ToTga, AFailedWriteStopsTheExport) {
  const Bytes file = M8File(40, 30, TestPixels(40, 30));
  std::FILE* in = std::tmpfile();
  ASSERT_NE(in, nullptr);
  FilePtr owner(in);
  std::fwrite(file.data(), 1, file.size(), in);
  M8Header header = MakeZeroM8Header();
  ReadM8Header(in, header);
  // Fail the first, second, ... call of the sink; no call may follow.
  for (int fail_at = 0; fail_at < 6; ++fail_at) {
    SCOPED_TRACE(fail_at);
    int calls = 0;
    bool called_after_failure = false;
    const TgaExportResult result = WriteM8Level0AsTga(
        in, header,
        [&](const std::uint8_t*, std::size_t) {
          if (calls > fail_at) called_after_failure = true;
          return calls++ != fail_at;
        },
        300);
    EXPECT_EQ(result.status, TgaExportStatus::WriteFailed);
    EXPECT_FALSE(called_after_failure);
  }
}

TEST(ConvertM8ToTga, AReadErrorIsNotTakenForAShortFile) {
  // A stream open only for writing fails every read with an error, unlike
  // the end of a short file.
  std::FILE* in = std::tmpfile();
  ASSERT_NE(in, nullptr);
  FilePtr owner(in);
  std::FILE* write_only = std::fopen(("/proc/self/fd/" + std::to_string(fileno(in))).c_str(), "wb");
  ASSERT_NE(write_only, nullptr);
  FilePtr write_owner(write_only);
  M8Header header = MakeZeroM8Header();
  header.level_width[0] = 4;
  header.level_height[0] = 4;
  header.level_offset[0] = M8_HEADER_SIZE;
  Bytes sunk;
  const TgaExportResult result =
      WriteM8Level0AsTga(write_only, header, [&sunk](const std::uint8_t* data, std::size_t size) {
        sunk.insert(sunk.end(), data, data + size);
        return true;
      });
  EXPECT_EQ(result.status, TgaExportStatus::ReadFailed);
  EXPECT_NE(result.read_error, 0);
  EXPECT_EQ(sunk.size(), 18u);  // the header only; no made-up pixels follow
}

// A stream over `bytes` whose reads before offset `fail_below` fail with
// EIO.
struct FailingReads {
  Bytes bytes;
  std::size_t at = 0;
  std::size_t fail_below = 0;

  static ssize_t Read(void* cookie, char* out, std::size_t size) {
    FailingReads& self = *static_cast<FailingReads*>(cookie);
    if (self.at < self.fail_below) {
      errno = EIO;
      return -1;
    }
    const std::size_t count = std::min(size, self.bytes.size() - std::min(self.at, self.bytes.size()));
    if (count != 0) std::memcpy(out, self.bytes.data() + self.at, count);
    self.at += count;
    return static_cast<ssize_t>(count);
  }
  static int Seek(void* cookie, off64_t* offset, int whence) {
    FailingReads& self = *static_cast<FailingReads*>(cookie);
    if (whence != SEEK_SET) return -1;
    self.at = static_cast<std::size_t>(*offset);
    return 0;
  }
};

// The blocks read before a failing read go to the sink, in order, as the
// export in turn would send them, and nothing after: on one thread or with
// the reading one block ahead on another.
TEST(ConvertM8ToTga, AReadErrorPartWaySendsTheBlocksBeforeIt) {
  const Bytes file = M8File(40, 30, TestPixels(40, 30));
  const Bytes reference = ReferenceTga(file);
  // 300 bytes a block: 7 rows of 40, so five blocks, read bottom first.
  constexpr std::size_t BLOCK_ROWS = 7, WIDTH = 40, HEIGHT = 30;
  for (std::size_t good_blocks = 0; good_blocks < 5; ++good_blocks) {
    SCOPED_TRACE(good_blocks);
    FailingReads source{file};
    std::FILE* in = fopencookie(&source, "rb", {FailingReads::Read, nullptr, FailingReads::Seek, nullptr});
    ASSERT_NE(in, nullptr);
    FilePtr owner(in);
    std::setvbuf(in, nullptr, _IONBF, 0);
    M8Header header = MakeZeroM8Header();
    ReadM8Header(in, header);
    // The rows above the blocks that are read whole fail.
    source.fail_below = M8_HEADER_SIZE + (HEIGHT - good_blocks * BLOCK_ROWS) * WIDTH;
    Bytes sunk;
    const TgaExportResult result = WriteM8Level0AsTga(
        in, header,
        [&sunk](const std::uint8_t* data, std::size_t size) {
          sunk.insert(sunk.end(), data, data + size);
          return true;
        },
        300);
    EXPECT_EQ(result.status, TgaExportStatus::ReadFailed);
    EXPECT_EQ(result.read_error, EIO);
    const std::size_t sent = sizeof(TgaHeader) + good_blocks * BLOCK_ROWS * WIDTH * 3;
    EXPECT_TRUE(sunk == Bytes(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(sent)))
        << sunk.size() << " bytes sent, " << sent << " expected";
  }
}

TEST(TgaOutputName, LastThreeCharactersBecomeTga) {
  const std::pair<std::string, std::string> cases[] = {
      {"stone.m8", "stone.tga"},
      {"STONE.M8", "STONE.tga"},
      {"a.b.m8", "a.b.tga"},
      {".m8", ".tga"},
      {std::string(256, 'x') + ".m8", std::string(256, 'x') + ".tga"},  // 259 characters in
  };
  for (const auto& [found, output] : cases) EXPECT_EQ(TgaOutputName(found.c_str()), output);
}

}  // namespace
