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

int UsageError(const char* program, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, problem.c_str(), program);
  return 2;
}

std::optional<int> ReadNoArguments(int argc, char** argv, const char* program, const char* usage,
                                   const std::string& no_operand) {
  if (AnswerInfoRequest(argc, argv, program, usage)) return 0;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!options_ended && std::strcmp(arg, "--") == 0) {
      options_ended = true;
    } else if (!options_ended && LooksLikeOption(arg)) {
      return UsageError(program, std::string("unknown option ") + arg);
    } else {
      return UsageError(program, no_operand);
    }
  }
  return std::nullopt;
}

namespace {

// The option that `arg` names, and where its value starts within it when
// it is given there ("--palette=FILE", "-oDIR"); null for none.
const CommandOption* Find(const char* arg, std::span<const CommandOption> options, const char*& attached) {
  attached = nullptr;
  for (const CommandOption& option : options) {
    const std::size_t length = std::strlen(option.name);
    if (std::strncmp(arg, option.name, length) == 0) {
      if (arg[length] == '\0') return &option;
      if (arg[length] == '=' && option.missing != nullptr) {
        attached = arg + length + 1;
        return &option;
      }
    }
    if (option.letter != 0 && arg[0] == '-' && arg[1] == option.letter) {
      if (arg[2] == '\0') return &option;
      if (option.missing != nullptr) {
        attached = arg + 2;
        return &option;
      }
    }
  }
  return nullptr;
}

}  // namespace

std::optional<int> ReadCommandLine(int argc, char** argv, const char* program, const char* usage,
                                   std::span<const CommandOption> options,
                                   std::vector<const char*>& operands) {
  bool help = false, version = false, options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (options_ended || !LooksLikeOption(arg)) {
      if (!options_ended && std::strcmp(arg, "--") == 0) {
        options_ended = true;
      } else {
        operands.push_back(arg);
      }
      continue;
    }
    if (std::strcmp(arg, "--help") == 0) {
      help = true;
      continue;
    }
    if (std::strcmp(arg, "--version") == 0) {
      version = true;
      continue;
    }
    const char* value = nullptr;
    const CommandOption* option = Find(arg, options, value);
    if (option == nullptr) return UsageError(program, std::string("unknown option ") + arg);
    if (option->missing != nullptr && value == nullptr) {
      if (i + 1 == argc) return UsageError(program, option->missing);
      value = argv[++i];
    }
    if (const std::string problem = option->take(value); !problem.empty())
      return UsageError(program, problem);
  }
  if (help) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (version) {
    PrintVersion(program);
    return 0;
  }
  return std::nullopt;
}
