// Writing 24-bit RGB PNG: what is written reads back pixel for pixel, as
// chunks IHDR, IDAT and IEND only, with each choice of row filters and
// compression; through an output file that appears when complete; and a sink
// that fails stops the writer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "files/file.h"
#include "png/png_codec.h"
#include "samples/png_writers.h"
#include "tests/support/files.h"

namespace {

using samples::Bytes;

// A 6 x 5 "F" in red on blue: a flipped row order, mirrored rows or swapped
// red and blue show at once.
Bytes LetterF(std::uint32_t& width, std::uint32_t& height) {
  static const char* const rows[] = {"######", "#.....", "####..", "#.....", "#....."};
  width = 6;
  height = 5;
  Bytes rgb;
  for (const char* row : rows) {
    for (const char* p = row; *p != '\0'; ++p) {
      const bool ink = *p == '#';
      rgb.insert(rgb.end(),
                 {static_cast<std::uint8_t>(ink ? 230 : 10), 40, static_cast<std::uint8_t>(ink ? 20 : 200)});
    }
  }
  return rgb;
}

Bytes Noise(std::uint32_t width, std::uint32_t height) {
  Bytes rgb(std::size_t{3} * width * height);
  std::uint32_t state = 12345;
  for (std::uint8_t& b : rgb) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 16);
  }
  return rgb;
}

TEST(PngWrite, ReadsBackPixelForPixel) {
  std::uint32_t width = 0, height = 0;
  const Bytes f = LetterF(width, height);
  struct Image {
    const char* name;
    Bytes rgb;
    std::uint32_t width, height;
  };
  const Image images[] = {
      {"F", f, width, height}, {"1 x 1", {1, 2, 3}, 1, 1}, {"noise", Noise(301, 77), 301, 77}};
  for (const Image& image : images) {
    // Each choice of filter and compression; the filter type that every row
    // must carry (-1: any), and the compression level that the zlib stream
    // declares (FLEVEL: 0 the fastest, 2 the default).
    struct Encoding {
      const char* name;
      PngWriter::Filter filter;
      PngWriter::Compression compression;
      int row_filter;
      int zlib_level;
    };
    const Encoding encodings[] = {
        {"adaptive", PngWriter::Filter::Adaptive, PngWriter::Compression::Default, -1, 2},
        {"Paeth", PngWriter::Filter::Paeth, PngWriter::Compression::Default, 4, 2},
        {"Up, fastest", PngWriter::Filter::Up, PngWriter::Compression::Fastest, 2, 0},
    };
    for (const Encoding& encoding : encodings) {
      SCOPED_TRACE(std::string(image.name) + ", " + encoding.name);
      Bytes file;
      PngWriter writer;
      ASSERT_TRUE(writer.Start(image.width, image.height, PngWriter::To(file), encoding.filter,
                               encoding.compression));
      for (std::uint32_t y = 0; y < image.height; ++y) {
        ASSERT_TRUE(writer.WriteRow(image.rgb.data() + std::size_t{3} * image.width * y));
      }
      std::vector<std::string> types;
      Bytes compressed;
      for (const samples::PngChunk& chunk : samples::SplitPngChunks(file)) {
        if (types.empty() || types.back() != chunk.type) types.push_back(chunk.type);
        if (chunk.type == "IDAT") compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());
      }
      EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
      ASSERT_GE(compressed.size(), 2u);
      EXPECT_EQ(compressed[1] >> 6, encoding.zlib_level);
      const std::size_t row = 1 + std::size_t{3} * image.width;
      Bytes filtered(row * image.height);
      uLongf length = static_cast<uLongf>(filtered.size());
      ASSERT_EQ(
          uncompress(filtered.data(), &length, compressed.data(), static_cast<uLong>(compressed.size())),
          Z_OK);
      ASSERT_EQ(length, filtered.size());
      if (encoding.row_filter >= 0) {
        for (std::size_t y = 0; y < image.height; ++y) {
          EXPECT_EQ(filtered[y * row], encoding.row_filter) << "row " << y;
        }
      }
      PngImage read;
      ASSERT_EQ(DecodePng(file.data(), file.size(), read), PngStatus::Ok);
      EXPECT_EQ(read.info.colour_type, 2);
      EXPECT_EQ(read.info.bit_depth, 8);
      EXPECT_FALSE(read.info.interlaced);
      EXPECT_EQ(read.info.width, image.width);
      EXPECT_EQ(read.info.height, image.height);
      EXPECT_EQ(Bytes(read.pixels.get(), read.pixels.get() + image.rgb.size()), image.rgb);
    }
  }
}

// Row by row into an output file: nothing under the name until the file is
// complete and committed.
TEST(PngWrite, ThroughAnOutputFile) {
  testsupport::TempFolder folder;
  const std::string path = (folder / "preview.png").string();
  std::uint32_t width = 0, height = 0;
  const Bytes rgb = LetterF(width, height);
  OutputFile out;
  ASSERT_TRUE(out.Open(path));
  PngWriter writer;
  ASSERT_TRUE(writer.Start(width, height, PngWriter::To(out)));
  for (std::uint32_t y = 0; y < height; ++y) {
    ASSERT_TRUE(writer.WriteRow(rgb.data() + std::size_t{3} * width * y));
    EXPECT_EQ(testsupport::ListSorted(folder.path()), std::vector<std::string>{}) << "row " << y;
  }
  EXPECT_FALSE(writer.WriteRow(rgb.data())) << "a row past the last";
  ASSERT_TRUE(out.Commit());
  PngImage read;
  ASSERT_EQ(ReadPngFile(path.c_str(), read), PngStatus::Ok);
  EXPECT_EQ(Bytes(read.pixels.get(), read.pixels.get() + rgb.size()), rgb);
}

// A sink that fails after some bytes: the row that meets it fails, and so
// does every later one, with nothing more given to the sink.
TEST(PngWrite, FailingSinkStopsTheWriter) {
  const std::uint32_t width = 64, height = 64;
  const Bytes rgb = Noise(width, height);
  for (const std::size_t room : {std::size_t{0}, std::size_t{20}, std::size_t{5000}}) {
    SCOPED_TRACE(room);
    std::size_t taken = 0;
    bool refused = false;
    PngWriter::Sink sink = [&](const std::uint8_t*, std::size_t size) {
      EXPECT_FALSE(refused) << "bytes given after a refusal";
      if (taken + size > room) {
        refused = true;
        return false;
      }
      taken += size;
      return true;
    };
    PngWriter writer;
    bool ok = writer.Start(width, height, sink);
    std::uint32_t y = 0;
    for (; ok && y < height; ++y) ok = writer.WriteRow(rgb.data() + std::size_t{3} * width * y);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(writer.WriteRow(rgb.data()));
  }
}

}  // namespace
