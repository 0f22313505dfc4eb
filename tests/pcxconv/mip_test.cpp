// The mip chain: the averaging and nearest-entry rules on small hand-made
// images, and the chain and the colour finder against the plain reference,
// each at every instruction level the machine runs.
#include "pcxconv/mip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "formats/m8.h"
#include "pcxconv/cpu.h"
#include "pcxconv/simd/kernels.h"
#include "tests/reference/literal.h"
#include "tests/support/support.h"
#include "threads/handoff.h"

namespace {

using testsupport::Bytes;
using testsupport::SetEntry;

IndexedImage MakeImage(int width, int height, const Bytes& pixels) {
  IndexedImage image;
  image.width = width;
  image.height = height;
  image.pixels = AllocateBlock<std::uint8_t>(pixels.size());
  std::memcpy(image.pixels.get(), pixels.data(), pixels.size());
  return image;
}

Bytes PixelsOf(const IndexedImage& image) {
  return Bytes(image.pixels.get(), image.pixels.get() + image.pixel_count());
}

// A palette far from mid-grey everywhere except where a case puts entries.
Palette FarPalette() {
  Palette palette{};
  for (int i = 0; i < 256; ++i) SetEntry(palette, i, 250, 0, 250);
  return palette;
}

struct BlockCase {
  const char* name;
  Palette palette;
  int width, height, level;
  Bytes pixels;
  Bytes expected;  // the level's indices
};

std::vector<BlockCase> BlockCases() {
  std::vector<BlockCase> cases;
  {
    // Black and white average to 127, not 128: entry 3 is (127, 127, 127),
    // entry 4 (128, 128, 128) comes later and is farther.
    Palette p = FarPalette();
    SetEntry(p, 1, 0, 0, 0);
    SetEntry(p, 2, 255, 255, 255);
    SetEntry(p, 3, 128, 128, 128);
    SetEntry(p, 4, 127, 127, 127);
    cases.push_back({"rounds_down_to_127", p, 2, 2, 1, {1, 2, 2, 1}, {4}});
  }
  {
    Palette p = FarPalette();
    SetEntry(p, 10, 10, 20, 30);
    SetEntry(p, 11, 11, 20, 30);
    SetEntry(p, 12, 11, 21, 30);
    SetEntry(p, 13, 11, 21, 31);
    SetEntry(p, 14, 10, 20, 31);  // nearer to the rounded-up average
    cases.push_back({"sums_43_82_121", p, 2, 2, 1, {13, 12, 11, 10}, {10}});
  }
  {
    // (127, 127, 127) lies at distance 3 from entries 1 and 2: index 1 wins.
    Palette p = FarPalette();
    SetEntry(p, 0, 0, 0, 0);
    SetEntry(p, 1, 128, 128, 128);
    SetEntry(p, 2, 126, 126, 126);
    SetEntry(p, 5, 255, 255, 255);
    cases.push_back({"tie_goes_to_lower_index", p, 2, 2, 1, {0, 5, 5, 0}, {1}});
  }
  {
    // A uniform block of entry 9 whose colour entry 4 also has.
    Palette p = testsupport::RampPalette();
    SetEntry(p, 4, p.bytes[3 * 9], p.bytes[3 * 9 + 1], p.bytes[3 * 9 + 2]);
    cases.push_back({"duplicate_colour_gives_earlier_entry", p, 2, 2, 1, {9, 9, 9, 9}, {4}});
  }
  {
    // Each 2 x 2 block of a 4 x 4 image holds one index: output order.
    const Palette p = testsupport::RampPalette();
    // clang-format off
    cases.push_back({"four_by_four_order", p, 4, 4, 1,
                     {10, 10, 20, 20, 10, 10, 20, 20, 30, 30, 40, 40, 30, 30, 40, 40},
                     {10, 20, 30, 40}});
    // clang-format on
  }
  {
    // 5 x 3 at level 1: columns 0..3 of rows 0 and 1; column 4 and row 2
    // (index 200) take no part.
    const Palette p = testsupport::RampPalette();
    // clang-format off
    cases.push_back({"five_by_three", p, 5, 3, 1,
                     {50, 50, 60, 60, 200, 50, 50, 60, 60, 200, 200, 200, 200, 200, 200},
                     {50, 60}});
    // clang-format on
  }
  {
    // Level 2 of a 3 x 8 image: no 4 x 4 block fits across, so the width is
    // raised to 1 and each pixel averages the 3 x 4 part of its block that
    // lies inside the image.
    const Palette p = testsupport::RampPalette();
    Bytes pixels(24, 10);
    std::fill(pixels.begin() + 12, pixels.end(), std::uint8_t{20});
    cases.push_back({"too_narrow_takes_the_part_inside", p, 3, 8, 2, pixels, {10, 20}});
  }
  {
    // Level 6 of a 64 x 64 image is one pixel, the average of all 4096.
    Palette p = FarPalette();
    SetEntry(p, 0, 0, 0, 0);
    SetEntry(p, 1, 255, 252, 64);
    SetEntry(p, 7, 63, 63, 16);  // the average of 1 in 4 pixels of entry 1
    Bytes pixels(64 * 64, 0);
    for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i] = 1;
    cases.push_back({"whole_image_block", p, 64, 64, 6, pixels, {7}});
  }
  return cases;
}

