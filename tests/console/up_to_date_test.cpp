// The rule of --update (console/up_to_date.h) on one table: an output is up
// to date only when it is a file strictly newer than its input and every
// other file it is made from, to the nanosecond; links count with the later
// of their own time and their target's (an output with its target's); a
// folder is never up to date, nor anything made from one.
#include "console/up_to_date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using namespace testsupport;

constexpr std::int64_t SECOND = 1'700'000'000;

FileTime At(std::int64_t seconds, long nanoseconds = 500) { return FileTime{SECOND + seconds, nanoseconds}; }

// Whether this file system keeps nanoseconds; the cases need them.
bool KeepsNanoseconds(const fs::path& folder) {
  const fs::path probe = folder / "probe";
  WriteBytes(probe, Bytes{1});
  const FileTime time = At(0, 123456789);
  const bool kept = SetModificationTime(probe, time) && ModificationTime(probe) == time;
  fs::remove(probe);
  return kept;
}

enum class Output { None, File, Folder, LinkToFile };

struct Case {
  const char* label;
  FileTime input;
  Output output;
  FileTime output_time;  // of the file, or of the link's target
  bool expected;
  // Other files every output is made from; nothing for a missing one.
  std::vector<std::optional<FileTime>> others = {};
  // The input is a link with this time of its own to a file of `input`'s.
  std::optional<FileTime> input_link = std::nullopt;
  bool input_missing = false;
  bool input_folder = false;
};

TEST(UpToDate, OnlyAFileStrictlyNewerThanEverythingItIsMadeFrom) {
  const Case cases[] = {
      {"output newer by a nanosecond", At(0), Output::File, At(0, 501), true},
      {"equal times", At(0), Output::File, At(0), false},
      {"output older by a nanosecond", At(0), Output::File, At(0, 499), false},
      {"seconds first: older by a second, more nanoseconds", At(1, 0), Output::File, At(0, 999999999), false},
      {"seconds first: newer by a second, fewer nanoseconds", At(0, 999999999), Output::File, At(1, 0), true},
      {"no output", At(0), Output::None, At(0), false},
      {"a newer folder in the output's place", At(0), Output::Folder, At(5), false},
      {"output a link to a newer file", At(0), Output::LinkToFile, At(5), true},
      {"others older or at the input's time", At(0), Output::File, At(1), true, {At(-3), At(0)}},
      {"another newer than the output", At(0), Output::File, At(1), false, {At(-3), At(1, 501)}},
      {"another at the output's time", At(0), Output::File, At(1), false, {At(1)}},
      {"another missing", At(0), Output::File, At(1), false, {std::nullopt}},
      {"input a link newer than the output", At(0), Output::File, At(1), false, {}, At(2)},
      {"input a link to a file newer than the output", At(2), Output::File, At(1), false, {}, At(0)},
      {"input a link, both older", At(0), Output::File, At(1), true, {}, At(-1)},
      {"input missing", At(0), Output::File, At(1), false, {}, std::nullopt, true},
      {"input a folder", At(0), Output::File, At(1), false, {}, std::nullopt, false, true},
  };
  TempFolder probe_folder;
  if (!KeepsNanoseconds(probe_folder.path())) GTEST_SKIP() << "the file system keeps no nanoseconds";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    const fs::path input = folder / "in.pcx", output = folder / "in.m8";
    if (c.input_folder) {
      fs::create_directory(input);
      ASSERT_TRUE(SetModificationTime(input, c.input));
    } else if (!c.input_missing) {
      const fs::path file = c.input_link ? folder / "target.pcx" : input;
      WriteBytes(file, Bytes{1});
      ASSERT_TRUE(SetModificationTime(file, c.input));
      if (c.input_link) {
        fs::create_symlink("target.pcx", input);
        ASSERT_TRUE(SetModificationTime(input, *c.input_link, true));
      }
    }
    switch (c.output) {
      case Output::None:
        break;
      case Output::File:
        WriteBytes(output, Bytes{2});
        break;
      case Output::Folder:
        fs::create_directory(output);
        break;
      case Output::LinkToFile:
        WriteBytes(folder / "target.m8", Bytes{2});
        fs::create_symlink("target.m8", output);
        ASSERT_TRUE(SetModificationTime(output, At(-9), true));  // the link's own time is not the output's
        break;
    }
    if (c.output != Output::None) {
      ASSERT_TRUE(SetModificationTime(output, c.output_time));
    }
    std::vector<std::string> others;
    for (std::size_t i = 0; i < c.others.size(); ++i) {
      const fs::path other = folder / ("other" + std::to_string(i));
      others.push_back(other.string());
      if (!c.others[i]) continue;
      WriteBytes(other, Bytes{3});
      ASSERT_TRUE(SetModificationTime(other, *c.others[i]));
    }
    EXPECT_EQ(OutputUpToDate(input.string(), output.string(), others), c.expected);
  }
}

}  // namespace
