// The console batch driver, run end to end through the walimport binary in a
// fresh folder: which entries it takes, in which order it stops, its console
// output and its exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "samples/writers.h"
#include "tests/support/run_program.h"

namespace {

using namespace testsupport;

const std::string WALIMPORT = WALIMPORT_PATH;

// A small WAL texture named `name`, with pixel bytes that differ per level.
Bytes SmallWal(const std::string& name, std::uint32_t side = 4) {
  samples::WalTexture wal;
  wal.name = name;
  wal.width = wal.height = side;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t w = side >> i, h = side >> i;
    for (std::uint32_t p = 0; p < w * h; ++p) wal.levels[i].push_back(static_cast<std::uint8_t>(p * 7 + i));
  }
  return samples::EncodeWal(wal);
}

TEST(Batch, NothingMatchingEndsWithOneAndPrintsNothing) {
  struct Case {
    const char* label;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"empty folder", {}},
      {"other extensions", {"brick.m8", "notes.txt", "wal", "brick.wal.bak", "brickwal"}},
      // Names are compared in full; there are no short alternate names.
      {"longer extension", {"stone.walls"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    for (const std::string& name : c.files) WriteBytes(folder / name, SmallWal("x"));
    const ProgramRun run = RunProgram(WALIMPORT, folder.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(ListSorted(folder.path()).size(), c.files.size());
  }
}

TEST(Batch, MatchesThatAreNotReadableFilesAreSkippedSilently) {
  TempFolder folder;
  std::error_code ec;
  fs::create_directory(folder / "old.wal", ec);
  fs::create_symlink("missing.wal", folder / "gone.wal", ec);
  ASSERT_FALSE(ec);
  const ProgramRun run = RunProgram(WALIMPORT, folder.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(ListSorted(folder.path()), (std::vector<std::string>{"gone.wal", "old.wal"}));
}

TEST(Batch, ExtensionMatchesInAnyLetterCaseEachOnce) {
  TempFolder folder;
  WriteBytes(folder / "WALL.WAL", SmallWal("upper"));
  WriteBytes(folder / "Wall.Wal", SmallWal("mixed"));
  WriteBytes(folder / "wall.wal", SmallWal("lower"));
  WriteBytes(folder / "skip.txt", SmallWal("never"));
  const ProgramRun run = RunProgram(WALIMPORT, folder.path());
  EXPECT_EQ(run.exit_code, 0);
  // One line per texture, in listing order.
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = run.output.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(run.output.substr(at, nl - at));
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"lower", "mixed", "upper"}));
  EXPECT_EQ(ListSorted(folder.path()), (std::vector<std::string>{"WALL.WAL", "WALL.m8", "Wall.Wal", "Wall.m8",
                                                                 "skip.txt", "wall.m8", "wall.wal"}));
}

// Three matches, the second of which (in listing order) cannot be converted:
// its output name is a directory, or its output is larger than the file size
// limit the program runs under. The first is converted, the run stops at the
// second with its message and exit code 1, and the third is not touched.
TEST(Batch, FailedOutputStopsTheRunAndKeepsEarlierOutputs) {
  enum class Block { OutputIsDirectory, FileTooLarge };
  for (const Block block : {Block::OutputIsDirectory, Block::FileTooLarge}) {
    SCOPED_TRACE(block == Block::OutputIsDirectory ? "output is a directory" : "file too large");
    TempFolder folder;
    for (const char* stem : {"a", "b", "c"})
      WriteBytes(folder / (std::string(stem) + ".wal"), SmallWal(stem));
    // The listing order is the folder's own. Adding or rewriting entries does
    // not reorder the others, so the second match can be chosen now.
    std::vector<std::string> order = ListInOrder(folder.path());
    ASSERT_EQ(order.size(), 3u);
    const std::string blocked = order[1].substr(0, 1);

    rlim_t limit = 0;
    if (block == Block::OutputIsDirectory) {
      std::error_code ec;
      fs::create_directory(folder / (blocked + ".m8"), ec);
      ASSERT_FALSE(ec);
    } else {
      WriteBytes(folder / (blocked + ".wal"), SmallWal(blocked, 64));  // 6480-byte output
      limit = 4096;                                                    // small outputs: 1105 bytes
    }

    // Expectations follow the listing as the program will see it.
    std::vector<std::string> wals;
    for (const std::string& name : ListInOrder(folder.path())) {
      if (name.size() == 5 && name.ends_with(".wal")) wals.push_back(name.substr(0, 1));
    }
    std::string expected;
    bool reached = false;
    std::vector<std::string> converted, untouched;
    for (const std::string& stem : wals) {
      if (reached) {
        untouched.push_back(stem);
      } else if (stem == blocked) {
        reached = true;
        expected += block == Block::OutputIsDirectory
                        ? "Could not open " + stem + ".m8 for writing."
                        : stem + "\nCould not write " + stem + ".m8: File too large\n";
      } else {
        converted.push_back(stem);
        expected += stem + "\n";
      }
    }

    const ProgramRun run = RunProgram(WALIMPORT, folder.path(), limit);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.output, expected);
    for (const std::string& stem : converted) {
      EXPECT_EQ(ReadBytes(folder / (stem + ".m8")).size(), 1040u + 4 * 4 + 2 * 2 + 1 * 1) << stem;
    }
    for (const std::string& stem : untouched) EXPECT_FALSE(fs::exists(folder / (stem + ".m8"))) << stem;
    if (block == Block::OutputIsDirectory) {
      EXPECT_TRUE(fs::is_directory(folder / (blocked + ".m8")));
    } else {
      EXPECT_FALSE(fs::exists(folder / (blocked + ".m8")));
    }
    // Nothing else: no temporary file left behind.
    EXPECT_EQ(ListSorted(folder.path()).size(), 3 + converted.size() + (block == Block::OutputIsDirectory));
  }
}

TEST(Batch, CurrentFolderLongerThanTheOldPathLimitWorks) {
  TempFolder folder;
  fs::path deep = folder.path();
  while (deep.string().size() <= 300) deep /= std::string(40, 'd');
  std::error_code ec;
  fs::create_directories(deep, ec);
  ASSERT_FALSE(ec);
  WriteBytes(deep / "deep.wal", SmallWal("deep"));
  const ProgramRun run = RunProgram(WALIMPORT, deep);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "deep\n");
  EXPECT_TRUE(fs::is_regular_file(deep / "deep.m8"));
}

}  // namespace
