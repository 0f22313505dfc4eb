// The m8preview program end to end, in a fresh folder per test: the same
// pixels as m8export's TGA images, the indexed picture's indices and
// palette, output names, the command line and its mistakes, refused
// textures, levels left out of a sheet, the files it replaces beside its
// input, outputs that cannot be created or written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "png/png_codec.h"
#include "tests/m8export/fixtures.h"
#include "tests/m8preview/fixtures.h"
#include "tests/m8preview/plain.h"
#include "tests/support/run_program.h"

namespace {

using namespace testsupport;
using m8export_test::M8File;
using m8export_test::TestPixels;
using m8preview_test::ChainFile;
using m8preview_test::DecodeIndexedPng;
using m8preview_test::DecodeRgbPng;
using m8preview_test::IndexedPicture;
using m8preview_test::Picture;
using m8preview_test::SetU32;

const std::string M8PREVIEW = M8PREVIEW_PATH;
const std::string M8EXPORT = M8EXPORT_PATH;

ProgramRun Preview(const fs::path& folder, const std::vector<std::string>& args, rlim_t file_size_limit = 0) {
  return RunProgram(M8PREVIEW, folder, file_size_limit, args);
}

// A TGA as m8export writes it (24 bits, bottom row first, blue, green, red)
// read back into rows from the top of red, green, blue.
Picture TgaPicture(const Bytes& tga) {
  Picture p;
  if (tga.size() < 18) return p;
  p.width = tga[12] | tga[13] << 8;
  p.height = tga[14] | tga[15] << 8;
  if (tga.size() != 18 + std::size_t{3} * p.width * p.height) return {};
  for (std::size_t y = 0; y < p.height; ++y) {
    const std::size_t row = 18 + 3 * (p.height - 1 - y) * std::size_t{p.width};
    for (std::size_t x = 0; x < p.width; ++x) {
      const std::size_t at = row + 3 * x;
      p.rgb.insert(p.rgb.end(), {tga[at + 2], tga[at + 1], tga[at]});
    }
  }
  return p;
}

TEST(M8previewProgram, DrawsTheSamePixelsAsM8exportsTga) {
  TempFolder folder;
  const Bytes small = M8File(256, 256, TestPixels(256, 256));
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"chain.m8", ChainFile(75, 20)},
      {"one.m8", ChainFile(1, 1)},                             // its level 1 is 1 x 1 too
      {"far.m8", M8File(7, 3, TestPixels(7, 3), 1200)},        // level 0 behind a gap
      {"short.m8", Bytes(small.begin(), small.end() - 1000)},  // read with index 0
      {"wide.m8", M8File(301, 257, TestPixels(301, 257))},     // more than 65,536 pixels
  };
  for (const char* sample : {"arrow.m8", "banner.m8", "tower.m8"}) {
    inputs.emplace_back(sample, ReadBytes(fs::path(SAMPLES_DIR) / sample));
    ASSERT_FALSE(inputs.back().second.empty()) << sample;
  }
  for (const auto& [name, bytes] : inputs) WriteBytes(folder / name, bytes);
  ASSERT_EQ(RunProgram(M8EXPORT, folder.path()).exit_code, 0);

  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    const ProgramRun run = Preview(folder.path(), {name});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "");
    const std::string stem = name.substr(0, name.size() - 3);
    const Picture tga = TgaPicture(ReadBytes(folder / (stem + ".tga")));
    const Picture png = DecodeRgbPng(ReadBytes(folder / (stem + ".preview.png")));
    ASSERT_GT(tga.width, 0u);
    EXPECT_EQ(png.width, tga.width);
    EXPECT_EQ(png.height, tga.height);
    EXPECT_TRUE(png.rgb == tga.rgb);
  }
}

