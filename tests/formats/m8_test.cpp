// The M8 header record, its read and write, the level table rule of the
// files that PCX conversion writes, the rules by which readers take levels,
// and the 32-byte name fields.
#include "formats/m8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/file.h"
#include "tests/reference/reference.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t GetU32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

Bytes StreamBytes(std::FILE* f) {
  Bytes bytes;
  std::fseek(f, 0, SEEK_SET);
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
  return bytes;
}

// A header whose fields all differ from one another.
M8Header SampleHeader() {
  M8Header h = MakeZeroM8Header();
  h.version = M8_VERSION;
  SetM8Name(h.texture_name, "walls/brick");
  for (int i = 0; i < M8_MIP_LEVELS; ++i) {
    h.level_width[i] = 0x100u + i;
    h.level_height[i] = 0x200u + i;
    h.level_offset[i] = 0x30000u + i;
  }
  SetM8Name(h.aux_name, "walls/brick2");
  for (std::size_t i = 0; i < PALETTE_BYTES; ++i) h.palette.bytes[i] = static_cast<std::uint8_t>(i * 7);
  h.attributes[0] = 0x11223344u;
  h.attributes[1] = 5;
  h.attributes[2] = 0xFFFFFFFFu;
  return h;
}

TEST(M8Header, FreshRecordIsAllZero) {
  const M8Header h = MakeZeroM8Header();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&h);
  for (std::size_t i = 0; i < sizeof h; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

// The header goes to offset 0 in one block whatever the stream's position,
// with each field little-endian at its place; bytes behind it stay.
TEST(M8Header, WriteLaysOutEveryFieldAtItsOffset) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const Bytes tail(1200, 0xCC);
  std::fwrite(tail.data(), 1, tail.size(), f);
  ASSERT_TRUE(WriteM8Header(f, SampleHeader()));
  const Bytes b = StreamBytes(f);
  std::fclose(f);

  ASSERT_EQ(b.size(), 1200u);
  EXPECT_EQ(GetU32(b, 0), 2u);
  EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 36), std::string("walls/brick") + std::string(21, '\0'));
  EXPECT_EQ(GetU32(b, 36), 0x100u);
  EXPECT_EQ(GetU32(b, 96), 0x10Fu);
  EXPECT_EQ(GetU32(b, 100), 0x200u);
  EXPECT_EQ(GetU32(b, 164), 0x30000u);
  EXPECT_EQ(GetU32(b, 224), 0x3000Fu);
  EXPECT_EQ(std::string(b.begin() + 228, b.begin() + 260),
            std::string("walls/brick2") + std::string(20, '\0'));
  EXPECT_EQ(b[260], 0);
  EXPECT_EQ(b[261], 7);
  EXPECT_EQ(b[1027], static_cast<std::uint8_t>(767 * 7));
  EXPECT_EQ(GetU32(b, 1028), 0x11223344u);
  EXPECT_EQ(GetU32(b, 1032), 5u);
  EXPECT_EQ(GetU32(b, 1036), 0xFFFFFFFFu);
  EXPECT_EQ(b[1040], 0xCC);
}

// Every prefix of a header: the bytes that are there arrive, the rest of the
// record stays as it was, and the count tells how many came.
TEST(M8Header, ReadOfEveryTruncationKeepsTheRestOfTheRecord) {
  const M8Header written = SampleHeader();
  const auto* source = reinterpret_cast<const std::uint8_t*>(&written);
  for (std::size_t length = 0; length <= M8_HEADER_SIZE; ++length) {
    SCOPED_TRACE(length);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(source, 1, length, f);
    M8Header read;
    std::memset(&read, 0xEE, sizeof read);
    EXPECT_EQ(ReadM8Header(f, read), length);
    std::fclose(f);
    const auto* got = reinterpret_cast<const std::uint8_t*>(&read);
    for (std::size_t i = 0; i < sizeof read; ++i) ASSERT_EQ(got[i], i < length ? source[i] : 0xEE) << i;
  }
}

