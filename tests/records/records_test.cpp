// The pieces of the importers' records (records/): XXH64 against values
// that the xxHash project's own xxhsum prints, fed whole and in every
// split; the record file read back as written, and refused whole for every
// truncation, every flipped bit, another magic, format or version, and each
// field that a sound check cannot vouch for; and the escaping of dependency
// files, one table (make and ninja themselves read the program's depfiles
// in depfile_tools_test.py).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "records/depfile.h"
#include "records/hash.h"
#include "records/record_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte i is i * 7 + 3, as the files hashed by `xxhsum -H1` were made.
Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

TEST(ContentHash, MatchesXxhsum) {
  // Sizes around each step of the algorithm: the 1-, 4- and 8-byte tails,
  // one 32-byte stripe and more.
  const std::pair<std::size_t, std::uint64_t> cases[] = {
      {0, 0xef46db3751d8e999u},   {1, 0x1f25c8d0bc1f4bb6u},   {3, 0x31d2363f52e564c9u},
      {4, 0x9bb64b7d66ee9fdau},   {5, 0xc7608efddb7051feu},   {8, 0xdab99d95c6f90092u},
      {11, 0x7a52cc9457cf1a1fu},  {31, 0xa2aa5f33cc4a6119u},  {32, 0x23c3c17ef790fd97u},
      {33, 0x50a7cfc7ba588784u},  {63, 0x5e3e54b431c7493cu},  {64, 0x0eb64b3ef6eeb01fu},
      {100, 0xa61f8d4c170fe531u}, {300, 0x240004dbee0ba6dcu},
  };
  for (const auto& [size, expected] : cases) {
    const Bytes bytes = Pattern(size);
    EXPECT_EQ(HashBytes(bytes.data(), bytes.size()), expected) << size << " bytes";
  }
}

TEST(ContentHash, AnySplitGivesTheWholeHash) {
  const Bytes bytes = Pattern(300);
  const std::uint64_t whole = HashBytes(bytes.data(), bytes.size());
  for (std::size_t split = 0; split <= 100; ++split) {
    ContentHash hash;
    hash.Add(bytes.data(), split);
    hash.Add(bytes.data() + split, bytes.size() - split);
    EXPECT_EQ(hash.Value(), whole) << "split at " << split;
  }
  std::mt19937 random(3);
  for (int round = 0; round < 200; ++round) {
    ContentHash hash;
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t piece = std::min<std::size_t>(random() % 40, bytes.size() - at);
      hash.Add(bytes.data() + at, piece);
      at += piece;
    }
    EXPECT_EQ(hash.Value(), whole);
  }
}

OutputRecord Entry(const std::string& output, const std::string& input, std::uint64_t seed) {
  OutputRecord record;
  record.output = output;
  record.input = input;
  record.input_identity = {seed, seed + 1, seed + 2, static_cast<std::int64_t>(seed * 3), -5};
  record.input_hash = seed * 0x9E3779B97F4A7C15u;
  record.output_identity = {seed + 7, seed + 8, 1040, 1'700'000'000'000'000'000, 1'700'000'000'000'000'001};
  record.output_hash = ~seed;
  record.options = seed ^ 0x55;
  record.input_recent = seed % 2 == 1;
  record.output_recent = seed % 3 == 1;
  return record;
}

const std::vector<OutputRecord> SAMPLE = {Entry("a.m8", "a.pcx", 1), Entry("b c.m8", "b c.final.png", 2),
                                          Entry("x\\y.m8", "x\\y.tga", 4)};

TEST(RecordFile, ReadsBackWhatWasWritten) {
  const Bytes bytes = EncodeRecord(SAMPLE, "1.2.3");
  EXPECT_EQ(bytes.size(), 48 + 3 * 120 + (4 + 5) + (6 + 13) + (6 + 7) + 8u);
  std::vector<OutputRecord> read;
  ASSERT_EQ(DecodeRecord(bytes.data(), bytes.size(), "1.2.3", read), RecordStatus::Ok);
  EXPECT_EQ(read, SAMPLE);
  EXPECT_EQ(DecodeRecord(bytes.data(), bytes.size(), "1.2.4", read), RecordStatus::OtherVersion);
  EXPECT_TRUE(read.empty());
  const Bytes empty = EncodeRecord({}, "1.2.3");
  ASSERT_EQ(DecodeRecord(empty.data(), empty.size(), "1.2.3", read), RecordStatus::Ok);
  EXPECT_TRUE(read.empty());
}

