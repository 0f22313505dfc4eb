// The error reporter. Every program defines it once in its own form: the
// console programs print the text to standard output exactly as formatted,
// the dialog program shows it in a warning box. Tests, fuzz targets and
// benchmarks link the one form that records the messages
// (tests/support/reporter).
#pragma once

#if defined(__GNUC__)
#define TEXTURE_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TEXTURE_PRINTF_FORMAT(fmt, args)
#endif

// Formats one message with printf rules and delivers it.
void ReportError(const char* format, ...) TEXTURE_PRINTF_FORMAT(1, 2);