// Every case through the whole chain at every level, and through the plain
// reference.
TEST(MipChain, BlockCases) {
  for (const BlockCase& c : BlockCases()) {
    SCOPED_TRACE(c.name);
    const IndexedImage image = MakeImage(c.width, c.height, c.pixels);
    const M8ChainLayout chain =
        LayOutM8Chain(static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height));
    ASSERT_LT(c.level, chain.count);
    for (const InstructionLevel level : RunnableLevels()) {
      SCOPED_TRACE(InstructionLevelName(level));
      UseInstructionLevel(level);
      IndexedImage levels[M8_MIP_LEVELS];
      const bool built = BuildMipChain(image, c.palette, chain, levels);
      UseInstructionLevel(ProcessorLevel());
      ASSERT_TRUE(built);
      EXPECT_EQ(static_cast<std::uint32_t>(levels[c.level].width), chain.width[c.level]);
      EXPECT_EQ(static_cast<std::uint32_t>(levels[c.level].height), chain.height[c.level]);
      EXPECT_EQ(PixelsOf(levels[c.level]), c.expected);
    }
    EXPECT_EQ(literal::ChainLevel(c.pixels.data(), c.width, c.height, c.palette, c.level), c.expected)
        << "the reference disagrees with the table";
  }
}

// The chain builder checks what its callers must get right.
TEST(MipChainDeathTest, CallerMistakesStopAtTheCheck) {
  const Palette palette = testsupport::RampPalette();
  const IndexedImage image = MakeImage(8, 4, Bytes(32, 1));
  const M8ChainLayout chain = LayOutM8Chain(8, 4);
  IndexedImage levels[M8_MIP_LEVELS];
  // Fewer images than levels.
  EXPECT_DEATH(BuildMipChain(image, palette, chain, std::span(levels, 2)), "Assertion");
  // A layout made for another size.
  EXPECT_DEATH(BuildMipChain(image, palette, LayOutM8Chain(4, 8), levels), "Assertion");
  EXPECT_TRUE(BuildMipChain(image, palette, chain, std::span(levels, chain.count)));
}

