// Several threads converting at once, each on its own textures: the same
// bytes as one thread alone. ./dev test-threads runs these under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "samples/png_writers.h"
#include "samples/writers.h"
#include "tests/libm8/support.h"

namespace {

using namespace libm8test;
using testsupport::TempFolder;
using testsupport::WriteBytes;

// One round of every kind of call: an import of a photo-like PNG (the
// quantizer, dithered) and of a PCX (the PCX job on its two threads), RGBA
// and indices made into textures, a texture read back and written to a
// file. Returns every texture's bytes in order.
std::vector<Bytes> Round(const TempFolder& dir, int thread) {
  std::vector<Bytes> out;
  m8_import_options options;
  m8_import_options_init(&options);
  options.dither = 1;
  m8_texture* texture = nullptr;
  EXPECT_EQ(m8_import_file((dir / "photo.png").c_str(), &options, &texture), M8_OK);
  out.push_back(Written(Texture(texture).get()));
  EXPECT_EQ(m8_import_file((dir / "wide.pcx").c_str(), nullptr, &texture), M8_OK);
  out.push_back(Written(Texture(texture).get()));
  const Bytes rgba = PhotoRgba(90, 70, 1, 3);
  options.transparent_index = 4;
  EXPECT_EQ(m8_make_rgba("made", 90, 70, rgba.data(), &options, &texture), M8_OK);
  out.push_back(Written(Texture(texture).get()));
  const Bytes indices = RandomBytes(300 * 260, 4);
  EXPECT_EQ(m8_make_indexed("made", 300, 260, indices.data(), RandomBytes(768, 5).data(), &texture), M8_OK);
  const Texture indexed(texture);
  out.push_back(Written(indexed.get()));
  out.push_back(Written(Read(out.back()).get()));
  const std::string path = (dir / ("out" + std::to_string(thread) + ".m8")).string();
  EXPECT_EQ(m8_write_file(indexed.get(), path.c_str()), M8_OK);
  EXPECT_EQ(m8_read_file(path.c_str(), &texture), M8_OK);
  out.push_back(Written(Texture(texture).get()));
  return out;
}

TEST(LibraryThreads, ConversionsAtOnceGiveTheBytesOfOneThread) {
  TempFolder dir;
  samples::PngShape shape;
  shape.width = 120;
  shape.height = 90;
  shape.colour_type = 6;
  shape.bit_depth = 8;
  const Bytes photo = PhotoRgba(120, 90, 1, 9);
  WriteBytes(dir / "photo.png",
             samples::EncodePng(shape, std::vector<std::uint16_t>(photo.begin(), photo.end())));
  Palette palette;
  std::memcpy(palette.bytes, RandomBytes(768, 6).data(), 768);
  WriteBytes(dir / "wide.pcx", samples::EncodePcx(400, 300, RandomBytes(400 * 300, 7).data(), palette, 0));

  const std::vector<Bytes> alone = Round(dir, 0);
  constexpr int THREADS = 8;
  std::vector<std::vector<Bytes>> results(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) results[t] = Round(dir, t + 1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(results[t], alone) << "thread " << t;
}

}  // namespace
