#include "formats/m8.h"

#include <algorithm>
#include <cstring>

M8Header MakeZeroM8Header() {
  M8Header header;
  std::memset(&header, 0, sizeof header);
  return header;
}

bool WriteM8Header(std::FILE* out, const M8Header& header) {
  if (std::fseek(out, 0, SEEK_SET) != 0) return false;
  return std::fwrite(&header, 1, sizeof header, out) == sizeof header;
}

std::size_t ReadM8Header(std::FILE* in, M8Header& header) {
  if (std::fseek(in, 0, SEEK_SET) != 0) return 0;
  return std::fread(&header, 1, sizeof header, in);
}

std::uint64_t M8LevelSize(const M8Header& header, int level) {
  return std::uint64_t{header.level_width[level]} * header.level_height[level];
}

int FillM8LevelTable(M8Header& header, std::uint32_t width, std::uint32_t height, int cap) {
  header.level_width[0] = width;
  header.level_height[0] = height;
  header.level_offset[0] = M8_HEADER_SIZE;
  int levels = 1;
  for (int i = 1; i < cap; ++i) {
    header.level_width[i] = std::max<std::uint32_t>(width >> i, 1);
    header.level_height[i] = std::max<std::uint32_t>(height >> i, 1);
    header.level_offset[i] = header.level_offset[i - 1] +
                             header.level_width[i - 1] * header.level_height[i - 1];
    levels = i + 1;
    if (header.level_width[i] == 1 && header.level_height[i] == 1) break;
  }
  return levels;
}

void SetM8Name(char (&field)[M8_NAME_BYTES], const char* name, std::size_t max_chars) {
  std::memset(field, 0, sizeof field);
  const std::size_t limit = std::min(max_chars, sizeof field);
  for (std::size_t i = 0; i < limit && name[i] != '\0'; ++i) field[i] = name[i];
}

std::size_t M8NameLength(const char (&field)[M8_NAME_BYTES]) {
  const void* nul = std::memchr(field, 0, sizeof field);
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : sizeof field;
}
