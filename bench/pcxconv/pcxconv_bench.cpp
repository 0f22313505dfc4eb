// Timing of the PCX-to-M8 job on a photo-like image (smooth gradients with
// noise, 256-colour palette), against the input/output floor and against the
// same job done with the plain byte-at-a-time reader and the plain
// reduction. The outputs of the two jobs are compared byte for byte.
//
//   pcxconv_bench [--size N] [--dir FOLDER] [--no-literal]
//       makes FOLDER/photo.pcx (N x N, default 4096) and prints the figures
//   pcxconv_bench --make N PATH     only writes the photo-like PCX file
//   pcxconv_bench --convert PATH    only runs the job once (for /usr/bin/time -v)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/read_file.h"
#include "formats/m8.h"
#include "pcxconv/engine.h"
#include "samples/writers.h"
#include "tests/reference/literal.h"
#include "tests/reference/reference.h"
#include "tests/support/reporter/reporter.h"

namespace {

// The job's failure messages on standard error, as they were recorded.
void PrintReported() {
  for (const std::string& message : ReportedMessages()) std::fputs(message.c_str(), stderr);
  ReportedMessages().clear();
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Palette: an 8 x 8 x 4 lattice of colours with a little jitter. Image: a
// colour per pixel from smooth gradients plus noise, given the lattice entry
// it falls in.
Palette PhotoPalette() {
  std::mt19937 rng(12345);
  Palette palette{};
  for (int i = 0; i < 256; ++i) {
    const int r = (i >> 5) * 32 + 16 + static_cast<int>(rng() % 9) - 4;
    const int g = ((i >> 2) & 7) * 32 + 16 + static_cast<int>(rng() % 9) - 4;
    const int b = (i & 3) * 64 + 32 + static_cast<int>(rng() % 9) - 4;
    palette.bytes[3 * i] = static_cast<std::uint8_t>(r);
    palette.bytes[3 * i + 1] = static_cast<std::uint8_t>(g);
    palette.bytes[3 * i + 2] = static_cast<std::uint8_t>(b);
  }
  return palette;
}

bool WritePhotoPcx(int size, const std::string& path) {
  std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[std::size_t(size) * size]);
  if (!pixels) return false;
  std::mt19937 rng(777);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double u = double(x) / size, v = double(y) / size;
      auto channel = [&](double value) {
        const int c = static_cast<int>(value * 255.0) + static_cast<int>(rng() % 49) - 24;
        return c < 0 ? 0 : (c > 255 ? 255 : c);
      };
      const int r = channel(0.5 + 0.5 * std::sin(6.0 * u + 2.0 * v));
      const int g = channel(v * 0.8 + 0.1 * std::cos(9.0 * u));
      const int b = channel(0.5 + 0.45 * std::sin(4.0 * (u - v)));
      pixels[std::size_t(y) * size + x] = static_cast<std::uint8_t>((r >> 5) << 5 | (g >> 5) << 2 | (b >> 6));
    }
  }
  const samples::Bytes file = samples::EncodePcx(size, size, pixels.get(), PhotoPalette());
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  return std::fclose(out) == 0 && ok;
}

// The input/output floor: reading the PCX file in 1 MiB blocks and writing
// the M8 file's bytes (held in memory beforehand) to a new file that then
// replaces the output by name, as the job does; no computation. Writing one
// cache-warm block over and over would make the floor look faster than any
// job can be, since the job's bytes come from memory.
void IoFloor(const std::string& input, const std::string& output, const std::vector<std::uint8_t>& m8_bytes) {
  std::vector<std::uint8_t> block(1 << 20);
  FILE* in = std::fopen(input.c_str(), "rb");
  std::size_t total = 0, got;
  while (in && (got = std::fread(block.data(), 1, block.size(), in)) > 0) total += got;
  if (in) std::fclose(in);
  if (total == 0) return;
  const std::string temp = output + ".part";
  FILE* out = std::fopen(temp.c_str(), "wb");
  if (!out) return;
  std::fwrite(m8_bytes.data(), 1, m8_bytes.size(), out);
  std::fclose(out);
  std::rename(temp.c_str(), output.c_str());
}

