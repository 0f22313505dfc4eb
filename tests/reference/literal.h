// The PCX reader and the mip reduction written out plainly, one byte and one
// pixel at a time: the reference that the tests and the benchmark hold the
// fast code against. Nothing here is tuned; keep it that way.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/image.h"

namespace literal {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  Palette palette{};
  bool ok = false;              // decoded
  bool not_256_colour = false;  // refused for its Manufacturer, Encoding, BitsPerPixel or NPlanes
  bool cut_short = false;       // refused: more than 65,536 pixels, and the file ends before the last
};

// Decodes a PCX file whose bytes come from `fetch` (which returns EOF past
// the end, like fgetc) and whose last 768 bytes are `palette_tail`
// (zero-filled in front for a shorter file). The header is checked first: a
// whole 128 bytes, then Manufacturer 10, Encoding 1, BitsPerPixel 8 and
// NPlanes 1, then a window from Xmin, Ymin at 0 or above to Xmax, Ymax with
// room for at least one pixel. Rows padded to BytesPerLine are decoded whole
// and then cut to the width. Past the end of the file every byte is 255; an
// image of more than 65,536 pixels that needs such a byte for one of its
// pixels (not for the padding of its last row) is refused.
template <typename Fetch>
Image DecodeStream(Fetch fetch, const std::uint8_t* header, std::size_t header_size,
                   const Palette& palette_from_tail) {
  Image result;
  if (header_size < 128) return result;
  if (header[0] != 10 || header[2] != 1 || header[3] != 8 || header[65] != 1) {
    result.not_256_colour = true;
    return result;
  }
  const int xmin = std::int16_t(header[4] | header[5] << 8);
  const int ymin = std::int16_t(header[6] | header[7] << 8);
  const int xmax = std::int16_t(header[8] | header[9] << 8);
  const int ymax = std::int16_t(header[10] | header[11] << 8);
  if (xmin < 0 || ymin < 0) return result;
  const int width = xmax - xmin + 1;
  const int height = ymax - ymin + 1;
  if (width <= 0 || height <= 0) return result;
  int stride = width;
  const int bytes_per_line = header[66] | header[67] << 8;
  if (bytes_per_line > width) stride = bytes_per_line;
  const long long count = (long long)stride * height;
  std::vector<std::uint8_t> stream(static_cast<std::size_t>(count));
  long long i = 0;
  long long first_made_up = -1;  // the first stream byte that the file did not supply
  while (i < count) {
    int fetched = fetch();
    bool past_end = fetched == EOF;
    int b = fetched & 0xff;
    if ((b & 0xc0) == 0xc0) {
      int n = b & 0x3f;
      int value = fetch();
      past_end = past_end || value == EOF;
      int v = value & 0xff;
      for (int j = 0; j < n && i < count; j++) {
        if (past_end && first_made_up < 0) first_made_up = i;
        stream[i++] = static_cast<std::uint8_t>(v);
      }
    } else {
      if (past_end && first_made_up < 0) first_made_up = i;
      stream[i++] = static_cast<std::uint8_t>(b);
    }
  }
  const long long last_pixel_end = (long long)stride * (height - 1) + width;
  if ((long long)width * height > 65536 && first_made_up >= 0 && first_made_up < last_pixel_end) {
    result.width = width;
    result.height = height;
    result.cut_short = true;
    return result;
  }
  result.width = width;
  result.height = height;
  result.pixels.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      result.pixels[(std::size_t)y * width + x] = stream[(std::size_t)y * stride + x];
    }
  }
  result.palette = palette_from_tail;
  result.ok = true;
  return result;
}

inline Palette PaletteFromTail(const std::uint8_t* data, std::size_t size) {
  Palette palette{};
  std::size_t tail = size < 768 ? size : 768;
  for (std::size_t j = 0; j < tail; j++) palette.bytes[768 - tail + j] = data[size - tail + j];
  return palette;
}

