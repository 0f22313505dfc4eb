// The TGA reader on files written plainly in the test (tga_files.h): every
// kind, depth, origin, colour map and alpha rule, each read every way (row
// by row and whole, from memory and from a stream, a second pass after
// Rewind); runs that cross rows; m8export's own files; what is refused, and
// how; the sizes claimed checked at Start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file.h"
#include "m8export/convert.h"
#include "tests/m8export/fixtures.h"
#include "tests/support/files.h"
#include "tests/tga/tga_files.h"
#include "tga/tga.h"
#include "threads/handoff.h"

namespace {

using namespace tga_test;

struct KindCase {
  const char* name;
  bool wide;  // WidePicture(), else FPicture()
  Layout layout;
  ImagePixels pixels;
};

Layout Origin(Layout l, bool top_down, bool right_to_left) {
  l.top_down = top_down;
  l.right_to_left = right_to_left;
  return l;
}
Layout Packets(Layout l, std::uint32_t max_packet) {
  l.max_packet = max_packet;
  return l;
}
Layout Extras(Layout l) {
  l.id_length = 9;
  l.unused_map_entries = (l.type & 7) == 1 ? 0 : 5;
  l.footer = true;
  return l;
}

const KindCase KIND_CASES[] = {
    // Colour-mapped: each entry size, first-entry index, alpha of the map.
    {"mapped, 24-bit entries", false, Mapped(1, 24), ImagePixels::Indices},
    {"mapped, 32-bit entries (alpha)", false, Mapped(1, 32), ImagePixels::Indices},
    {"mapped, 15-bit entries", false, Mapped(1, 15), ImagePixels::Indices},
    {"mapped, 16-bit entries, no attribute bit", false, Mapped(1, 16), ImagePixels::Indices},
    {"mapped, 16-bit entries, attribute bit (alpha)", false, Mapped(1, 16, 0, 1), ImagePixels::Indices},
    {"mapped, first entry 200", false, Mapped(1, 24, 200), ImagePixels::Indices},
    {"mapped, first entry 220, 32-bit", false, Mapped(9, 32, 220), ImagePixels::Indices},
    {"mapped, run-length", false, Mapped(9, 24, 3), ImagePixels::Indices},
    {"mapped, run-length, wide", true, Mapped(9, 24), ImagePixels::Indices},
    {"mapped, top-down, right to left", false, Origin(Mapped(9, 16, 1, 1), true, true), ImagePixels::Indices},
    // True colour: each depth, with and without the attribute bits.
    {"true colour 15", false, LayoutOf(2, 15), ImagePixels::Rgb},
    {"true colour 15, attribute bit ignored", false, LayoutOf(2, 15, 1), ImagePixels::Rgb},
    {"true colour 16, no attribute bit", false, LayoutOf(2, 16), ImagePixels::Rgb},
    {"true colour 16, attribute bit (alpha)", false, LayoutOf(2, 16, 1), ImagePixels::Rgba},
    {"true colour 24", false, LayoutOf(2, 24), ImagePixels::Rgb},
    {"true colour 24, attribute bits ignored", false, LayoutOf(2, 24, 8), ImagePixels::Rgb},
    {"true colour 32, no attribute bits", false, LayoutOf(2, 32), ImagePixels::Rgb},
    {"true colour 32, 8 attribute bits (alpha)", false, LayoutOf(2, 32, 8), ImagePixels::Rgba},
    {"true colour 32, 4 attribute bits", false, LayoutOf(2, 32, 4), ImagePixels::Rgb},
    {"true colour 16, run-length, alpha", false, LayoutOf(10, 16, 1), ImagePixels::Rgba},
    {"true colour 24, run-length", false, LayoutOf(10, 24), ImagePixels::Rgb},
    {"true colour 32, run-length, alpha", false, LayoutOf(10, 32, 8), ImagePixels::Rgba},
    {"true colour 24, run-length, wide", true, LayoutOf(10, 24), ImagePixels::Rgb},
    {"true colour 32, run-length, wide, alpha", true, LayoutOf(10, 32, 8), ImagePixels::Rgba},
    {"true colour 24, run-length, packets of 3", false, Packets(LayoutOf(10, 24), 3), ImagePixels::Rgb},
    // Grey, and grey with alpha.
    {"grey 8", false, LayoutOf(3, 8), ImagePixels::Grey},
    {"grey 8, run-length", false, LayoutOf(11, 8), ImagePixels::Grey},
    {"grey 8, run-length, wide", true, LayoutOf(11, 8), ImagePixels::Grey},
    {"grey 16, 8 attribute bits (alpha)", false, LayoutOf(3, 16, 8), ImagePixels::Rgba},
    {"grey 16, no attribute bits", false, LayoutOf(3, 16), ImagePixels::Grey},
    {"grey 16, run-length, alpha", false, LayoutOf(11, 16, 8), ImagePixels::Rgba},
    // Both origins, plain and run-length.
    {"true colour 24, top-down", false, Origin(LayoutOf(2, 24), true, false), ImagePixels::Rgb},
    {"true colour 24, right to left", false, Origin(LayoutOf(2, 24), false, true), ImagePixels::Rgb},
    {"true colour 24, top-down, right to left", false, Origin(LayoutOf(2, 24), true, true), ImagePixels::Rgb},
    {"true colour 32, run-length, top-down", false, Origin(LayoutOf(10, 32, 8), true, false),
     ImagePixels::Rgba},
    {"true colour 24, run-length, right to left, wide", true, Origin(LayoutOf(10, 24), false, true),
     ImagePixels::Rgb},
    {"true colour 24, run-length, both, wide", true, Origin(LayoutOf(10, 24), true, true), ImagePixels::Rgb},
    {"grey 8, run-length, top-down, packets of 5", false, Packets(Origin(LayoutOf(11, 8), true, false), 5),
     ImagePixels::Grey},
    {"grey 8, top-down, right to left", false, Origin(LayoutOf(3, 8), true, true), ImagePixels::Grey},
    // An image ID, a colour map that a true-colour or grey image does not
    // use, an extension area and the footer after the data: all skipped.
    {"true colour 24, with extras", false, Extras(LayoutOf(2, 24)), ImagePixels::Rgb},
    {"true colour 32, run-length, with extras", false, Extras(LayoutOf(10, 32, 8)), ImagePixels::Rgba},
    {"grey 8, run-length, with extras", false, Extras(LayoutOf(11, 8)), ImagePixels::Grey},
    {"mapped, run-length, with extras", false, Extras(Mapped(9, 32, 7)), ImagePixels::Indices},
};

TEST(TgaRead, EveryKindReadsItsPicture) {
  for (const KindCase& c : KIND_CASES) {
    SCOPED_TRACE(c.name);
    const Picture picture = c.wide ? WidePicture() : FPicture();
    const Bytes file = WriteTga(picture, c.layout);
    const Bytes expected = ExpectedRows(picture, c.layout, c.pixels);
    const ImageInfo info = ExpectEveryWay(file, expected);
    EXPECT_EQ(info.width, picture.width);
    EXPECT_EQ(info.height, picture.height);
    EXPECT_EQ(info.pixels, c.pixels);
    EXPECT_EQ(info.grey_key, -1);
    if (c.pixels != ImagePixels::Indices) {
      EXPECT_EQ(info.palette_entries, 0);
      EXPECT_FALSE(info.palette_has_alpha());
      continue;
    }
    // Entry i of the map at first + i, black and opaque elsewhere.
    const std::vector<Rgba> map = MapOf(picture);
    const int first = c.layout.first_entry;
    EXPECT_EQ(info.palette_entries, first + static_cast<int>(map.size()));
    const bool alpha =
        c.layout.map_entry_bits == 32 || (c.layout.map_entry_bits == 16 && c.layout.attribute_bits == 1);
    for (int i = 0; i < 256; ++i) {
      const bool given = i >= first && i < first + static_cast<int>(map.size());
      const Rgba want = given ? map[static_cast<std::size_t>(i - first)] : Rgba{0, 0, 0, 255};
      const std::uint8_t want_alpha = !given || !alpha                ? 255
                                      : c.layout.map_entry_bits == 16 ? (want.a >= 128 ? 255 : 0)
                                                                      : want.a;
      ASSERT_EQ(info.palette.red(i), want.r) << i;
      ASSERT_EQ(info.palette.green(i), want.g) << i;
      ASSERT_EQ(info.palette.blue(i), want.b) << i;
      ASSERT_EQ(info.palette_alpha[i], want_alpha) << i;
    }
  }
}

// Run-length data of many packets, more than a stream's buffer holds, of
// every kind of pixel: stretches of equal pixels and of differing ones of
// every length (so packets of 1 to 128 pixels, of both kinds, crossing rows
// and the edges of the buffer's windows), written with packets of at most
// 128 and at most 5 pixels, read every way from both origins.
TEST(TgaRead, ManyPacketsReadEveryWay) {
  // 200 colours exact in 5 bits a channel; alpha in steps, 0 and 255 among
  // them.
  std::vector<Rgba> colours;
  for (unsigned i = 0; i < 200; ++i) {
    auto five = [](unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); };
    colours.push_back(Rgba{five(i % 32), five(i * 7 % 32), five(i * 13 % 32),
                           static_cast<std::uint8_t>(i % 5 == 0   ? 0
                                                     : i % 5 == 1 ? 255
                                                                  : i)});
  }
  Picture picture{333, 450, {}};
  std::uint32_t state = 12345;
  auto next = [&state](std::uint32_t below) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % below;
  };
  while (picture.pixels.size() < std::size_t{picture.width} * picture.height) {
    const std::uint32_t length = 1 + next(next(4) == 0 ? 300 : 6);
    if (next(2) == 0) {
      picture.pixels.insert(picture.pixels.end(), length, colours[next(200)]);
    } else {
      for (std::uint32_t i = 0; i < length; ++i) {
        const std::size_t at = picture.pixels.size();
        std::size_t c = next(200);
        if (at > 0 && picture.pixels[at - 1] == colours[c]) c = (c + 1) % 200;  // neighbours differ
        picture.pixels.push_back(colours[c]);
      }
    }
  }
  picture.pixels.resize(std::size_t{picture.width} * picture.height);
  const struct {
    Layout layout;
    ImagePixels pixels;
  } kinds[] = {
      {Mapped(9, 24), ImagePixels::Indices},    {LayoutOf(11, 8), ImagePixels::Grey},
      {LayoutOf(11, 16), ImagePixels::Grey},    {LayoutOf(11, 16, 8), ImagePixels::Rgba},
      {LayoutOf(10, 15), ImagePixels::Rgb},     {LayoutOf(10, 16, 1), ImagePixels::Rgba},
      {LayoutOf(10, 24), ImagePixels::Rgb},     {LayoutOf(10, 32), ImagePixels::Rgb},
      {LayoutOf(10, 32, 8), ImagePixels::Rgba},
  };
  for (const auto& kind : kinds) {
    for (const std::uint32_t max_packet : {128u, 5u}) {
      for (const bool top_down : {false, true}) {
        SCOPED_TRACE(testing::Message() << int{kind.layout.type} << " " << int{kind.layout.depth} << " "
                                        << int{kind.layout.attribute_bits} << ", packets of " << max_packet
                                        << (top_down ? ", top-down" : ", bottom-up"));
        const Layout layout = Packets(Origin(kind.layout, top_down, max_packet == 5), max_packet);
        const Bytes file = WriteTga(picture, layout);
        ASSERT_GT(file.size(), std::size_t{64} << 10);
        ExpectEveryWay(file, ExpectedRows(picture, layout, kind.pixels));
      }
    }
  }
}