TEST(RecordFile, EveryTruncationAndEveryFlippedBitIsRefused) {
  const Bytes bytes = EncodeRecord(SAMPLE, "1.2.3");
  std::vector<OutputRecord> read;
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_EQ(DecodeRecord(bytes.data(), size, "1.2.3", read), RecordStatus::Damaged) << size << " bytes";
  }
  for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
    Bytes flipped = bytes;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_EQ(DecodeRecord(flipped.data(), flipped.size(), "1.2.3", read), RecordStatus::Damaged)
        << "bit " << bit;
    EXPECT_TRUE(read.empty());
  }
  Bytes longer = bytes;
  longer.push_back(0);
  EXPECT_EQ(DecodeRecord(longer.data(), longer.size(), "1.2.3", read), RecordStatus::Damaged);
}

// Outputs with further inputs (levels painted by hand): read back whole,
// after the entries and before the names; every truncation and flipped bit
// refused; a count of them that the file cannot hold, a bad name or an
// unknown flag refused.
TEST(RecordFile, FurtherInputsOfAnOutput) {
  std::vector<OutputRecord> records = {Entry("a.m8", "a.pcx", 1), Entry("b.m8", "b.png", 2)};
  records[0].extras.push_back({"a_mip1.png", {9, 8, 7, 6, 5}, 0x1234, true});
  records[0].extras.push_back({"a_mip3.tga", {1, 2, 3, 4, 5}, 0x5678, false});
  const Bytes bytes = EncodeRecord(records, "1.2.3");
  constexpr std::size_t EXTRAS = 48 + 2 * 120, NAMES = EXTRAS + 2 * 56;
  EXPECT_EQ(bytes.size(), NAMES + (4 + 5) + 10 + 10 + (4 + 5) + 8u);
  EXPECT_EQ(std::string(bytes.begin() + NAMES + 9, bytes.begin() + NAMES + 19), "a_mip1.png");
  std::vector<OutputRecord> read;
  ASSERT_EQ(DecodeRecord(bytes.data(), bytes.size(), "1.2.3", read), RecordStatus::Ok);
  EXPECT_EQ(read, records);
  for (std::size_t size = 0; size < bytes.size(); ++size)
    EXPECT_EQ(DecodeRecord(bytes.data(), size, "1.2.3", read), RecordStatus::Damaged) << size << " bytes";
  for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
    Bytes flipped = bytes;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_EQ(DecodeRecord(flipped.data(), flipped.size(), "1.2.3", read), RecordStatus::Damaged)
        << "bit " << bit;
  }
  auto put32 = [](Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
  struct Case {
    const char* label;
    std::function<void(Bytes&)> change;
  };
  const Case cases[] = {
      {"the most further inputs a count holds", [&](Bytes& b) { put32(b, 48 + 116, 0xFFFFFFFFu); }},
      {"one further input fewer than there are", [&](Bytes& b) { put32(b, 48 + 116, 1); }},
      {"a '/' in its name", [](Bytes& b) { b[NAMES + 9 + 1] = '/'; }},
      {"an empty name", [&](Bytes& b) { put32(b, EXTRAS + 48, 0), put32(b, EXTRAS + 56 + 48, 20); }},
      {"an unknown flag", [&](Bytes& b) { put32(b, EXTRAS + 52, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes changed = bytes;
    c.change(changed);
    const std::uint64_t check = HashBytes(changed.data(), changed.size() - 8);
    std::memcpy(&changed[changed.size() - 8], &check, 8);
    EXPECT_EQ(DecodeRecord(changed.data(), changed.size(), "1.2.3", read), RecordStatus::Damaged);
  }
}

// Fields changed and the check made again: what a sound check cannot
// vouch for.
TEST(RecordFile, RefusesWhatAWholeRecordCannotHold) {
  const Bytes bytes = EncodeRecord(SAMPLE, "1.2.3");
  // The first entry, and the names: "a.m8", "a.pcx", "b c.m8", ...
  constexpr std::size_t ENTRY = 48, NAMES = 48 + 3 * 120;
  auto put32 = [](Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
  auto put64 = [](Bytes& b, std::size_t at, std::uint64_t v) { std::memcpy(&b[at], &v, 8); };
  struct Case {
    const char* label;
    std::function<void(Bytes&)> change;
  };
  const Case cases[] = {
      {"another magic", [](Bytes& b) { b[7] = 'X'; }},
      {"another format", [&](Bytes& b) { put32(b, 8, RECORD_FORMAT + 1); }},
      {"one entry more than there are", [&](Bytes& b) { put32(b, 12, 4); }},
      {"the most entries a count holds", [&](Bytes& b) { put32(b, 12, 0xFFFFFFFFu); }},
      {"a names size beyond the file", [&](Bytes& b) { put64(b, 40, ~std::uint64_t{0}); }},
      {"a version without its NUL", [](Bytes& b) { std::memset(&b[16], 'v', RECORD_VERSION_BYTES); }},
      {"bytes after the version's NUL", [](Bytes& b) { b[16 + 10] = 'x'; }},
      {"an empty output name", [&](Bytes& b) { put32(b, ENTRY + 104, 0), put32(b, ENTRY + 108, 9); }},
      {"names longer than the names", [&](Bytes& b) { put32(b, ENTRY + 108, 0x7FFFFFFF); }},
      {"names that leave names over", [&](Bytes& b) { put32(b, ENTRY + 108, 4); }},
      {"a '/' in a name", [](Bytes& b) { b[NAMES + 1] = '/'; }},
      {"a NUL in a name", [](Bytes& b) { b[NAMES + 1] = 0; }},
      // The second entry's names become "a.m8" and "m8b c.final.png".
      {"two entries of one output",
       [&](Bytes& b) {
         std::memcpy(&b[NAMES + 9], "a.m8", 4);
         put32(b, ENTRY + 120 + 104, 4);
         put32(b, ENTRY + 120 + 108, 15);
       }},
      {"an unknown flag", [&](Bytes& b) { put32(b, ENTRY + 112, 4); }},
      {"a further input that is not there", [&](Bytes& b) { put32(b, ENTRY + 116, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes changed = bytes;
    c.change(changed);
    put64(changed, changed.size() - 8, HashBytes(changed.data(), changed.size() - 8));
    std::vector<OutputRecord> read;
    EXPECT_EQ(DecodeRecord(changed.data(), changed.size(), "1.2.3", read), RecordStatus::Damaged);
  }
}

TEST(Depfile, EscapesWhatMakeAndNinjaBothReadAndRefusesTheRest) {
  struct Case {
    const char* path;
    std::optional<std::string> input, output;  // nothing: refused
  };
  const Case cases[] = {
      {"art/brick.png", "art/brick.png", "art/brick.png"},
      {"my textures/a b.png", "my\\ textures/a\\ b.png", "my\\ textures/a\\ b.png"},
      {"a#1.png", "a\\#1.png", "a\\#1.png"},
      {"C:/art/x.png", "C\\:/art/x.png", "C\\:/art/x.png"},
      {"cost$5.png", "cost$$5.png", "cost$$5.png"},
      {"a\\ b.png", "a\\\\\\ b.png", "a\\\\\\ b.png"},  // a literal backslash before a space
      {"a\\b.png", "a\\b.png", "a\\b.png"},
      {"50%.png", "50%.png", std::nullopt},
      {"x(1).png", "x(1).png", "x(1).png"},
      {"+-,.~@!{}()].png", "+-,.~@!{}()].png", "+-,.~@!{}()].png"},
      {"d\xc3\xa9j\xc3\xa0.png", "d\xc3\xa9j\xc3\xa0.png", "d\xc3\xa9j\xc3\xa0.png"},
      {"x(1)", std::nullopt, std::nullopt},
      {"~art/x.png", std::nullopt, std::nullopt},
      {"art/~x.png", "art/~x.png", "art/~x.png"},
      {"pal:", std::nullopt, std::nullopt},
      {"pal\\", std::nullopt, std::nullopt},
      {"a\\#b", std::nullopt, std::nullopt},
      {"a\\$b", std::nullopt, std::nullopt},
      {"a\\:b", std::nullopt, std::nullopt},
      {"a\tb", std::nullopt, std::nullopt},
      {"a\nb", std::nullopt, std::nullopt},
      {"a\x7f", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DepfilePath(c.path, false), c.input);
    EXPECT_EQ(DepfilePath(c.path, true), c.output);
  }
  for (const char c : std::string("*?&'\";|^`<>=[")) {
    EXPECT_EQ(DepfilePath(std::string("a") + c + "b", false), std::nullopt) << c;
  }
  std::string refused;
  EXPECT_EQ(DepfileRule("a b.m8", {"a b.png", "pal.pal"}, refused), "a\\ b.m8: a\\ b.png pal.pal\n");
  EXPECT_EQ(DepfileRule("a.m8", {"a.png", "p;al"}, refused), std::nullopt);
  EXPECT_EQ(refused, "p;al");
}

}  // namespace
