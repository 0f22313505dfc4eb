#include "tests/reference/reference.h"

#include <cassert>
#include <cstring>
#include <new>

#include "pcxconv/mip.h"

std::uint8_t AverageBlockIndex(const IndexedImage& image, const Palette& palette, int left, int top,
                               int side) {
  assert(side >= 1 && left >= 0 && top >= 0);
  assert(std::int64_t{left} + side <= image.width && std::int64_t{top} + side <= image.height);
  // Sums reach 255 * 4^15 < 2^38 for the largest block.
  std::uint64_t red = 0, green = 0, blue = 0;
  const std::size_t width = static_cast<std::size_t>(image.width);
  for (int row = 0; row < side; ++row) {
    const std::uint8_t* p =
        image.pixels.get() + (static_cast<std::size_t>(top) + row) * width + static_cast<std::size_t>(left);
    for (int col = 0; col < side; ++col) {
      red += palette.red(p[col]);
      green += palette.green(p[col]);
      blue += palette.blue(p[col]);
    }
  }
  const std::uint64_t count = std::uint64_t(side) * std::uint64_t(side);
  return NearestPaletteIndex(palette, static_cast<int>(red / count), static_cast<int>(green / count),
                             static_cast<int>(blue / count));
}

IndexedImage ReduceMipLevel(const IndexedImage& image, const Palette& palette, int level) {
  assert(level >= 1 && level < M8_MIP_LEVELS);
  IndexedImage result;
  const int side = 1 << level;
  result.width = image.width >> level;
  result.height = image.height >> level;
  if (result.width == 0 || result.height == 0) return result;
  result.pixels = AllocateBlock<std::uint8_t>(result.pixel_count());
  if (!result.pixels) return result;
  std::uint8_t* out = result.pixels.get();
  for (int y = 0; y < result.height; ++y) {
    for (int x = 0; x < result.width; ++x) {
      *out++ = AverageBlockIndex(image, palette, x * side, y * side, side);
    }
  }
  return result;
}

PcxStatus ReadPcxImage(const char* path, PcxImage& out, std::uint64_t max_pixels) {
  PcxFileReader reader;
  const PcxStatus status = reader.Open(path, out, max_pixels);
  if (status != PcxStatus::Ok) return status;
  if (reader.DecodePixels() == PcxStatus::CutShort) {
    out.image.pixels.reset();
    return PcxStatus::CutShort;
  }
  return PcxStatus::Ok;
}

std::size_t M8NameLength(const char (&field)[M8_NAME_BYTES]) {
  const void* nul = std::memchr(field, 0, sizeof field);
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : sizeof field;
}