// --indexed: level 0's indices and the header's palette byte for byte, the
// picture named as any other and naming m8preview as its maker.
TEST(M8previewProgram, IndexedPictureIsLevel0AndThePaletteByteForByte) {
  TempFolder folder;
  const Bytes small = M8File(256, 256, TestPixels(256, 256));
  Bytes repeated = ChainFile(9, 7);
  for (int i = 0; i < 256; ++i) {
    // Four colours over and over, and black from 100 on.
    for (int c = 0; c < 3; ++c)
      repeated[260 + 3 * i + c] = static_cast<std::uint8_t>(i < 100 ? (i % 4) * 60 + c : 0);
  }
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"chain.m8", ChainFile(75, 20)},
      {"one.m8", ChainFile(1, 1)},                             // its level 1 is 1 x 1 too
      {"far.m8", M8File(7, 3, TestPixels(7, 3), 1200)},        // level 0 behind a gap
      {"short.m8", Bytes(small.begin(), small.end() - 1000)},  // read with index 0
      {"wide.m8", M8File(301, 257, TestPixels(301, 257))},     // more than 65,536 pixels
      {"repeated.m8", repeated},
  };
  for (const char* sample : {"arrow.m8", "banner.m8", "tower.m8"}) {
    inputs.emplace_back(sample, ReadBytes(fs::path(SAMPLES_DIR) / sample));
    ASSERT_FALSE(inputs.back().second.empty()) << sample;
  }
  for (const auto& [name, bytes] : inputs) WriteBytes(folder / name, bytes);
  // A named output is replaced whatever it holds.
  WriteBytes(folder / "named.png", Bytes{'n', 'o', 't', 'e', 's'});

  for (const auto& [name, bytes] : inputs) {
    for (const bool named : {false, true}) {
      SCOPED_TRACE(name + (named ? " to named.png" : ""));
      std::vector<std::string> args = {"--indexed", name};
      if (named) args.push_back("named.png");
      const ProgramRun run = Preview(folder.path(), args);
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.output, "");
      EXPECT_EQ(run.errors, "");
      const fs::path png = folder / (named ? "named.png" : name.substr(0, name.size() - 3) + ".preview.png");
      const IndexedPicture picture = DecodeIndexedPng(ReadBytes(png));
      const m8preview_test::PlainResult plain = m8preview_test::PlainPreview(bytes, 0, false, true);
      EXPECT_EQ(picture.width, m8preview_test::Width(bytes, 0));
      EXPECT_EQ(picture.height, m8preview_test::Height(bytes, 0));
      EXPECT_TRUE(picture.indices == plain.indices);
      EXPECT_TRUE(picture.palette == Bytes(bytes.begin() + 260, bytes.begin() + 1028));
      EXPECT_TRUE(PngMadeBy(png.string().c_str(), "m8preview"));
    }
  }
  EXPECT_EQ(ListSorted(folder.path()).size(), 2 * inputs.size() + 1);
}

