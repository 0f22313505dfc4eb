// The WAL side of walimport on memory and streams: the compiled palette, the
// header read, the M8 header built from it, the output name and the copy of
// the pixel data.
#include "walimport/wal.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "files/file.h"
#include "tests/support/files.h"
#include "tests/walimport/palette_file.h"
#include "walimport/builtin_palette.h"
#include "walimport/convert.h"

namespace {

using testsupport::Bytes;
using testsupport::TempFolder;

// The palette file is the reference and the compiled table is what gets checked, so a change to
// one without the other fails here at the byte that differs.
TEST(BuiltinPalette, IsThePaletteFile) {
  const std::vector<unsigned char> expected = ReadPaletteFile();
  // This has to be an ASSERT: a missing or malformed file gives fewer bytes, and the loop below
  // would then index past the end of `expected`.
  ASSERT_EQ(expected.size(), PALETTE_BYTES) << BUILTIN_PALETTE_TXT;
  for (std::size_t i = 0; i < PALETTE_BYTES; ++i) {
    EXPECT_EQ(BuiltinPalette.bytes[i], expected[i]) << "entry " << i / 3 << ", channel " << i % 3;
  }
}

// Zeroes the whole struct, so a test sets just the fields it is about and the rest read as empty
// names, zero sizes and zero offsets.
WalHeader ZeroWal() {
  WalHeader wal;
  std::memset(&wal, 0, sizeof wal);
  return wal;
}

// Levels 0 to 3 always point at the WAL's own levels; levels 4 to 8 point at
// the WAL's level 3 where they are recorded; levels 9 to 15 are never used.
TEST(BuildM8HeaderFromWal, LevelTables) {
  // `mip_offset` is input as the WAL records it; `widths` and `heights` are the results expected
  // for levels 0 to 8.
  struct Case {
    const char* label;
    std::uint32_t width, height;
    std::uint32_t mip_offset[4];
    std::uint32_t widths[9], heights[9];
  };
  // Sizes halve per level, and a side that reaches 0 counts as 1 while the other side is still
  // above 0. So 256x64 ends with 2x1 and 1x1, and 0x64 has width 0 at level 0 but 1 at levels 1 to
  // 6. Once both sides are 0 the level is unrecorded, as at level 7 of 64x64.
  const Case cases[] = {
      {"64x64",
       64,
       64,
       {100, 4196, 5220, 5476},
       {64, 32, 16, 8, 4, 2, 1, 0, 0},
       {64, 32, 16, 8, 4, 2, 1, 0, 0}},
      {"2x2", 2, 2, {100, 104, 105, 106}, {2, 1, 0, 0, 0, 0, 0, 0, 0}, {2, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"1x1", 1, 1, {100, 101, 102, 103}, {1, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"0x64", 0, 64, {100, 100, 100, 100}, {0, 1, 1, 1, 1, 1, 1, 0, 0}, {64, 32, 16, 8, 4, 2, 1, 0, 0}},
      {"256x64",
       256,
       64,
       {100, 16484, 20580, 21604},
       {256, 128, 64, 32, 16, 8, 4, 2, 1},
       {64, 32, 16, 8, 4, 2, 1, 1, 1}},
      {"512x512 has no 1x1 level",
       512,
       512,
       {100, 262244, 327780, 344164},
       {512, 256, 128, 64, 32, 16, 8, 4, 2},
       {512, 256, 128, 64, 32, 16, 8, 4, 2}},
      // Offsets are u32 and wrap; nothing is checked against the file.
      {"offsets wrap",
       4096,
       1,
       {0xFFFFFFFFu, 0, 7, 0xFFFFFD00u},
       {4096, 2048, 1024, 512, 256, 128, 64, 32, 16},
       {1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WalHeader wal = ZeroWal();
    wal.width = c.width;
    wal.height = c.height;
    std::memcpy(wal.mip_offset, c.mip_offset, sizeof wal.mip_offset);
    const M8Header m8 = BuildM8HeaderFromWal(wal);
    for (int i = 0; i < M8_MIP_LEVELS; ++i) {
      SCOPED_TRACE(i);
      const bool in_chain = i <= 8;
      EXPECT_EQ(m8.level_width[i], in_chain ? c.widths[i] : 0u);
      EXPECT_EQ(m8.level_height[i], in_chain ? c.heights[i] : 0u);
      std::uint32_t offset = 0;
      // Pixel data lies 940 bytes later in the M8 file, so WAL offset 100 becomes 1040. The first
      // four levels get an offset even at size 0: 1x1 expects 1041 for its empty level 1. The sum
      // is 32-bit, as in the code under test, so 0xFFFFFFFF becomes 939 and 0xFFFFFD00 becomes
      // 172.
      if (i < 4)
        offset = c.mip_offset[i] + 940u;
      else if (in_chain && c.heights[i] + c.widths[i] != 0)
        offset = c.mip_offset[3] + 940u;
      EXPECT_EQ(m8.level_offset[i], offset);
    }
  }
}

TEST(BuildM8HeaderFromWal, WorkedExampleOffsets) {
  WalHeader wal = ZeroWal();
  wal.width = wal.height = 64;
  const std::uint32_t mips[4] = {100, 4196, 5220, 5476};
  std::memcpy(wal.mip_offset, mips, sizeof mips);
  const M8Header m8 = BuildM8HeaderFromWal(wal);
  // Literal results, independent of the formula in the test above. Levels 4 to 6 repeat level 3's
  // offset, and the nine entries not written out are zero, which the comparison covers too.
  const std::uint32_t expected[16] = {1040, 5136, 6160, 6416, 6416, 6416, 6416};
  EXPECT_EQ(std::memcmp(m8.level_offset, expected, sizeof expected), 0);
}

TEST(BuildM8HeaderFromWal, NamesStopAtTheirTerminatorOrField) {
  struct Case {
    const char* label;
    char wal_field[32];
    std::size_t expected_length;
  };
  // A string literal of 32 characters needs a 33rd byte for its terminator and would not compile
  // into this field, so the unterminated case is spelled out character by character.
  const Case cases[] = {
      {"short, junk behind the terminator", {'a', 'b', 'c', '\0', 'j', 'u', 'n', 'k'}, 3},
      {"31 characters", "0123456789abcdefghijklmnopqrstu", 31},
      {"32 characters, no terminator",
       {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f',
        'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v'},
       32},
      {"empty, junk behind", {'\0', 'x', 'y'}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WalHeader wal = ZeroWal();
    std::memcpy(wal.texture_name, c.wal_field, 32);
    std::memcpy(wal.aux_name, c.wal_field, 32);
    const M8Header m8 = BuildM8HeaderFromWal(wal);
    for (const char* field : {m8.texture_name, m8.aux_name}) {
      for (std::size_t i = 0; i < 32; ++i) {
        // Bytes behind the name must be zero, not copied: "junk" in the first case must not reach
        // the header. With 32 characters the result has no terminator either, so code reading
        // these fields must stop at 32.
        EXPECT_EQ(field[i], i < c.expected_length ? c.wal_field[i] : '\0') << i;
      }
    }
  }
}

TEST(BuildM8HeaderFromWal, CarriesAttributesAndSetsVersionAndPalette) {
  WalHeader wal = ZeroWal();
  // Values with the top bit set show that all 32 bits are carried over unchanged.
  wal.attributes[0] = 1;
  wal.attributes[1] = 0x80000000u;
  wal.attributes[2] = 0xDEADBEEFu;
  const M8Header m8 = BuildM8HeaderFromWal(wal);
  EXPECT_EQ(m8.version, 2u);
  EXPECT_EQ(m8.attributes[0], 1u);
  EXPECT_EQ(m8.attributes[1], 0x80000000u);
  EXPECT_EQ(m8.attributes[2], 0xDEADBEEFu);
  EXPECT_EQ(std::memcmp(&m8.palette, &BuiltinPalette, sizeof m8.palette), 0);
}

TEST(WalOutputName, CutsTheLastFourCharactersWhateverTheyAre) {
  // The cut goes by length, not by the dot: "stone.walls" loses "alls" and keeps "stone.w", while
  // ".wal" leaves nothing before the new ending. Each name here has at least four characters.
  const std::pair<const char*, const char*> cases[] = {
      {"brick.wal", "brick.m8"},     {"ROCK.WAL", "ROCK.m8"}, {"Wall.Wal", "Wall.m8"},
      {"stone.walls", "stone.w.m8"}, {"a.b.wal", "a.b.m8"},   {".wal", ".m8"},
  };
  for (const auto& [found, output] : cases) EXPECT_EQ(WalOutputName(found), output) << found;
}

// A header's worth of bytes and some pixel data, no two neighbours alike.
Bytes HeaderBytes() {
  Bytes bytes(140);
  // Since 3 is odd, the values modulo 256 do not repeat within 140 bytes, so a byte taken from the
  // wrong position shows up.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 3 + 1);
  return bytes;
}

TEST(ReadWalHeader, MissingBytesOfEveryTruncationReadAsZero) {
  const Bytes full = HeaderBytes();
  for (std::size_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE(length);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // The reader must go back to the start itself; reading on from here would find nothing at any
    // length.
    std::fwrite(full.data(), 1, length, f);  // left positioned at the end
    WalHeader wal;
    // A nonzero fill, so that bytes the reader fails to clear are not mistaken for zeros.
    std::memset(&wal, 0xEE, sizeof wal);
    // A short file, even an empty one, counts as success; only a read error is a failure.
    EXPECT_TRUE(ReadWalHeader(f, wal));
    const auto* got = reinterpret_cast<const std::uint8_t*>(&wal);
    for (std::size_t i = 0; i < sizeof wal; ++i) {
      ASSERT_EQ(got[i], i < length ? full[i] : 0) << "byte " << i;
    }
    std::fclose(f);
  }
}

// The literal copy: every byte from the stream's position to its end, one at
// a time.
Bytes CopyByteByByte(std::FILE* in) {
  Bytes out;
  // `c` must be an int: in a narrower type the byte 0xFF could not be told from EOF.
  for (int c; (c = std::fgetc(in)) != EOF;) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

TEST(CopyToEnd, MatchesTheByteByByteCopy) {
  struct Case {
    std::size_t size, start, block;
  };
  // The sizes sit around the block size: empty, one byte, one under, exact and one over. 15 bytes
  // from 3 leave 12, a block of 7 and a rest of 5; the last case ends 63 bytes short of two full
  // default blocks.
  const Case cases[] = {
      {0, 0, 7},
      {1, 0, 7},
      {6, 0, 7},
      {7, 0, 7},
      {8, 0, 7},
      {15, 3, 7},
      {1000, 100, 1},
      {1000, 100, 4096},
      {50, 100, 7},  // start past the end: nothing
      {2 * WAL_COPY_BLOCK + 37, 100, WAL_COPY_BLOCK},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes from " << c.start << " in blocks of " << c.block);
    Bytes data(c.size);
    // The second term breaks the 256-byte period of the first: byte 0 is 0 but byte 256 is 1.
    // Blocks that are repeated or swapped therefore differ from the expected data.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
    std::FILE* in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), in);

    // Besides choosing the start, a seek is required between writing and reading the same stream.
    std::fseek(in, static_cast<long>(c.start), SEEK_SET);
    const Bytes expected = CopyByteByByte(in);

    const std::string path = (folder / "copy.bin").string();
    OutputFile out;
    ASSERT_TRUE(out.Open(path));
    // The reference copy ran to the end, so the stream is put back for the copy under test.
    std::fseek(in, static_cast<long>(c.start), SEEK_SET);
    EXPECT_EQ(CopyToEnd(in, out, c.block), CopyStatus::Done);
    ASSERT_TRUE(out.Commit()) << out.error();
    EXPECT_EQ(testsupport::ReadBytes(path), expected);
    std::fclose(in);
  }
}

// A read stream that gives `good` bytes, then fails with EIO.
struct FailingSource {
  Bytes data;
  std::size_t good = 0;
  std::size_t at = 0;
};

ssize_t FailingRead(void* cookie, char* buffer, std::size_t size) {
  auto* source = static_cast<FailingSource*>(cookie);
  // Failing here instead of returning 0 matters, as 0 would mean a normal end of file. With `good`
  // at 50, a request for 4096 bytes gets 50 and the next one gets EIO. `good` must not exceed the
  // size of `data`.
  if (source->at >= source->good) {
    errno = EIO;
    return -1;
  }
  const std::size_t n = std::min(size, source->good - source->at);
  std::memcpy(buffer, source->data.data() + source->at, n);
  source->at += n;
  return static_cast<ssize_t>(n);
}

int FailingSeek(void* cookie, off64_t* offset, int whence) {
  auto* source = static_cast<FailingSource*>(cookie);
  // Only absolute seeks are supported; for these the offset passed in is already the resulting
  // position, so it needs no update.
  if (whence != SEEK_SET) return -1;
  source->at = static_cast<std::size_t>(*offset);
  return 0;
}

// The stream keeps the address of `source`, which must therefore outlive it.
FilePtr OpenFailingSource(FailingSource& source) {
  cookie_io_functions_t io = {};
  io.read = FailingRead;
  io.seek = FailingSeek;
  return FilePtr(fopencookie(&source, "rb", io));
}

// Changes the current folder for the life of the object.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder) {
    // An empty string marks that there is no folder to return to.
    if (::getcwd(previous_, sizeof previous_) == nullptr) previous_[0] = '\0';
    ok_ = ::chdir(folder.c_str()) == 0;
  }
  ~InFolder() {
    // The current folder belongs to the whole process, so carrying on in the wrong one would
    // affect every later test.
    if (previous_[0] != '\0' && ::chdir(previous_) != 0) std::abort();
  }
  bool ok() const { return ok_; }

 private:
  char previous_[4096];
  bool ok_ = false;
};

// A WAL that cannot be read to its end is not converted: the failure is
// reported with the input's name, no output or temporary file is left, and
// an earlier output of the same name stays as it was.
TEST(ConvertWalToM8, ReadErrorLeavesNothingBehind) {
  struct Case {
    const char* label;
    std::size_t good;  // bytes readable before the error
    const char* printed;
  };
  // The texture name is printed once the header has been read, so it appears only when the error
  // comes later, in the pixel data.
  const Case cases[] = {
      {"in the header", 50, "Could not read bad.wal: Input/output error\n"},
      {"in the pixel data", 200, "bad\nCould not read bad.wal: Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    // Declared after `folder`, so it is destroyed first and the process leaves the folder before
    // that is removed.
    InFolder in_folder(folder.path());
    ASSERT_TRUE(in_folder.ok());
    testsupport::WriteBytes("bad.m8", Bytes{'o', 'l', 'd'});

    FailingSource source;
    source.data.assign(400, 9);
    // Four bytes include the terminator; without it the name would run on into the filler.
    std::memcpy(source.data.data(), "bad", 4);
    source.good = c.good;
    FilePtr input = OpenFailingSource(source);
    ASSERT_TRUE(input);

    testing::internal::CaptureStdout();
    const StepResult result = ConvertWalToM8(input, "bad.wal");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(result.outcome, StepOutcome::Refused);
    EXPECT_TRUE(input) << "the driver closes the input";
    EXPECT_EQ(testsupport::ReadBytes("bad.m8"), (Bytes{'o', 'l', 'd'}));
    // The listing includes names that start with a dot, so a leftover hidden temporary file would
    // fail this.
    EXPECT_EQ(testsupport::ListSorted(folder.path()), std::vector<std::string>{"bad.m8"});
  }
}

}  // namespace