inline Image DecodeMemory(const std::vector<std::uint8_t>& file) {
  std::size_t pos = 128;
  auto fetch = [&]() -> int { return pos < file.size() ? file[pos++] : EOF; };
  return DecodeStream(fetch, file.data(), file.size() < 128 ? file.size() : 128,
                      PaletteFromTail(file.data(), file.size()));
}

// The same from a file, one fgetc per byte. Positions are 64-bit off_t, so
// files of 2 GiB and more work.
inline Image ReadFile(const char* path) {
  static_assert(sizeof(off_t) >= 8);
  Image result;
  FILE* f = std::fopen(path, "rb");
  if (!f) return result;
  std::uint8_t header[128] = {};
  std::size_t header_size = std::fread(header, 1, 128, f);
  fseeko(f, 0, SEEK_END);
  off_t size = ftello(f);
  off_t tail = size < 768 ? size : 768;
  std::vector<std::uint8_t> last(static_cast<std::size_t>(tail));
  fseeko(f, size - tail, SEEK_SET);
  if (std::fread(last.data(), 1, last.size(), f) != last.size()) last.assign(last.size(), 0);
  fseeko(f, 128, SEEK_SET);
  auto fetch = [&]() -> int { return std::fgetc(f); };
  result = DecodeStream(fetch, header, header_size, PaletteFromTail(last.data(), last.size()));
  std::fclose(f);
  return result;
}

// Nearest palette entry by the sum of absolute differences; only a strictly
// smaller distance replaces the best, so the lowest index wins ties.
inline std::uint8_t NearestPaletteIndex(const Palette& palette, int red, int green, int blue) {
  int best_distance = 99999;
  int best_index = 0;
  for (int i = 0; i < 256; i++) {
    int d = std::abs(palette.bytes[3 * i] - red) + std::abs(palette.bytes[3 * i + 1] - green) +
            std::abs(palette.bytes[3 * i + 2] - blue);
    if (d < best_distance) {
      best_distance = d;
      best_index = i;
    }
  }
  return static_cast<std::uint8_t>(best_index);
}

// Double-precision sums over the block, times the reciprocal of the pixel
// count formed from a single-precision 1.0, truncated.
inline std::uint8_t AverageBlockIndex(const std::uint8_t* pixels, int width, const Palette& palette, int left,
                                      int top, int side) {
  double red = 0.0, green = 0.0, blue = 0.0;
  int n = 0;
  const std::uint8_t* row = pixels + (std::size_t)top * width + left;
  for (int y = 0; y < side; y++) {
    for (int x = 0; x < side; x++) {
      int i = row[x];
      red += (double)palette.bytes[3 * i];
      green += (double)palette.bytes[3 * i + 1];
      blue += (double)palette.bytes[3 * i + 2];
      n++;
    }
    row += width;
  }
  double reciprocal = 1.0f / n;
  return literal::NearestPaletteIndex(palette, (int)(red * reciprocal), (int)(green * reciprocal),
                                      (int)(blue * reciprocal));
}

// Level k: (W >> k) x (H >> k) indices, each block averaged from level 0.
inline std::vector<std::uint8_t> ReduceMipLevel(const std::uint8_t* pixels, int width, int height,
                                                const Palette& palette, int k) {
  int side = 1 << k;
  int level_width = width >> k;
  int level_height = height >> k;
  std::vector<std::uint8_t> out;
  for (int y = 0; y < level_height; y++) {
    for (int x = 0; x < level_width; x++) {
      out.push_back(literal::AverageBlockIndex(pixels, width, palette, x * side, y * side, side));
    }
  }
  return out;
}

