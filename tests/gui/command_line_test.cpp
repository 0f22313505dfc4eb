// The command line as the Windows C runtime splits it, and the open-file
// dialog's multiple-choice result read back into paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/mipsmith.h"

namespace {

using Strings = std::vector<std::string>;

TEST(SplitCommandLine, FollowsTheWindowsRuntimeRules) {
  struct Case {
    const char* line;
    Strings arguments;
  };
  const Case cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a.pcx  b.pcx\tc.pcx ", {"a.pcx", "b.pcx", "c.pcx"}},
      {R"("C:\My Art\a.pcx" b.pcx)", {R"(C:\My Art\a.pcx)", "b.pcx"}},
      {R"(C:\art\ "x y"z)", {R"(C:\art\)", "x yz"}},  // backslashes kept before a non-quote
      {R"(a\\\"b)", {R"(a\"b)"}},                     // 2n+1 backslashes: literal quote
      {R"(a\\"b c")", {R"(a\b c)"}},                  // 2n backslashes: n, quote opens
      {R"("ab""c")", {R"(ab"c)"}},                    // "" inside quotes
      {R"("" x)", {"", "x"}},                         // an empty argument
      {R"("unterminated arg)", {"unterminated arg"}},
      {R"("C:\dir\\")", {R"(C:\dir\)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.arguments) << c.line;
  EXPECT_TRUE(SplitCommandLine(nullptr).empty());
}

TEST(SplitCommandLine, GivesBackWhatQuoteArgumentQuoted) {
  const Strings arguments = {"plain.pcx", "with space.pcx", "",
                             "tab\there", R"(q"uote)",      R"(trailing\)",
                             R"(two\\)",  R"(\\"both\")",   "/abs/path/x.PCX"};
  std::string line;
  for (const std::string& argument : arguments) line += QuoteArgument(argument.c_str()) + ' ';
  EXPECT_EQ(SplitCommandLine(line.c_str()), arguments) << line;
}

TEST(ChosenPaths, ReadsOnePathOrAFolderAndItsNames) {
  struct Case {
    std::string choice;  // as the dialog leaves it, NULs included
    Strings paths;
  };
  const Case cases[] = {
      {std::string("/art/a.pcx\0\0", 12), {"/art/a.pcx"}},
      {std::string("/art\0b.pcx\0a.pcx\0\0", 18), {"/art/b.pcx", "/art/a.pcx"}},
      {std::string("/\0a.pcx\0b.pcx\0\0", 15), {"/a.pcx", "/b.pcx"}},
      {std::string("C:\\\0a.pcx\0b.pcx\0\0", 17), {"C:\\a.pcx", "C:\\b.pcx"}},
      {std::string("\0\0", 2), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChosenPaths(c.choice.data(), c.choice.size()), c.paths);
  }
}

// A choice that fills its buffer without the closing NULs is read up to the
// buffer's end and no further.
TEST(ChosenPaths, StopsAtTheEndOfTheBuffer) {
  const std::string full("/art\0a.pcx\0bb.pcx", 17);
  EXPECT_EQ(ChosenPaths(full.data(), full.size()), (Strings{"/art/a.pcx", "/art/bb.pcx"}));
  const std::string one_path("/art/a.pcx", 10);
  EXPECT_EQ(ChosenPaths(one_path.data(), one_path.size()), Strings{"/art/a.pcx"});
}

}  // namespace
