/*
 * Moves M8 headers between memory and disk as raw struct bytes and works out where mip levels lie.
 * LayOutM8Chain builds a layout from two sides, and FillM8LevelTable copies it into a header,
 * which should start zeroed because entries past the count are not written. Index and range rules
 * are asserts, so builds with NDEBUG do not check them.
 */
#include "formats/m8.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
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
  assert(level >= 0 && level < M8_MIP_LEVELS);
  // Widening one factor first keeps the product in 64 bits: 65536 x 65536 gives 4294967296, not 0.
  return std::uint64_t{header.level_width[level]} * header.level_height[level];
}

std::uint32_t MipLevelSide(std::uint32_t side, int level) {
  assert(level >= 0 && level < 32);
  return std::max<std::uint32_t>(side >> level, 1);
}

std::uint64_t M8ChainLayout::size(int level) const {
  assert(level >= 0 && level < count);
  return std::uint64_t{width[level]} * height[level];
}

std::uint64_t M8ChainLayout::end() const {
  return count > 0 ? offset[count - 1] + size(count - 1) : M8_HEADER_SIZE;
}

M8ChainLayout LayOutM8Chain(std::uint32_t width, std::uint32_t height, int cap) {
  assert(cap >= 1 && cap <= M8_MIP_LEVELS);
  M8ChainLayout layout;
  layout.width[0] = width;
  layout.height[0] = height;
  layout.offset[0] = M8_HEADER_SIZE;
  layout.count = 1;
  for (int i = 1; i < cap; ++i) {
    layout.width[i] = MipLevelSide(width, i);
    layout.height[i] = MipLevelSide(height, i);
    // size() asserts that its level is below count, so count has to grow with each pass. For 4 x
    // 2, level 1 (2 x 1) starts at 1040 + 8 = 1048, level 2 (1 x 1) at 1050, and the chain ends at
    // 1051.
    const std::uint64_t offset = layout.offset[i - 1] + layout.size(i - 1);
    assert(offset <= UINT32_MAX);
    layout.offset[i] = static_cast<std::uint32_t>(offset);
    layout.count = i + 1;
    if (layout.width[i] == 1 && layout.height[i] == 1) break;
  }
  return layout;
}

void FillM8LevelTable(M8Header& header, const M8ChainLayout& layout) {
  assert(layout.count >= 0 && layout.count <= M8_MIP_LEVELS);
  for (int i = 0; i < layout.count; ++i) {
    header.level_width[i] = layout.width[i];
    header.level_height[i] = layout.height[i];
    header.level_offset[i] = layout.offset[i];
  }
}

void SetM8Name(char (&field)[M8_NAME_BYTES], const char* name, std::size_t max_chars) {
  std::memset(field, 0, sizeof field);
  const std::size_t limit = std::min(max_chars, sizeof field);
  for (std::size_t i = 0; i < limit && name[i] != '\0'; ++i) field[i] = name[i];
}
