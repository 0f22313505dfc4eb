// mipsmith's command line, read as the Windows C runtime reads one.
#include <string>
#include <vector>

#include "gui/mipsmith.h"

std::vector<std::string> SplitCommandLine(LPCSTR command_line) {
  std::vector<std::string> arguments;
  if (command_line == nullptr) return arguments;
  const char* p = command_line;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    std::string argument;
    bool quoted = false;
    while (*p != '\0' && (quoted || (*p != ' ' && *p != '\t'))) {
      std::size_t backslashes = 0;
      while (*p == '\\') {
        ++backslashes;
        ++p;
      }
      if (*p == '"') {
        // 2n backslashes and a quote: n backslashes, and the quote opens or
        // closes a quoted part; 2n + 1: n backslashes and a literal quote.
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';
        } else if (quoted && p[1] == '"') {
          argument += '"';  // "" inside a quoted part
          ++p;
        } else {
          quoted = !quoted;
        }
        ++p;
      } else {
        argument.append(backslashes, '\\');  // not before a quote: as they are
        if (*p != '\0' && (quoted || (*p != ' ' && *p != '\t'))) argument += *p++;
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::string QuoteArgument(LPCSTR argument) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char* p = argument; *p != '\0'; ++p) {
    if (*p == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    quoted.append(*p == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += *p;
  }
  quoted.append(backslashes * 2, '\\');  // they stand before the closing quote
  return quoted + '"';
}
