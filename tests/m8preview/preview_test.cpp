// m8preview's picture in memory: the fitted sides, the area averaging
// against its literal form, the plan (which levels, where, what is refused,
// which requests conflict) and whole pictures, RGB and indexed, against the
// plain picture of plain.h, decoded from the PNG bytes written.
#include "m8preview/preview.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "files/file.h"
#include "tests/m8preview/fixtures.h"
#include "tests/m8preview/plain.h"

namespace {

using namespace m8preview_test;

TEST(FitPreview, LongerSideBecomesNShorterRoundedHalvesUp) {
  struct Case {
    std::uint32_t width, height, n, fitted_width, fitted_height;
  };
  // clang-format off
  const Case cases[] = {
      {100, 75, 64, 64, 48},       // 48 exactly
      {75, 100, 64, 48, 64},
      {64, 64, 64, 64, 64},        // fits: unchanged
      {20, 72, 1000, 20, 72},      // never enlarged
      {5, 3, 4, 4, 2},             // 2.4 -> 2
      {4, 3, 2, 2, 2},             // 1.5 -> 2: halves up
      {4, 1, 2, 2, 1},             // 0.5 -> 1
      {1000, 1, 256, 256, 1},      // 0.256 -> 0, raised to 1
      {1, 65535, 1, 1, 1},
      {65535, 65535, 256, 256, 256},
      {65535, 32767, 256, 256, 128},   // 127.998
      {131130, 65535, 0x7FFFFFFF, 131130, 65535},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " in " + std::to_string(c.n));
    const PreviewSides fitted = FitPreview(c.width, c.height, c.n);
    EXPECT_EQ(fitted.width, c.fitted_width);
    EXPECT_EQ(fitted.height, c.fitted_height);
  }
  // And against the plain form, which rounds by comparing the remainder.
  for (std::uint32_t w = 1; w <= 40; ++w) {
    for (std::uint32_t h = 1; h <= 40; ++h) {
      for (std::uint32_t n = 1; n <= 41; ++n) {
        std::uint32_t pw = 0, ph = 0;
        PlainFit(w, h, n, pw, ph);
        const PreviewSides fitted = FitPreview(w, h, n);
        ASSERT_TRUE(fitted.width == pw && fitted.height == ph) << w << " x " << h << " in " << n;
      }
    }
  }
}

Picture RandomPicture(std::uint32_t width, std::uint32_t height, std::mt19937& random) {
  Picture p{width, height, Bytes(std::size_t{3} * width * height)};
  std::uniform_int_distribution<int> value(0, 255);
  for (std::uint8_t& v : p.rgb) v = static_cast<std::uint8_t>(value(random));
  return p;
}

Picture Reduce(const Picture& source, std::uint32_t tw, std::uint32_t th) {
  AreaReducer reducer(source.width, source.height, tw, th);
  Picture out{tw, th, {}};
  if (!reducer.Start()) return out;
  for (std::uint32_t y = 0; y < source.height; ++y) {
    reducer.Push(source.rgb.data() + std::size_t{3} * source.width * y, [&](const std::uint8_t* row) {
      out.rgb.insert(out.rgb.end(), row, row + std::size_t{3} * tw);
      return true;
    });
  }
  return out;
}

// The same from palette indices (PushIndices).
Picture ReduceIndices(const Bytes& indices, const Palette& palette, std::uint32_t sw, std::uint32_t sh,
                      std::uint32_t tw, std::uint32_t th) {
  AreaReducer reducer(sw, sh, tw, th);
  Picture out{tw, th, {}};
  if (!reducer.Start()) return out;
  for (std::uint32_t y = 0; y < sh; ++y) {
    reducer.PushIndices(indices.data() + std::size_t{sw} * y, palette, [&](const std::uint8_t* row) {
      out.rgb.insert(out.rgb.end(), row, row + std::size_t{3} * tw);
      return true;
    });
  }
  return out;
}

