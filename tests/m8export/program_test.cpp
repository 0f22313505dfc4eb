// The m8export program end to end, in a fresh folder per test: the TGA files
// it writes (decoded by an independent reader), its console output and exit
// codes, refused textures, outputs that cannot be created or written.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/m8export/fixtures.h"
#include "tests/support/run_program.h"

namespace {

using namespace testsupport;
using m8export_test::M8File;
using m8export_test::ReferenceTga;
using m8export_test::TestPalette;
using m8export_test::TestPixels;

const std::string M8EXPORT = M8EXPORT_PATH;

// The output of `command`, or nothing when it fails.
std::optional<Bytes> Capture(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  Bytes out;
  std::uint8_t chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.insert(out.end(), chunk, chunk + got);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// A TGA reader that is not ours: Pillow, or else ImageMagick. Each is given
// a path and prints the image as red, green, blue bytes from the top row
// down. Empty when neither is installed.
std::string IndependentReader() {
  const std::string pillow =
      " -c 'import sys; from PIL import Image; "
      "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"RGB\").tobytes())' ";
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    if (Capture(std::string(python) + " -c 'import PIL' 2>/dev/null")) return python + pillow;
  }
  // ImageMagick keeps a bottom-up TGA as it is stored unless asked to orient it.
  if (Capture("convert -version >/dev/null 2>&1")) return "convert -auto-orient %s rgb:-";
  return {};
}

std::optional<Bytes> DecodeTga(const std::string& reader, const fs::path& tga) {
  std::string command = reader;
  const std::string quoted = "'" + tga.string() + "'";
  const std::size_t slot = command.find("%s");
  if (slot != std::string::npos) {
    command.replace(slot, 2, quoted);
  } else {
    command += quoted;
  }
  return Capture(command + " 2>/dev/null");
}

// Level 0 of an M8 file as red, green, blue from the top row down.
Bytes ExpectedRgb(const Bytes& m8) {
  const std::uint32_t width = m8export_test::U32At(m8, 36);
  const std::uint32_t height = m8export_test::U32At(m8, 100);
  const std::uint32_t offset = m8export_test::U32At(m8, 164);
  Bytes rgb;
  for (std::size_t k = 0; k < std::size_t{width} * height; ++k) {
    const std::size_t i = m8[offset + k];
    for (int channel = 0; channel < 3; ++channel) rgb.push_back(m8[260 + 3 * i + channel]);
  }
  return rgb;
}

// A red "F" on blue, 6 x 5: no symmetry, so a flipped image or swapped red
// and blue shows.
Bytes FTexture() {
  const char* rows[] = {"######", "#.....", "####..", "#.....", "#....."};
  Bytes pixels;
  for (const char* row : rows) {
    for (const char* p = row; *p != '\0'; ++p) pixels.push_back(*p == '#' ? 1 : 2);
  }
  Palette palette{};
  palette.bytes[3] = 255;      // entry 1: red
  palette.bytes[6 + 2] = 255;  // entry 2: blue
  return M8File(6, 5, pixels, M8_HEADER_SIZE, palette);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(M8exportProgram, ConvertsEveryTextureAndAnotherReaderSeesTheSamePicture) {
  TempFolder folder;
  const Bytes f = FTexture();
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"f.m8", f},
      {"Mixed.M8", M8File(7, 3, TestPixels(7, 3), 1200)},
      {"short.m8", Bytes(f.begin(), f.begin() + 1050)},  // ends inside the level
      {"tiny.m8", Bytes(10, 0x07)},                      // ends inside the header
  };
  for (const char* sample : {"arrow.m8", "banner.m8", "tower.m8"}) {
    inputs.emplace_back(sample, ReadBytes(fs::path(SAMPLES_DIR) / sample));
    ASSERT_FALSE(inputs.back().second.empty()) << sample;
  }
  for (const auto& [name, bytes] : inputs) WriteBytes(folder / name, bytes);

  const ProgramRun run = RunProgram(M8EXPORT, folder.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(Lines(run.output), (std::vector<std::string>{"Mixed.tga", "arrow.tga", "banner.tga", "f.tga",
                                                         "short.tga", "tiny.tga", "tower.tga"}));

  const std::string reader = IndependentReader();
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    const fs::path tga = folder / (name.substr(0, name.size() - 3) + ".tga");
    const Bytes written = ReadBytes(tga);
    EXPECT_TRUE(written == ReferenceTga(bytes));
    if (name == "short.m8" || name == "tiny.m8" || reader.empty()) continue;
    const std::optional<Bytes> decoded = DecodeTga(reader, tga);
    ASSERT_TRUE(decoded.has_value()) << "the independent reader could not read " << tga;
    EXPECT_TRUE(*decoded == ExpectedRgb(bytes));
  }
  if (reader.empty()) GTEST_SKIP() << "neither Pillow nor ImageMagick is installed";
}

