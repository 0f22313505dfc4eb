// OutputFile: a new file appears under its name only when it is complete.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "formats/file.h"
#include "tests/console/run_program.h"

namespace {

using namespace console_test;

TEST(OutputFile, CommitReplacesAnEarlierFileAndLeavesNothingElse) {
  TempFolder folder;
  const fs::path path = folder / "out.m8";
  // The old content differs from the new in both length and bytes, so a leftover tail or a partial
  // overwrite would show in the comparison after Commit.
  WriteBytes(path, Bytes(100, 1));
  OutputFile out;
  ASSERT_TRUE(out.Open(path.string()));
  EXPECT_EQ(ReadBytes(path), Bytes(100, 1)) << "the earlier file stays until Commit";
  ASSERT_TRUE(out.Write("abc", 3));
  ASSERT_TRUE(out.Commit()) << out.error();
  EXPECT_EQ(ReadBytes(path), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(ListSorted(folder.path()), std::vector<std::string>{"out.m8"});

  // Permissions are those of a plain new file, not the temporary file's.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The 0777 mask drops the file type bits that st_mode also carries. With a umask of 022, for
  // example, the expected mode is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(OutputFile, WithoutCommitNothingChanges) {
  TempFolder folder;
  const fs::path path = folder / "out.m8";
  WriteBytes(path, Bytes(100, 1));
  {
    // The inner block destroys the OutputFile before the checks below, so they see the folder
    // after its destructor has run without a Commit.
    OutputFile out;
    ASSERT_TRUE(out.Open(path.string()));
    out.Write("abc", 3);
  }
  EXPECT_EQ(ReadBytes(path), Bytes(100, 1));
  EXPECT_EQ(ListSorted(folder.path()), std::vector<std::string>{"out.m8"});
}

TEST(OutputFile, OpenRefusesNamesThatCannotBeFiles) {
  TempFolder folder;
  std::error_code ec;
  fs::create_directory(folder / "dir.m8", ec);
  ASSERT_FALSE(ec);
  // One name is taken by a folder, the other lies in a folder that does not exist.
  for (const fs::path& path : {folder / "dir.m8", folder / "missing" / "out.m8"}) {
    SCOPED_TRACE(path.string());
    OutputFile out;
    EXPECT_FALSE(out.Open(path.string()));
    // Commit after a failed Open must report failure too.
    EXPECT_FALSE(out.Commit());
  }
  EXPECT_EQ(ListSorted(folder.path()), std::vector<std::string>{"dir.m8"});
}

}  // namespace
