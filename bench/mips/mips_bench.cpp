// The drawing and the measures of bench/mips/run.py:
//   mips_bench draw FOLDER COUNT SEED
//       writes FOLDER/art-00.png ...: pixel art, 8-bit RGB, each of 8 to 64
//       colours (a few ramps of a hue, as sprite sheets have) at 64 x 64 to
//       512 x 512: flat shapes with outlines, dithered fills, and now and
//       then art drawn small and scaled up by whole pixels. The same
//       arguments draw the same files on every machine.
//   mips_bench palette M8 OUT.png
//       writes the texture's palette as a 256 x 1 RGB PNG, for -remap.
//   mips_bench levels SOURCE.png M8
//   mips_bench levels SOURCE.png --pngs LEVEL0.png LEVEL1.png ...
//       prints a line per level: k, its pixels, and the sums over them of
//       the error against the true-colour box average of the source's
//       block (the chain's blocks, pcxconv/mip.h) in sRGB, and in linear
//       light: sum over red, green and blue of |result - average|, in
//       8-bit steps (linear light times 255). The sRGB average is that of
//       the values, the linear one that of the light (IEC 61966-2-1), both
//       unrounded.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/read_file.h"
#include "formats/m8.h"
#include "png/png_codec.h"
#include "samples/png_writers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && ok;
}

// A generator whose numbers are the same everywhere (std::mt19937's are;
// the standard distributions' are not).
struct Random {
  std::uint64_t state;
  std::uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
};

struct Rgb {
  std::uint8_t r, g, b;
};

// Ramps of a few hues, dark to light, as pixel art's palettes are made.
std::vector<Rgb> ArtPalette(Random& random, int colours) {
  std::vector<Rgb> palette;
  while (static_cast<int>(palette.size()) < colours) {
    const int steps = std::min(colours - static_cast<int>(palette.size()), 3 + random.Below(6));
    const double hue = random.Below(360), saturation = 0.3 + random.Below(60) / 100.0;
    for (int s = 0; s < steps; ++s) {
      const double light = 0.12 + 0.8 * (s + 0.5) / steps;
      // HSL to RGB.
      const double c = (1 - std::fabs(2 * light - 1)) * saturation;
      const double h = hue / 60, x = c * (1 - std::fabs(std::fmod(h, 2) - 1));
      double r = 0, g = 0, b = 0;
      if (h < 1)
        r = c, g = x;
      else if (h < 2)
        r = x, g = c;
      else if (h < 3)
        g = c, b = x;
      else if (h < 4)
        g = x, b = c;
      else if (h < 5)
        r = x, b = c;
      else
        r = c, b = x;
      const double m = light - c / 2;
      auto byte = [&](double v) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(v + m, 0.0, 1.0) * 255));
      };
      palette.push_back({byte(r), byte(g), byte(b)});
    }
  }
  return palette;
}

// One picture of `side` x `side` on `palette`: a background of two
// dithered colours, shapes (rectangles, discs) filled flat, in a ramp's
// bands or dithered between neighbours of a ramp, each with an outline of
// the palette's darkest colour of its ramp.
std::vector<int> Picture(Random& random, int side, int colours) {
  std::vector<int> pixels(static_cast<std::size_t>(side) * side);
  const int a = random.Below(colours), b = random.Below(colours);
  const int pattern = random.Below(3);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const bool other = pattern == 0   ? ((x + y) & 1) != 0
                         : pattern == 1 ? ((x / 4 + y / 4) & 1) != 0
                                        : (x * 7 + y * 3) % 11 < 3;
      pixels[static_cast<std::size_t>(y) * side + x] = other ? b : a;
    }
  }
  const int shapes = 4 + random.Below(10);
  for (int s = 0; s < shapes; ++s) {
    const int w = 2 + random.Below(std::max(3, side / 2)), h = 2 + random.Below(std::max(3, side / 2));
    const int x0 = random.Below(side), y0 = random.Below(side);
    const int fill = random.Below(colours), second = std::min(colours - 1, fill + 1),
              outline = std::max(0, fill - 2);
    const bool disc = random.Below(2) == 0;
    const int style = random.Below(3);
    for (int y = y0; y < std::min(side, y0 + h); ++y) {
      for (int x = x0; x < std::min(side, x0 + w); ++x) {
        const double u = (x - x0 + 0.5) / w - 0.5, v = (y - y0 + 0.5) / h - 0.5;
        const double r = u * u + v * v;
        if (disc && r > 0.25) continue;
        const bool edge = disc ? r > 0.25 * (1 - 4.0 / std::min(w, h))
                               : (x == x0 || y == y0 || x == x0 + w - 1 || y == y0 + h - 1);
        int colour = fill;
        if (edge)
          colour = outline;
        else if (style == 1)
          colour = ((x + y) & 1) ? second : fill;
        else if (style == 2)
          colour = (y - y0) * 3 < h ? second : fill;
        pixels[static_cast<std::size_t>(y) * side + x] = colour;
      }
    }
  }
  return pixels;
}

