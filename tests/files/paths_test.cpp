#include "files/paths.h"

#include <gtest/gtest.h>

#include <string>

// The one rule of separators, as Windows has it, on every system.
TEST(Paths, SplitAndJoinByTheRuleOfTheProgramsHome) {
  struct Case {
    const char* path;
    const char* folder;
  };
  const Case cases[] = {
    {"brick.pcx", ""},
    {"art/brick.pcx", "art/"},
    {"C:\\art.v2\\brick.old.pcx", "C:\\art.v2\\"},
    {"/home/me/art\\x.pcx", "/home/me/art\\"},
    {"art/", "art/"},
    {"", ""},
#if defined(_WIN32)
    {"C:brick.pcx", "C:"},
#else
    {"shots/12:30.pcx", "shots/"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FolderOf(c.path), c.folder);
    EXPECT_EQ(FileNameOffset(c.path), std::string(c.folder).size());
  }
  EXPECT_EQ(JoinPath("art", "brick.pcx"), "art/brick.pcx");
  EXPECT_EQ(JoinPath("art/", "brick.pcx"), "art/brick.pcx");
  EXPECT_EQ(JoinPath("art\\", "brick.pcx"), "art\\brick.pcx");
  EXPECT_EQ(JoinPath("C:\\art", "brick.pcx", '\\'), "C:\\art\\brick.pcx");
  EXPECT_EQ(JoinPath("", "brick.pcx"), "brick.pcx");
}
