/*
 * Formats printf-style error messages straight to standard output, adding no newline.
 */
#include <cstdarg>
#include <cstdio>

#include "files/report.h"

void ReportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}
