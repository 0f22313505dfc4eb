// m8import end to end on what a texture set shares: one palette made for
// every input (--shared-palette), the entries that pixels may take
// (--use-entries), and levels painted by hand (--mip-images), with --update
// and --depfile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "formats/m8.h"
#include "samples/png_writers.h"
#include "tests/support/run_program.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

const std::string M8IMPORT = M8IMPORT_PATH;

// A true-colour PNG of `width` x `height` random colours, `levels` values a
// channel.
Bytes RgbPng(std::uint32_t width, std::uint32_t height, unsigned levels, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint16_t> samples;
  for (std::uint32_t i = 0; i < 3 * width * height; ++i)
    samples.push_back(static_cast<std::uint16_t>(rng() % levels * (255 / (levels - 1))));
  samples::PngShape shape;
  shape.width = width;
  shape.height = height;
  shape.colour_type = 2;
  shape.bit_depth = 8;
  return samples::EncodePng(shape, samples);
}

// An indexed PNG of `indices` on all 256 entries of `palette`.
Bytes IndexedPng(std::uint32_t width, std::uint32_t height, const Bytes& indices, const Palette& palette) {
  samples::PngShape shape;
  shape.width = width;
  shape.height = height;
  shape.colour_type = 3;
  shape.bit_depth = 8;
  return samples::EncodePng(shape, std::vector<std::uint16_t>(indices.begin(), indices.end()),
                            Bytes(palette.bytes, palette.bytes + 768));
}

// An M8 file's header and levels.
struct Texture {
  M8Header header{};
  std::vector<Bytes> levels;
};
Texture ReadTexture(const fs::path& path) {
  const Bytes bytes = ReadBytes(path);
  Texture texture;
  EXPECT_GE(bytes.size(), sizeof texture.header) << path;
  if (bytes.size() < sizeof texture.header) return texture;
  std::memcpy(&texture.header, bytes.data(), sizeof texture.header);
  for (int k = 0; k < M8_MIP_LEVELS && texture.header.level_width[k] != 0; ++k) {
    const std::uint8_t* at = bytes.data() + texture.header.level_offset[k];
    texture.levels.emplace_back(at, at + M8LevelSize(texture.header, k));
  }
  return texture;
}

// Six true-colour images of more colours than a palette holds in all.
void WriteSet(const fs::path& folder) {
  fs::create_directories(folder);
  for (unsigned i = 0; i < 6; ++i) {
    WriteBytes(folder / ("t" + std::to_string(i) + ".png"), RgbPng(12 + 4 * i, 10 + i, 7, 100 + i));
  }
}

std::vector<std::string> SetNames() {
  std::vector<std::string> names;
  for (unsigned i = 0; i < 6; ++i) names.push_back("t" + std::to_string(i) + ".png");
  return names;
}

// The same palette, and so the same textures, whatever the order of the
// inputs and the number of workers.
TEST(SharedPalette, TheSameWhateverTheOrderAndTheWorkers) {
  TempFolder dir;
  WriteSet(dir.path());
  std::vector<std::string> forward = {"-q", "-j", "1", "--shared-palette", "set.pal"};
  std::vector<std::string> backward = {"-q", "-j", "8", "--shared-palette", "set.pal"};
  std::vector<std::string> names = SetNames();
  forward.insert(forward.end(), names.begin(), names.end());
  std::reverse(names.begin(), names.end());
  backward.insert(backward.end(), names.begin(), names.end());
  ASSERT_EQ(RunProgram(M8IMPORT, dir.path(), 0, forward).exit_code, 0);
  const Bytes palette = ReadBytes(dir / "set.pal");
  std::vector<Bytes> textures;
  for (unsigned i = 0; i < 6; ++i) textures.push_back(ReadBytes(dir / ("t" + std::to_string(i) + ".m8")));
  ASSERT_EQ(RunProgram(M8IMPORT, dir.path(), 0, backward).exit_code, 0);
  EXPECT_EQ(ReadBytes(dir / "set.pal"), palette);
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(ReadBytes(dir / ("t" + std::to_string(i) + ".m8")), textures[i]);
  // Every texture holds the whole palette, of more than a few colours.
  const Texture first = ReadTexture(dir / "t0.m8");
  int distinct = 0;
  for (int i = 0; i < 256; ++i) {
    bool repeated = false;
    for (int j = 0; j < i && !repeated; ++j)
      repeated = std::memcmp(first.header.palette.bytes + 3 * i, first.header.palette.bytes + 3 * j, 3) == 0;
    distinct += repeated ? 0 : 1;
  }
  EXPECT_GT(distinct, 200);
}

