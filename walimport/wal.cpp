#include "walimport/wal.h"

#include <algorithm>
#include <cstring>

#include "walimport/builtin_palette.h"

static_assert(sizeof(WalHeader::texture_name) == M8_NAME_BYTES);
static_assert(sizeof(WalHeader::aux_name) == M8_NAME_BYTES);

bool ReadWalHeader(std::FILE* in, WalHeader& header) {
  std::memset(&header, 0, sizeof header);
  if (std::fseek(in, 0, SEEK_SET) == 0) std::fread(&header, 1, sizeof header, in);
  return !std::ferror(in);
}

M8Header BuildM8HeaderFromWal(const WalHeader& wal) {
  M8Header m8 = MakeZeroM8Header();
  m8.version = M8_VERSION;
  // SetM8Name stops at 32 bytes, so an unterminated WAL name stays inside
  // its field.
  SetM8Name(m8.texture_name, wal.texture_name);
  SetM8Name(m8.aux_name, wal.aux_name);

  m8.level_width[0] = wal.width;
  m8.level_height[0] = wal.height;
  for (int i = 0; i < WAL_MIP_LEVELS; ++i) m8.level_offset[i] = wal.mip_offset[i] + WAL_TO_M8_SHIFT;
  // A WAL's chain has a stop rule of its own (see wal.h), but each level's
  // sides follow the rule of every M8 chain.
  for (int i = 1; i <= WAL_LAST_M8_LEVEL; ++i) {
    // Both sides shifted down to 0: the quotients only shrink from here on.
    if ((wal.width >> i) == 0 && (wal.height >> i) == 0) break;
    m8.level_width[i] = MipLevelSide(wal.width, i);
    m8.level_height[i] = MipLevelSide(wal.height, i);
    if (i >= WAL_MIP_LEVELS) m8.level_offset[i] = wal.mip_offset[WAL_MIP_LEVELS - 1] + WAL_TO_M8_SHIFT;
  }

  m8.palette = BuiltinPalette;
  std::copy(std::begin(wal.attributes), std::end(wal.attributes), std::begin(m8.attributes));
  return m8;
}

std::string WalOutputName(const std::string& found_name) {
  // Every listed name ends in ".wal", so it has four characters to cut.
  const std::size_t keep = found_name.size() >= 4 ? found_name.size() - 4 : 0;
  return found_name.substr(0, keep) + ".m8";
}