TEST(M8previewProgram, OutputNamesAndTheFormsOfTheCommandLine) {
  TempFolder folder;
  fs::create_directories(folder / "art.v2");
  const Bytes texture = ChainFile(40, 20);
  for (const char* name : {"art.v2/brick.old.m8", "plain", "-dash.m8", "x.m8"})
    WriteBytes(folder / name, texture);
  // An older picture of m8preview's, longer than the new one.
  Bytes noise(300 * 300);
  std::mt19937 random(3);
  for (std::uint8_t& v : noise) v = static_cast<std::uint8_t>(random());
  WriteBytes(folder / "noise.m8", M8File(300, 300, noise));
  ASSERT_EQ(Preview(folder.path(), {"noise.m8", "x.preview.png"}).exit_code, 0);
  fs::remove(folder / "noise.m8");

  struct Case {
    std::vector<std::string> args;
    std::string output;
    std::uint32_t width, height;
    bool indexed = false;
  };
  const Case cases[] = {
      {{"art.v2/brick.old.m8"}, "art.v2/brick.preview.png", 40, 20},
      {{"plain"}, "plain.preview.png", 40, 20},
      {{"--indexed", "plain"}, "plain.preview.png", 40, 20, true},  // over the picture just made
      {{"--", "-dash.m8"}, "-dash.preview.png", 40, 20},
      {{"x.m8", "--indexed", "indexed.png"}, "indexed.png", 40, 20, true},
      {{"--size", "10", "x.m8"}, "x.preview.png", 10, 5},
      {{"--levels", "x.m8"}, "x.levels.png", 40 + 20 + 10 + 5 + 2 + 1 + 5 * 4, 20},
      {{"--levels", "--size=30", "x.m8"}, "x.levels.png", 30, 6},  // over the sheet just made
      {{"x.m8", "--size=16", "out.png"}, "out.png", 16, 8},
      {{"--levels", "x.m8", "sheet"}, "sheet", 40 + 20 + 10 + 5 + 2 + 1 + 5 * 4, 20},
      {{"--levels", "--size", "50", "x.m8", "small sheet.png"}, "small sheet.png", 50, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const ProgramRun run = Preview(folder.path(), c.args);
    EXPECT_EQ(run.exit_code, 0) << run.output << run.errors;
    EXPECT_EQ(run.output, "");
    const Bytes file = ReadBytes(folder / c.output);
    const std::uint32_t width = c.indexed ? DecodeIndexedPng(file).width : DecodeRgbPng(file).width;
    const std::uint32_t height = c.indexed ? DecodeIndexedPng(file).height : DecodeRgbPng(file).height;
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
  EXPECT_EQ(ListSorted(folder.path()),
            (std::vector<std::string>{"-dash.m8", "-dash.preview.png", "art.v2", "indexed.png", "out.png",
                                      "plain", "plain.preview.png", "sheet", "small sheet.png",
                                      "x.levels.png", "x.m8", "x.preview.png"}));
}

TEST(M8previewProgram, MistakesOnTheCommandLineReadAndWriteNothing) {
  TempFolder folder;
  WriteBytes(folder / "a.m8", ChainFile(8, 8));
  const std::string try_help = "Try 'm8preview --help' for more information.\n";
  const std::string indexed_alone =
      "m8preview: --indexed writes level 0 as it is, so it takes neither --size nor --levels\n";
  struct Case {
    std::vector<std::string> args;
    std::string errors;
  };
  const Case cases[] = {
      {{"--fast", "a.m8"}, "m8preview: unknown option --fast\n"},
      {{"a.m8", "-s"}, "m8preview: unknown option -s\n"},
      {{"a.m8", "--size"}, "m8preview: --size needs a number of pixels\n"},
      {{"--size", "0", "a.m8"},
       "m8preview: --size takes a whole number of pixels from 1 to 2147483647, not '0'\n"},
      {{"--size", "-5", "a.m8"},
       "m8preview: --size takes a whole number of pixels from 1 to 2147483647, not '-5'\n"},
      {{"--size=2147483648", "a.m8"},
       "m8preview: --size takes a whole number of pixels from 1 to 2147483647, not '2147483648'\n"},
      {{"--size=", "a.m8"},
       "m8preview: --size takes a whole number of pixels from 1 to 2147483647, not ''\n"},
      {{"--size", "12px", "a.m8"},
       "m8preview: --size takes a whole number of pixels from 1 to 2147483647, not '12px'\n"},
      {{}, "m8preview: no input file\n"},
      {{"--levels", "--"}, "m8preview: no input file\n"},
      {{"a.m8", "b.png", "c.png"}, "m8preview: one input and one output at most, not 'c.png' as well\n"},
      {{"--help", "--fast"}, "m8preview: unknown option --fast\n"},
      {{"--indexed", "--levels", "a.m8"}, indexed_alone},
      {{"--size", "8", "--indexed", "a.m8"}, indexed_alone},
      {{"a.m8", "--indexed", "--size=8", "--levels", "b.png"}, indexed_alone},
      {{"--indexed", "--levels"}, indexed_alone},
      {{"--indexed", "--"}, "m8preview: no input file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errors);
    const ProgramRun run = Preview(folder.path(), c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, c.errors + try_help);
    EXPECT_EQ(ListSorted(folder.path()), (std::vector<std::string>{"a.m8"}));
  }

  // --help and --version answer and make nothing, whatever else is there.
  const ProgramRun help = Preview(folder.path(), {"a.m8", "--help", "--size", "3", "--indexed"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.output.rfind("Usage: m8preview [--size N] [--levels] [--indexed] [--help | --version] [--] "
                              "INPUT.m8 [OUTPUT.png]\n",
                              0),
            0u);
  const ProgramRun version = Preview(folder.path(), {"--version", "a.m8"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output.rfind("m8preview ", 0), 0u);
  EXPECT_NE(version.output.find("GPL-3.0-or-later"), std::string::npos);
  EXPECT_EQ(ListSorted(folder.path()), (std::vector<std::string>{"a.m8"}));
}

// Refused textures, with every option: the message, exit code 1, and the
// older picture of the same name left as it was.
TEST(M8previewProgram, RefusedTexturesLeaveNothingBehind) {
  TempFolder folder;
  const Bytes cut = M8File(257, 256, TestPixels(257, 256));
  Bytes zero_height = ChainFile(8, 8);
  SetU32(zero_height, 100, 0);
  struct Case {
    const char* name;
    Bytes file;
    std::string output;
  };
  const Case cases[] = {
      {"wide.m8", M8File(70000, 1, TestPixels(100, 1)),
       "wide.m8 is 70000 x 1 pixels, more than 65535 on a side. No picture made.\n"},
      {"huge.m8", M8File(65535, 65535, TestPixels(100, 1)),
       "huge.m8 is cut short before the end of its 65535 x 65535 pixels. No picture made.\n"},
      {"cut.m8", Bytes(cut.begin(), cut.end() - 1),
       "cut.m8 is cut short before the end of its 257 x 256 pixels. No picture made.\n"},
      {"flat.m8", zero_height, "flat.m8 has no pixels: its level 0 is 8 x 0. No picture made.\n"},
      {"tiny.m8", Bytes(10, 7), "tiny.m8 has no pixels: its level 0 is 0 x 0. No picture made.\n"},
      {"empty.m8", Bytes(), "empty.m8 has no pixels: its level 0 is 0 x 0. No picture made.\n"},
  };
  for (const Case& c : cases) {
    WriteBytes(folder / c.name, c.file);
    const std::string stem = std::string(c.name).substr(0, std::string(c.name).size() - 3);
    for (const char* end : {".preview.png", ".levels.png"})
      WriteBytes(folder / (stem + end), Bytes{'o', 'l', 'd'});
    for (const std::vector<std::string>& options : {std::vector<std::string>{},
                                                    {"--levels"},
                                                    {"--size", "64"},
                                                    {"--levels", "--size", "64"},
                                                    {"--indexed"}}) {
      SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(options.size()) + " option words");
      std::vector<std::string> args = options;
      args.push_back(c.name);
      const ProgramRun run = Preview(folder.path(), args);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.output, c.output);
      EXPECT_EQ(run.errors, "");
      for (const char* end : {".preview.png", ".levels.png"})
        EXPECT_EQ(ReadBytes(folder / (stem + end)), (Bytes{'o', 'l', 'd'}));
    }
  }
  fs::create_directory(folder / "folder.m8");
  struct Unreadable {
    const char* name;
    std::string output;
  };
  for (const Unreadable& u :
       {Unreadable{"missing.m8", "Could not read missing.m8: No such file or directory\n"},
        Unreadable{"folder.m8", "Could not read folder.m8: Is a directory\n"}}) {
    const ProgramRun run = Preview(folder.path(), {u.name});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.output, u.output);
  }
  EXPECT_EQ(ListSorted(folder.path()).size(), 3 * std::size(cases) + 1);  // nothing new
}

// Levels that are present but cannot be shown are named, the sheet shows
// the rest, and the run counts as a success; a picture of one level does
// not mention levels it does not use.
TEST(M8previewProgram, LevelsLeftOutOfASheetAreNamed) {
  TempFolder folder;
  Bytes file = ChainFile(40, 20);                                          // 40x20 20x10 10x5 5x2 2x1 1x1
  SetU32(file, 100 + 4 * 2, 6);                                            // level 2: 10 x 6
  SetU32(file, 164 + 4 * 4, static_cast<std::uint32_t>(file.size()) - 1);  // level 4 ends past the end
  WriteBytes(folder / "d.m8", file);

  const ProgramRun run = Preview(folder.path(), {"--levels", "d.m8"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output,
            "d.m8 has a level 2 of 10 x 6 pixels, not the 10 x 5 of its chain. Left out.\n"
            "d.m8 is cut short before the end of level 4 (2 x 1 pixels). Left out.\n");
  const Picture sheet = DecodeRgbPng(ReadBytes(folder / "d.levels.png"));
  EXPECT_EQ(sheet.width, 40u + 20 + 5 + 1 + 3 * 4);
  EXPECT_TRUE(sheet.rgb == m8preview_test::PlainPreview(file, 0, true).picture.rgb);

  for (const char* size : {"10", "20"}) {
    const ProgramRun alone = Preview(folder.path(), {"--size", size, "d.m8"});
    EXPECT_EQ(alone.exit_code, 0);
    EXPECT_EQ(alone.output, "");
  }
}

// Entries that are not what a plain run expects, each run bounded by the
// test's timeout: nothing may wait for a writer or a reader.
TEST(M8previewProgram, InputsAndOutputsThatAreNotFiles) {
  TempFolder folder;
  const Bytes texture = ChainFile(6, 4);
  ASSERT_EQ(::mkfifo((folder / "fifo.m8").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((folder / "fifo.png").c_str(), 0644), 0);
  fs::create_symlink("loop.m8", folder / "loop.m8");
  fs::create_symlink("/dev/full", folder / "full.png");
  WriteBytes(folder / "a.m8", texture);
  WriteBytes(folder / "b.preview.png", texture);  // the texture, named as its picture
  fs::create_symlink("b.preview.png", folder / "b.m8");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  };
  const Case cases[] = {
      {{"fifo.m8"}, 1, "Could not read fifo.m8: not a regular file\n"},
      {{"loop.m8"}, 1, "Could not read loop.m8: Too many levels of symbolic links\n"},
      {{"a.m8", "fifo.png"}, 1, "Could not open fifo.png for writing: not a regular file\n"},
      {{"a.m8", "full.png"}, 1, "Could not open full.png for writing: not a regular file\n"},
      // Beside the input the name is the link's target, a texture and not a
      // picture of m8preview's: left as it is.
      {{"b.m8"}, 1, "b.preview.png was not made by m8preview. No picture made.\n"},
      // Named: read whole before the picture takes the name the link leads to.
      {{"b.m8", "b.preview.png"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const ProgramRun run = Preview(folder.path(), c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.output, c.output);
  }
  EXPECT_EQ(ListSorted(folder.path()), (std::vector<std::string>{"a.m8", "b.m8", "b.preview.png", "fifo.m8",
                                                                 "fifo.png", "full.png", "loop.m8"}));
  EXPECT_TRUE(fs::is_symlink(folder / "b.m8"));
  EXPECT_EQ(DecodeRgbPng(ReadBytes(folder / "b.preview.png")).rgb,
            m8preview_test::PlainPreview(texture, 0, false).picture.rgb);
}

// Beside its input the picture is NAME.preview.png (NAME.levels.png for a
// sheet), never the NAME.png that the texture may have been made from
// (pngimport makes brick.m8 of brick.png): that one is left alone. A file
// of the picture's name is replaced only when it is an earlier picture of
// m8preview's; a named output is replaced whatever it holds.
TEST(M8previewProgram, ReplacesBesideItsInputOnlyAPictureOfItsOwn) {
  const Bytes texture = ChainFile(8, 6);
  const Bytes rgb(3 * 5 * 4, 0x80);
  Bytes painted;
  ASSERT_TRUE(EncodeRgbPng(rgb.data(), 5, 4, PngWriter::To(painted)));
  Bytes by_another;
  PngWriter other;
  ASSERT_TRUE(other.Start(5, 4, PngWriter::To(by_another), PngWriter::Filter::Up,
                          PngWriter::Compression::Default, "m8previewer"));
  for (std::uint32_t y = 0; y < 4; ++y) ASSERT_TRUE(other.WriteRow(rgb.data() + 15 * y));
  struct Kept {
    const char* name;
    Bytes file;
  };
  const Kept kept[] = {
      {"a PNG image of another program's", painted},
      {"a PNG image whose maker's name begins like m8preview", by_another},
      {"not an image at all", Bytes{'n', 'o', 't', 'e', 's'}},
  };
  const std::vector<std::string> all = {"brick.levels.png", "brick.m8", "brick.png", "brick.preview.png"};
  for (const Kept& k : kept) {
    SCOPED_TRACE(k.name);
    TempFolder folder;
    WriteBytes(folder / "brick.m8", texture);
    WriteBytes(folder / "brick.png", painted);  // the source picture
    WriteBytes(folder / "brick.preview.png", k.file);
    WriteBytes(folder / "brick.levels.png", k.file);
    const struct {
      std::vector<std::string> args;
      const char* output;
    } beside[] = {
        {{"brick.m8"}, "brick.preview.png"},
        {{"--levels", "--size", "4", "brick.m8"}, "brick.levels.png"},
        {{"--indexed", "brick.m8"}, "brick.preview.png"},
    };
    for (const auto& b : beside) {
      const ProgramRun run = Preview(folder.path(), b.args);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.output, std::string(b.output) + " was not made by m8preview. No picture made.\n");
      EXPECT_EQ(ReadBytes(folder / b.output), k.file);
      EXPECT_EQ(ListSorted(folder.path()), all);
    }
    // Named, it is replaced; from then on it is m8preview's, and replaced
    // beside its input too.
    EXPECT_EQ(Preview(folder.path(), {"brick.m8", "brick.preview.png"}).exit_code, 0);
    EXPECT_EQ(DecodeRgbPng(ReadBytes(folder / "brick.preview.png")).width, 8u);
    const ProgramRun again = Preview(folder.path(), {"--size", "4", "brick.m8"});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.output, "");
    EXPECT_EQ(DecodeRgbPng(ReadBytes(folder / "brick.preview.png")).width, 4u);
    // An indexed picture is m8preview's as well, and each kind replaces the
    // other.
    const ProgramRun indexed = Preview(folder.path(), {"--indexed", "brick.m8"});
    EXPECT_EQ(indexed.exit_code, 0);
    EXPECT_EQ(indexed.output, "");
    EXPECT_EQ(DecodeIndexedPng(ReadBytes(folder / "brick.preview.png")).width, 8u);
    const ProgramRun back = Preview(folder.path(), {"--size", "4", "brick.m8"});
    EXPECT_EQ(back.exit_code, 0);
    EXPECT_EQ(back.output, "");
    EXPECT_EQ(DecodeRgbPng(ReadBytes(folder / "brick.preview.png")).width, 4u);
    // A sheet of m8preview's is refreshed beside its input as well.
    EXPECT_EQ(Preview(folder.path(), {"--levels", "brick.m8", "brick.levels.png"}).exit_code, 0);
    const ProgramRun sheet = Preview(folder.path(), {"--levels", "--size", "4", "brick.m8"});
    EXPECT_EQ(sheet.exit_code, 0);
    EXPECT_EQ(sheet.output, "");
    EXPECT_EQ(DecodeRgbPng(ReadBytes(folder / "brick.levels.png")).width, 4u);
    // The source picture was never touched.
    EXPECT_EQ(ReadBytes(folder / "brick.png"), painted);
    EXPECT_EQ(ListSorted(folder.path()), all);
  }
}

TEST(M8previewProgram, OutputsThatCannotBeCreatedOrWritten) {
  TempFolder folder;
  // Noise, which no compression shrinks much below its 270,000 bytes.
  Bytes noise(300 * 300);
  std::mt19937 random(5);
  for (std::uint8_t& v : noise) v = static_cast<std::uint8_t>(random());
  WriteBytes(folder / "big.m8", M8File(300, 300, noise));
  fs::create_directory(folder / "taken.png");
  const ProgramRun blocked = Preview(folder.path(), {"big.m8", "taken.png"});
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_EQ(blocked.output, "Could not open taken.png for writing: Is a directory\n");

  // Files may not grow past 4 KiB: the picture cannot be written, and the
  // older one stays, of either kind.
  WriteBytes(folder / "big.png", Bytes{'o', 'l', 'd'});
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--indexed"}}) {
    SCOPED_TRACE(options.empty() ? "RGB" : "indexed");
    std::vector<std::string> args = options;
    args.insert(args.end(), {"big.m8", "big.png"});
    const ProgramRun full = Preview(folder.path(), args, 4096);
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_EQ(full.output, "Could not write big.png: File too large\n");
    EXPECT_EQ(ReadBytes(folder / "big.png"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(ListSorted(folder.path()), (std::vector<std::string>{"big.m8", "big.png", "taken.png"}));
  }
}

}  // namespace
