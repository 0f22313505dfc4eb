// The recording form of the error reporter: it keeps every message.
#include <cstdarg>
#include <cstdio>

#include "files/report.h"
#include "tests/support/reporter/reporter.h"

std::vector<std::string>& ReportedMessages() {
  static std::vector<std::string> messages;
  return messages;
}

void ReportError(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ReportedMessages().push_back(text);
}
