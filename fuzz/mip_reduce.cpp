// The mip chain on a fuzzed image and palette, against the plain reduction
// of the tests: the chain builder and the nearest-colour search must give
// the plain code's bytes at every instruction level the machine runs. Any
// difference aborts.
//
// Input: width - 1 and height - 1 as little-endian 9-bit numbers in bytes 0-1
// and 2-3; n - 1 in byte 4; n palette entries of red, green, blue (the 256
// entries repeat them in turn, so duplicates and ties are common); then the
// pixels, repeated in turn to fill the image; the same bytes read as colours
// are also looked up in the palette directly.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/m8.h"
#include "fuzz/common.h"
#include "pcxconv/engine.h"
#include "tests/reference/literal.h"

namespace {

constexpr std::size_t MAX_REDUCE_PIXELS = 512;
constexpr std::size_t MAX_LOOKUPS = 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const int width = 1 + (data[0] | (data[1] & 1) << 8);
  const int height = 1 + (data[2] | (data[3] & 1) << 8);
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (count > MAX_REDUCE_PIXELS) return 0;
  const std::size_t entries = std::size_t{data[4]} + 1;
  std::size_t at = 5;

  Palette palette{};
  for (std::size_t i = 0; i < entries && at + 3 <= size; ++i, at += 3) {
    std::memcpy(palette.bytes + 3 * i, data + at, 3);
  }
  for (std::size_t i = entries; i < 256; ++i) {
    std::memcpy(palette.bytes + 3 * i, palette.bytes + 3 * (i % entries), 3);
  }

  std::vector<std::uint8_t> pixels(count, 0);
  if (at < size) {
    for (std::size_t i = 0; i < count; ++i) pixels[i] = data[at + i % (size - at)];
  }
  IndexedImage image;
  image.width = width;
  image.height = height;
  image.pixels = AllocateBlock<std::uint8_t>(count);
  std::memcpy(image.pixels.get(), pixels.data(), count);

  M8Header tables = MakeZeroM8Header();
  const M8ChainLayout layout =
      LayOutM8Chain(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  FillM8LevelTable(tables, layout);
  const int levels = layout.count;
  std::vector<std::uint8_t> plain[M8_MIP_LEVELS];
  for (int k = 1; k < levels; ++k) {
    plain[k] = literal::ChainLevel(pixels.data(), width, height, palette, k);
    if ((width >> k) > 0 && (height >> k) > 0) {
      // Where the blocks are whole, the reduction as first written.
      FUZZ_CHECK(plain[k] == literal::ReduceMipLevel(pixels.data(), width, height, palette, k));
    }
  }
  std::vector<std::uint32_t> colours;
  std::vector<std::uint8_t> expected;
  for (std::size_t i = 0; i < MAX_LOOKUPS && at + 3 <= size; ++i, at += 3) {
    const int red = data[at], green = data[at + 1], blue = data[at + 2];
    expected.push_back(literal::NearestPaletteIndex(palette, red, green, blue));
    FUZZ_CHECK(NearestPaletteIndex(palette, red, green, blue) == expected.back());
    colours.push_back(std::uint32_t(red) | std::uint32_t(green) << 8 | std::uint32_t(blue) << 16);
  }

  for (const InstructionLevel level : RunnableLevels()) {
    UseInstructionLevel(level);
    IndexedImage chain[M8_MIP_LEVELS];
    FUZZ_CHECK(BuildMipChain(image, palette, layout, chain));
    for (int k = 1; k < levels; ++k) {
      FUZZ_CHECK(chain[k].width == static_cast<std::int32_t>(tables.level_width[k]));
      FUZZ_CHECK(chain[k].height == static_cast<std::int32_t>(tables.level_height[k]));
      FUZZ_CHECK(plain[k].size() == chain[k].pixel_count());
      FUZZ_CHECK(std::memcmp(plain[k].data(), chain[k].pixels.get(), plain[k].size()) == 0);
    }
    NearestColorFinder finder(palette);
    NearestColorFinder batched(palette);  // the same colours in one batch
    for (std::size_t i = 0; i < colours.size(); ++i) {
      const std::uint32_t c = colours[i];
      FUZZ_CHECK(finder.Find(int(c & 0xff), int((c >> 8) & 0xff), int(c >> 16)) == expected[i]);
    }
    std::vector<std::uint8_t> found(colours.size());
    batched.FindAll(colours.data(), colours.size(), found.data());
    FUZZ_CHECK(found == expected);
  }
  UseInstructionLevel(ProcessorLevel());
  return 0;
}