// Each kind of palette file, by the name's extension, read back by
// --palette gives the outputs that the shared palette gave.
TEST(SharedPalette, EachKindOfFileReadBackGivesTheSameOutputs) {
  struct Case {
    const char* file;
    const char* starts;  // the first bytes of the file
  };
  const Case cases[] = {
      {"set.pal", "JASC-PAL\r\n0100\r\n256\r\n"},
      {"set.GPL", "GIMP Palette\nName: set\n"},
      {"set.png", "\x89PNG"},
      {"set.act", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempFolder dir;
    WriteSet(dir / "art");
    ASSERT_EQ(RunProgram(M8IMPORT, dir.path(), 0, {"-q", "--shared-palette", c.file, "-o", "made", "art"})
                  .exit_code,
              0);
    const Bytes file = ReadBytes(dir / c.file);
    EXPECT_EQ(std::string(file.begin(), file.begin() + static_cast<long>(std::strlen(c.starts))), c.starts);
    if (*c.starts == 0) {
      EXPECT_EQ(file.size(), 768u);
    }
    ASSERT_EQ(
        RunProgram(M8IMPORT, dir.path(), 0, {"-q", "--palette", c.file, "-o", "given", "art"}).exit_code, 0);
    for (const std::string& name : SetNames()) {
      const std::string m8 = name.substr(0, name.size() - 4) + ".m8";
      EXPECT_EQ(ReadBytes(dir / "given" / m8), ReadBytes(dir / "made" / m8)) << m8;
    }
  }
}

// Mistakes on the command line (exit 2, nothing converted), a palette file
// that cannot be written (exit 2, nothing read), and an input that does
// not read: it fails by name and the others are converted on a palette
// made of theirs.
TEST(SharedPalette, RefusalsAndAnInputThatDoesNotRead) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string errors;
  };
  const std::string again = "\nTry 'm8import --help' for more information.\n";
  const Case cases[] = {
      {"with --palette",
       {"--palette", "t0.png", "--shared-palette", "set.pal", "t0.png"},
       "m8import: --palette and --shared-palette both give the palette: take one of them" + again},
      {"a folder for the file",
       {"--shared-palette", "folder", "t0.png"},
       "Could not open folder for writing: Is a directory\n"},
      {"in a folder that is not there",
       {"--shared-palette", "missing/set.pal", "t0.png"},
       "Could not open missing/set.pal for writing: No such file or directory\n"},
      {"entries beyond 255",
       {"--shared-palette", "set.pal", "--use-entries", "0-256", "t0.png"},
       "m8import: --use-entries takes a range A-B of palette entries from 0 to 255, not '0-256'" + again},
      {"entries the wrong way round",
       {"--shared-palette", "set.pal", "--use-entries", "200-100", "t0.png"},
       "m8import: --use-entries takes A-B with A at most B, not '200-100'" + again},
      {"one entry, no range",
       {"--shared-palette", "set.pal", "--use-entries", "7", "t0.png"},
       "m8import: --use-entries takes a range A-B of palette entries from 0 to 255, not '7'" + again},
      {"entries without a palette",
       {"--use-entries", "0-223", "t0.png"},
       "m8import: --use-entries 0-223 takes the entries of the palette of --palette or --shared-palette" +
           again},
      {"no entry beside the transparent index",
       {"--shared-palette", "set.pal", "--use-entries", "7-7", "--transparent-index", "7", "t0.png"},
       "m8import: --use-entries 7-7 leaves no entry beside the transparent index" + again},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    WriteSet(dir.path());
    fs::create_directory(dir / "folder");
    const ProgramRun run = RunProgram(M8IMPORT, dir.path(), 0, c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(run.output, "");
    EXPECT_FALSE(fs::exists(dir / "t0.m8"));
    EXPECT_FALSE(fs::exists(dir / "set.pal"));
  }

  TempFolder dir;
  WriteSet(dir.path());
  Bytes cut = ReadBytes(dir / "t2.png");
  cut.resize(cut.size() / 2);
  WriteBytes(dir / "t2.png", cut);
  const ProgramRun run = RunProgram(M8IMPORT, dir.path(), 0, {"-q", "--shared-palette", "set.pal", "."});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.output.find("Invalid input .png file: ./t2.png\n1 of 6 inputs failed:\n./t2.png\n"),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(dir / "t2.m8"));
  for (const char* made : {"t0.m8", "t1.m8", "t3.m8", "t4.m8", "t5.m8"}) EXPECT_TRUE(fs::exists(dir / made));
  // The palette of the five that read.
  fs::remove(dir / "t2.png");
  ASSERT_EQ(RunProgram(M8IMPORT, dir.path(), 0, {"-q", "--shared-palette", "five.pal", "."}).exit_code, 0);
  EXPECT_EQ(ReadBytes(dir / "five.pal"), ReadBytes(dir / "set.pal"));

  // A PNG palette among the images that it was made of is no input of the
  // next run's.
  ASSERT_EQ(RunProgram(M8IMPORT, dir.path(), 0, {"-q", "--shared-palette", "set.png", "."}).exit_code, 0);
  const Bytes swatch = ReadBytes(dir / "set.png");
  ASSERT_EQ(RunProgram(M8IMPORT, dir.path(), 0, {"-q", "--shared-palette", "set.png", "."}).exit_code, 0);
  EXPECT_EQ(ReadBytes(dir / "set.png"), swatch);
  EXPECT_FALSE(fs::exists(dir / "set.m8"));
}

