// The drawing, the I/O floor and the in-memory figures of the texture-set
// benchmark (run.py).
//
//   textureset_bench draw KIND COUNT FOLDER
//       writes COUNT textures into FOLDER, tex-0000.KIND onward (KIND pcx,
//       or png for indexed PNG), each side 64, 128 or 256, all on one
//       palette: sixteen ramps of sixteen shades, as a game's palette is
//       laid out, and pictures of bricks, planks and noise shaded along one
//       or two ramps each
//   textureset_bench floor FOLDER KIND RUNS
//       for every *.KIND of FOLDER that has its .m8 beside it: reads the
//       input in 1 MiB blocks and writes the M8 file's bytes (read into
//       memory beforehand) to a new file in FOLDER/floor, renamed into
//       place; prints the best time of RUNS passes over the whole folder, in
//       seconds, after an untimed pass that warms the buffers. The files of
//       the previous pass are removed before each pass, untimed.
//   textureset_bench chain FOLDER RUNS
//       the mip chains of every *.pcx of FOLDER (decoded beforehand), on one
//       thread with nothing read or written: the best time of RUNS passes
//       with a new colour finder for each image, and with the finders kept
//       across the images (FinderCache), each per image in milliseconds
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/read_file.h"
#include "formats/m8.h"
#include "pcxconv/engine.h"
#include "samples/png_writers.h"
#include "samples/writers.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Sixteen ramps of sixteen shades, from dark to light, each of its own hue.
Palette RampsPalette() {
  Palette palette{};
  std::mt19937 rng(7);
  for (int ramp = 0; ramp < 16; ++ramp) {
    const int hue[3] = {static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                        static_cast<int>(rng() % 256)};
    for (int shade = 0; shade < 16; ++shade) {
      for (int c = 0; c < 3; ++c) {
        palette.bytes[3 * (16 * ramp + shade) + c] = static_cast<std::uint8_t>(hue[c] * (shade + 1) / 16);
      }
    }
  }
  return palette;
}

// A texture of `width` x `height` on the ramps palette: bricks, planks or
// noise, shaded along one ramp with a second for mortar or grain.
Bytes DrawTexture(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  const int ramp = static_cast<int>(rng() % 16), second = static_cast<int>(rng() % 16);
  const int kind = static_cast<int>(seed % 3);
  Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int shade = 6 + static_cast<int>(rng() % 5);
      int use = ramp;
      const bool bricks = kind == 0, planks = kind == 1;
      const int row = y / 16, shifted = x + (row % 2) * 16;
      if (bricks && (y % 16 == 0 || shifted % 32 == 0)) {  // mortar between bricks of 32 x 16
        use = second;
        shade = 3;
      } else if (bricks) {
        shade += (shifted / 32 + row) % 3;
      } else if (planks && x % 24 == 0) {  // the gaps between planks
        use = second;
        shade = 2;
      } else if (planks) {
        shade += (y / 3 + x / 24) % 4 - 1;  // grain
      }
      pixels[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>(16 * use + std::clamp(shade, 0, 15));
    }
  }
  return pixels;
}

bool WriteFile(const fs::path& path, const Bytes& bytes) {
  std::FILE* out = std::fopen(path.string().c_str(), "wb");
  if (!out) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && ok;
}

int Draw(const std::string& kind, int count, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const Palette palette = RampsPalette();
  std::mt19937 sides(11);
  for (int i = 0; i < count; ++i) {
    const int width = 64 << (sides() % 3), height = 64 << (sides() % 3);
    const Bytes pixels = DrawTexture(width, height, 1000u + static_cast<unsigned>(i));
    Bytes file;
    if (kind == "png") {
      samples::PngShape shape;
      shape.width = static_cast<std::uint32_t>(width);
      shape.height = static_cast<std::uint32_t>(height);
      shape.colour_type = 3;
      file = samples::EncodePng(shape, std::vector<std::uint16_t>(pixels.begin(), pixels.end()),
                                Bytes(palette.bytes, palette.bytes + sizeof palette.bytes));
    } else {
      file = samples::EncodePcx(width, height, pixels.data(), palette);
    }
    char name[32];
    std::snprintf(name, sizeof name, "tex-%04d.%s", i, kind.c_str());
    if (file.empty() || !WriteFile(folder / name, file)) {
      std::fprintf(stderr, "cannot write %s\n", (folder / name).string().c_str());
      return 1;
    }
  }
  return 0;
}