// The colour finder agrees with the full scan on every colour of several
// palettes: random ones, ones full of duplicates and ties, a single colour,
// one clustered in a corner. Colours are looked up one at a time and in
// batches, each on a new finder and again once its lists are built, and in
// a batch on a finder whose lists start with no room, so that their block
// moves again and again while lists are built from lists in it; at every
// level of processor extensions.
TEST(NearestColorFinder, MatchesFullScan) {
  std::mt19937 rng(5);
  std::vector<Palette> palettes = {testsupport::RandomPalette(rng), testsupport::TiedPalette(rng),
                                   testsupport::RampPalette(), Palette{}};
  Palette clustered{};  // all entries in one corner of colour space
  for (int i = 0; i < 256; ++i) {
    SetEntry(clustered, i, 200 + static_cast<int>(rng() % 8), 3 + static_cast<int>(rng() % 8),
             static_cast<int>(rng() % 4));
  }
  palettes.push_back(clustered);
  // Both sides of every edge of the 8^3 cubes (and so of the larger cubes
  // whose lists they are pruned from), then random colours.
  std::vector<std::uint32_t> colours;
  std::vector<int> edges;
  for (int v = 0; v < 256; v += 8) edges.insert(edges.end(), {v, v + 7});
  for (int r : edges) {
    for (int g : edges) {
      for (int b : edges)
        colours.push_back(std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16);
    }
  }
  for (int i = 0; i < 20000; ++i) colours.push_back(rng() & 0xffffff);
  colours.push_back(0xffffff);
  for (const InstructionLevel level : RunnableLevels()) {
    UseInstructionLevel(level);
    for (std::size_t n = 0; n < palettes.size(); ++n) {
      SCOPED_TRACE(testing::Message() << "palette " << n << ", " << InstructionLevelName(level));
      std::vector<std::uint8_t> expected(colours.size());
      for (std::size_t i = 0; i < colours.size(); ++i) {
        const std::uint32_t c = colours[i];
        expected[i] =
            literal::NearestPaletteIndex(palettes[n], int(c & 0xff), int((c >> 8) & 0xff), int(c >> 16));
      }
      NearestColorFinder one_by_one(palettes[n]);
      NearestColorFinder batched(palettes[n]);
      std::vector<std::uint8_t> found(colours.size());
      batched.FindAll(colours.data(), colours.size(), found.data());
      NearestColorFinder growing(palettes[n], 1);
      std::vector<std::uint8_t> grown(colours.size());
      growing.FindAll(colours.data(), colours.size(), grown.data());
      ASSERT_EQ(grown, expected) << "batch on a finder whose lists grow from nothing";
      for (std::size_t i = 0; i < colours.size(); ++i) {
        const std::uint32_t c = colours[i];
        ASSERT_EQ(found[i], expected[i]) << "batch on a new finder, colour " << std::hex << c;
        ASSERT_EQ(one_by_one.Find(int(c & 0xff), int((c >> 8) & 0xff), int(c >> 16)), expected[i])
            << std::hex << c;
      }
      std::vector<std::uint8_t> again(colours.size());
      one_by_one.FindAll(colours.data(), colours.size(), again.data());
      ASSERT_EQ(again, expected) << "batch once the lists are built";
    }
  }
  UseInstructionLevel(ProcessorLevel());
}

// A cube whose list is pruned, with the seven around it, from a larger
// cube's list of 17 to 32 entries, keeping one of the first sixteen and all
// of the second: the list of 17 must be filled with copies of its last
// entry, as every list is, since lookups read lists four or eight entries
// at a time. Entry 0 is white, so that a lookup that read an entry of
// zeros (index 0, black) where the filling belongs would answer white for
// black.
TEST(NearestColorFinder, ListFilledWhenMostComeFromTheSecondSixteen) {
  Palette palette{};
  for (int i = 0; i < 256; ++i) SetEntry(palette, i, 255, 255, 255);
  SetEntry(palette, 1, 4, 4, 4);
  // The far corner of the 16^3 cube: in its list, not in the list of the
  // 8^3 cube at black.
  for (int i = 2; i < 16; ++i) SetEntry(palette, i, 13 + i % 3, 13 + (i / 3) % 3, 14 + i % 2);
  for (int i = 16; i < 32; ++i) SetEntry(palette, i, 1 + i % 6, 1 + (i / 6) % 6, 2 + i % 3);
  for (const InstructionLevel level : RunnableLevels()) {
    SCOPED_TRACE(InstructionLevelName(level));
    UseInstructionLevel(level);
    NearestColorFinder batched(palette), one_by_one(palette);
    UseInstructionLevel(ProcessorLevel());
    for (int r = 0; r < 8; ++r) {
      for (int g = 0; g < 8; ++g) {
        for (int b = 0; b < 8; ++b) {
          const std::uint32_t c = std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16;
          std::uint8_t found = 0;
          batched.FindAll(&c, 1, &found);
          const std::uint8_t expected = literal::NearestPaletteIndex(palette, r, g, b);
          ASSERT_EQ(found, expected) << r << ", " << g << ", " << b;
          ASSERT_EQ(one_by_one.Find(r, g, b), expected) << r << ", " << g << ", " << b;
        }
      }
    }
  }
}

