#include "console/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// What a command line read into: the options taken, in order, as
// "name=value" or "name", the operands, and the exit code if it ends there.
struct Read {
  std::vector<std::string> taken;
  std::vector<std::string> operands;
  int code = -1;  // -1: the program goes on
  bool operator==(const Read&) const = default;
};

Read ReadLine(std::vector<std::string> words) {
  std::vector<char*> argv;
  std::string program = "tool";
  argv.push_back(program.data());
  for (std::string& word : words) argv.push_back(word.data());
  Read read;
  auto record = [&read](const char* name) {
    return [&read, name](const char* value) {
      if (value != nullptr && std::string(value) == "bad") return std::string("bad value");
      read.taken.push_back(value == nullptr ? std::string(name) : std::string(name) + "=" + value);
      return std::string();
    };
  };
  const CommandOption options[] = {
      {"--quiet", 'q', nullptr, record("quiet")},
      {"--output", 'o', "--output needs a folder", record("output")},
  };
  std::vector<const char*> operands;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  if (const std::optional<int> code =
          ReadCommandLine(static_cast<int>(argv.size()), argv.data(), "tool", "usage\n", options, operands)) {
    read.code = *code;
  }
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  for (const char* operand : operands) read.operands.push_back(operand);
  return read;
}

TEST(CommandLine, OptionsValuesAndOperandsInOrder) {
  struct Case {
    std::vector<std::string> words;
    Read read;
  };
  const Case cases[] = {
      {{"a", "--quiet", "b"}, {{"quiet"}, {"a", "b"}}},
      {{"-q", "-o", "out", "x"}, {{"quiet", "output=out"}, {"x"}}},
      {{"--output=out", "-oout2", "--output", "-q"}, {{"output=out", "output=out2", "output=-q"}, {}}},
      {{"--", "--quiet", "-"}, {{}, {"--quiet", "-"}}},
      {{"-"}, {{}, {"-"}}},
      {{"--help", "x"}, {{}, {"x"}, 0}},
      {{"--version", "--help"}, {{}, {}, 0}},
      {{"--quietly"}, {{}, {}, 2}},
      {{"-qo"}, {{}, {}, 2}},
      {{"--quiet=yes"}, {{}, {}, 2}},
      {{"--help", "--bogus"}, {{}, {}, 2}},
      {{"x", "--output"}, {{}, {"x"}, 2}},
      {{"--output", "bad", "--bogus"}, {{}, {}, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(ReadLine(c.words), c.read);
  }
}

TEST(CommandLine, MistakesNameTheProgramAndTheProblem) {
  std::vector<std::string> words = {"tool", "--output"};
  std::vector<char*> argv = {words[0].data(), words[1].data()};
  const CommandOption options[] = {
      {"--output", 'o', "--output needs a folder", [](const char*) { return std::string(); }}};
  std::vector<const char*> operands;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadCommandLine(2, argv.data(), "tool", "usage\n", options, operands), std::optional<int>(2));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tool: --output needs a folder\nTry 'tool --help' for more information.\n");
}

// A program of the current directory: --help and --version before a --
// answered wherever they stand, any other argument the first mistake.
TEST(CommandLine, NoArgumentsButHelpAndVersion) {
  struct Case {
    std::vector<std::string> words;
    std::optional<int> code;
    std::string out_start, errors;
  };
  const std::string try_help = "Try 'tool --help' for more information.\n";
  const Case cases[] = {
      {{}, std::nullopt, "", ""},
      {{"--"}, std::nullopt, "", ""},
      {{"a.m8", "--help"}, 0, "usage", ""},
      {{"--bogus", "--version"}, 0, "tool ", ""},
      {{"a.m8"}, 2, "", "tool: no files\n" + try_help},
      {{"--bogus", "a.m8"}, 2, "", "tool: unknown option --bogus\n" + try_help},
      {{"a.m8", "-x"}, 2, "", "tool: no files\n" + try_help},
      {{"--", "--help"}, 2, "", "tool: no files\n" + try_help},
      {{"--", "--"}, 2, "", "tool: no files\n" + try_help},
      {{"-"}, 2, "", "tool: no files\n" + try_help},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), "tool");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::optional<int> code =
        ReadNoArguments(static_cast<int>(argv.size()), argv.data(), "tool", "usage\n", "no files");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(out.starts_with(c.out_start)) << out;
    if (c.out_start.empty()) {
      EXPECT_EQ(out, "");
    }
  }
}

}  // namespace
