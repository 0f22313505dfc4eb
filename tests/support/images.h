// Palettes and pixels for tests, and PCX files made of them. The files come
// from the writers of the sample generator; the ramp palette is theirs too.
#pragma once

#include <cstdint>
#include <random>

#include "formats/image.h"
#include "samples/writers.h"
#include "tests/support/files.h"

namespace testsupport {

using samples::RampPalette;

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

// A PCX file of `width` x `height` pixels (unpadded rows) made of runs of 63
// (the last one shorter), as densely as the format allows: about 2 bytes for
// 63 pixels, so 34 MB for the largest image, 32768 x 32768. Run i has the
// value (i * 37) mod 256, so neighbouring blocks differ. The ramp palette.
inline Bytes LongRunPcx(int width, int height) {
  Bytes out = samples::PcxHeader(width - 1, height - 1, width);
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  out.reserve(out.size() + static_cast<std::size_t>(pixels / 63 * 2) + 2 + 1 + PALETTE_BYTES);
  std::uint64_t run = 0;
  for (std::uint64_t done = 0; done < pixels; done += 63, ++run) {
    const std::uint64_t count = pixels - done < 63 ? pixels - done : 63;
    out.push_back(static_cast<std::uint8_t>(192 + count));
    out.push_back(static_cast<std::uint8_t>(run * 37));
  }
  const Palette palette = RampPalette();
  out.push_back(12);
  out.insert(out.end(), palette.bytes, palette.bytes + PALETTE_BYTES);
  return out;
}

}  // namespace testsupport