// Every target size of several source sizes: whole ratios (a path of its
// own), ratios just above 1 where each source pixel straddles two targets,
// primes, one row; from colours and from palette indices.
TEST(AreaReducer, EqualsTheLiteralBoxFilterForEveryTargetSize) {
  std::mt19937 random(7);
  Palette palette;
  for (std::uint8_t& v : palette.bytes) v = static_cast<std::uint8_t>(random());
  const std::uint32_t sides[] = {1, 2, 3, 7, 16, 17, 31};
  for (std::uint32_t sw : sides) {
    for (std::uint32_t sh : sides) {
      const Picture source = RandomPicture(sw, sh, random);
      Bytes indices(std::size_t{sw} * sh);
      for (std::uint8_t& v : indices) v = static_cast<std::uint8_t>(random());
      Picture coloured{sw, sh, {}};
      for (const std::uint8_t i : indices)
        coloured.rgb.insert(coloured.rgb.end(), palette.bytes + 3 * i, palette.bytes + 3 * i + 3);
      for (std::uint32_t tw = 1; tw <= sw; ++tw) {
        for (std::uint32_t th = 1; th <= sh; ++th) {
          ASSERT_TRUE(Reduce(source, tw, th).rgb == PlainReduce(source, tw, th).rgb)
              << sw << " x " << sh << " to " << tw << " x " << th;
          ASSERT_TRUE(ReduceIndices(indices, palette, sw, sh, tw, th).rgb ==
                      PlainReduce(coloured, tw, th).rgb)
              << "indices, " << sw << " x " << sh << " to " << tw << " x " << th;
        }
      }
    }
  }
}

TEST(AreaReducer, RoundsHalvesUpAndKeepsFlatColoursExactly) {
  // Two pixels of 0 and 1 averaged into one: 0.5 gives 1.
  const Picture halves{2, 1, {0, 1, 255, 1, 0, 254}};
  EXPECT_EQ(Reduce(halves, 1, 1).rgb, (Bytes{1, 1, 255}));
  // The widest sheet there can be, flat white and black: the sums reach
  // their largest and nothing wraps.
  for (const std::uint8_t v : {std::uint8_t{255}, std::uint8_t{0}}) {
    Picture flat{131130, 3, Bytes(std::size_t{3} * 131130 * 3, v)};
    const Picture reduced = Reduce(flat, 256, 1);
    EXPECT_EQ(reduced.rgb, Bytes(3 * 256, v));
  }
  // Same sides: unchanged.
  std::mt19937 random(3);
  const Picture source = RandomPicture(9, 5, random);
  EXPECT_EQ(Reduce(source, 9, 5).rgb, source.rgb);
}

TEST(AreaReducer, AConsumerThatRefusesStopsIt) {
  Picture source{4, 4, Bytes(48, 9)};
  AreaReducer reducer(4, 4, 2, 2);
  ASSERT_TRUE(reducer.Start());
  const auto refuse = [](const std::uint8_t*) { return false; };
  EXPECT_TRUE(reducer.Push(source.rgb.data(), refuse));   // row 0 of 2 is not complete yet
  EXPECT_FALSE(reducer.Push(source.rgb.data(), refuse));  // now it is, and it is refused
}

M8Header HeaderOf(const Bytes& file) {
  M8Header header = MakeZeroM8Header();
  std::memcpy(&header, file.data(), std::min(file.size(), sizeof header));
  return header;
}

