// Writing 24-bit RGB and 8-bit indexed PNG: what is written reads back
// pixel for pixel (and index for index, with the whole palette), as chunks
// IHDR, PLTE for an indexed image, IDAT and IEND only, with each choice of
// row filters and compression; indexed images read by a reader that is not
// ours; through an output file that appears when complete; and a sink that
// fails stops the writer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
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

// The F as indices: ink 200, background 3, so that a palette lookup with
// red and blue swapped, or the image read as colours, shows.
Bytes LetterFIndices() {
  std::uint32_t width = 0, height = 0;
  const Bytes rgb = LetterF(width, height);
  Bytes indices;
  for (std::size_t k = 0; k < rgb.size(); k += 3) indices.push_back(rgb[k] == 230 ? 200 : 3);
  return indices;
}

// Every entry different from the others and asymmetric in its channels.
Palette DistinctPalette() {
  Palette palette;
  for (int i = 0; i < 256; ++i) {
    palette.bytes[3 * i] = static_cast<std::uint8_t>(i);
    palette.bytes[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
    palette.bytes[3 * i + 2] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  return palette;
}

// What a texture's palette often is: a few colours, the same entry many
// times over and black to the end.
Palette PaletteWithDuplicates() {
  Palette palette = {};
  for (int i = 0; i < 40; ++i) {
    palette.bytes[3 * i] = static_cast<std::uint8_t>(i % 4 == 0 ? 250 : 9);
    palette.bytes[3 * i + 1] = static_cast<std::uint8_t>(i % 4 == 0 ? 20 : 9);
    palette.bytes[3 * i + 2] = static_cast<std::uint8_t>(i % 4 == 0 ? 100 : 9);
  }
  return palette;
}

TEST(PngWrite, ReadsBackPixelForPixel) {
  std::uint32_t width = 0, height = 0;
  const Bytes f = LetterF(width, height);
  const Palette distinct = DistinctPalette();
  const Palette duplicates = PaletteWithDuplicates();
  struct Image {
    const char* name;
    Bytes pixels;  // 3 bytes a pixel, or 1 with a palette
    std::uint32_t width, height;
    const Palette* palette;
  };
  const Image images[] = {
      {"F", f, width, height, nullptr},
      {"1 x 1", {1, 2, 3}, 1, 1, nullptr},
      {"noise", Noise(301, 77), 301, 77, nullptr},
      {"indexed F", LetterFIndices(), width, height, &distinct},
      {"indexed 1 x 1", {255}, 1, 1, &duplicates},
      {"indexed noise", Noise(301, 77), 903, 77, &duplicates}  // 3 x 301 bytes a row,
  };
  for (const Image& image : images) {
    const std::size_t bytes_per_pixel = image.palette != nullptr ? 1 : 3;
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
      if (image.palette != nullptr) {
        ASSERT_TRUE(writer.StartIndexed(image.width, image.height, *image.palette, PngWriter::To(file),
                                        encoding.filter, encoding.compression));
      } else {
        ASSERT_TRUE(writer.Start(image.width, image.height, PngWriter::To(file), encoding.filter,
                                 encoding.compression));
      }
      const std::size_t row_bytes = bytes_per_pixel * image.width;
      for (std::uint32_t y = 0; y < image.height; ++y) {
        ASSERT_TRUE(writer.WriteRow(image.pixels.data() + row_bytes * y));
      }
      std::vector<std::string> types;
      Bytes compressed, plte;
      for (const samples::PngChunk& chunk : samples::SplitPngChunks(file)) {
        if (types.empty() || types.back() != chunk.type) types.push_back(chunk.type);
        if (chunk.type == "IDAT") compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());
        if (chunk.type == "PLTE") plte = chunk.data;
      }
      if (image.palette != nullptr) {
        EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
        EXPECT_EQ(plte, Bytes(image.palette->bytes, image.palette->bytes + PALETTE_BYTES));
      } else {
        EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
      }
      ASSERT_GE(compressed.size(), 2u);
      EXPECT_EQ(compressed[1] >> 6, encoding.zlib_level);
      const std::size_t row = 1 + row_bytes;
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
      // Both ways of reading: an indexed image this small takes the quick
      // way unless it is streamed.
      for (const PngReader::Way way : {PngReader::Way::Quickest, PngReader::Way::Streamed}) {
        PngReader reader(way);
        ASSERT_EQ(reader.Start(file.data(), file.size()), PngStatus::Ok);
        const PngInfo& info = reader.info();
        EXPECT_EQ(info.colour_type, image.palette != nullptr ? 3 : 2);
        EXPECT_EQ(info.bit_depth, 8);
        EXPECT_FALSE(info.interlaced);
        EXPECT_EQ(info.width, image.width);
        EXPECT_EQ(info.height, image.height);
        if (image.palette != nullptr) {
          EXPECT_EQ(info.pixels, PngPixels::Indices);
          EXPECT_EQ(info.palette_entries, 256);
          EXPECT_EQ(std::memcmp(info.palette.bytes, image.palette->bytes, PALETTE_BYTES), 0);
        }
        ASSERT_EQ(info.row_bytes(), row_bytes);
        Bytes read(row_bytes * image.height);
        for (std::uint32_t y = 0; y < image.height; ++y) {
          ASSERT_EQ(reader.ReadRow(read.data() + row_bytes * y), PngStatus::Ok);
        }
        EXPECT_EQ(read, image.pixels);
      }
    }
  }
}