// With --update: nothing is read or written again while nothing changed (a
// touched input included); a change to one input's bytes makes the palette
// again and converts every input; so does a palette file edited by hand.
TEST(SharedPalette, UpdateRedoesEveryInputWhenAnyChanges) {
  TempFolder dir;
  WriteSet(dir.path());
  const std::vector<std::string> args = {"--update", "--shared-palette", "set.pal", "."};
  ASSERT_EQ(RunProgram(M8IMPORT, dir.path(), 0, args).exit_code, 0);
  const Bytes palette = ReadBytes(dir / "set.pal");
  ProgramRun run = RunProgram(M8IMPORT, dir.path(), 0, args);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.exit_code, 0);
  fs::last_write_time(dir / "t3.png", fs::last_write_time(dir / "t3.png") - std::chrono::hours(1));
  EXPECT_EQ(RunProgram(M8IMPORT, dir.path(), 0, args).output, "");

  const auto converted = [](const std::string& output) {
    std::size_t count = 0;
    for (unsigned i = 0; i < 6; ++i)
      count += output.find("./t" + std::to_string(i) + ".m8\n") != std::string::npos;
    return count;
  };
  WriteBytes(dir / "t3.png", RgbPng(16, 13, 7, 999));
  run = RunProgram(M8IMPORT, dir.path(), 0, args);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output.rfind("set.pal\n", 0), 0u) << run.output;
  EXPECT_EQ(converted(run.output), 6u) << run.output;
  EXPECT_NE(ReadBytes(dir / "set.pal"), palette);
  EXPECT_EQ(RunProgram(M8IMPORT, dir.path(), 0, args).output, "");

  Bytes edited = ReadBytes(dir / "set.pal");
  edited[edited.size() - 3] = edited[edited.size() - 3] == '1' ? '2' : '1';
  WriteBytes(dir / "set.pal", edited);
  run = RunProgram(M8IMPORT, dir.path(), 0, args);
  EXPECT_EQ(run.output.rfind("set.pal\n", 0), 0u) << run.output;
  EXPECT_NE(ReadBytes(dir / "set.pal"), edited);
}