int Draw(const std::string& folder, int count, std::uint32_t seed) {
  std::filesystem::create_directories(folder);
  const int sides[] = {64, 128, 256, 512};
  for (int i = 0; i < count; ++i) {
    Random random{seed * 1000003ull + static_cast<std::uint64_t>(i) * 7919ull + 1};
    const int colours = 8 + random.Below(57);
    const int side = sides[random.Below(4)];
    // One in three drawn at a quarter or an eighth and scaled up.
    const int scale = random.Below(3) == 0 ? (side >= 256 ? 8 : 4) : 1;
    const std::vector<Rgb> palette = ArtPalette(random, colours);
    const std::vector<int> small = Picture(random, side / scale, colours);
    std::vector<std::uint16_t> samples;
    samples.reserve(3 * static_cast<std::size_t>(side) * side);
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const Rgb& c = palette[static_cast<std::size_t>(
            small[static_cast<std::size_t>(y / scale) * (side / scale) + x / scale])];
        samples.insert(samples.end(), {c.r, c.g, c.b});
      }
    }
    const samples::PngShape shape{static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side), 2, 8,
                                  false};
    char name[32];
    std::snprintf(name, sizeof name, "art-%02d.png", i);
    if (!WriteFile(folder + "/" + name, samples::EncodePng(shape, samples))) return 1;
  }
  return 0;
}

// An image's colours, 3 bytes a pixel, from a PNG of any kind.
bool ReadColours(const std::string& path, Bytes& rgb, std::uint32_t& width, std::uint32_t& height) {
  PngImage image;
  if (ReadPngFile(path.c_str(), image) != PngStatus::Ok) return false;
  width = image.info.width;
  height = image.info.height;
  const std::size_t count = std::size_t{width} * height;
  rgb.resize(3 * count);
  const std::uint8_t* pixels = image.pixels.get();
  for (std::size_t p = 0; p < count; ++p) {
    switch (image.info.pixels) {
      case PngPixels::Indices:
        std::memcpy(&rgb[3 * p], image.info.palette.bytes + 3 * std::size_t{pixels[p]}, 3);
        break;
      case PngPixels::Grey:
        rgb[3 * p] = rgb[3 * p + 1] = rgb[3 * p + 2] = pixels[p];
        break;
      case PngPixels::Rgb:
        std::memcpy(&rgb[3 * p], pixels + 3 * p, 3);
        break;
      case PngPixels::Rgba:
        std::memcpy(&rgb[3 * p], pixels + 4 * p, 3);
        break;
    }
  }
  return true;
}

double Linear(double s) { return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); }

int WritePalette(const std::string& m8_path, const std::string& out) {
  const Bytes file = ReadWholeFile(m8_path);
  if (file.size() < M8_HEADER_SIZE) return 1;
  M8Header header;
  std::memcpy(&header, file.data(), sizeof header);
  std::vector<std::uint16_t> samples(header.palette.bytes, header.palette.bytes + 768);
  return WriteFile(out, samples::EncodePng({256, 1, 2, 8, false}, samples)) ? 0 : 1;
}