TEST(FillM8LevelTable, ChainsOfPcxConversion) {
  struct Case {
    std::uint32_t width, height;
    int cap;
    std::vector<std::uint32_t> widths, heights, offsets;
  };
  const Case cases[] = {
      {64,
       64,
       16,
       {64, 32, 16, 8, 4, 2, 1},
       {64, 32, 16, 8, 4, 2, 1},
       {1040, 5136, 6160, 6416, 6480, 6496, 6500}},
      // Even a 1 x 1 image gets a level 1.
      {1, 1, 16, {1, 1}, {1, 1}, {1040, 1041}},
      {256,
       64,
       16,
       {256, 128, 64, 32, 16, 8, 4, 2, 1},
       {64, 32, 16, 8, 4, 2, 1, 1, 1},
       {1040, 17424, 21520, 22544, 22800, 22864, 22880, 22884, 22886}},
      // Odd sides round down.
      {100,
       75,
       16,
       {100, 50, 25, 12, 6, 3, 1},
       {75, 37, 18, 9, 4, 2, 1},
       {1040, 8540, 10390, 10840, 10948, 10972, 10978}},
      {64, 64, 3, {64, 32, 16}, {64, 32, 16}, {1040, 5136, 6160}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " cap " << c.cap);
    M8Header h = MakeZeroM8Header();
    const M8ChainLayout chain = LayOutM8Chain(c.width, c.height, c.cap);
    FillM8LevelTable(h, chain);
    const int levels = chain.count;
    ASSERT_EQ(levels, static_cast<int>(c.widths.size()));
    for (int i = 0; i < M8_MIP_LEVELS; ++i) {
      const bool present = i < levels;
      EXPECT_EQ(h.level_width[i], present ? c.widths[i] : 0u) << i;
      EXPECT_EQ(h.level_height[i], present ? c.heights[i] : 0u) << i;
      EXPECT_EQ(h.level_offset[i], present ? c.offsets[i] : 0u) << i;
    }
    const std::uint64_t last = M8LevelSize(h, levels - 1);
    EXPECT_EQ(last, std::uint64_t{c.widths.back()} * c.heights.back());
  }
}

TEST(M8LevelSize, IsComputedInSixtyFourBits) {
  M8Header h = MakeZeroM8Header();
  h.level_width[2] = 0x10000u;
  h.level_height[2] = 0x10001u;
  EXPECT_EQ(M8LevelSize(h, 2), 0x100010000ull);
}

// Caller mistakes stop the program at the check (asserts are on in every
// build type) instead of reading past a table or wrapping an offset.
TEST(M8ChainDeathTest, CallerMistakesStopAtTheCheck) {
  const M8Header h = MakeZeroM8Header();
  EXPECT_DEATH(M8LevelSize(h, M8_MIP_LEVELS), "Assertion");
  EXPECT_DEATH(M8LevelSize(h, -1), "Assertion");
  EXPECT_DEATH(MipLevelSide(64, 32), "Assertion");
  EXPECT_DEATH(LayOutM8Chain(64, 64, 0), "Assertion");
  EXPECT_DEATH(LayOutM8Chain(64, 64, M8_MIP_LEVELS + 1), "Assertion");
  // Level 0 alone fills 4 GiB, so level 1 could not start at a u32 offset.
  EXPECT_DEATH(LayOutM8Chain(65536, 65536), "Assertion");
  EXPECT_DEATH(LayOutM8Chain(64, 64).size(7), "Assertion");
  // The largest image a PCX file can hold still fits.
  EXPECT_EQ(LayOutM8Chain(32768, 32768).count, M8_MIP_LEVELS);
}

