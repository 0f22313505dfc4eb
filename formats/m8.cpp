#include "formats/m8.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "files/stream.h"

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

bool M8Level0TooLarge(const M8Header& header) {
  return header.level_width[0] > M8_MAX_LEVEL0_SIDE || header.level_height[0] > M8_MAX_LEVEL0_SIDE;
}

bool M8Level0CutShort(const M8Header& header, std::uint64_t file_length) {
  const std::uint64_t pixels = M8LevelSize(header, 0);
  return pixels > M8_SHORT_LEVEL0_PIXELS && file_length < header.level_offset[0] + pixels;
}

M8Level0Check CheckM8Level0(std::FILE* in, const M8Header& header) {
  if (M8Level0TooLarge(header)) return {M8Level0Status::TooLarge, 0};
  if (M8LevelSize(header, 0) <= M8_SHORT_LEVEL0_PIXELS) return {};
  std::uint64_t length = 0;
  if (!StreamLength(in, length)) return {M8Level0Status::ReadFailed, errno != 0 ? errno : EIO};
  if (M8Level0CutShort(header, length)) return {M8Level0Status::CutShort, 0};
  return {};
}

int M8PresentLevelCount(const M8Header& header) {
  int count = 1;
  while (count < M8_MIP_LEVELS && header.level_width[count] != 0) ++count;
  return count;
}

M8LevelState CheckM8Level(const M8Header& header, int level, std::uint64_t file_length) {
  assert(level >= 1 && level < M8_MIP_LEVELS);
  if (level >= M8PresentLevelCount(header)) return M8LevelState::Absent;
  if (header.level_width[level] != MipLevelSide(header.level_width[0], level) ||
      header.level_height[level] != MipLevelSide(header.level_height[0], level)) {
    return M8LevelState::NotInChain;
  }
  if (file_length < header.level_offset[level] + M8LevelSize(header, level)) return M8LevelState::CutShort;
  return M8LevelState::Sound;
}

int ReadM8Bytes(std::FILE* in, std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  if (!SeekStream(in, offset)) return errno != 0 ? errno : EIO;
  const std::size_t got = std::fread(out, 1, count, in);
  if (got < count && std::ferror(in)) return errno != 0 ? errno : EIO;
  std::memset(out + got, 0, count - got);
  return 0;
}