TEST(PlanPreview, LevelChosenForASizeIsTheSmallestSoundOneLargeEnough) {
  const Bytes file = ChainFile(100, 60);  // 100x60 50x30 25x15 12x7 6x3 3x1 1x1
  struct Case {
    const char* label;
    std::uint32_t size;
    int cut_level;  // this level's last byte is made to lie past the end; -1: none
    int level;
    std::uint32_t width, height;  // written
  };
  const Case cases[] = {
      {"at full size", 0, -1, 0, 100, 60},
      {"fits already", 100, -1, 0, 100, 60},
      {"50 x 30 is level 1 as it is", 50, -1, 1, 50, 30},
      {"49 x 29 from level 1", 49, -1, 1, 49, 29},
      {"26 x 16 from level 1: level 2 is 25 x 15", 26, -1, 1, 26, 16},
      {"25 x 15 is level 2", 25, -1, 2, 25, 15},
      {"1 x 1 from level 6", 1, -1, 6, 1, 1},
      {"level 2 cut short: from level 1", 25, 2, 1, 25, 15},
      {"a later level cut short does not matter", 25, 4, 2, 25, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::uint64_t length = file.size();
    const M8Header header = HeaderOf(file);
    if (c.cut_level >= 0) length = header.level_offset[c.cut_level] + M8LevelSize(header, c.cut_level) - 1;
    const PreviewPlan plan = PlanPreview(header, length, {c.size, false});
    ASSERT_EQ(plan.refusal, PreviewRefusal::None);
    ASSERT_EQ(plan.part_count, 1);
    EXPECT_EQ(plan.parts[0].level, c.level);
    EXPECT_EQ(plan.parts[0].offset, header.level_offset[c.level]);
    EXPECT_EQ(plan.source_width, header.level_width[c.level]);
    EXPECT_EQ(plan.source_height, header.level_height[c.level]);
    EXPECT_EQ(plan.width, c.width);
    EXPECT_EQ(plan.height, c.height);
    EXPECT_EQ(plan.left_out_count, 0);
  }
}

TEST(PlanPreview, SheetPlacesEverySoundLevelAndNamesTheOthers) {
  Bytes file = ChainFile(100, 60);
  SetU32(file, 36 + 4 * 2, 24);  // level 2: 24 x 15, not the chain's 25 x 15
  SetU32(file, 164 + 4 * 4, static_cast<std::uint32_t>(file.size()));  // level 4 past the end
  const M8Header header = HeaderOf(file);
  const PreviewPlan plan = PlanPreview(header, file.size(), {0, true});
  ASSERT_EQ(plan.refusal, PreviewRefusal::None);
  ASSERT_EQ(plan.part_count, 5);
  const int levels[] = {0, 1, 3, 5, 6};
  const std::uint32_t xs[] = {0, 104, 158, 174, 181};  // 100 + 4, + 50 + 4, + 12 + 4, + 3 + 4
  for (int p = 0; p < 5; ++p) {
    EXPECT_EQ(plan.parts[p].level, levels[p]);
    EXPECT_EQ(plan.parts[p].x, xs[p]);
  }
  EXPECT_EQ(plan.source_width, 182u);
  EXPECT_EQ(plan.source_height, 60u);
  ASSERT_EQ(plan.left_out_count, 2);
  EXPECT_EQ(plan.left_out[0].level, 2);
  EXPECT_EQ(plan.left_out[0].state, M8LevelState::NotInChain);
  EXPECT_EQ(plan.left_out[1].level, 4);
  EXPECT_EQ(plan.left_out[1].state, M8LevelState::CutShort);

  // Fitted as a whole.
  const PreviewPlan fitted = PlanPreview(header, file.size(), {88, true});
  EXPECT_EQ(fitted.source_width, 182u);
  EXPECT_EQ(fitted.width, 88u);
  EXPECT_EQ(fitted.height, 29u);  // 29.01
}

// The largest texture read: its sheet is twice as wide as any side m8export
// or the PNG reader takes, and still made (PNG sides go up to 2^31 - 1).
TEST(PlanPreview, SheetOfTheLargestTextureIsWiderThanLevel0AndCanBeWritten) {
  M8Header header = MakeZeroM8Header();
  FillM8LevelTable(header, LayOutM8Chain(32768, 32768));  // offsets of a chain within 4 GiB
  for (int level = 0; level < M8_MIP_LEVELS; ++level) {
    header.level_width[level] = header.level_height[level] = MipLevelSide(65535, level);
    header.level_offset[level] = 1040;  // all levels on the same bytes: every one is whole
  }
  const std::uint64_t length = 1040 + std::uint64_t{65535} * 65535;
  const PreviewPlan plan = PlanPreview(header, length, {0, true});
  ASSERT_EQ(plan.refusal, PreviewRefusal::None);
  EXPECT_EQ(plan.part_count, 16);
  std::uint32_t width = 15 * PREVIEW_GAP;
  for (int level = 0; level < M8_MIP_LEVELS; ++level) width += MipLevelSide(65535, level);
  EXPECT_EQ(plan.source_width, width);
  EXPECT_EQ(width, 131114u);
  EXPECT_EQ(plan.height, 65535u);
  // The writer takes a row that wide.
  PngWriter writer;
  Bytes png;
  ASSERT_TRUE(writer.Start(width, 1, PngWriter::To(png)));
  EXPECT_TRUE(writer.WriteRow(Bytes(std::size_t{3} * width, 7).data()));
  // And fitted: the reduction's sums hold for this size (see AreaReducer).
  const PreviewPlan fitted = PlanPreview(header, length, {256, true});
  EXPECT_EQ(fitted.width, 256u);
  EXPECT_EQ(fitted.height, 128u);
}

TEST(PlanPreview, Level0IsRefusedInTheOrderM8exportRefusesIt) {
  struct Case {
    const char* label;
    std::uint32_t width, height;
    std::uint64_t length;
    PreviewRefusal refusal;
  };
  const Case cases[] = {
      {"70000 x 1", 70000, 1, 100000, PreviewRefusal::TooLarge},
      {"0 x 70000: too large first", 0, 70000, 2000, PreviewRefusal::TooLarge},
      {"257 x 256, one byte short", 257, 256, 1040 + 257 * 256 - 1, PreviewRefusal::CutShort},
      {"256 x 256, header only: read with index 0", 256, 256, 1040, PreviewRefusal::None},
      {"0 x 5", 0, 5, 2000, PreviewRefusal::NoPixels},
      {"5 x 0", 5, 0, 2000, PreviewRefusal::NoPixels},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    M8Header header = MakeZeroM8Header();
    header.level_width[0] = c.width;
    header.level_height[0] = c.height;
    header.level_offset[0] = 1040;
    for (const bool levels : {false, true}) {
      for (const std::uint32_t size : {0u, 16u}) {
        EXPECT_EQ(PlanPreview(header, c.length, {size, levels}).refusal, c.refusal);
      }
    }
    EXPECT_EQ(PlanPreview(header, c.length, {0, false, true}).refusal, c.refusal) << "indexed";
  }
}

TEST(PlanPreview, IndexedIsLevel0AsItIsAndGoesWithNoOtherPicture) {
  struct Conflict {
    PreviewRequest request;
    bool conflicts;
  };
  const Conflict conflicts[] = {
      {{0, false, true}, false}, {{5, false, true}, true},  {{0, true, true}, true},
      {{1, true, true}, true},   {{5, true, false}, false}, {{0, false, false}, false},
  };
  for (const Conflict& c : conflicts) {
    SCOPED_TRACE(std::to_string(c.request.size) + (c.request.levels ? " levels" : "") +
                 (c.request.indexed ? " indexed" : ""));
    EXPECT_EQ(PreviewRequestConflict(c.request) != nullptr, c.conflicts);
  }
  // Level 0 even where its sides are those of the next levels (a 1 x 1
  // chain), and whatever the later levels are.
  Bytes damaged = ChainFile(40, 30);
  SetU32(damaged, 36 + 4, 7);
  for (const Bytes& file : {ChainFile(1, 1), ChainFile(40, 30), damaged}) {
    const M8Header header = HeaderOf(file);
    const PreviewPlan plan = PlanPreview(header, file.size(), {0, false, true});
    ASSERT_EQ(plan.refusal, PreviewRefusal::None);
    EXPECT_TRUE(plan.indexed);
    ASSERT_EQ(plan.part_count, 1);
    EXPECT_EQ(plan.parts[0].level, 0);
    EXPECT_EQ(plan.parts[0].offset, header.level_offset[0]);
    EXPECT_EQ(plan.width, header.level_width[0]);
    EXPECT_EQ(plan.height, header.level_height[0]);
    EXPECT_EQ(plan.left_out_count, 0);
  }
}

// The whole picture, written as PNG and decoded, against the plain one.
PlainResult Written(const Bytes& file, std::uint32_t size, bool levels, PreviewStatus& status) {
  PlainResult result;
  FilePtr in(std::tmpfile());
  if (!in) return result;
  std::fwrite(file.data(), 1, file.size(), in.get());
  std::fflush(in.get());
  const M8Header header = HeaderOf(file);
  const PreviewPlan plan = PlanPreview(header, file.size(), {size, levels});
  for (int p = 0; p < plan.part_count; ++p) result.shown.push_back(plan.parts[p].level);
  for (int i = 0; i < plan.left_out_count; ++i) result.left_out.push_back(plan.left_out[i].level);
  if (plan.refusal != PreviewRefusal::None) return result;
  Bytes png;
  status = WritePreview(in.get(), header, plan, PngWriter::To(png)).status;
  result.picture = DecodeRgbPng(png);
  return result;
}

TEST(WritePreview, PicturesEqualThePlainOnes) {
  struct Case {
    const char* label;
    Bytes file;
  };
  Bytes damaged = ChainFile(75, 20);
  SetU32(damaged, 36 + 4 * 1, 38);            // level 1 does not halve
  SetU32(damaged, 164 + 4 * 3, 0xFFFFFFF0u);  // level 3 far past the end
  Bytes short_level0 = ChainFile(40, 30);
  SetU32(short_level0, 164, static_cast<std::uint32_t>(short_level0.size() - 500));  // the end read as 0
  Bytes tall = ChainFile(3, 300);
  Bytes single = m8export_test::M8File(33, 7, m8export_test::TestPixels(33, 7));  // level 0 alone
  const Case cases[] = {
      {"75 x 20, whole chain", ChainFile(75, 20)},
      {"64 x 64, whole chain", ChainFile(64, 64)},
      {"300 x 2 (rows of more than one block when reduced)", ChainFile(300, 2)},
      {"200 x 100, level 0 alone (whole ratios at sizes 100 and 5)",
       m8export_test::M8File(200, 100, m8export_test::TestPixels(200, 100))},
      {"3 x 300", tall},
      {"a level that does not halve and one past the end", damaged},
      {"level 0 running past the end", short_level0},
      {"level 0 alone", single},
      {"1 x 1", ChainFile(1, 1)},
  };
  for (const Case& c : cases) {
    for (const bool levels : {false, true}) {
      for (const std::uint32_t size : {0u, 1u, 5u, 16u, 37u, 100u, 1000u}) {
        SCOPED_TRACE(std::string(c.label) + (levels ? ", levels" : "") + ", size " + std::to_string(size));
        const PlainResult plain = PlainPreview(c.file, size, levels);
        PreviewStatus status = PreviewStatus::OutOfMemory;
        const PlainResult written = Written(c.file, size, levels, status);
        ASSERT_EQ(plain.refusal, "");
        EXPECT_EQ(status, PreviewStatus::Written);
        EXPECT_EQ(written.shown, plain.shown);
        EXPECT_EQ(written.left_out, plain.left_out);
        EXPECT_EQ(written.picture.width, plain.picture.width);
        EXPECT_EQ(written.picture.height, plain.picture.height);
        EXPECT_TRUE(written.picture.rgb == plain.picture.rgb);
      }
    }
  }
}

// The indexed picture, written and decoded by the toolkit's reader: level
// 0's indices and the header's palette, byte for byte.
TEST(WritePreview, IndexedPictureIsLevel0AndThePaletteByteForByte) {
  Bytes duplicates = ChainFile(6, 5);
  for (int i = 0; i < 256; ++i) {
    // Eight colours over and over: indices of the same colour stay apart.
    for (int c = 0; c < 3; ++c) duplicates[260 + 3 * i + c] = static_cast<std::uint8_t>((i % 8) * 30 + c);
  }
  Bytes short_level0 = ChainFile(40, 30);
  SetU32(short_level0, 164, static_cast<std::uint32_t>(short_level0.size() - 500));  // the end read as 0
  Bytes in_the_palette = ChainFile(2, 2);
  in_the_palette.resize(600);  // ends inside the palette: the rest of it, and the pixels, 0
  struct Case {
    const char* label;
    Bytes file;
  };
  const Case cases[] = {
      {"75 x 20", ChainFile(75, 20)},
      {"3 x 300", ChainFile(3, 300)},
      {"1 x 1, its level 1 of the same sides", ChainFile(1, 1)},
      {"301 x 257, level 0 alone, read in two blocks",
       m8export_test::M8File(301, 257, m8export_test::TestPixels(301, 257))},
      {"a palette of repeated entries", duplicates},
      {"level 0 running past the end", short_level0},
      {"a file that ends inside its palette", in_the_palette},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FilePtr in(std::tmpfile());
    ASSERT_NE(in, nullptr);
    std::fwrite(c.file.data(), 1, c.file.size(), in.get());
    std::fflush(in.get());
    const M8Header header = HeaderOf(c.file);
    const PreviewPlan plan = PlanPreview(header, c.file.size(), {0, false, true});
    ASSERT_EQ(plan.refusal, PreviewRefusal::None);
    Bytes png;
    ASSERT_EQ(WritePreview(in.get(), header, plan, PngWriter::To(png)).status, PreviewStatus::Written);
    const PlainResult plain = PlainPreview(c.file, 0, false, true);
    const IndexedPicture written = DecodeIndexedPng(png);
    EXPECT_EQ(written.width, header.level_width[0]);
    EXPECT_EQ(written.height, header.level_height[0]);
    EXPECT_TRUE(written.indices == plain.indices);
    EXPECT_TRUE(written.palette == plain.palette);
    EXPECT_EQ(std::memcmp(written.palette.data(), header.palette.bytes, PALETTE_BYTES), 0);
  }
}

TEST(WritePreview, ASinkThatFailsStopsIt) {
  const Bytes file = ChainFile(64, 64);
  FilePtr in(std::tmpfile());
  ASSERT_NE(in, nullptr);
  std::fwrite(file.data(), 1, file.size(), in.get());
  const M8Header header = HeaderOf(file);
  for (const PreviewRequest& request : {PreviewRequest{0, true}, PreviewRequest{0, false, true}}) {
    SCOPED_TRACE(request.indexed ? "indexed" : "sheet");
    const PreviewPlan plan = PlanPreview(header, file.size(), request);
    int whole = 0;
    ASSERT_EQ(
        WritePreview(in.get(), header, plan, [&](const std::uint8_t*, std::size_t) { return ++whole > 0; })
            .status,
        PreviewStatus::Written);
    for (int fail_at = 1; fail_at <= whole; ++fail_at) {
      SCOPED_TRACE(fail_at);
      int calls = 0;
      const PreviewResult result = WritePreview(
          in.get(), header, plan, [&](const std::uint8_t*, std::size_t) { return ++calls < fail_at; });
      EXPECT_EQ(result.status, PreviewStatus::WriteFailed);
      EXPECT_EQ(calls, fail_at);  // nothing after the failure
    }
  }
}

}  // namespace