// A level of the M8 chain whose width or height is raised from 0 to 1:
// max(1, W >> k) x max(1, H >> k) pixels, each the nearest entry to the
// rounded-down average of the part of its block inside the image. Also
// gives ReduceMipLevel's bytes for a level without a raised side.
inline std::vector<std::uint8_t> ChainLevel(const std::uint8_t* pixels, int width, int height,
                                            const Palette& palette, int k) {
  long long side = 1LL << k;
  int level_width = (width >> k) > 0 ? width >> k : 1;
  int level_height = (height >> k) > 0 ? height >> k : 1;
  std::vector<std::uint8_t> out;
  for (int y = 0; y < level_height; y++) {
    for (int x = 0; x < level_width; x++) {
      long long r = 0, g = 0, b = 0, n = 0;
      for (long long row = y * side; row < (y + 1) * side && row < height; row++) {
        for (long long col = x * side; col < (x + 1) * side && col < width; col++) {
          int i = pixels[row * width + col];
          r += palette.bytes[3 * i];
          g += palette.bytes[3 * i + 1];
          b += palette.bytes[3 * i + 2];
          n++;
        }
      }
      out.push_back(literal::NearestPaletteIndex(palette, (int)(r / n), (int)(g / n), (int)(b / n)));
    }
  }
  return out;
}

// The same rule for an image of red, green, blue bytes (3 * width per row)
// mapped onto `palette`: each block averages the pixels' own colours.
inline std::vector<std::uint8_t> RgbChainLevel(const std::uint8_t* rgb, int width, int height,
                                               const Palette& palette, int k) {
  long long side = 1LL << k;
  int level_width = (width >> k) > 0 ? width >> k : 1;
  int level_height = (height >> k) > 0 ? height >> k : 1;
  std::vector<std::uint8_t> out;
  for (int y = 0; y < level_height; y++) {
    for (int x = 0; x < level_width; x++) {
      long long r = 0, g = 0, b = 0, n = 0;
      for (long long row = y * side; row < (y + 1) * side && row < height; row++) {
        for (long long col = x * side; col < (x + 1) * side && col < width; col++) {
          const std::uint8_t* pixel = rgb + 3 * (row * width + col);
          r += pixel[0];
          g += pixel[1];
          b += pixel[2];
          n++;
        }
      }
      out.push_back(literal::NearestPaletteIndex(palette, (int)(r / n), (int)(g / n), (int)(b / n)));
    }
  }
  return out;
}

// A level of a cut-out texture (transparent index `n`): each block of the
// rule above is `n` when fewer than half of its pixels are opaque, else the
// nearest entry other than `n` to the rounded-down average of its opaque
// pixels' own colours (`rgb`, 3 * width per row; `opaque`, one byte a
// pixel, 0 for transparent).
inline std::vector<std::uint8_t> CutOutChainLevel(const std::uint8_t* rgb, const std::uint8_t* opaque,
                                                  int width, int height, const Palette& palette, int n,
                                                  int k) {
  long long side = 1LL << k;
  int level_width = (width >> k) > 0 ? width >> k : 1;
  int level_height = (height >> k) > 0 ? height >> k : 1;
  std::vector<std::uint8_t> out;
  for (int y = 0; y < level_height; y++) {
    for (int x = 0; x < level_width; x++) {
      long long r = 0, g = 0, b = 0, seen = 0, all = 0;
      for (long long row = y * side; row < (y + 1) * side && row < height; row++) {
        for (long long col = x * side; col < (x + 1) * side && col < width; col++) {
          all++;
          if (!opaque[row * width + col]) continue;
          const std::uint8_t* pixel = rgb + 3 * (row * width + col);
          r += pixel[0];
          g += pixel[1];
          b += pixel[2];
          seen++;
        }
      }
      if (2 * seen < all) {
        out.push_back((std::uint8_t)n);
        continue;
      }
      int best = -1, best_distance = 0;
      for (int i = 0; i < 256; i++) {
        if (i == n) continue;
        int distance = abs(palette.bytes[3 * i] - (int)(r / seen)) +
                       abs(palette.bytes[3 * i + 1] - (int)(g / seen)) +
                       abs(palette.bytes[3 * i + 2] - (int)(b / seen));
        if (best < 0 || distance < best_distance) {
          best = i;
          best_distance = distance;
        }
      }
      out.push_back((std::uint8_t)best);
    }
  }
  return out;
}

}  // namespace literal
