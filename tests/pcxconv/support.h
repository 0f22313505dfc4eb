// Shared pieces of the PCX conversion tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "formats/image.h"
#include "samples/writers.h"

// Messages delivered to ReportError since the last clear.
std::vector<std::string>& ReportedMessages();

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    std::random_device seed;
    for (;;) {
      path_ = base / ("pcxconv-test-" + std::to_string(seed()));
      if (std::filesystem::create_directory(path_, ec)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names of the entries of a folder, sorted.
inline std::vector<std::string> ListFolder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Entry i has the colour (i, 255 - i, i / 2 + 7) unless changed: all entries
// distinct and easy to tell apart.
inline Palette RampPalette() {
  Palette palette{};
  for (int i = 0; i < 256; ++i) {
    palette.bytes[3 * i] = static_cast<std::uint8_t>(i);
    palette.bytes[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
    palette.bytes[3 * i + 2] = static_cast<std::uint8_t>(i / 2 + 7);
  }
  return palette;
}

inline void SetEntry(Palette& palette, int i, int r, int g, int b) {
  palette.bytes[3 * i] = static_cast<std::uint8_t>(r);
  palette.bytes[3 * i + 1] = static_cast<std::uint8_t>(g);
  palette.bytes[3 * i + 2] = static_cast<std::uint8_t>(b);
}

inline Palette RandomPalette(std::mt19937& rng) {
  Palette palette{};
  for (auto& b : palette.bytes) b = static_cast<std::uint8_t>(rng());
  return palette;
}

// Few distinct colours on a coarse lattice, each repeated many times: many
// duplicates and many equally near entries.
inline Palette TiedPalette(std::mt19937& rng) {
  Palette palette{};
  for (int i = 0; i < 256; ++i) {
    SetEntry(palette, i, 64 * static_cast<int>(rng() % 5), 64 * static_cast<int>(rng() % 5),
             64 * static_cast<int>(rng() % 5));
  }
  return palette;
}

inline Bytes RandomPixels(std::mt19937& rng, int width, int height) {
  Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (auto& p : pixels) p = static_cast<std::uint8_t>(rng());
  return pixels;
}

// A PCX file of the given pixels; `bytes_per_line` 0 means the width.
inline Bytes MakePcx(int width, int height, const Bytes& pixels, const Palette& palette,
                     int bytes_per_line = 0) {
  return samples::EncodePcx(width, height, pixels.data(), palette, bytes_per_line);
}

// A 128-byte header for a hand-made stream: Xmax, Ymax and BytesPerLine set.
inline Bytes PcxHeaderBytes(int xmax, int ymax, int bytes_per_line) {
  return samples::PcxHeader(xmax, ymax, bytes_per_line);
}

}  // namespace testsupport