// A game's palette: greys in 0 to 223, in 224 to 255 pure bright colours
// that the images hold exactly.
Palette GamePalette() {
  Palette palette{};
  for (int i = 0; i < 224; ++i) {
    for (int c = 0; c < 3; ++c) palette.bytes[3 * i + c] = static_cast<std::uint8_t>(i * 255 / 223);
  }
  for (int i = 224; i < 256; ++i)
    palette.bytes[3 * i + (i % 3)] = static_cast<std::uint8_t>(160 + 3 * (i - 224));
  return palette;
}

// The reserved entries appear only where an indexed source on the palette
// placed them: a true-colour image of their very colours takes none, at
// any level, dithered or not; the M8 holds the whole palette.
TEST(UseEntries, ReservedEntriesOnlyWhereAnIndexedImagePlacedThem) {
  const Palette game = GamePalette();
  Bytes indices;
  for (int p = 0; p < 16 * 8; ++p)
    indices.push_back(static_cast<std::uint8_t>(p % 3 == 0 ? 224 + p % 32 : p));
  Bytes rgb;
  for (const std::uint8_t v : indices) rgb.insert(rgb.end(), game.bytes + 3 * v, game.bytes + 3 * v + 3);
  samples::PngShape shape;
  shape.width = 16;
  shape.height = 8;
  shape.colour_type = 2;
  shape.bit_depth = 8;
  for (const bool dither : {false, true}) {
    SCOPED_TRACE(dither ? "dithered" : "nearest");
    TempFolder dir;
    WriteBytes(dir / "game.pal", Bytes(game.bytes, game.bytes + 768));
    WriteBytes(dir / "indexed.png", IndexedPng(16, 8, indices, game));
    WriteBytes(dir / "colours.png",
               samples::EncodePng(shape, std::vector<std::uint16_t>(rgb.begin(), rgb.end())));
    std::vector<std::string> args = {"-q", "--palette", "game.pal", "--use-entries", "0-223", "."};
    if (dither) args.insert(args.begin(), "--dither");
    const ProgramRun run = RunProgram(M8IMPORT, dir.path(), 0, args);
    ASSERT_EQ(run.exit_code, 0) << run.output << run.errors;
    const Texture indexed = ReadTexture(dir / "indexed.m8"), colours = ReadTexture(dir / "colours.m8");
    EXPECT_EQ(indexed.levels[0], indices);
    for (const Texture* texture : {&indexed, &colours}) {
      EXPECT_EQ(std::memcmp(&texture->header.palette, &game, sizeof game), 0);
      for (std::size_t k = texture == &indexed ? 1 : 0; k < texture->levels.size(); ++k) {
        for (const std::uint8_t v : texture->levels[k]) ASSERT_LE(v, 223) << "level " << k;
      }
    }
  }
}

// Writes brick.png (16 x 8, true colour) and what else a case needs.
struct Painted {
  TempFolder dir;
  Painted() { WriteBytes(dir / "brick.png", RgbPng(16, 8, 5, 1)); }
};