// The 5-bit widening, on every value: a map of 32 greys of 15 bits.
TEST(TgaRead, FiveBitChannelsWidenByRepeatingTheirTopBits) {
  Bytes file = {0, 1, 1, 0, 0, 32, 0, 15, 0, 0, 0, 0, 32, 0, 1, 0, 8, 0};
  for (unsigned v = 0; v < 32; ++v) {
    const unsigned packed = v << 10 | (31 - v) << 5 | (v ^ 21);
    file.push_back(static_cast<std::uint8_t>(packed));
    file.push_back(static_cast<std::uint8_t>(packed >> 8));
  }
  for (unsigned i = 0; i < 32; ++i) file.push_back(static_cast<std::uint8_t>(i));
  TgaReader reader;
  ASSERT_EQ(reader.Start(file.data(), file.size()), ImageStatus::Ok);
  for (unsigned v = 0; v < 32; ++v) {
    EXPECT_EQ(reader.info().palette.red(static_cast<int>(v)), (v << 3) | (v >> 2));
    EXPECT_EQ(reader.info().palette.green(static_cast<int>(v)), ((31 - v) << 3) | ((31 - v) >> 2));
    EXPECT_EQ(reader.info().palette.blue(static_cast<int>(v)), ((v ^ 21) << 3) | ((v ^ 21) >> 2));
  }
}