// Batches of every length up to three groups of sixteen, each on a new
// finder so that the batch itself has the cubes listed: the groups of
// sixteen and of eight and the single lookups that end a batch agree with
// the full scan and write nothing past the batch. The colours jitter
// around a few centres, so that lanes of one group share a cube not yet
// listed, and around a tight cluster of entries whose cubes have lists too
// long for the grouped lookups.
TEST(NearestColorFinder, BatchesOfEveryLength) {
  std::mt19937 rng(11);
  Palette palette = testsupport::RandomPalette(rng);
  for (int i = 0; i < 40; ++i) {
    SetEntry(palette, 7 * i % 256, 100 + static_cast<int>(rng() % 6), 60 + static_cast<int>(rng() % 6),
             30 + static_cast<int>(rng() % 6));
  }
  const int centres[][3] = {{102, 62, 32}, {20, 200, 90}, {250, 250, 250}, {0, 0, 0}, {128, 127, 129}};
  std::vector<std::uint32_t> colours;
  for (int i = 0; i < 48; ++i) {
    const int* c = centres[(i / 3) % 5];
    auto jitter = [&](int v) { return std::clamp(v + static_cast<int>(rng() % 11) - 5, 0, 255); };
    colours.push_back(std::uint32_t(jitter(c[0])) | std::uint32_t(jitter(c[1])) << 8 |
                      std::uint32_t(jitter(c[2])) << 16);
  }
  std::vector<std::uint8_t> expected;
  for (const std::uint32_t c : colours) {
    expected.push_back(
        literal::NearestPaletteIndex(palette, int(c & 0xff), int((c >> 8) & 0xff), int(c >> 16)));
  }
  constexpr std::uint8_t UNTOUCHED = 0xa5;
  for (const InstructionLevel level : RunnableLevels()) {
    UseInstructionLevel(level);
    for (std::size_t length = 0; length <= colours.size(); ++length) {
      SCOPED_TRACE(testing::Message() << length << " colours, " << InstructionLevelName(level));
      NearestColorFinder finder(palette);
      std::vector<std::uint8_t> found(colours.size() + 16, UNTOUCHED);
      finder.FindAll(colours.data(), length, found.data());
      for (std::size_t i = 0; i < found.size(); ++i) {
        ASSERT_EQ(found[i], i < length ? expected[i] : UNTOUCHED) << "at " << i;
      }
    }
  }
  UseInstructionLevel(ProcessorLevel());
}

