/*
 * Remembers the position after the last separator while walking the path once, so a path without
 * any separator is itself the title.
 */
#include <cstring>

#include "win32/base/base.h"

short GetFileTitleA(LPCSTR file, LPSTR title, WORD size) {
  const char* name = file;
  for (const char* p = file; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  const std::size_t length = std::strlen(name);
  if (length == 0) return -1;
  if (length + 1 > size) return static_cast<short>(length + 1 > 0x7fff ? 0x7fff : length + 1);
  std::memcpy(title, name, length + 1);
  return 0;
}
