// The built-in palette as kept in walimport/builtin-palette.txt: 256 lines of
// "red green blue", entry 0 first.
#pragma once

#include <cstdio>
#include <vector>

#include "formats/image.h"

// The file's bytes, three per line, or fewer than 768 when it is short or
// unreadable (which the caller's size check reports).
inline std::vector<unsigned char> ReadPaletteFile(const char* path = BUILTIN_PALETTE_TXT) {
  std::vector<unsigned char> bytes;
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return bytes;
  int r, g, b;
  while (std::fscanf(f, "%d %d %d", &r, &g, &b) == 3) {
    for (int v : {r, g, b}) bytes.push_back(static_cast<unsigned char>(v));
  }
  std::fclose(f);
  return bytes;
}
