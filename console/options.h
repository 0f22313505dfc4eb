// The options that every console program of the toolkit knows:
//   --help     prints the program's usage text on standard output
//   --version  prints the program's name and the toolkit's version, then its
//              licence
//   --         ends the options; what follows is never taken as one
#pragma once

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
