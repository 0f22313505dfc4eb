// The drawing of the jobs benchmark's folder of PCX images (run.py).
//
//   jobs_bench draw COUNT SIZE FOLDER
//       writes COUNT photo-like PCX images of SIZE x SIZE into FOLDER,
//       photo-0000.pcx onward, all on one palette (three bits of red, three
//       of green, two of blue, the same in every file), each its own
//       picture: light that varies across the image and a grain that
//       changes every pixel, so that the run-length encoding finds short
//       runs and the mip levels blend many entries
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "formats/image.h"
#include "samples/writers.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Entry i is red (i >> 5), green (i >> 2) & 7 and blue i & 3, each spread
// over 0 to 255.
Palette OnePalette() {
  Palette palette{};
  for (int i = 0; i < 256; ++i) {
    palette.bytes[3 * i] = static_cast<std::uint8_t>((i >> 5) * 255 / 7);
    palette.bytes[3 * i + 1] = static_cast<std::uint8_t>(((i >> 2) & 7) * 255 / 7);
    palette.bytes[3 * i + 2] = static_cast<std::uint8_t>((i & 3) * 255 / 3);
  }
  return palette;
}

Bytes DrawPhoto(int size, unsigned seed, const Palette& palette) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Per channel a wave sin(a u + b v + p), drawn from its parts along the
  // rows and the columns: sin(a u) cos(b v + p) + cos(a u) sin(b v + p).
  std::vector<double> column_sin[3], column_cos[3], row_sin[3], row_cos[3];
  for (int c = 0; c < 3; ++c) {
    const double a = 2 + 8 * unit(rng), b = 2 + 8 * unit(rng), p = 6.3 * unit(rng);
    for (int i = 0; i < size; ++i) {
      const double t = double(i) / size;
      column_sin[c].push_back(std::sin(a * t));
      column_cos[c].push_back(std::cos(a * t));
      row_sin[c].push_back(std::sin(b * t + p));
      row_cos[c].push_back(std::cos(b * t + p));
    }
  }
  std::uint32_t grain = seed * 2654435761u + 1;
  Bytes pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int level[3];
      for (int c = 0; c < 3; ++c) {
        const double wave = column_sin[c][x] * row_cos[c][y] + column_cos[c][x] * row_sin[c][y];
        grain ^= grain << 13;
        grain ^= grain >> 17;
        grain ^= grain << 5;
        level[c] = std::clamp(
            static_cast<int>((0.5 + 0.45 * wave) * 255.0) + static_cast<int>(grain % 41) - 20, 0, 255);
      }
      pixels[static_cast<std::size_t>(y) * size + x] =
          static_cast<std::uint8_t>((level[0] >> 5) << 5 | (level[1] >> 5) << 2 | (level[2] >> 6));
    }
  }
  return samples::EncodePcx(size, size, pixels.data(), palette);
}

bool WriteFile(const fs::path& path, const Bytes& bytes) {
  std::FILE* out = std::fopen(path.string().c_str(), "wb");
  if (!out) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && ok;
}

int Draw(int count, int size, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const Palette palette = OnePalette();
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo-%04d.pcx", i);
    if (!WriteFile(folder / name, DrawPhoto(size, 5000u + static_cast<unsigned>(i), palette))) {
      std::fprintf(stderr, "cannot write %s\n", (folder / name).string().c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "draw" && argc == 5) {
    const int count = std::atoi(argv[2]), size = std::atoi(argv[3]);
    if (count > 0 && size > 0 && size <= 65535) return Draw(count, size, argv[4]);
  }
  std::fputs("usage: jobs_bench draw COUNT SIZE FOLDER\n", stderr);
  return 2;
}