TEST(M8exportProgram, TextureTooLargeForTgaIsRefusedAndTheRunGoesOn) {
  TempFolder folder;
  WriteBytes(folder / "a.m8", M8File(2, 2, {1, 2, 3, 4}));
  WriteBytes(folder / "wide.m8", M8File(70000, 1, TestPixels(70000, 1)));
  WriteBytes(folder / "tall.m8", M8File(1, 65536, {}));
  WriteBytes(folder / "z.m8", M8File(65535, 1, TestPixels(65535, 1)));  // the widest that fits

  const ProgramRun run = RunProgram(M8EXPORT, folder.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(
      Lines(run.output),
      (std::vector<std::string>{
          "a.tga", "tall.m8 is 1 x 65536 pixels; a TGA image holds at most 65535 x 65535. Not converted.",
          "wide.m8 is 70000 x 1 pixels; a TGA image holds at most 65535 x 65535. Not converted.", "z.tga"}));
  EXPECT_EQ(ListSorted(folder.path()),
            (std::vector<std::string>{"a.m8", "a.tga", "tall.m8", "wide.m8", "z.m8", "z.tga"}));
  EXPECT_EQ(ReadBytes(folder / "z.tga").size(), 18u + 3u * 65535u);
}

// A damaged header may claim far more pixels than its file holds: above
// 65,536 pixels such a file is refused without a progress line, and the run
// goes on; at 65,536 and below the missing pixels are index 0.
TEST(M8exportProgram, TextureCutShortIsRefusedAndTheRunGoesOn) {
  TempFolder folder;
  const Bytes cut = M8File(257, 256, TestPixels(257, 256));
  const Bytes small = M8File(256, 256, TestPixels(256, 256));
  WriteBytes(folder / "a.m8", M8File(2, 2, {1, 2, 3, 4}));
  WriteBytes(folder / "cut.m8", Bytes(cut.begin(), cut.end() - 1));
  WriteBytes(folder / "huge.m8", M8File(65535, 65535, TestPixels(100, 1)));
  WriteBytes(folder / "small.m8", Bytes(small.begin(), small.end() - 1));

  const ProgramRun run = RunProgram(M8EXPORT, folder.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(
      Lines(run.output),
      (std::vector<std::string>{
          "a.tga", "cut.m8 is cut short before the end of its 257 x 256 pixels. Not converted.",
          "huge.m8 is cut short before the end of its 65535 x 65535 pixels. Not converted.", "small.tga"}));
  EXPECT_EQ(ListSorted(folder.path()),
            (std::vector<std::string>{"a.m8", "a.tga", "cut.m8", "huge.m8", "small.m8", "small.tga"}));
  EXPECT_TRUE(ReadBytes(folder / "small.tga") == ReferenceTga(Bytes(small.begin(), small.end() - 1)));
}

TEST(M8exportProgram, OutputThatCannotBeCreatedIsNamedAfterItsProgressLine) {
  TempFolder folder;
  WriteBytes(folder / "stone.m8", M8File(2, 2, {1, 2, 3, 4}));
  std::error_code ec;
  fs::create_directory(folder / "stone.tga", ec);
  ASSERT_FALSE(ec);

  const ProgramRun run = RunProgram(M8EXPORT, folder.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, "stone.tga\nCould not open stone.tga for writing.");
  EXPECT_EQ(ListSorted(folder.path()), (std::vector<std::string>{"stone.m8", "stone.tga"}));
}

TEST(M8exportProgram, ExistingTgaIsOverwritten) {
  TempFolder folder;
  const Bytes m8 = M8File(3, 2, TestPixels(3, 2));
  WriteBytes(folder / "STONE.M8", m8);
  WriteBytes(folder / "STONE.tga", Bytes(100000, 0x55));  // longer than the new image

  const ProgramRun run = RunProgram(M8EXPORT, folder.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "STONE.tga\n");
  EXPECT_TRUE(ReadBytes(folder / "STONE.tga") == ReferenceTga(m8));
}

TEST(M8exportProgram, FailedWriteIsReportedAndLeavesTheOldFileAlone) {
  TempFolder folder;
  WriteBytes(folder / "big.m8", M8File(64, 64, TestPixels(64, 64)));
  WriteBytes(folder / "big.tga", Bytes{'o', 'l', 'd'});

  // Files may not grow past 4 KiB: the 12,306-byte image cannot be written.
  const ProgramRun run = RunProgram(M8EXPORT, folder.path(), 4096);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, "big.tga\nCould not write big.tga: File too large\n");
  EXPECT_EQ(ListSorted(folder.path()), (std::vector<std::string>{"big.m8", "big.tga"}));
  EXPECT_EQ(ReadBytes(folder / "big.tga"), (Bytes{'o', 'l', 'd'}));
}

}  // namespace
