// Draws photo-like true-colour PNG images for the demo and the benchmarks:
// smooth light and colour that vary across the image, soft-edged shapes of
// other colours over it, and a little grain, so that an image holds tens of
// thousands of colours, as a photograph does.
//   draw_photo FOLDER COUNT SIZE [SEED]
// writes FOLDER/photo-00.png ... (COUNT images of SIZE x SIZE pixels, 8-bit
// RGB), each a different picture; the same arguments draw the same files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "samples/png_writers.h"

namespace {

struct Disc {
  double x, y, radius, softness;
  double colour[3];
};

std::vector<std::uint16_t> Draw(std::uint32_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Per channel: a base level and three waves of different direction and
  // length.
  double base[3], amplitude[3][3], fx[3][3], fy[3][3], phase[3][3];
  for (int c = 0; c < 3; ++c) {
    base[c] = 60 + 120 * unit(rng);
    for (int w = 0; w < 3; ++w) {
      amplitude[c][w] = 15 + 35 * unit(rng);
      fx[c][w] = (0.5 + 3 * unit(rng)) * 2 * M_PI / size;
      fy[c][w] = (0.5 + 3 * unit(rng)) * 2 * M_PI / size;
      phase[c][w] = 2 * M_PI * unit(rng);
    }
  }
  std::vector<Disc> discs(12);
  for (Disc& d : discs) {
    d.x = size * unit(rng);
    d.y = size * unit(rng);
    d.radius = size * (0.03 + 0.15 * unit(rng));
    d.softness = d.radius * (0.05 + 0.5 * unit(rng));
    for (double& c : d.colour) c = 255 * unit(rng);
  }
  std::vector<std::uint16_t> rgb(std::size_t{size} * size * 3);
  std::uint32_t grain = seed * 2654435761u + 1;
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      double colour[3];
      for (int c = 0; c < 3; ++c) {
        colour[c] = base[c];
        for (int w = 0; w < 3; ++w)
          colour[c] += amplitude[c][w] * std::sin(fx[c][w] * x + fy[c][w] * y + phase[c][w]);
      }
      for (const Disc& d : discs) {
        const double distance = std::hypot(x - d.x, y - d.y);
        const double cover = std::clamp((d.radius - distance) / d.softness + 0.5, 0.0, 1.0);
        for (int c = 0; c < 3; ++c) colour[c] += cover * (d.colour[c] - colour[c]) * 0.8;
      }
      for (int c = 0; c < 3; ++c) {
        grain = grain * 1664525u + 1013904223u;
        const double noise = static_cast<double>(grain >> 24) / 255.0 * 8 - 4;
        const long value = std::lround(colour[c] + noise);
        rgb[(std::size_t{y} * size + x) * 3 + c] = static_cast<std::uint16_t>(std::clamp(value, 0L, 255L));
      }
    }
  }
  return rgb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: draw_photo FOLDER COUNT SIZE [SEED]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const int count = std::atoi(argv[2]);
  const long size = std::atol(argv[3]);
  const std::uint32_t seed = argc == 5 ? static_cast<std::uint32_t>(std::atol(argv[4])) : 1;
  if (count < 1 || size < 1 || size > 65535) {
    std::fprintf(stderr, "draw_photo: COUNT must be 1 or more and SIZE 1 to 65535\n");
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (int i = 0; i < count; ++i) {
    const auto side = static_cast<std::uint32_t>(size);
    const samples::Bytes png = samples::EncodePng({side, side, 2, 8, false},
                                                  Draw(side, seed * 1000 + static_cast<std::uint32_t>(i)));
    char name[32];
    std::snprintf(name, sizeof name, "photo-%02d.png", i);
    const std::string path = (folder / name).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool ok =
        file != nullptr && !png.empty() && std::fwrite(png.data(), 1, png.size(), file) == png.size();
    if (file != nullptr && std::fclose(file) != 0) {
      std::fprintf(stderr, "draw_photo: cannot write %s\n", path.c_str());
      return 1;
    }
    if (!ok) {
      std::fprintf(stderr, "draw_photo: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
