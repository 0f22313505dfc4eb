/*
 * Answers --help and --version by exact, case-sensitive comparison of the raw arguments, with the
 * scan kept apart from the printing.
 */
#include "console/options.h"

#include <cstdio>
#include <cstring>

#include "version/version.h"

InfoRequest FindInfoRequest(int argc, char** argv) {
  // Starts past the program's name; for "--version --help" it returns Version at i = 1.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0) return InfoRequest::Help;
    if (std::strcmp(argv[i], "--version") == 0) return InfoRequest::Version;
  }
  return InfoRequest::None;
}

bool LooksLikeOption(const char* arg) {
  // An empty string fails at arg[0], so arg[1] is not read beyond its terminator.
  return arg[0] == '-' && arg[1] != '\0' && std::strcmp(arg, "--") != 0;
}

void PrintVersion(const char* program) {
  std::printf("%s %s\n%s", program, TEXTURE_TOOLKIT_VERSION, TEXTURE_TOOLKIT_LICENCE_TEXT);
}

bool AnswerInfoRequest(int argc, char** argv, const char* program, const char* usage) {
  switch (FindInfoRequest(argc, argv)) {
    case InfoRequest::Help:
      std::fputs(usage, stdout);
      return true;
    case InfoRequest::Version:
      PrintVersion(program);
      return true;
    case InfoRequest::None:
      break;
  }
  return false;
}