int Levels(int argc, char** argv) {
  Bytes source;
  std::uint32_t width = 0, height = 0;
  if (!ReadColours(argv[0], source, width, height)) {
    std::fprintf(stderr, "mips_bench: cannot read %s\n", argv[0]);
    return 1;
  }
  const M8ChainLayout chain = LayOutM8Chain(width, height);
  // Each level's colours, 3 bytes a pixel.
  std::vector<Bytes> levels;
  if (std::strcmp(argv[1], "--pngs") == 0) {
    for (int i = 2; i < argc; ++i) {
      Bytes rgb;
      std::uint32_t w = 0, h = 0;
      if (!ReadColours(argv[i], rgb, w, h) || w != chain.width[i - 2] || h != chain.height[i - 2]) {
        std::fprintf(stderr, "mips_bench: %s is not level %d of %s\n", argv[i], i - 2, argv[0]);
        return 1;
      }
      levels.push_back(std::move(rgb));
    }
  } else {
    const Bytes file = ReadWholeFile(argv[1]);
    if (file.size() < M8_HEADER_SIZE) return 1;
    M8Header header;
    std::memcpy(&header, file.data(), sizeof header);
    for (int k = 0; k < M8_MIP_LEVELS && header.level_width[k] != 0; ++k) {
      const std::size_t count = std::size_t{header.level_width[k]} * header.level_height[k];
      if (header.level_offset[k] + count > file.size()) return 1;
      Bytes rgb(3 * count);
      for (std::size_t p = 0; p < count; ++p)
        std::memcpy(&rgb[3 * p], header.palette.bytes + 3 * std::size_t{file[header.level_offset[k] + p]}, 3);
      levels.push_back(std::move(rgb));
    }
  }
  double light[256];
  for (int v = 0; v < 256; ++v) light[v] = Linear(v / 255.0);
  for (std::size_t k = 0; k < levels.size() && k < static_cast<std::size_t>(chain.count); ++k) {
    const std::uint32_t w = chain.width[k], h = chain.height[k];
    // Blocks of 2^k, or the whole of a side raised to 1.
    const std::uint32_t bw = (width >> k) != 0 ? 1u << k : width, bh = (height >> k) != 0 ? 1u << k : height;
    double srgb_error = 0, linear_error = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        double sum[3] = {}, lin[3] = {};
        for (std::uint32_t j = 0; j < bh; ++j) {
          const std::uint8_t* row = &source[3 * (std::size_t{y * bh + j} * width + x * bw)];
          for (std::uint32_t i = 0; i < bw; ++i) {
            for (int c = 0; c < 3; ++c) {
              sum[c] += row[3 * i + c];
              lin[c] += light[row[3 * i + c]];
            }
          }
        }
        const double n = static_cast<double>(bw) * bh;
        const std::uint8_t* got = &levels[k][3 * (std::size_t{y} * w + x)];
        for (int c = 0; c < 3; ++c) {
          srgb_error += std::fabs(got[c] - sum[c] / n);
          linear_error += 255 * std::fabs(light[got[c]] - lin[c] / n);
        }
      }
    }
    std::printf("%zu %llu %.6f %.6f\n", k, static_cast<unsigned long long>(std::uint64_t{w} * h), srgb_error,
                linear_error);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "draw" && argc == 5)
    return Draw(argv[2], std::atoi(argv[3]), static_cast<std::uint32_t>(std::atoi(argv[4])));
  if (command == "palette" && argc == 4) return WritePalette(argv[2], argv[3]);
  if (command == "levels" && argc >= 4) return Levels(argc - 2, argv + 2);
  std::fprintf(stderr,
               "usage: mips_bench draw FOLDER COUNT SEED\n"
               "       mips_bench palette M8 OUT.png\n"
               "       mips_bench levels SOURCE.png (M8 | --pngs LEVEL0.png ...)\n");
  return 2;
}
