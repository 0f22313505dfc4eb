// libm8's reading through its C interface on any bytes: m8_read_memory and
// m8_read_file of the same bytes agree (status, and the bytes that the
// texture writes); a texture read has 1 to 16 levels, each held level the
// sides of the chain's rule (level 0 the header's), and what it writes reads
// back to a texture that writes the same bytes again. A refusal is one of
// the reading statuses and leaves no texture.
#include <cstdint>
#include <cstring>
#include <string>

#include "formats/m8.h"
#include "fuzz/common.h"
#include "m8.h"

namespace {

fuzz::Bytes WrittenBytes(const m8_texture* texture) {
  void* data = nullptr;
  std::size_t size = 0;
  FUZZ_CHECK(m8_write_memory(texture, &data, &size) == M8_OK);
  fuzz::Bytes bytes(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
  m8_free(data);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::ScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  M8Header header = MakeZeroM8Header();
  std::memcpy(&header, data, std::min<std::size_t>(size, sizeof header));
  const std::uint64_t pixels = std::uint64_t{header.level_width[0]} * header.level_height[0];
  // A small file may hold a level 0 of up to 65,536 pixels: every one is
  // read, so the largest are skipped.
  if (pixels > fuzz::MAX_PIXELS && pixels <= M8_SHORT_LEVEL0_PIXELS) return 0;

  m8_texture* texture = nullptr;
  const m8_status status = m8_read_memory(data, size, &texture);
  const std::string path = fuzz::InScratch("in.m8");
  fuzz::WriteFile(path, data, size);
  m8_texture* from_file = nullptr;
  FUZZ_CHECK(m8_read_file(path.c_str(), &from_file) == status);
  std::remove(path.c_str());
  if (status != M8_OK) {
    FUZZ_CHECK(status == M8_TOO_LARGE || status == M8_CUT_SHORT || status == M8_NO_PIXELS);
    FUZZ_CHECK(texture == nullptr && from_file == nullptr);
    return 0;
  }
  const unsigned count = m8_level_count(texture);
  FUZZ_CHECK(count >= 1 && count <= 16);
  for (unsigned level = 0; level < count; ++level) {
    unsigned width = 0, height = 0;
    const unsigned char* held = m8_level_pixels(texture, level, &width, &height);
    FUZZ_CHECK(level > 0 || held != nullptr);
    if (!held) continue;
    FUZZ_CHECK(width == MipLevelSide(header.level_width[0], static_cast<int>(level)));
    FUZZ_CHECK(height == MipLevelSide(header.level_height[0], static_cast<int>(level)));
  }
  const fuzz::Bytes written = WrittenBytes(texture);
  FUZZ_CHECK(WrittenBytes(from_file) == written);
  m8_texture* again = nullptr;
  FUZZ_CHECK(m8_read_memory(written.data(), written.size(), &again) == M8_OK);
  FUZZ_CHECK(WrittenBytes(again) == written);
  m8_texture_free(again);
  m8_texture_free(from_file);
  m8_texture_free(texture);
  return 0;
}
