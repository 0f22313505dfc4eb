// The command lines of the toolkit's console programs, read one way:
//   --help     prints the program's usage text on standard output
//   --version  prints the program's name and the toolkit's version, then its
//              licence
//   --         ends the options; what follows is never taken as one
// and each program's own options, each a flag or an option with a value
// ("--palette FILE" or "--palette=FILE"; a one-letter form "-o DIR" or
// "-oDIR"). A value is the next argument whatever it looks like. An
// argument written as an option that is none of them is a mistake.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class InfoRequest {
  None,  // neither --help nor --version before "--"
  Help,
  Version,
};

// The first --help or --version among argv[1..argc - 1], looking no further
// than a "--". Every other argument is left to the caller.
InfoRequest FindInfoRequest(int argc, char** argv);

// True when `arg` is written as an option ("-x", "--name"); "-" alone and
// "--" are not.
bool LooksLikeOption(const char* arg);

// Prints "<program> <version>\n" and the licence's lines
// (TEXTURE_TOOLKIT_LICENCE_TEXT) on standard output.
void PrintVersion(const char* program);

// For a program that takes no other option: prints `usage` for --help or
// the version for --version, as FindInfoRequest finds them, and returns true
// when it did (the program then ends with exit code 0, having converted
// nothing).
bool AnswerInfoRequest(int argc, char** argv, const char* program, const char* usage);

// For a program that converts the files of the current directory and takes
// no argument of its own (walimport, m8export): --help and --version are
// answered as AnswerInfoRequest answers them, wherever they stand before a
// "--"; any other argument is a mistake, the first of them shown by
// UsageError: "unknown option --fast" for one written as an option before a
// "--", `no_operand` for anything else (a FILE or FOLDER). A lone "--" is
// no mistake. Returns the exit code when the program should end here: 0
// after --help or --version, 2 after a mistake; nothing when it goes on.
std::optional<int> ReadNoArguments(int argc, char** argv, const char* program, const char* usage,
                                   const std::string& no_operand);

// Prints "<program>: <problem>\nTry '<program> --help' for more
// information.\n" on standard error and returns 2, the exit code of a
// mistake on the command line.
int UsageError(const char* program, const std::string& problem);

// One option of a program.
struct CommandOption {
  const char* name;  // "--palette"
  char letter = 0;   // 'o' for "-o", or 0 for none
  // For an option that takes a value: the problem shown when the command
  // line ends before it ("option needs a file: --palette"). Null for a
  // flag.
  const char* missing = nullptr;
  // Takes the option, with its value (null for a flag), in the order of
  // the command line; returns "" or the problem shown for it.
  std::function<std::string(const char* value)> take;
};

// Reads argv by `options`: the options in order, each handed to its
// `take`; every other argument, and every one after "--", into `operands`
// in order. Returns the exit code when the program should end here: 2
// after a mistake (the first one, shown by UsageError), else 0 after
// printing `usage` for --help or the version for --version (--help first
// when both are given). Returns nothing when the program goes on.
std::optional<int> ReadCommandLine(int argc, char** argv, const char* program, const char* usage,
                                   std::span<const CommandOption> options,
                                   std::vector<const char*>& operands);
