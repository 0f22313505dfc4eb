// pngimport --update end to end: the palette's colours count as an option
// of every output, so changing them converts every input again, and
// touching the palette file or naming another file of the same colours does
// not.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "samples/png_writers.h"
#include "tests/support/run_program.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;

const std::string PNGIMPORT = PNGIMPORT_PATH;

// The console text of an 8 x 8 input converted: four levels.
std::string Converted(const std::string& output) {
  return output + "\nWriting mip 1...\nWriting mip 2...\nWriting mip 3...\nWriting mip 4...\n";
}

TEST(PngimportUpdate, ConvertsWhatTheInputOrThePaletteChanged) {
  TempFolder folder;
  constexpr std::int64_t PAST = 1'600'000'000;
  samples::PngShape indexed;
  indexed.width = indexed.height = 8;
  indexed.colour_type = 3;
  std::vector<std::uint16_t> indices(64), rgb(3 * 64);
  samples::Bytes plte(3 * 16);
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint16_t>(i % 16);
  for (std::size_t i = 0; i < plte.size(); ++i) plte[i] = static_cast<std::uint8_t>(i * 5);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint16_t>(i * 3 % 256);
  std::vector<std::uint16_t> other_rgb(3 * 64);
  for (std::size_t i = 0; i < other_rgb.size(); ++i) other_rgb[i] = static_cast<std::uint16_t>(i * 5 % 256);
  samples::PngShape colour = indexed;
  colour.colour_type = 2;
  WriteBytes(folder / "x.png", samples::EncodePng(indexed, indices, plte));
  WriteBytes(folder / "y.png", samples::EncodePng(colour, rgb));
  Bytes raw(768);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7);
  WriteBytes(folder / "pal.raw", raw);
  ASSERT_TRUE(SetModificationTime(folder / "x.png", {PAST, 0}));
  ASSERT_TRUE(SetModificationTime(folder / "y.png", {PAST + 1, 0}));
  ASSERT_TRUE(SetModificationTime(folder / "pal.raw", {PAST + 2, 0}));

  struct Step {
    const char* label;
    std::function<void()> change;
    std::string palette;
    std::string output;
  };
  const Step steps[] = {
      {"no outputs yet", [] {}, "pal.raw", Converted("x.m8") + Converted("y.m8")},
      {"nothing changed", [] {}, "pal.raw", ""},
      {"an input touched",
       [&] {
         ASSERT_TRUE(SetModificationTime(folder / "y.png", {PAST + 100, 1}));
       },
       "pal.raw", ""},
      {"an input rewritten", [&] { WriteBytes(folder / "y.png", samples::EncodePng(colour, other_rgb)); },
       "pal.raw", Converted("y.m8")},
      {"the palette file touched",
       [&] {
         ASSERT_TRUE(SetModificationTime(folder / "pal.raw", {PAST + 200, 1}));
       },
       "pal.raw", ""},
      {"the palette file given other colours, and an older time",
       [&] {
         raw[5] ^= 0xFF;
         WriteBytes(folder / "pal.raw", raw);
         ASSERT_TRUE(SetModificationTime(folder / "pal.raw", {PAST - 100, 0}));
       },
       "pal.raw", Converted("x.m8") + Converted("y.m8")},
      // The palette of an output of the run: x.m8 holds the very colours
      // of pal.raw, so nothing is converted, and the run writes x.m8 with
      // the colours it read before.
      {"the palette file an output of the same colours", [] {}, "x.m8", ""},
      {"the palette file an output, again", [] {}, "x.m8", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.change();
    const ProgramRun run =
        RunProgram(PNGIMPORT, folder.path(), 0, {"--update", "--palette", step.palette, "x.png", "y.png"});
    EXPECT_EQ(run.output, step.output);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.errors, "");
  }
}

}  // namespace