// The whole chain from the fast builder equals the plain reference, level
// by level: sizes that are not multiples of 2^k, odd sizes, levels with a
// side raised to 1, palettes with duplicates and ties. The vector builders
// take rows 64 pixels at a time and keep a level's sums in registers of 32
// blocks: widths just past and short of those steps (65, 127, 191; 1040,
// whose level 4 is 65 blocks with a cut one), rows of one or a few pixels
// high, and a very wide image.
TEST(MipChain, MatchesPlainReference) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{1, 1},   {1, 9},    {2, 2},    {3, 3},   {7, 5},     {33, 17},
                        {64, 64}, {100, 75}, {256, 64}, {3, 130}, {129, 31},  {255, 257},
                        {65, 2},  {127, 4},  {128, 1},  {191, 6}, {1040, 33}, {8200, 3}};
  std::mt19937 rng(9);
  for (const Size& s : sizes) {
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " palette " << kind);
      const Palette palette = kind == 0   ? testsupport::RandomPalette(rng)
                              : kind == 1 ? testsupport::TiedPalette(rng)
                                          : testsupport::RampPalette();
      // Smooth ramps with noise, so block averages spread widely.
      Bytes pixels(static_cast<std::size_t>(s.width) * s.height);
      for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
          pixels[static_cast<std::size_t>(y) * s.width + x] =
              static_cast<std::uint8_t>(x * 3 + y + static_cast<int>(rng() % 24));
        }
      }
      const IndexedImage image = MakeImage(s.width, s.height, pixels);
      M8Header header = MakeZeroM8Header();
      const M8ChainLayout chain =
          LayOutM8Chain(static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height));
      FillM8LevelTable(header, chain);
      const int count = chain.count;
      for (const InstructionLevel level : RunnableLevels()) {
        SCOPED_TRACE(InstructionLevelName(level));
        UseInstructionLevel(level);
        IndexedImage levels[M8_MIP_LEVELS];
        const bool built = BuildMipChain(image, palette, chain, levels);
        UseInstructionLevel(ProcessorLevel());
        ASSERT_TRUE(built);
        for (int k = 1; k < count; ++k) {
          SCOPED_TRACE(k);
          ASSERT_EQ(static_cast<std::uint32_t>(levels[k].width), header.level_width[k]);
          ASSERT_EQ(static_cast<std::uint32_t>(levels[k].height), header.level_height[k]);
          const Bytes expected = literal::ChainLevel(pixels.data(), s.width, s.height, palette, k);
          EXPECT_EQ(PixelsOf(levels[k]), expected);
          if (level == InstructionLevel::Plain && (s.width >> k) > 0 && (s.height >> k) > 0) {
            // Where the level's blocks are whole: the reduction as first
            // written, in double precision.
            EXPECT_EQ(expected, literal::ReduceMipLevel(pixels.data(), s.width, s.height, palette, k));
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

// Rows handed over a few at a time by another thread give the same chain
// as a complete image.
// Sums at their largest: blocks of white reach 255 * 4^k in each component,
// the most that the builder's packed sums of the smaller levels must hold
// before the larger levels take over with wide sums. White and black in
// halves and in a checkerboard give averages right at the lanes' limits and
// at 127.5, which rounds down.
TEST(MipChain, LargestSumsMatchPlainReference) {
  Palette palette = testsupport::RampPalette();
  testsupport::SetEntry(palette, 0, 255, 255, 255);
  testsupport::SetEntry(palette, 1, 0, 0, 0);
  testsupport::SetEntry(palette, 2, 127, 127, 127);
  testsupport::SetEntry(palette, 3, 128, 128, 128);
  struct Case {
    const char* name;
    int width, height;
    int pattern;  // 0 all white, 1 white left half, 2 checkerboard
  };
  const Case cases[] = {{"white", 256, 256, 0}, {"halves", 300, 130, 1}, {"checkerboard", 256, 129, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pixels(static_cast<std::size_t>(c.width) * c.height);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const bool white = c.pattern == 0 || (c.pattern == 1 ? x < c.width / 2 : (x + y) % 2 == 0);
        pixels[static_cast<std::size_t>(y) * c.width + x] = white ? 0 : 1;
      }
    }
    const IndexedImage image = MakeImage(c.width, c.height, pixels);
    M8Header header = MakeZeroM8Header();
    const M8ChainLayout chain =
        LayOutM8Chain(static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height));
    FillM8LevelTable(header, chain);
    const int count = chain.count;
    for (const InstructionLevel level : RunnableLevels()) {
      SCOPED_TRACE(InstructionLevelName(level));
      UseInstructionLevel(level);
      IndexedImage levels[M8_MIP_LEVELS];
      const bool built = BuildMipChain(image, palette, chain, levels);
      UseInstructionLevel(ProcessorLevel());
      ASSERT_TRUE(built);
      for (int k = 1; k < count; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(PixelsOf(levels[k]), literal::ChainLevel(pixels.data(), c.width, c.height, palette, k));
      }
    }
  }
}

TEST(MipChain, RowsArrivingLateGiveTheSameLevels) {
  std::mt19937 rng(12);
  const int width = 37, height = 91;
  const Bytes pixels = testsupport::RandomPixels(rng, width, height);
  const Palette palette = testsupport::RandomPalette(rng);
  M8Header header = MakeZeroM8Header();
  const M8ChainLayout chain = LayOutM8Chain(width, height);
  FillM8LevelTable(header, chain);
  const int count = chain.count;

  const IndexedImage whole = MakeImage(width, height, pixels);
  IndexedImage expected[M8_MIP_LEVELS];
  ASSERT_TRUE(BuildMipChain(whole, palette, chain, expected));

  IndexedImage arriving = MakeImage(width, height, Bytes(pixels.size(), 0));
  RowCounter rows;
  IndexedImage levels[M8_MIP_LEVELS];
  bool built = false;
  std::thread builder([&] { built = BuildMipChain(arriving, palette, chain, levels, &rows); });
  for (int y = 0; y < height; y += 3) {
    const int end = std::min(y + 3, height);
    std::memcpy(arriving.pixels.get() + std::size_t(y) * width, pixels.data() + std::size_t(y) * width,
                std::size_t(end - y) * width);
    rows.Publish(static_cast<std::uint32_t>(end));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  builder.join();
  ASSERT_TRUE(built);
  for (int k = 1; k < count; ++k) EXPECT_EQ(PixelsOf(levels[k]), PixelsOf(expected[k])) << k;
}

}  // namespace

namespace {

// The chain from rows as they come: of indices whose colours are one
// palette, mapped onto another; and of colours. Each level is the plain
// rule's (the colours' own averages, nearest entries of the finder's
// palette), at every level of kernels, and for indices the same as
// BuildMipChain with the same finder.
TEST(MipChainRows, IndicesAndColoursGiveThePlainRule) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{1, 1}, {2, 1}, {1, 3}, {5, 3}, {33, 17}, {64, 64}, {100, 75}, {130, 9}, {1040, 5}};
  std::mt19937 rng(41);
  for (const Size& s : sizes) {
    const Palette colours = testsupport::RandomPalette(rng);
    const Palette target = testsupport::TiedPalette(rng);
    const Bytes indices = testsupport::RandomPixels(rng, s.width, s.height);
    Bytes rgb(3 * indices.size());
    for (std::size_t i = 0; i < rgb.size(); ++i) {
      // Smooth with noise, so that blocks average to many colours.
      rgb[i] = static_cast<std::uint8_t>((i % 3) * 40 + (i / 3) % 97 + rng() % 30);
    }
    const M8ChainLayout chain =
        LayOutM8Chain(static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height));
    for (const InstructionLevel level : RunnableLevels()) {
      SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << ", " << InstructionLevelName(level));
      UseInstructionLevel(level);
      for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "indices" : "colours");
        const std::size_t row_bytes = static_cast<std::size_t>(s.width) * (indexed ? 1 : 3);
        const Bytes& rows = indexed ? indices : rgb;
        NearestColorFinder finder(target);
        IndexedImage levels[M8_MIP_LEVELS];
        MipChainRows builder(chain, levels, finder, indexed ? &colours : nullptr);
        ASSERT_TRUE(builder.Start());
        for (int y = 0; y < s.height; y += 2) {
          // Each pair from a copy of its own, gone before the next pair.
          const Bytes pair(rows.begin() + static_cast<std::ptrdiff_t>(row_bytes * y),
                           rows.begin() + static_cast<std::ptrdiff_t>(row_bytes * std::min(y + 2, s.height)));
          builder.AddRows(pair.data(), y + 1 < s.height ? pair.data() + row_bytes : nullptr);
        }
        IndexedImage whole[M8_MIP_LEVELS];
        if (indexed) {
          NearestColorFinder other(target);
          ASSERT_TRUE(BuildMipChain(MakeImage(s.width, s.height, indices), colours, other, chain, whole));
        }
        for (int k = 1; k < chain.count; ++k) {
          SCOPED_TRACE(k);
          Bytes expected;
          if (indexed) {
            // The rule with the colours of the indices, mapped onto the
            // target.
            Bytes as_rgb;
            for (const std::uint8_t i : indices)
              as_rgb.insert(as_rgb.end(), colours.bytes + 3 * i, colours.bytes + 3 * i + 3);
            expected = literal::RgbChainLevel(as_rgb.data(), s.width, s.height, target, k);
            EXPECT_EQ(PixelsOf(whole[k]), expected);
          } else {
            expected = literal::RgbChainLevel(rgb.data(), s.width, s.height, target, k);
          }
          EXPECT_EQ(PixelsOf(levels[k]), expected);
        }
      }
    }
    UseInstructionLevel(ProcessorLevel());
  }
}

