// The helpers of the pngimport benchmark (run.py).
//
//   pngimport_bench indexed FOLDER
//       writes beside every *.pcx of FOLDER an indexed PNG of the same
//       indices and palette (photo-000.pcx gives photo-000.png)
//   pngimport_bench grey SIZE FILE
//       writes a grey PNG of SIZE x SIZE, 8 bits, smooth with grain
//   pngimport_bench palette FILE
//       writes a raw palette file: 768 bytes of red, green, blue, a lattice
//       of 8 x 8 x 4 colours
//   pngimport_bench error SOURCE RESULT...
//       prints, for each RESULT, the mean error of its full-size image
//       against the true-colour PNG SOURCE: the sum of the absolute
//       differences of red, green and blue per pixel. A RESULT is an M8 file
//       (level 0 through its palette) or a PNG of any kind.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/read_file.h"
#include "formats/m8.h"
#include "pcxconv/engine.h"
#include "png/png_codec.h"
#include "samples/png_writers.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written && !bytes.empty();
}

int Indexed(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".pcx") continue;
    const Bytes file = ReadWholeFile(entry.path().string());
    PcxImage pcx;
    if (DecodePcx(file.data(), file.size(), pcx) != PcxStatus::Ok) {
      std::fprintf(stderr, "pngimport_bench: cannot read %s\n", entry.path().c_str());
      return 1;
    }
    const auto width = static_cast<std::uint32_t>(pcx.image.width);
    const auto height = static_cast<std::uint32_t>(pcx.image.height);
    const std::vector<std::uint16_t> indices(pcx.image.pixels.get(),
                                             pcx.image.pixels.get() + pcx.image.pixel_count());
    const Bytes png = samples::EncodePng({width, height, 3, 8, false}, indices,
                                         Bytes(pcx.palette.bytes, pcx.palette.bytes + PALETTE_BYTES));
    fs::path out = entry.path();
    out.replace_extension(".png");
    if (!WriteFile(out.string(), png)) {
      std::fprintf(stderr, "pngimport_bench: cannot write %s\n", out.c_str());
      return 1;
    }
  }
  return 0;
}

int Grey(std::uint32_t size, const char* path) {
  std::vector<std::uint16_t> values(std::size_t{size} * size);
  std::uint32_t grain = 12345;
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      grain = grain * 1664525u + 1013904223u;
      values[std::size_t{y} * size + x] =
          static_cast<std::uint16_t>(((x + y) * 255 / (2 * size) + (grain >> 29)) & 0xff);
    }
  }
  return WriteFile(path, samples::EncodePng({size, size, 0, 8, false}, values)) ? 0 : 1;
}

int PaletteFile(const char* path) {
  Bytes bytes;
  for (int i = 0; i < 256; ++i) {
    bytes.push_back(static_cast<std::uint8_t>((i >> 5) * 36 + 2));
    bytes.push_back(static_cast<std::uint8_t>(((i >> 2) & 7) * 36 + 2));
    bytes.push_back(static_cast<std::uint8_t>((i & 3) * 85));
  }
  return WriteFile(path, bytes) ? 0 : 1;
}

// The colours of an image's full-size level, 3 bytes a pixel; empty when it
// cannot be read.
Bytes ColoursOf(const std::string& path, std::uint32_t& width, std::uint32_t& height) {
  Bytes rgb;
  if (path.size() > 3 && path.compare(path.size() - 3, 3, ".m8") == 0) {
    const Bytes file = ReadWholeFile(path);
    if (file.size() < M8_HEADER_SIZE) return rgb;
    M8Header header;
    std::memcpy(&header, file.data(), sizeof header);
    width = header.level_width[0];
    height = header.level_height[0];
    const std::size_t count = std::size_t{width} * height;
    if (header.level_offset[0] + count > file.size()) return rgb;
    rgb.resize(3 * count);
    for (std::size_t p = 0; p < count; ++p) {
      std::memcpy(&rgb[3 * p], header.palette.bytes + 3 * std::size_t{file[header.level_offset[0] + p]}, 3);
    }
    return rgb;
  }
  PngImage image;
  if (ReadPngFile(path.c_str(), image) != PngStatus::Ok) return rgb;
  width = image.info.width;
  height = image.info.height;
  const std::size_t count = std::size_t{width} * height;
  rgb.resize(3 * count);
  for (std::size_t p = 0; p < count; ++p) {
    const std::uint8_t* pixels = image.pixels.get();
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
      case PngPixels::Rgba:  // not read: the image is read with its alpha dropped
        std::memcpy(&rgb[3 * p], pixels + 4 * p, 3);
        break;
    }
  }
  return rgb;
}

int Error(int count, char** paths) {
  std::uint32_t width = 0, height = 0;
  const Bytes source = ColoursOf(paths[0], width, height);
  if (source.empty()) {
    std::fprintf(stderr, "pngimport_bench: cannot read %s\n", paths[0]);
    return 1;
  }
  for (int i = 1; i < count; ++i) {
    std::uint32_t w = 0, h = 0;
    const Bytes result = ColoursOf(paths[i], w, h);
    if (result.size() != source.size() || w != width || h != height) {
      std::fprintf(stderr, "pngimport_bench: cannot read %s as an image of the source's size\n", paths[i]);
      return 1;
    }
    std::uint64_t sum = 0;
    for (std::size_t b = 0; b < source.size(); ++b)
      sum += static_cast<std::uint64_t>(std::abs(source[b] - result[b]));
    std::printf("%.4f\n", static_cast<double>(sum) / (static_cast<double>(width) * height));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "indexed" && argc == 3) return Indexed(argv[2]);
  if (command == "grey" && argc == 4) return Grey(static_cast<std::uint32_t>(std::atol(argv[2])), argv[3]);
  if (command == "palette" && argc == 3) return PaletteFile(argv[2]);
  if (command == "error" && argc >= 4) return Error(argc - 2, argv + 2);
  std::fprintf(stderr,
               "usage: pngimport_bench indexed FOLDER | grey SIZE FILE | palette FILE |"
               " error SOURCE RESULT...\n");
  return 2;
}