// m8export's TGA files (24 bits, bottom row first) give back the colours of
// the texture's pixels.
TEST(TgaRead, M8exportFilesReadBackToTheirPixels) {
  testsupport::TempFolder folder;
  const struct { std::uint32_t width, height; } sizes[] = {{7, 5}, {1, 1}, {300, 3}, {2, 130}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    const Bytes indices = m8export_test::TestPixels(size.width, size.height);
    const Palette palette = m8export_test::TestPalette();
    const Bytes m8 = m8export_test::M8File(size.width, size.height, indices);
    const auto path = folder / "texture.m8";
    testsupport::WriteBytes(path, m8);
    FilePtr in(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(in);
    M8Header header;
    ASSERT_EQ(ReadM8Header(in.get(), header), sizeof header);
    Bytes tga;
    const TgaExportResult result =
        WriteM8Level0AsTga(in.get(), header, [&tga](const std::uint8_t* d, std::size_t n) {
          tga.insert(tga.end(), d, d + n);
          return true;
        });
    ASSERT_EQ(result.status, TgaExportStatus::Written);
    Bytes expected;
    for (const std::uint8_t i : indices) {
      expected.insert(expected.end(), {palette.red(i), palette.green(i), palette.blue(i)});
    }
    const ImageInfo info = ExpectEveryWay(tga, expected);
    EXPECT_EQ(info.pixels, ImagePixels::Rgb);
    EXPECT_EQ(info.width, size.width);
    EXPECT_EQ(info.height, size.height);
  }
}

// A 2 x 2 file of the given header fields, data enough for 32 bits.
Bytes SmallFile(std::uint8_t type, std::uint8_t depth, std::uint8_t descriptor = 0, std::uint8_t map_type = 0,
                std::uint16_t first = 0, std::uint16_t length = 0, std::uint8_t entry_bits = 0) {
  Bytes file(18, 0);
  file[1] = map_type;
  file[2] = type;
  Put16(file, 3, first);
  Put16(file, 5, length);
  file[7] = entry_bits;
  Put16(file, 12, 2);
  Put16(file, 14, 2);
  file[16] = depth;
  file[17] = descriptor;
  file.resize(18 + 1024 + 64, 0x81);  // a map of up to 256 entries of 4 bytes, and data
  return file;
}

TEST(TgaRead, VariantsNotReadAreUnsupportedByName) {
  const struct {
    Bytes file;
    const char* variant;
  } cases[] = {
      {SmallFile(1, 16, 0, 1, 0, 2, 24), "colour-mapped with 16-bit indices"},
      {SmallFile(9, 4, 0, 1, 0, 2, 24), "colour-mapped with 4-bit indices"},
      {SmallFile(0, 0), "image type 0, which holds no image"},
      {SmallFile(32, 8, 0, 1, 0, 2, 24), "colour-mapped with Huffman and delta compression"},
      {SmallFile(33, 8, 0, 1, 0, 2, 24), "colour-mapped with quadtree compression"},
      {SmallFile(2, 24, 0x40), "interleaved rows"},
      {SmallFile(10, 24, 0x80), "interleaved rows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    TgaReader reader;
    EXPECT_EQ(reader.Start(c.file.data(), c.file.size()), ImageStatus::Unsupported);
    ASSERT_NE(reader.unsupported(), nullptr);
    EXPECT_STREQ(reader.unsupported(), c.variant);
    std::uint8_t row[16];
    EXPECT_EQ(reader.ReadRow(row), ImageStatus::Unsupported);
    EXPECT_EQ(reader.Rewind(), ImageStatus::Unsupported);
  }
}

TEST(TgaRead, FilesThatAreNotWhatTheyClaimAreInvalid) {
  Bytes zero_width = SmallFile(2, 24);
  Put16(zero_width, 12, 0);
  Bytes zero_height = SmallFile(10, 24);
  Put16(zero_height, 14, 0);
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"image type 4", SmallFile(4, 24)},
      {"image type 12", SmallFile(12, 8)},
      {"image type 255", SmallFile(255, 8)},
      {"colour map type 2", SmallFile(2, 24, 0, 2)},
      {"colour-mapped without a map", SmallFile(1, 8)},
      {"colour-mapped, no entry", SmallFile(1, 8, 0, 1, 0, 0, 24)},
      {"colour-mapped, 8-bit entries", SmallFile(1, 8, 0, 1, 0, 2, 8)},
      {"colour-mapped, 0-bit entries", SmallFile(9, 8, 0, 1, 0, 2, 0)},
      {"colour-mapped, 257 entries", SmallFile(1, 8, 0, 1, 0, 257, 24)},
      {"colour-mapped, entries past 255", SmallFile(1, 8, 0, 1, 250, 7, 24)},
      {"colour-mapped, 0-bit indices", SmallFile(1, 0, 0, 1, 0, 2, 24)},
      {"colour-mapped, 24-bit indices", SmallFile(1, 24, 0, 1, 0, 2, 24)},
      {"true colour of 8 bits", SmallFile(2, 8)},
      {"true colour of 0 bits", SmallFile(10, 0)},
      {"true colour of 31 bits", SmallFile(2, 31)},
      {"grey of 24 bits", SmallFile(3, 24)},
      {"grey of 1 bit", SmallFile(11, 1)},
      {"width 0", zero_width},
      {"height 0", zero_height},
      {"empty", Bytes{}},
      {"header cut short", Bytes(17, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TgaReader reader;
    EXPECT_EQ(reader.Start(c.file.data(), c.file.size()), ImageStatus::Invalid);
    EXPECT_EQ(reader.unsupported(), nullptr);
    std::uint8_t row[16];
    EXPECT_EQ(reader.ReadRow(row), ImageStatus::Invalid);
    EXPECT_EQ(reader.Rewind(), ImageStatus::Invalid);
  }
  // The same header bytes with a sound layout are read: the cases above
  // fail by what they change alone.
  for (const Bytes& file : {SmallFile(2, 24), SmallFile(1, 8, 0, 1, 249, 7, 24), SmallFile(11, 16, 8)}) {
    TgaReader reader;
    EXPECT_EQ(reader.Start(file.data(), file.size()), ImageStatus::Ok);
  }
}

// Uncompressed data must be there whole; run-length data at least as the
// densest encoding (a packet of 1 + depth bytes for 128 pixels) needs, all
// found at Start; packets past the image and data that end early too.
TEST(TgaRead, ClaimedSizesAreCheckedAtStart) {
  const Picture one_colour{300, 200, std::vector<Rgba>(300 * 200, RED)};
  for (const std::uint8_t depth : {8, 16, 24, 32}) {
    SCOPED_TRACE(depth);
    const std::uint8_t type = depth == 8 ? 3 : 2;
    const Bytes plain = WriteTga(one_colour, LayoutOf(type, depth));
    ASSERT_EQ(plain.size(), 18 + 60000u * (depth / 8));
    const Bytes packed = WriteTga(one_colour, LayoutOf(type + 8, depth));
    ASSERT_EQ(packed.size(), 18 + (60000u + 127) / 128 * (1 + depth / 8)) << "the densest encoding";
    for (const Bytes* file : {&plain, &packed}) {
      TgaReader whole;
      EXPECT_EQ(whole.Start(file->data(), file->size()), ImageStatus::Ok);
      TgaReader short_one;
      EXPECT_EQ(short_one.Start(file->data(), file->size() - 1), ImageStatus::Invalid);
    }
  }
  // A run-length file of enough bytes whose packets give too few pixels.
  const Picture f = FPicture();
  const Bytes header = WriteTga(f, LayoutOf(10, 24));
  Bytes few(header.begin(), header.begin() + 18);
  for (int i = 0; i < 29; ++i) few.insert(few.end(), {0, 1, 2, 3});
  few.resize(18 + 30 * 4, 0);  // bytes for 128 x 30 pixels would be enough
  TgaReader too_few;
  EXPECT_EQ(too_few.Start(few.data(), few.size() - 4), ImageStatus::Invalid);
  // The last packet runs past the image: 29 pixels, then a run of 2.
  Bytes past = few;
  past[18 + 29 * 4] = 0x81;
  TgaReader running_past;
  EXPECT_EQ(running_past.Start(past.data(), past.size()), ImageStatus::Invalid);
  past[18 + 29 * 4] = 0x80;
  TgaReader ending_right;
  EXPECT_EQ(ending_right.Start(past.data(), past.size()), ImageStatus::Ok);
}

TEST(TgaRead, TheFooterIsFoundAtTheEnd) {
  const Picture f = FPicture();
  Layout with_footer = LayoutOf(2, 24);
  with_footer.footer = true;
  const Bytes file = WriteTga(f, with_footer);
  EXPECT_TRUE(HasTgaFooter(file.data(), file.size()));
  EXPECT_TRUE(HasTgaFooter(file.data() + file.size() - 26, 26));
  EXPECT_FALSE(HasTgaFooter(file.data() + file.size() - 25, 25));
  EXPECT_FALSE(HasTgaFooter(file.data(), file.size() - 1));
  Bytes no_nul = file;
  no_nul.back() = '.';
  EXPECT_FALSE(HasTgaFooter(no_nul.data(), no_nul.size()));
  const Bytes plain = WriteTga(f, LayoutOf(2, 24));
  EXPECT_FALSE(HasTgaFooter(plain.data(), plain.size()));
  EXPECT_FALSE(HasTgaFooter(nullptr, 0));
}

// A stream is read from offset 0 wherever it stands; a file that shrinks
// under the reader is Invalid from then on, every way. (Bytes the reader
// still holds from its last read, up to 64 KiB, may serve a row once more:
// the picture is larger than that.)
TEST(TgaRead, StreamsAreReadFromTheStartAndChecked) {
  testsupport::TempFolder folder;
  const Picture f = FPicture();
  Picture large{300, 300, {}};
  for (std::uint32_t k = 0; k < 300 * 300; ++k) {
    const unsigned c = (k * 7 + k / 300 * 13) % 200;
    large.pixels.push_back(Rgba{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c * 3),
                                static_cast<std::uint8_t>(255 - c), static_cast<std::uint8_t>(c + 50)});
  }
  for (const Layout& layout : {LayoutOf(2, 24), LayoutOf(10, 32, 8), Mapped(9, 24)}) {
    SCOPED_TRACE(layout.type);
    const Bytes file = WriteTga(large, layout);
    const auto path = folder / "image.tga";
    testsupport::WriteBytes(path, file);
    FilePtr stream(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(stream);
    std::fseek(stream.get(), 7, SEEK_SET);
    TgaReader reader;
    const ImageStatus start = reader.Start(stream.get());
    ASSERT_EQ(start, ImageStatus::Ok);
    const ImagePixels pixels = reader.info().pixels;
    EXPECT_EQ(ReadRows(reader, start).rows, ExpectedRows(large, layout, pixels));

    ASSERT_EQ(reader.Rewind(), ImageStatus::Ok);
    std::filesystem::resize_file(path, 18 + 8);
    const std::size_t row_bytes = reader.info().row_bytes();
    Bytes row(row_bytes);
    ImageStatus status = ImageStatus::Ok;
    for (int y = 0; y < 300 && status == ImageStatus::Ok; ++y) status = reader.ReadRow(row.data());
    EXPECT_EQ(status, ImageStatus::Invalid);
    EXPECT_EQ(reader.Rewind(), ImageStatus::Invalid);
    EXPECT_EQ(reader.ReadRow(row.data()), ImageStatus::Invalid);
    RowCounter counter;
    Bytes whole(row_bytes * 300, 0xEE);
    EXPECT_EQ(reader.ReadAll(whole.data(), &counter), ImageStatus::Invalid);
    EXPECT_EQ(counter.WaitFor(300), 300u);
    EXPECT_EQ(whole, Bytes(whole.size(), 0)) << "rows not decoded are zeros";
  }
  // A file that shrinks before ReadAll: the rows it still holds, and zeros.
  const Layout plain = LayoutOf(2, 24);
  const Bytes file = WriteTga(large, plain);
  const auto path = folder / "shrinks.tga";
  testsupport::WriteBytes(path, file);
  FilePtr stream(std::fopen(path.c_str(), "rb"));
  TgaReader reader;
  ASSERT_EQ(reader.Start(stream.get()), ImageStatus::Ok);
  const std::size_t row_bytes = 900;
  std::filesystem::resize_file(path, 18 + row_bytes * 10 + 5);  // the bottom ten rows and a bit
  Bytes whole(row_bytes * 300, 0xEE);
  EXPECT_EQ(reader.ReadAll(whole.data(), nullptr), ImageStatus::Invalid);
  const Bytes expected = ExpectedRows(large, plain, ImagePixels::Rgb);
  const auto bottom = static_cast<long>(row_bytes * 290);
  EXPECT_EQ(Bytes(whole.begin() + bottom, whole.end()), Bytes(expected.begin() + bottom, expected.end()));
  EXPECT_EQ(Bytes(whole.begin(), whole.begin() + bottom), Bytes(row_bytes * 290, 0));

  TgaReader missing;
  EXPECT_EQ(missing.StartFile((folder / "missing.tga").c_str()), ImageStatus::Invalid);
  EXPECT_EQ(missing.Rewind(), ImageStatus::Invalid);
  TgaReader named;
  testsupport::WriteBytes(path, file);
  ASSERT_EQ(named.StartFile(path.c_str()), ImageStatus::Ok);
  EXPECT_EQ(ReadRows(named, ImageStatus::Ok).rows, expected);
}

TEST(TgaRead, AReaderNotStartedFails) {
  TgaReader reader;
  std::uint8_t row[4];
  EXPECT_EQ(reader.ReadRow(row), ImageStatus::Invalid);
  EXPECT_EQ(reader.Rewind(), ImageStatus::Invalid);
  RowCounter counter;
  EXPECT_EQ(reader.ReadAll(row, &counter), ImageStatus::Invalid);
  EXPECT_EQ(reader.kind(), ImageKind::Tga);
  EXPECT_EQ(reader.unsupported(), nullptr);
}

}  // namespace