// A run keeps each palette's finder across its images (FinderCache): a
// finder that has already answered other images, of its own palette, gives
// every image the chain that a new finder gives. The runs of palettes: one
// palette throughout; two alternating; and more palettes than the cache
// keeps, in turn, so that each comes back after it was dropped.
TEST(FinderCache, KeptFindersGiveTheChainOfNewOnes) {
  std::mt19937 rng(31);
  std::vector<Palette> palettes;
  for (int i = 0; i < FinderCache::KEPT + 2; ++i) palettes.push_back(testsupport::RandomPalette(rng));
  palettes[1] = testsupport::TiedPalette(rng);
  struct Run {
    const char* name;
    std::vector<int> palettes;  // of each image, in turn
  };
  const Run runs[] = {
      {"one palette", {0, 0, 0, 0, 0}},
      {"two alternating", {0, 1, 0, 1, 0, 1, 1, 0}},
      {"more than kept", {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 5, 0}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    FinderCache cache;
    for (std::size_t i = 0; i < run.palettes.size(); ++i) {
      SCOPED_TRACE(i);
      const Palette& palette = palettes[static_cast<std::size_t>(run.palettes[i])];
      // Sizes and pixels differ from image to image, so that each asks for
      // colours that the ones before did not.
      const int width = 20 + static_cast<int>(rng() % 180), height = 20 + static_cast<int>(rng() % 180);
      const Bytes pixels = testsupport::RandomPixels(rng, width, height);
      const IndexedImage image = MakeImage(width, height, pixels);
      const M8ChainLayout chain =
          LayOutM8Chain(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
      NearestColorFinder* kept = cache.For(palette);
      ASSERT_NE(kept, nullptr);
      IndexedImage with_kept[M8_MIP_LEVELS], with_new[M8_MIP_LEVELS];
      ASSERT_TRUE(BuildMipChain(image, palette, *kept, chain, with_kept));
      ASSERT_TRUE(BuildMipChain(image, palette, chain, with_new));
      for (int k = 1; k < chain.count; ++k) EXPECT_EQ(PixelsOf(with_kept[k]), PixelsOf(with_new[k])) << k;
      // Found again for the same palette, the same finder.
      EXPECT_EQ(cache.For(palette), kept);
    }
  }
}

// What the cache keeps: the finders of the last KEPT palettes used, whatever
// came between, the least recently used one dropped first.
TEST(FinderCache, KeepsTheLastPalettesUsed) {
  std::mt19937 rng(32);
  std::vector<Palette> palettes;
  for (int i = 0; i <= FinderCache::KEPT; ++i) palettes.push_back(testsupport::RandomPalette(rng));
  FinderCache cache;
  std::vector<NearestColorFinder*> finders;
  for (int i = 0; i < FinderCache::KEPT; ++i)
    finders.push_back(cache.For(palettes[static_cast<std::size_t>(i)]));
  // Palette 0 used again: palette 1 is now the least recently used.
  EXPECT_EQ(cache.For(palettes[0]), finders[0]);
  const NearestColorFinder* extra = cache.For(palettes[static_cast<std::size_t>(FinderCache::KEPT)]);
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(std::memcmp(extra->palette().bytes, palettes.back().bytes, sizeof(Palette::bytes)), 0);
  // The others are still kept (palette 1 is the one dropped).
  for (std::size_t i = 2; i < finders.size(); ++i) EXPECT_EQ(cache.For(palettes[i]), finders[i]) << i;
  EXPECT_EQ(cache.For(palettes[0]), finders[0]);
  // Palette 1 was dropped: its finder is made anew for the right palette.
  const NearestColorFinder* again = cache.For(palettes[1]);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::memcmp(again->palette().bytes, palettes[1].bytes, sizeof(Palette::bytes)), 0);
}

}  // namespace
