// TGA files written by other programs (ImageMagick, GIMP, netpbm, Pillow;
// fixtures/make_fixtures.sh made them), read every way and compared with
// the pixels Pillow decodes from the same files (NAME.rgba).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/tga/tga_files.h"
#include "tga/tga.h"

namespace {

using namespace tga_test;

const std::string FIXTURES = TGA_FIXTURES_DIR;

struct Fixture {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string mode;  // Pillow's: P, L, LA, RGB, RGBA
};

std::vector<Fixture> Manifest() {
  std::vector<Fixture> fixtures;
  std::ifstream in(FIXTURES + "/fixtures.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Fixture f;
    if (fields >> f.name >> f.width >> f.height >> f.mode) fixtures.push_back(f);
  }
  return fixtures;
}

// The rows as red, green, blue and alpha.
Bytes AsRgba(const ImageInfo& info, const Bytes& rows) {
  Bytes out;
  const std::size_t count = std::size_t{info.width} * info.height;
  for (std::size_t p = 0; p < count; ++p) {
    switch (info.pixels) {
      case ImagePixels::Indices: {
        const int i = rows[p];
        out.insert(out.end(),
                   {info.palette.red(i), info.palette.green(i), info.palette.blue(i), info.palette_alpha[i]});
        break;
      }
      case ImagePixels::Grey:
        out.insert(out.end(), {rows[p], rows[p], rows[p], 255});
        break;
      case ImagePixels::Rgb:
        out.insert(out.end(), {rows[3 * p], rows[3 * p + 1], rows[3 * p + 2], 255});
        break;
      case ImagePixels::Rgba:
        out.insert(out.end(), rows.begin() + static_cast<long>(4 * p),
                   rows.begin() + static_cast<long>(4 * p + 4));
        break;
    }
  }
  return out;
}

TEST(TgaFixtures, OtherProgramsFilesReadAsPillowReadsThem) {
  const std::vector<Fixture> fixtures = Manifest();
  ASSERT_FALSE(fixtures.empty()) << "no " << FIXTURES << "/fixtures.txt";
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const Bytes file = testsupport::ReadBytes(FIXTURES + "/" + f.name + ".tga");
    Bytes expected = testsupport::ReadBytes(FIXTURES + "/" + f.name + ".rgba");
    ASSERT_EQ(expected.size(), std::size_t{4} * f.width * f.height);
    TgaReader reader;
    const Read read = ReadRows(reader, reader.Start(file.data(), file.size()));
    ASSERT_EQ(read.status, ImageStatus::Ok);
    EXPECT_EQ(read.info.width, f.width);
    EXPECT_EQ(read.info.height, f.height);
    ImagePixels want = f.mode == "P"     ? ImagePixels::Indices
                       : f.mode == "L"   ? ImagePixels::Grey
                       : f.mode == "RGB" ? ImagePixels::Rgb
                                         : ImagePixels::Rgba;
    // netpbm writes 32-bit pixels with no attribute bits, whose fourth byte
    // Pillow takes for alpha anyway; here it is not read.
    if (f.mode == "RGBA" && (reader.header().image_descriptor & TGA_ATTRIBUTE_BITS) == 0) {
      EXPECT_EQ(reader.header().pixel_depth, 32);
      want = ImagePixels::Rgb;
      for (std::size_t p = 3; p < expected.size(); p += 4) expected[p] = 255;
    }
    EXPECT_EQ(read.info.pixels, want);
    EXPECT_EQ(AsRgba(read.info, read.rows), expected);
    ExpectEveryWay(file, read.rows);
  }
}

}  // namespace