struct Pair {
  fs::path input;
  Bytes m8;
  fs::path out, temp;
};

int Floor(const fs::path& folder, const std::string& kind, int runs) {
  std::vector<Pair> pairs;
  const fs::path target = folder / "floor";
  std::error_code ec;
  fs::create_directories(target, ec);
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != "." + kind) continue;
    fs::path m8 = entry.path();
    m8.replace_extension(".m8");
    Pair pair{entry.path(), ReadWholeFile(m8.string()), target / m8.filename(),
              target / ("." + m8.filename().string())};
    if (pair.m8.empty()) continue;
    pairs.push_back(std::move(pair));
  }
  if (pairs.empty()) {
    std::fprintf(stderr, "no converted .%s files in %s\n", kind.c_str(), folder.string().c_str());
    return 1;
  }
  std::vector<std::uint8_t> block(1 << 20);
  double best = 1e30;
  for (int run = -1; run < runs; ++run) {
    for (const Pair& pair : pairs) fs::remove(pair.out, ec);
    const auto start = std::chrono::steady_clock::now();
    for (const Pair& pair : pairs) {
      std::FILE* in = std::fopen(pair.input.string().c_str(), "rb");
      if (!in) return 1;
      while (std::fread(block.data(), 1, block.size(), in) > 0) {
      }
      std::fclose(in);
      std::FILE* out = std::fopen(pair.temp.string().c_str(), "wb");
      if (!out) return 1;
      std::fwrite(pair.m8.data(), 1, pair.m8.size(), out);
      std::fclose(out);
      std::rename(pair.temp.string().c_str(), pair.out.string().c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (run >= 0) best = std::min(best, seconds);
  }
  fs::remove_all(target, ec);
  std::printf("%.6f\n", best);
  return 0;
}

template <typename F>
double BestOf(int runs, F step) {
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    step();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

int Chain(const fs::path& folder, int runs) {
  std::vector<PcxImage> images;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".pcx") continue;
    const Bytes file = ReadWholeFile(entry.path().string());
    images.emplace_back();
    if (DecodePcx(file.data(), file.size(), images.back()) != PcxStatus::Ok) {
      std::fprintf(stderr, "cannot decode %s\n", entry.path().string().c_str());
      return 1;
    }
  }
  if (images.empty()) {
    std::fprintf(stderr, "no PCX files in %s\n", folder.string().c_str());
    return 1;
  }
  bool ok = true;
  auto pass = [&](FinderCache* cache) {
    for (const PcxImage& pcx : images) {
      IndexedImage levels[M8_MIP_LEVELS];
      const M8ChainLayout layout = LayOutM8Chain(static_cast<std::uint32_t>(pcx.image.width),
                                                 static_cast<std::uint32_t>(pcx.image.height));
      NearestColorFinder* finder = cache ? cache->For(pcx.palette) : nullptr;
      ok = (finder ? BuildMipChain(pcx.image, pcx.palette, *finder, layout, levels)
                   : BuildMipChain(pcx.image, pcx.palette, layout, levels)) &&
           ok;
    }
  };
  const double fresh = BestOf(runs, [&] { pass(nullptr); });
  FinderCache cache;
  const double kept = BestOf(runs, [&] { pass(&cache); });
  if (!ok) {
    std::fprintf(stderr, "a chain of %s was not built\n", folder.string().c_str());
    return 1;
  }
  const double per_image = 1000.0 / static_cast<double>(images.size());
  std::printf("mip chain per image: %.3f ms with a new finder each, %.3f ms with the finder kept\n",
              fresh * per_image, kept * per_image);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const std::string kind = argc > 2 ? argv[2] : "";
  if (command == "draw" && argc == 5 && (kind == "pcx" || kind == "png")) {
    return Draw(kind, std::atoi(argv[3]), argv[4]);
  }
  if (command == "floor" && argc == 5) return Floor(argv[2], argv[3], std::max(1, std::atoi(argv[4])));
  if (command == "chain" && argc == 4) return Chain(argv[2], std::max(1, std::atoi(argv[3])));
  std::fprintf(stderr,
               "usage: textureset_bench draw pcx|png COUNT FOLDER\n"
               "       textureset_bench floor FOLDER pcx|png RUNS\n"
               "       textureset_bench chain FOLDER RUNS\n");
  return 2;
}