// The chain of a 75 x 20 texture as PCX conversion lays it out, whole in a
// file of its exact length; each case damages one thing.
TEST(M8LevelRules, PresentLevelsAreSoundOnlyWithTheChainsSidesAndAllTheirPixels) {
  const M8ChainLayout chain = LayOutM8Chain(75, 20);
  ASSERT_EQ(chain.count, 7);  // 75x20 37x10 18x5 9x2 4x1 2x1 1x1
  struct Case {
    const char* label;
    void (*damage)(M8Header&);
    std::uint64_t length;  // of the file
    int present;
    std::vector<M8LevelState> states;  // of levels 1..6
  };
  using S = M8LevelState;
  const S ok = S::Sound;
  const std::uint64_t whole = chain.end();
  const Case cases[] = {
      {"whole", [](M8Header&) {}, whole, 7, {ok, ok, ok, ok, ok, ok}},
      {"last byte missing", [](M8Header&) {}, whole - 1, 7, {ok, ok, ok, ok, ok, S::CutShort}},
      {"header only",
       [](M8Header&) {},
       M8_HEADER_SIZE,
       7,
       {S::CutShort, S::CutShort, S::CutShort, S::CutShort, S::CutShort, S::CutShort}},
      {"a width of 0 ends the chain",
       [](M8Header& h) { h.level_width[3] = 0; },
       whole,
       3,
       {ok, ok, S::Absent, S::Absent, S::Absent, S::Absent}},
      {"a height of 0 is not the chain's",
       [](M8Header& h) { h.level_height[3] = 0; },
       whole,
       7,
       {ok, ok, S::NotInChain, ok, ok, ok}},
      {"a side that does not halve",
       [](M8Header& h) { h.level_width[2] = 19; },
       whole,
       7,
       {ok, S::NotInChain, ok, ok, ok, ok}},
      {"sides swapped",
       [](M8Header& h) { std::swap(h.level_width[1], h.level_height[1]); },
       whole,
       7,
       {S::NotInChain, ok, ok, ok, ok, ok}},
      {"an absurd width",
       [](M8Header& h) { h.level_width[1] = 0xFFFFFFFFu; },
       whole,
       7,
       {S::NotInChain, ok, ok, ok, ok, ok}},
      {"an offset past the end",
       [](M8Header& h) { h.level_offset[4] = 0xFFFFFFFFu; },
       whole,
       7,
       {ok, ok, ok, S::CutShort, ok, ok}},
      // 0xFFFFFFFF + 2 is past 4 GiB, not 1: the end is counted in 64 bits.
      {"an end past 4 GiB",
       [](M8Header& h) { h.level_offset[5] = 0xFFFFFFFFu; },
       std::uint64_t{1} << 32,
       7,
       {ok, ok, ok, ok, S::CutShort, ok}},
      {"levels may share their bytes",
       [](M8Header& h) { h.level_offset[5] = h.level_offset[6] = 1040; },
       whole,
       7,
       {ok, ok, ok, ok, ok, ok}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    M8Header h = MakeZeroM8Header();
    FillM8LevelTable(h, chain);
    c.damage(h);
    EXPECT_EQ(M8PresentLevelCount(h), c.present);
    for (int level = 1; level < 7; ++level) {
      EXPECT_EQ(CheckM8Level(h, level, c.length), c.states[level - 1]) << "level " << level;
    }
    for (int level = 7; level < M8_MIP_LEVELS; ++level) {
      EXPECT_EQ(CheckM8Level(h, level, c.length), S::Absent) << "level " << level;
    }
  }
  // All sixteen entries in use: nothing past the table is read.
  M8Header full = MakeZeroM8Header();
  for (int i = 0; i < M8_MIP_LEVELS; ++i) full.level_width[i] = full.level_height[i] = 1;
  EXPECT_EQ(M8PresentLevelCount(full), M8_MIP_LEVELS);
  EXPECT_EQ(CheckM8Level(full, 15, M8_HEADER_SIZE), S::Sound);
}

// Level 0: sides above 65,535 first, then above 65,536 pixels the file must
// hold the level whole, counted in 64 bits.
TEST(M8LevelRules, Level0TooLargeThenCutShort) {
  struct Case {
    const char* label;
    std::uint32_t width, height, offset;
    std::uint64_t length;
    M8Level0Status status;
  };
  using S = M8Level0Status;
  const Case cases[] = {
      {"65,535 x 1", 65535, 1, 1040, 1040 + 65535, S::Readable},
      {"65,536 x 1", 65536, 1, 1040, 1040 + 65536, S::TooLarge},
      {"1 x 65,536, empty file", 1, 65536, 1040, 0, S::TooLarge},
      {"256 x 256 in an empty file", 256, 256, 1040, 0, S::Readable},
      {"257 x 256, whole", 257, 256, 1040, 1040 + 257 * 256, S::Readable},
      {"257 x 256, one byte short", 257, 256, 1040, 1040 + 257 * 256 - 1, S::CutShort},
      {"end past 4 GiB", 257, 256, 0xFFFFFFFFu, std::uint64_t{1} << 32, S::CutShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    M8Header h = MakeZeroM8Header();
    h.level_width[0] = c.width;
    h.level_height[0] = c.height;
    h.level_offset[0] = c.offset;
    EXPECT_EQ(M8Level0TooLarge(h), c.status == S::TooLarge);
    if (c.status != S::TooLarge) {
      EXPECT_EQ(M8Level0CutShort(h, c.length), c.status == S::CutShort);
    }
  }
  // Through a stream: its length is asked for only above 65,536 pixels.
  FilePtr file(std::tmpfile());
  ASSERT_NE(file, nullptr);
  const std::vector<std::uint8_t> bytes(1040 + 300 * 300 - 1, 7);
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  std::fflush(file.get());
  M8Header h = MakeZeroM8Header();
  h.level_width[0] = h.level_height[0] = 300;
  h.level_offset[0] = 1040;
  EXPECT_EQ(CheckM8Level0(file.get(), h).status, S::CutShort);
  h.level_offset[0] = 1039;
  EXPECT_EQ(CheckM8Level0(file.get(), h).status, S::Readable);
}

TEST(M8LevelRules, BytesPastTheEndOfTheFileReadAsZero) {
  FilePtr file(std::tmpfile());
  ASSERT_NE(file, nullptr);
  std::fwrite("abcdef", 1, 6, file.get());
  std::uint8_t out[5];
  std::memset(out, 'X', sizeof out);
  EXPECT_EQ(ReadM8Bytes(file.get(), 3, out, 5), 0);
  EXPECT_EQ(Bytes(out, out + 5), (Bytes{'d', 'e', 'f', 0, 0}));
  EXPECT_EQ(ReadM8Bytes(file.get(), std::uint64_t{1} << 33, out, 5), 0);
  EXPECT_EQ(Bytes(out, out + 5), Bytes(5, 0));
}

TEST(M8Names, FillTheFieldUpToThirtyTwoCharacters) {
  const std::string n31(31, 'a'), n32(32, 'b'), n40(40, 'c');
  struct Case {
    const char* label;
    const char* name;
    std::size_t max_chars;
    std::string field;  // the 32 bytes expected
  };
  const Case cases[] = {
      {"short", "rock", 32, std::string("rock") + std::string(28, '\0')},
      {"31 characters", n31.c_str(), 32, n31 + '\0'},
      {"32 characters, no terminator", n32.c_str(), 32, n32},
      {"longer names are cut", n40.c_str(), 32, std::string(32, 'c')},
      {"cut at max_chars", "abcdef", 3, std::string("abc") + std::string(29, '\0')},
      {"empty", "", 32, std::string(32, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    char field[M8_NAME_BYTES];
    std::memset(field, 'X', sizeof field);  // leftovers must not survive
    SetM8Name(field, c.name, c.max_chars);
    EXPECT_EQ(std::string(field, sizeof field), c.field);
    EXPECT_EQ(M8NameLength(field), std::min(c.field.find('\0'), std::size_t{32}));
  }
}

}  // namespace