// The job on the plain functions: fgetc decoding, every level from level 0
// with double sums and a full palette scan per pixel.
void LiteralJob(const std::string& input, const std::string& output) {
  const literal::Image image = literal::ReadFile(input.c_str());
  M8Header header = MakeZeroM8Header();
  header.version = M8_VERSION;
  SetM8Name(header.texture_name, M8TextureNameFor(M8PathFor(input.c_str()).c_str()).c_str());
  const M8ChainLayout chain = LayOutM8Chain(std::uint32_t(image.width), std::uint32_t(image.height));
  FillM8LevelTable(header, chain);
  const int levels = chain.count;
  header.palette = image.palette;
  FILE* out = std::fopen(output.c_str(), "wb");
  if (!out) return;
  WriteM8Header(out, header);
  std::fwrite(image.pixels.data(), 1, image.pixels.size(), out);
  for (int k = 1; k < levels; ++k) {
    const bool whole = (image.width >> k) > 0 && (image.height >> k) > 0;
    const std::vector<std::uint8_t> level =
        whole ? literal::ReduceMipLevel(image.pixels.data(), image.width, image.height, image.palette, k)
              : literal::ChainLevel(image.pixels.data(), image.width, image.height, image.palette, k);
    std::fwrite(level.data(), 1, level.size(), out);
  }
  std::fclose(out);
}

template <typename F>
double Best(int runs, F f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, Seconds(start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int size = 4096;
  std::string folder = std::filesystem::temp_directory_path().string();
  bool literal_run = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--make" && i + 2 < argc) return WritePhotoPcx(std::atoi(argv[i + 1]), argv[i + 2]) ? 0 : 1;
    if (arg == "--convert" && i + 1 < argc) {
      const auto start = Clock::now();
      ConvertPcxToM8(argv[i + 1]);
      PrintReported();
      std::fprintf(stderr, "job: %.3f s\n", Seconds(start));
      return 0;
    }
    if (arg == "--size" && i + 1 < argc)
      size = std::atoi(argv[++i]);
    else if (arg == "--dir" && i + 1 < argc)
      folder = argv[++i];
    else if (arg == "--no-literal")
      literal_run = false;
    else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }

  const std::string input = folder + "/photo.pcx";
  const std::string output = folder + "/photo.m8";
  const std::string floor_output = folder + "/floor.m8";
  const std::string literal_output = folder + "/literal.m8";
  if (!WritePhotoPcx(size, input)) {
    std::fprintf(stderr, "cannot write %s\n", input.c_str());
    return 1;
  }
  // Progress lines go nowhere during timing.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;

  const double job = Best(5, [&] { ConvertPcxToM8(input.c_str()); });
  PrintReported();
  const std::vector<std::uint8_t> m8_bytes = ReadWholeFile(output);
  const std::size_t output_size = m8_bytes.size();
  const std::size_t input_size = ReadWholeFile(input).size();
  const double floor = Best(5, [&] { IoFloor(input, floor_output, m8_bytes); });

  // Where the job's time goes.
  PcxImage pcx;
  const double read = Best(3, [&] { ReadPcxImage(input.c_str(), pcx); });
  M8Header header = MakeZeroM8Header();
  const M8ChainLayout layout = LayOutM8Chain(std::uint32_t(size), std::uint32_t(size));
  FillM8LevelTable(header, layout);
  const int levels = layout.count;
  const double chain = Best(3, [&] {
    IndexedImage chain_levels[M8_MIP_LEVELS];
    BuildMipChain(pcx.image, pcx.palette, layout, chain_levels);
  });

  std::fprintf(stderr, "image %d x %d: PCX %zu bytes, M8 %zu bytes, %d levels\n", size, size, input_size,
               output_size, levels);
  std::fprintf(stderr, "job (best of 5):      %8.3f s\n", job);
  std::fprintf(stderr, "  read PCX:           %8.3f s\n", read);
  std::fprintf(stderr, "  build levels:       %8.3f s\n", chain);
  std::fprintf(stderr, "I/O floor (best of 5):%8.3f s   job / floor = %.2f\n", floor, job / floor);
  if (literal_run) {
    const double plain = Best(1, [&] { LiteralJob(input, literal_output); });
    const bool same = ReadWholeFile(literal_output) == ReadWholeFile(output);
    std::fprintf(stderr, "plain job:            %8.3f s   plain / job = %.1f   output %s\n", plain,
                 plain / job, same ? "identical" : "DIFFERENT");
    if (!same) return 1;  // both outputs stay for a look
    std::remove(literal_output.c_str());
  }
  std::remove(floor_output.c_str());
  std::remove(output.c_str());
  std::remove(input.c_str());
  return 0;
}
