// The drawing and the I/O floor of the pcximport benchmark (run.py).
//
//   pcximport_bench draw COUNT SIZE FOLDER
//       writes COUNT photo-like PCX images of SIZE x SIZE into FOLDER,
//       photo-000.pcx onward, each with its own palette and picture
//   pcximport_bench floor FOLDER RUNS [--replace]
//       for every *.pcx of FOLDER that has its .m8 beside it: reads the PCX
//       file in 1 MiB blocks and writes the M8 file's bytes (read into memory
//       beforehand) to a new file in FOLDER/floor, renamed into place; prints
//       the best time of RUNS passes over the whole folder, in seconds,
//       after an untimed pass (which warms the buffers and, with --replace,
//       makes the files to replace). The files of the previous pass are
//       removed before each pass, untimed, so that every rename goes to a
//       free name; with --replace they are left, and every rename replaces
//       an older file, which on some file systems costs more than the
//       writing.
//   pcximport_bench stages FOLDER RUNS [LEVEL]
//       where the conversion's time goes, on one thread with nothing read or
//       written: the best time of RUNS passes of decoding every *.pcx of
//       FOLDER from memory, and of building every image's mip chain, each
//       per image in milliseconds; with the engine's kernels of instruction
//       level LEVEL (plain, SSE2, SSSE3, AVX2, AVX-512) instead of the
//       processor's own
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/read_file.h"
#include "formats/m8.h"
#include "pcxconv/engine.h"
#include "samples/writers.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A palette of a jittered 8 x 8 x 4 lattice, and a picture of smooth
// gradients and noise whose colours are mapped to the lattice, as a
// photograph reduced to 256 colours looks: few runs, every entry used.
Bytes DrawPhotoPcx(int size, unsigned seed) {
  std::mt19937 rng(seed);
  Palette palette{};
  for (int i = 0; i < 256; ++i) {
    const int jitter[3] = {static_cast<int>(rng() % 9) - 4, static_cast<int>(rng() % 9) - 4,
                           static_cast<int>(rng() % 9) - 4};
    palette.bytes[3 * i] = static_cast<std::uint8_t>((i >> 5) * 32 + 16 + jitter[0]);
    palette.bytes[3 * i + 1] = static_cast<std::uint8_t>(((i >> 2) & 7) * 32 + 16 + jitter[1]);
    palette.bytes[3 * i + 2] = static_cast<std::uint8_t>((i & 3) * 64 + 32 + jitter[2]);
  }
  const double phase = (seed % 97) * 0.1;
  Bytes pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double u = double(x) / size, v = double(y) / size;
      auto channel = [&](double value) {
        const int c = static_cast<int>(value * 255.0) + static_cast<int>(rng() % 49) - 24;
        return std::clamp(c, 0, 255);
      };
      const int r = channel(0.5 + 0.5 * std::sin(6.0 * u + 2.0 * v + phase));
      const int g = channel(v * 0.8 + 0.1 * std::cos(9.0 * u + phase));
      const int b = channel(0.5 + 0.45 * std::sin(4.0 * (u - v) + phase));
      pixels[static_cast<std::size_t>(y) * size + x] =
          static_cast<std::uint8_t>((r >> 5) << 5 | (g >> 5) << 2 | (b >> 6));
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
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo-%03d.pcx", i);
    if (!WriteFile(folder / name, DrawPhotoPcx(size, 1000u + static_cast<unsigned>(i)))) {
      std::fprintf(stderr, "cannot write %s\n", (folder / name).string().c_str());
      return 1;
    }
  }
  return 0;
}

struct Pair {
  fs::path pcx;
  Bytes m8;
  fs::path out, temp;
};

int Floor(const fs::path& folder, int runs, bool replace) {
  std::vector<Pair> pairs;
  const fs::path target = folder / "floor";
  std::error_code ec;
  fs::create_directories(target, ec);
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".pcx") continue;
    fs::path m8 = entry.path();
    m8.replace_extension(".m8");
    Pair pair{entry.path(), ReadWholeFile(m8.string()), target / m8.filename(),
              target / ("." + m8.filename().string())};
    if (pair.m8.empty()) continue;
    pairs.push_back(std::move(pair));
  }
  if (pairs.empty()) {
    std::fprintf(stderr, "no converted PCX files in %s\n", folder.string().c_str());
    return 1;
  }
  std::vector<std::uint8_t> block(1 << 20);
  double best = 1e30;
  for (int run = -1; run < runs; ++run) {
    if (!replace) {
      for (const Pair& pair : pairs) fs::remove(pair.out, ec);
    }
    const auto start = std::chrono::steady_clock::now();
    for (const Pair& pair : pairs) {
      std::FILE* in = std::fopen(pair.pcx.string().c_str(), "rb");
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

// Makes the engine use the instruction level of that name ("plain", "SSE2",
// "SSSE3", "AVX2", "AVX-512"); false, with a message, for a name that is
// none of them or a level the processor lacks.
bool UseLevelNamed(const std::string& name) {
  for (const InstructionLevel level : RunnableLevels()) {
    if (name == InstructionLevelName(level)) {
      UseInstructionLevel(level);
      return true;
    }
  }
  std::fprintf(stderr, "no instruction level %s here; this processor runs:", name.c_str());
  for (const InstructionLevel level : RunnableLevels())
    std::fprintf(stderr, " %s", InstructionLevelName(level));
  std::fprintf(stderr, "\n");
  return false;
}

int Stages(const fs::path& folder, int runs) {
  std::vector<Bytes> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".pcx") files.push_back(ReadWholeFile(entry.path().string()));
  }
  if (files.empty()) {
    std::fprintf(stderr, "no PCX files in %s\n", folder.string().c_str());
    return 1;
  }
  std::vector<PcxImage> images(files.size());
  bool ok = true;
  const double decode = BestOf(runs, [&] {
    for (std::size_t i = 0; i < files.size(); ++i) {
      ok = DecodePcx(files[i].data(), files[i].size(), images[i]) == PcxStatus::Ok && ok;
    }
  });
  const double chain = BestOf(runs, [&] {
    for (const PcxImage& pcx : images) {
      IndexedImage levels[M8_MIP_LEVELS];
      const M8ChainLayout layout = LayOutM8Chain(static_cast<std::uint32_t>(pcx.image.width),
                                                 static_cast<std::uint32_t>(pcx.image.height));
      ok = BuildMipChain(pcx.image, pcx.palette, layout, std::span(levels, layout.count)) && ok;
    }
  });
  if (!ok) {
    std::fprintf(stderr, "a file of %s did not convert\n", folder.string().c_str());
    return 1;
  }
  const double per_image = 1000.0 / static_cast<double>(files.size());
  std::printf("decode %.3f ms, mip chain %.3f ms per image\n", decode * per_image, chain * per_image);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "draw" && argc == 5) return Draw(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  if (command == "floor" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "--replace"))) {
    return Floor(argv[2], std::max(1, std::atoi(argv[3])), argc == 5);
  }
  if (command == "stages" && (argc == 4 || argc == 5)) {
    if (argc == 5 && !UseLevelNamed(argv[4])) return 2;
    return Stages(argv[2], std::max(1, std::atoi(argv[3])));
  }
  std::fprintf(stderr,
               "usage: pcximport_bench draw COUNT SIZE FOLDER\n"
               "       pcximport_bench floor FOLDER RUNS [--replace]\n"
               "       pcximport_bench stages FOLDER RUNS [LEVEL]\n");
  return 2;
}