// An indexed image names its maker after its palette, where PngMadeBy
// looks, and the text is its one ancillary chunk.
TEST(PngWrite, IndexedImageWithItsMakersName) {
  testsupport::TempFolder folder;
  const std::string path = (folder / "f.png").string();
  const Bytes indices = LetterFIndices();
  Bytes file;
  PngWriter writer;
  ASSERT_TRUE(writer.StartIndexed(6, 5, DistinctPalette(), PngWriter::To(file), PngWriter::Filter::Up,
                                  PngWriter::Compression::Fastest, "m8preview"));
  for (std::uint32_t y = 0; y < 5; ++y) ASSERT_TRUE(writer.WriteRow(indices.data() + 6 * y));
  std::vector<std::string> types;
  for (const samples::PngChunk& chunk : samples::SplitPngChunks(file)) types.push_back(chunk.type);
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "PLTE", "tEXt", "IDAT", "IEND"}));
  testsupport::WriteBytes(path, file);
  EXPECT_TRUE(PngMadeBy(path.c_str(), "m8preview"));
  EXPECT_FALSE(PngMadeBy(path.c_str(), "m8previe"));
}

// The output of `command`, or nothing when it fails.
std::optional<std::string> Capture(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// Indexed images read by what image editors are built on: Pillow (its "P"
// mode keeps indices and the palette), and ImageMagick (a palette image of
// a colour map of 256 entries in order, each pixel the colour of its entry).
// Each reader that is installed reads them; the test is skipped without
// either.
TEST(PngWrite, IndexedImagesReadByOutsideReaders) {
  testsupport::TempFolder folder;
  const Palette distinct = DistinctPalette();
  const Palette duplicates = PaletteWithDuplicates();
  struct Image {
    const char* name;
    Bytes indices;
    std::uint32_t width, height;
    const Palette* palette;
  };
  const Image images[] = {
      {"f.png", LetterFIndices(), 6, 5, &distinct},
      {"noise.png", Noise(37, 11), 111, 11, &duplicates},
  };
  for (const Image& image : images) {
    Bytes file;
    PngWriter writer;
    ASSERT_TRUE(writer.StartIndexed(image.width, image.height, *image.palette, PngWriter::To(file),
                                    PngWriter::Filter::Adaptive, PngWriter::Compression::Default, "test"));
    for (std::uint32_t y = 0; y < image.height; ++y) {
      ASSERT_TRUE(writer.WriteRow(image.indices.data() + std::size_t{image.width} * y));
    }
    testsupport::WriteBytes(folder / image.name, file);
  }

  bool any = false;
  // Debian's Pillow is for Debian's Python, which need not be the first on
  // the path.
  std::string python;
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    if (python.empty() && Capture(std::string(candidate) + " -c 'import PIL' 2>/dev/null"))
      python = candidate;
  }
  if (!python.empty()) {
    any = true;
    for (const Image& image : images) {
      SCOPED_TRACE(std::string("Pillow, ") + image.name);
      // The mode, the sides, then the palette's 768 bytes and the indices.
      const std::optional<std::string> read =
          Capture(python +
                  " -c 'import sys; from PIL import Image; i = Image.open(sys.argv[1]); "
                  "sys.stdout.write(\"%s %dx%d \" % (i.mode, i.width, i.height)); sys.stdout.flush(); "
                  "sys.stdout.buffer.write(bytes(i.getpalette()) + i.tobytes())' '" +
                  (folder / image.name).string() + "'");
      ASSERT_TRUE(read.has_value());
      const std::string head = "P " + std::to_string(image.width) + "x" + std::to_string(image.height) + " ";
      ASSERT_EQ(read->substr(0, head.size()), head);
      const std::string palette(reinterpret_cast<const char*>(image.palette->bytes), PALETTE_BYTES);
      EXPECT_EQ(read->substr(head.size(), PALETTE_BYTES), palette);
      EXPECT_EQ(read->substr(head.size() + PALETTE_BYTES),
                std::string(image.indices.begin(), image.indices.end()));
    }
  }
  if (Capture("identify -version >/dev/null 2>&1 && stream -version >/dev/null 2>&1")) {
    any = true;
    for (const Image& image : images) {
      SCOPED_TRACE(std::string("ImageMagick, ") + image.name);
      const std::string quoted = "'" + (folder / image.name).string() + "'";
      const std::optional<std::string> verbose = Capture("identify -verbose " + quoted);
      ASSERT_TRUE(verbose.has_value());
      EXPECT_NE(verbose->find("  Type: Palette\n"), std::string::npos) << *verbose;
      EXPECT_NE(verbose->find("  Colormap entries: 256\n"), std::string::npos) << *verbose;
      // The colour map, one "    I: (R,G,B) ..." line an entry.
      std::istringstream lines(verbose->substr(verbose->find("  Colormap:\n") + 12));
      std::string line;
      for (int i = 0; i < 256 && std::getline(lines, line); ++i) {
        int at = -1, r = -1, g = -1, b = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), " %d: (%d,%d,%d)", &at, &r, &g, &b), 4) << line;
        EXPECT_EQ(at, i);
        EXPECT_TRUE(r == image.palette->red(i) && g == image.palette->green(i) && b == image.palette->blue(i))
            << line;
      }
      const std::optional<std::string> rgb = Capture("stream -map rgb -storage-type char " + quoted + " -");
      ASSERT_TRUE(rgb.has_value());
      std::string expected;
      for (const std::uint8_t i : image.indices) {
        expected.append(reinterpret_cast<const char*>(image.palette->bytes) + 3 * i, 3);
      }
      EXPECT_EQ(*rgb, expected);
    }
  }
  if (!any) GTEST_SKIP() << "neither Pillow nor ImageMagick is installed";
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
