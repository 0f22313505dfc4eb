// What the tests of libm8 share: textures owned by values, their bytes, and
// the programs of this build run in a folder of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "m8.h"
#include "tests/support/files.h"

namespace libm8test {

using testsupport::Bytes;
namespace fs = std::filesystem;

struct TextureFree {
  void operator()(m8_texture* texture) const { m8_texture_free(texture); }
};
using Texture = std::unique_ptr<m8_texture, TextureFree>;

// The bytes that m8_write_memory gives for `texture`.
inline Bytes Written(const m8_texture* texture) {
  void* data = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(m8_write_memory(texture, &data, &size), M8_OK);
  Bytes bytes(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
  m8_free(data);
  return bytes;
}

// A texture read back from `bytes`, or null with the status in `status`.
inline Texture Read(const Bytes& bytes, m8_status* status = nullptr) {
  m8_texture* texture = nullptr;
  const m8_status got = m8_read_memory(bytes.data(), bytes.size(), &texture);
  if (status) *status = got;
  return Texture(texture);
}

// A random image of `width` x `height` pixels of `channels` bytes each.
inline Bytes RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes bytes(count);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// RGBA pixels of more than 256 colours (smooth gradients with noise, so
// that quantization and dithering have work to do), alpha from `alpha`:
// 0 opaque everywhere, 1 a ramp from transparent to opaque across.
inline Bytes PhotoRgba(std::uint32_t width, std::uint32_t height, int alpha, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes rgba(4 * std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = rgba.data() + 4 * (std::size_t{y} * width + x);
      p[0] = static_cast<std::uint8_t>((x * 255 / width + rng() % 24) & 0xff);
      p[1] = static_cast<std::uint8_t>((y * 255 / height + rng() % 24) & 0xff);
      p[2] = static_cast<std::uint8_t>(((x + y) * 127 / (width + height) + rng() % 48) & 0xff);
      p[3] = alpha == 0 ? 255 : static_cast<std::uint8_t>(x * 255 / (width - 1));
    }
  }
  return rgba;
}

}  // namespace libm8test