// A painted level replaces its own level alone: the others are the bytes
// of the run without it, and an indexed level on the texture's palette
// keeps its indices. Of the wrong size, it fails its input by name while
// the others convert. Never converted on its own, listed or named.
TEST(MipImages, APaintedLevelReplacesItsLevelAlone) {
  const Palette game = GamePalette();
  Painted plain;
  WriteBytes(plain.dir / "game.pal", Bytes(game.bytes, game.bytes + 768));
  ASSERT_EQ(RunProgram(M8IMPORT, plain.dir.path(), 0,
                       {"-q", "--palette", "game.pal", "--use-entries", "0-223", "brick.png"})
                .exit_code,
            0);
  const Texture computed = ReadTexture(plain.dir / "brick.m8");

  Painted painted;
  WriteBytes(painted.dir / "game.pal", Bytes(game.bytes, game.bytes + 768));
  Bytes level2 = {230, 1, 2, 231, 100, 101, 232, 0};  // 4 x 2, reserved entries placed
  WriteBytes(painted.dir / "brick_mip2.png", IndexedPng(4, 2, level2, game));
  WriteBytes(painted.dir / "other.png", RgbPng(4, 4, 5, 2));
  const ProgramRun run =
      RunProgram(M8IMPORT, painted.dir.path(), 0,
                 {"-q", "--mip-images", "--palette", "game.pal", "--use-entries", "0-223", "."});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const Texture texture = ReadTexture(painted.dir / "brick.m8");
  ASSERT_EQ(texture.levels.size(), computed.levels.size());
  for (std::size_t k = 0; k < texture.levels.size(); ++k) {
    if (k != 2) {
      EXPECT_EQ(texture.levels[k], computed.levels[k]) << "level " << k;
    }
  }
  EXPECT_EQ(texture.levels[2], level2);
  EXPECT_FALSE(fs::exists(painted.dir / "brick_mip2.m8"));

  // Named on the command line, it is no input either.
  fs::remove(painted.dir / "brick.m8");
  EXPECT_EQ(RunProgram(M8IMPORT, painted.dir.path(), 0,
                       {"-q", "--mip-images", "--palette", "game.pal", "--use-entries", "0-223",
                        "brick_mip2.png", "brick.png"})
                .exit_code,
            0);
  EXPECT_FALSE(fs::exists(painted.dir / "brick_mip2.m8"));
  EXPECT_EQ(ReadTexture(painted.dir / "brick.m8").levels[2], level2);

  // Of another size: that input fails by name, the other converts.
  WriteBytes(painted.dir / "brick_mip2.png", IndexedPng(4, 3, Bytes(12, 5), game));
  const ProgramRun wrong = RunProgram(M8IMPORT, painted.dir.path(), 0, {"--mip-images", "."});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_NE(wrong.output.find("./brick.m8\n./brick_mip2.png is 4 x 3 pixels, not the 4 x 2 of level 2 of "
                              "./brick.png's texture. Not converted.\n"),
            std::string::npos)
      << wrong.output;
  EXPECT_NE(wrong.output.find("1 of 2 inputs failed:\n./brick.png\n"), std::string::npos) << wrong.output;
  EXPECT_TRUE(fs::exists(painted.dir / "other.m8"));

  // Without --mip-images it is an image like any other.
  EXPECT_EQ(RunProgram(M8IMPORT, painted.dir.path(), 0, {"-q", "brick_mip2.png"}).exit_code, 0);
  EXPECT_TRUE(fs::exists(painted.dir / "brick_mip2.m8"));
}

// The painted levels are inputs of their texture: --update converts it
// again when one changes, appears or goes, and --depfile names them.
TEST(MipImages, UpdateAndDepfileCountThePaintedLevels) {
  Painted set;
  WriteBytes(set.dir / "brick_mip1.png", RgbPng(8, 4, 5, 3));
  const std::vector<std::string> args = {"--mip-images", "--update", "--depfile", "brick.d", "brick.png"};
  ASSERT_EQ(RunProgram(M8IMPORT, set.dir.path(), 0, args).exit_code, 0);
  const auto depfile = [&] {
    const Bytes bytes = ReadBytes(set.dir / "brick.d");
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(depfile(), "brick.m8: brick.png brick_mip1.png\n");
  EXPECT_EQ(RunProgram(M8IMPORT, set.dir.path(), 0, args).output, "");

  WriteBytes(set.dir / "brick_mip1.png", RgbPng(8, 4, 5, 4));
  EXPECT_EQ(RunProgram(M8IMPORT, set.dir.path(), 0, args).output.rfind("brick.m8\n", 0), 0u);
  EXPECT_EQ(RunProgram(M8IMPORT, set.dir.path(), 0, args).output, "");

  WriteBytes(set.dir / "brick_mip3.tga", Bytes{});  // not yet an image: the input fails
  EXPECT_EQ(RunProgram(M8IMPORT, set.dir.path(), 0, args).exit_code, 1);
  fs::remove(set.dir / "brick_mip3.tga");
  EXPECT_EQ(RunProgram(M8IMPORT, set.dir.path(), 0, args).output, "");
  fs::remove(set.dir / "brick_mip1.png");
  EXPECT_EQ(RunProgram(M8IMPORT, set.dir.path(), 0, args).output.rfind("brick.m8\n", 0), 0u);
  EXPECT_EQ(depfile(), "brick.m8: brick.png\n");
}

}  // namespace
