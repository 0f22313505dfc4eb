// Draws the sample textures: a few small WAL, PCX and M8 files made by the
// project itself. Usage: make_samples <folder>
//
// Every picture is asymmetric (an "F" or a slope), so that flipped rows or
// swapped colour channels show at a glance.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/m8.h"
#include "samples/writers.h"

namespace {

using Picture = std::uint8_t (*)(double u, double v);  // u, v in [0, 1)

bool InF(double u, double v) {
  const bool stem = u > 0.25 && u < 0.4 && v > 0.15 && v < 0.85;
  const bool top = u > 0.25 && u < 0.75 && v > 0.15 && v < 0.3;
  const bool middle = u > 0.25 && u < 0.6 && v > 0.45 && v < 0.58;
  return stem || top || middle;
}

// Indices of the toolkit's built-in WAL palette: brown ramp 16..31,
// grey ramp 0..15, pure red 242, white 215.
std::uint8_t Brick(double u, double v) {
  const int row = static_cast<int>(v * 8);
  const double shifted = u * 4 + (row % 2 ? 0.5 : 0);
  const bool mortar = std::fmod(v * 8, 1.0) < 0.12 || std::fmod(shifted, 1.0) < 0.06;
  if (mortar) return 10;
  return static_cast<std::uint8_t>(18 + (row * 3 + static_cast<int>(shifted)) % 8);
}

std::uint8_t Sign(double u, double v) {
  if (InF(u, v)) return 242;
  return static_cast<std::uint8_t>(u * 15.99);  // grey slope, dark on the left
}

std::uint8_t Grate(double u, double v) {
  return (static_cast<int>(u * 8) + static_cast<int>(v * 4)) % 2 ? 215 : 4;
}

// PCX pictures use the sample palette below: entry i is a colour cube of
// 6 x 6 x 6 for i < 216, then a grey ramp.
std::uint8_t CubeIndex(int r, int g, int b) { return static_cast<std::uint8_t>(r * 36 + g * 6 + b); }

std::uint8_t Sunset(double u, double v) {
  const int r = static_cast<int>(5.99 * (1 - v * 0.6));
  const int g = static_cast<int>(5.99 * u * (1 - v));
  const int b = static_cast<int>(5.99 * v);
  return CubeIndex(r, g, b);
}

std::uint8_t Letter(double u, double v) {
  if (InF(u, v)) return CubeIndex(5, 0, 0);
  return CubeIndex(0, 0, static_cast<int>(1 + 4.99 * v));
}

std::uint8_t Rings(double u, double v) {
  const double d = std::hypot(u - 0.3, v - 0.6);
  return static_cast<std::uint8_t>(216 + static_cast<int>(d * 80) % 40);
}

Palette SamplePalette() {
  Palette palette{};
  for (int i = 0; i < 216; ++i) {
    palette.bytes[3 * i] = static_cast<std::uint8_t>(51 * (i / 36));
    palette.bytes[3 * i + 1] = static_cast<std::uint8_t>(51 * (i / 6 % 6));
    palette.bytes[3 * i + 2] = static_cast<std::uint8_t>(51 * (i % 6));
  }
  for (int i = 216; i < 256; ++i) {
    const auto grey = static_cast<std::uint8_t>((i - 216) * 255 / 39);
    palette.bytes[3 * i] = palette.bytes[3 * i + 1] = palette.bytes[3 * i + 2] = grey;
  }
  return palette;
}

// M8 textures carry their own palette; this one is unlike the other two so
// that a reader using the wrong palette shows it: entry i runs from deep blue
// (0) through green to orange (254), and 255 is pure yellow.
Palette EmberPalette() {
  Palette palette{};
  for (int i = 0; i < 255; ++i) {
    palette.bytes[3 * i] = static_cast<std::uint8_t>(i);
    palette.bytes[3 * i + 1] = static_cast<std::uint8_t>(i < 128 ? i * 2 : 255 - (i - 128));
    palette.bytes[3 * i + 2] = static_cast<std::uint8_t>(255 - i);
  }
  palette.bytes[3 * 255] = 255;
  palette.bytes[3 * 255 + 1] = 255;
  palette.bytes[3 * 255 + 2] = 0;
  return palette;
}

// A yellow "F" on a slope that is dark at the top left and bright at the
// bottom right.
std::uint8_t Arrow(double u, double v) {
  if (InF(u, v)) return 255;
  return static_cast<std::uint8_t>(u * 150 + v * 100);
}

// Bands that lean to the right, brighter towards the right end.
std::uint8_t Banner(double u, double v) {
  const int band = static_cast<int>((u * 6 + v * 2)) % 2;
  return static_cast<std::uint8_t>(band ? 40 + u * 200 : 10 + v * 30);
}

// A tall picture: a bright cap on the top quarter, a slope below it, and a
// dark notch on the left side only.
std::uint8_t Tower(double u, double v) {
  if (v < 0.25) return 255;
  if (u < 0.3 && v > 0.5 && v < 0.7) return 0;
  return static_cast<std::uint8_t>(60 + v * 150);
}

std::vector<std::uint8_t> Draw(Picture picture, int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[static_cast<std::size_t>(y) * width + x] = picture((x + 0.5) / width, (y + 0.5) / height);
  return pixels;
}

bool Save(const std::string& path, const samples::Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "make_samples: cannot create %s\n", path.c_str());
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool SaveWal(const std::string& folder, const char* name, Picture picture, int width, int height) {
  samples::WalTexture wal;
  wal.name = std::string("samples/") + name;
  wal.aux_name = "";
  wal.width = static_cast<std::uint32_t>(width);
  wal.height = static_cast<std::uint32_t>(height);
  for (int i = 0; i < 4; ++i) wal.levels[i] = Draw(picture, width >> i, height >> i);
  return Save(folder + "/" + name + ".wal", samples::EncodeWal(wal));
}

bool SavePcx(const std::string& folder, const char* name, Picture picture, int width, int height) {
  const auto pixels = Draw(picture, width, height);
  const int bytes_per_line = width + (width % 2);  // editors pad odd widths
  return Save(folder + "/" + name + ".pcx",
              samples::EncodePcx(width, height, pixels.data(), SamplePalette(), bytes_per_line));
}

// An M8 texture of width x height with the ember palette. With `chain` the
// level tables are those that PCX conversion writes and every level is the
// picture drawn at its own size; without it only level 0 is present.
bool SaveM8(const std::string& folder, const char* name, Picture picture, int width, int height, bool chain) {
  M8Header header = MakeZeroM8Header();
  header.version = M8_VERSION;
  SetM8Name(header.texture_name, (std::string("samples/") + name).c_str());
  header.palette = EmberPalette();
  int levels = 1;
  if (chain) {
    const M8ChainLayout layout =
        LayOutM8Chain(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    FillM8LevelTable(header, layout);
    levels = layout.count;
  } else {
    header.level_width[0] = static_cast<std::uint32_t>(width);
    header.level_height[0] = static_cast<std::uint32_t>(height);
    header.level_offset[0] = M8_HEADER_SIZE;
  }
  samples::Bytes bytes(M8_HEADER_SIZE);
  std::memcpy(bytes.data(), &header, sizeof header);
  for (int i = 0; i < levels; ++i) {
    const auto level =
        Draw(picture, static_cast<int>(header.level_width[i]), static_cast<int>(header.level_height[i]));
    bytes.resize(header.level_offset[i]);  // levels follow one another
    bytes.insert(bytes.end(), level.begin(), level.end());
  }
  return Save(folder + "/" + name + ".m8", bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_samples <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const bool ok = SaveWal(folder, "brick", Brick, 64, 64) && SaveWal(folder, "sign", Sign, 128, 32) &&
                  SaveWal(folder, "grate", Grate, 16, 16) && SavePcx(folder, "sunset", Sunset, 100, 75) &&
                  SavePcx(folder, "letter", Letter, 64, 64) && SavePcx(folder, "rings", Rings, 33, 17) &&
                  SaveM8(folder, "arrow", Arrow, 64, 64, true) &&
                  SaveM8(folder, "banner", Banner, 96, 24, false) &&
                  SaveM8(folder, "tower", Tower, 20, 72, true);
  return ok ? 0 : 1;
}
