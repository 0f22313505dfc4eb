// Palette files: each kind, known by its content, gives its colours with
// black past them; files that are none of the kinds, or nearly one of them,
// are refused; and files are read where their palette lies.
#include "importer/palette_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "formats/m8.h"
#include "samples/png_writers.h"
#include "samples/writers.h"
#include "tests/support/files.h"
#include "tests/support/unprivileged.h"

namespace {

using samples::Bytes;

// Used to place filler straight after the header and to cut a PCX one byte below header plus
// palette, 128 + 768 - 1 = 895 bytes.
constexpr std::size_t PCX_HEADER_BYTES = 128;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The same seed gives the same palette on every run, since the standard fixes what mt19937 yields,
// so a failure can be repeated. The cast keeps the low 8 bits of each draw.
Palette Random(unsigned seed) {
  std::mt19937 rng(seed);
  Palette palette{};
  for (std::uint8_t& b : palette.bytes) b = static_cast<std::uint8_t>(rng());
  return palette;
}

// The first `entries` entries of `palette`, black past them.
Palette FirstEntries(const Palette& palette, int entries) {
  // The braces zero the whole palette, which makes the entries past the copy black. `entries` must
  // stay within 0 to 256, or the copy runs past both palettes.
  Palette out{};
  std::memcpy(out.bytes, palette.bytes, static_cast<std::size_t>(3 * entries));
  return out;
}

// One line per entry, shared by the JASC and GIMP writers. Entry 0 of 10, 20, 30 with a space and
// LF gives "10 20 30"; with `names` a tab and "colour number 0" follow the blue value, text a GIMP
// reader must skip.
std::string ColourLines(const Palette& palette, int entries, const char* separator, const char* line_end,
                        bool names = false) {
  std::string text;
  for (int i = 0; i < entries; ++i) {
    text += std::to_string(palette.red(i)) + separator + std::to_string(palette.green(i)) + separator +
            std::to_string(palette.blue(i));
    if (names) text += "\tcolour number " + std::to_string(i);
    text += line_end;
  }
  return text;
}

// The count line and the colour lines both come from `entries`, so they agree. Cases where they
// differ are spelled out by hand in NotPaletteFiles.
Bytes Jasc(const Palette& palette, int entries, const char* line_end = "\r\n") {
  return Text(std::string("JASC-PAL") + line_end + "0100" + line_end + std::to_string(entries) + line_end +
              ColourLines(palette, entries, " ", line_end));
}

Bytes Gimp(const Palette& palette, int entries) {
  return Text("GIMP Palette\nName: Bricks and mortar\nColumns: 16\n#\n# made for a test\n" +
              ColourLines(palette, entries, "  ", "\n", true));
}

// The header's table lists up to `cap` levels, but only level 0's pixels follow it: 64 x 32 adds
// 2048 bytes. That is enough here, because EachKind expects even a header alone to be accepted.
Bytes M8File(const Palette& palette, std::uint32_t width, std::uint32_t height, int cap = M8_MIP_LEVELS) {
  M8Header header = MakeZeroM8Header();
  header.version = M8_VERSION;
  FillM8LevelTable(header, LayOutM8Chain(width, height, cap));
  header.palette = palette;
  Bytes file(sizeof header);
  std::memcpy(file.data(), &header, sizeof header);
  file.resize(file.size() + std::size_t{width} * height, 7);
  return file;
}

// Copies the header out, as the bytes of a vector need not be aligned for an M8Header. `m8` must
// hold at least a whole header.
M8Header HeaderOf(const Bytes& m8) {
  M8Header header;
  std::memcpy(&header, m8.data(), sizeof header);
  return header;
}

// Takes the file by value, so the caller's copy stays valid and can be the base for further
// changed headers.
Bytes WithHeader(Bytes m8, const M8Header& header) {
  std::memcpy(m8.data(), &header, sizeof header);
  return m8;
}

Bytes Pcx(const Palette& palette) {
  const Bytes pixels(5 * 3, 9);
  return samples::EncodePcx(5, 3, pixels.data(), palette);
}

// Colour type 3 is indexed, 8 bits a pixel. Each pixel is index 1, so `entries` must be at least 2
// for the image to stay within its PLTE.
Bytes IndexedPng(const Palette& palette, int entries, std::uint32_t width = 5, std::uint32_t height = 3) {
  const std::vector<std::uint16_t> indices(std::size_t{width} * height, 1);
  return samples::EncodePng({width, height, 3, 8, false}, indices,
                            Bytes(palette.bytes, palette.bytes + 3 * entries));
}

TEST(PaletteFile, EachKind) {
  const Palette p = Random(1);
  struct Good {
    const char* name;
    Bytes file;
    PaletteFileKind kind;
    int entries;
  };
  Bytes bom = Jasc(p, 3);
  // The UTF-8 byte order mark goes in front of the signature, so the kind must still be recognised
  // when "JASC-PAL" starts at byte 3.
  bom.insert(bom.begin(), {0xEF, 0xBB, 0xBF});
  // The header claims 70000 x 70000 pixels, 4.9 billion, while IDAT unpacks to 10 bytes. The 7
  // colours can only be had by reading PLTE without decoding the image.
  Bytes png_too_large = samples::JoinPngChunks({{"IHDR", samples::IhdrData(70000, 70000, 8, 3)},
                                                {"PLTE", Bytes(p.bytes, p.bytes + 3 * 7)},
                                                {"IDAT", samples::ZlibCompress(Bytes(10, 0))},
                                                {"IEND", {}}});
  const Good cases[] = {
      {"raw", Bytes(p.bytes, p.bytes + PALETTE_BYTES), PaletteFileKind::Raw, 256},
      {"JASC-PAL, 256 colours, CR LF", Jasc(p, 256), PaletteFileKind::Jasc, 256},
      {"JASC-PAL, 16 colours, LF", Jasc(p, 16, "\n"), PaletteFileKind::Jasc, 16},
      {"JASC-PAL, a byte order mark and no last line end",
       [&] {
         Bytes b = bom;
         // Drops the final CR LF, so the third colour line ends with the file.
         b.resize(b.size() - 2);
         return b;
       }(),
       PaletteFileKind::Jasc, 3},
      {"GIMP, 256 colours", Gimp(p, 256), PaletteFileKind::Gimp, 256},
      {"GIMP, 3 colours", Gimp(p, 3), PaletteFileKind::Gimp, 3},
      {"GIMP, tabs, CR LF and blank lines",
       Text("GIMP Palette\r\n\r\n" + ColourLines(p, 5, "\t", "\r\n") + "\r\n"), PaletteFileKind::Gimp, 5},
      {"PCX", Pcx(p), PaletteFileKind::Pcx, 256},
      {"indexed PNG of 256 entries", IndexedPng(p, 256), PaletteFileKind::Png, 256},
      {"indexed PNG of 5 entries", IndexedPng(p, 5), PaletteFileKind::Png, 5},
      {"indexed PNG too large to read", png_too_large, PaletteFileKind::Png, 7},
      {"M8 of 64 x 32", M8File(p, 64, 32), PaletteFileKind::M8, 256},
      {"M8 of 1 x 1", M8File(p, 1, 1), PaletteFileKind::M8, 256},
      {"M8 of level 0 only", M8File(p, 16, 16, 1), PaletteFileKind::M8, 256},
      {"M8 header alone",
       [&] {
         // Cuts away all the pixels: the palette lies inside the header, so nothing after it is
         // needed.
         const Bytes m8 = M8File(p, 512, 512);
         return Bytes(m8.begin(), m8.begin() + M8_HEADER_SIZE);
       }(),
       PaletteFileKind::M8, 256},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.name);
    PaletteFile read;
    ASSERT_TRUE(ParsePaletteFile(c.file.data(), c.file.size(), read));
    EXPECT_EQ(read.kind, c.kind);
    EXPECT_EQ(read.entries, c.entries);
    // Comparing all 768 bytes checks the black entries too: for 3 colours, bytes 9 to 767 must be
    // zero.
    const Palette expected = FirstEntries(p, c.entries);
    EXPECT_EQ(0, std::memcmp(read.palette.bytes, expected.bytes, PALETTE_BYTES));
  }
}

TEST(PaletteFile, NotPaletteFiles) {
  const Palette p = Random(2);
  const Bytes raw(p.bytes, p.bytes + PALETTE_BYTES);
  const Bytes m8 = M8File(p, 64, 32);
  auto m8_with = [&](auto change) {
    M8Header header = HeaderOf(m8);
    change(header);
    return WithHeader(m8, header);
  };
  auto pcx_with = [&](std::size_t at, std::uint8_t value) {
    Bytes file = Pcx(p);
    file[at] = value;
    return file;
  };
  std::mt19937 rng(3);
  Bytes noise(2000);
  for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(rng());
  std::string jasc_257 = "JASC-PAL\n0100\n257\n" + ColourLines(p, 256, " ", "\n") + "1 2 3\n";
  const std::string none =
      "it is none of the kinds of palette file: 768 bytes, JASC-PAL, GIMP, PCX, indexed PNG, M8";
  const std::string not_a_colour = " is not a colour of three numbers from 0 to 255";
  // A text that names its kind but breaks its rules, made 768 bytes long:
  // a raw palette all the same.
  Bytes jasc_raw = Text("JASC-PAL\n0100\n1\n1 2 3 4\n");
  jasc_raw.resize(PALETTE_BYTES, ' ');
  PaletteFile raw_read;
  ASSERT_TRUE(ParsePaletteFile(jasc_raw.data(), jasc_raw.size(), raw_read));
  EXPECT_EQ(raw_read.kind, PaletteFileKind::Raw);
  struct Bad {
    const char* name;
    Bytes file;
    std::string why;
  };
  const Bad cases[] = {
      {"empty", {}, none},
      {"767 bytes", Bytes(raw.begin(), raw.end() - 1), none},
      {"769 bytes",
       [&] {
         Bytes b = raw;
         b.push_back(0);
         return b;
       }(),
       none},
      {"noise", noise, none},
      {"JASC-PAL of 257 colours", Text(jasc_257), "it has 257 colours, more than 256"},
      {"JASC-PAL announcing 448 colours", Text("JASC-PAL\n0100\n448\n1 2 3\n"), "it has 448 colours, more than 256"},
      {"JASC-PAL of 0 colours", Text("JASC-PAL\n0100\n0\n"), "line 3 is not a number of colours from 1 to 256"},
      {"JASC-PAL without a count", Text("JASC-PAL\r\n0100\r\n"), "line 3 is not a number of colours from 1 to 256"},
      {"JASC-PAL with fewer lines than its count", Text("JASC-PAL\n0100\n4\n1 2 3\n4 5 6\n"),
       "it ends after 2 of the 4 colours it announces"},
      {"JASC-PAL with a value of 256", Text("JASC-PAL\n0100\n2\n1 2 3\n256 0 0\n"), "line 5" + not_a_colour},
      {"JASC-PAL with four values on a line", Text("JASC-PAL\n0100\n1\n1 2 3 4\n"), "line 4" + not_a_colour},
      {"JASC-PAL with a negative value", Text("JASC-PAL\n0100\n1\n1 -2 3\n"), "line 4" + not_a_colour},
      {"JASC-PAL of another version", Text("JASC-PAL\n0200\n1\n1 2 3\n"),
       "line 2 is not the version 0100 of JASC-PAL"},
      {"JASC-PAL with more after its colours", Text("JASC-PAL\n0100\n1\n1 2 3\n\n4 5 6\n"),
       "line 6 follows its last colour"},
      {"GIMP of 257 colours", Text("GIMP Palette\n" + ColourLines(p, 256, " ", "\n") + "1 2 3\n"),
       "it has 257 colours, more than 256"},
      {"GIMP of 448 colours", Text("GIMP Palette\n" + ColourLines(p, 256, " ", "\n") + ColourLines(p, 192, " ", "\n")),
       "it has 448 colours, more than 256"},
      {"GIMP of no colour", Text("GIMP Palette\nName: empty\n#\n"), "it has no colours"},
      {"GIMP with a line of two values", Text("GIMP Palette\n1 2 3\n4 5\n"), "line 3" + not_a_colour},
      {"GIMP with a value of 300", Text("\xEF\xBB\xBFGIMP Palette\r\n1 2 300 Red\r\n"), "line 2" + not_a_colour},
      {"GIMP with a name line among the colours", Text("GIMP Palette\n1 2 3\nName: late\n"),
       "line 3" + not_a_colour},
      {"GIMP with another first line", Text("GIMP palette\n1 2 3\n"), none},
      {"RGB PNG", samples::EncodePng({2, 2, 2, 8, false}, std::vector<std::uint16_t>(12, 5)), none},
      {"grey PNG", samples::EncodePng({2, 2, 0, 8, false}, std::vector<std::uint16_t>(4, 5)), none},
      {"indexed PNG without PLTE",
       samples::JoinPngChunks({{"IHDR", samples::IhdrData(2, 2, 8, 3)},
                               {"IDAT", samples::ZlibCompress(Bytes(6, 0))},
                               {"IEND", {}}}),
       none},
      {"indexed PNG cut inside its PLTE",
       [&] {
         const Bytes png = IndexedPng(p, 256);
         return Bytes(png.begin(), png.begin() + 100);
       }(),
       none},
      {"PCX of another manufacturer", pcx_with(0, 11), none},
      {"PCX of three planes", pcx_with(65, 3), none},
      {"PCX of 4 bits", pcx_with(3, 4), none},
      {"PCX window starting left of 0", pcx_with(5, 0xFF), none},
      {"PCX shorter than header and palette",
       [&] {
         Bytes b = Pcx(p);
         b.resize(PCX_HEADER_BYTES + PALETTE_BYTES - 1);
         return b;
       }(),
       none},
      {"M8 of version 3", m8_with([](M8Header& h) { h.version = 3; }), none},
      {"M8 of level 0 with no height", m8_with([](M8Header& h) { h.level_height[0] = 0; }), none},
      {"M8 with a level of another side", m8_with([](M8Header& h) { h.level_width[2] = 15; }), none},
      {"M8 with a level after an absent one", m8_with([](M8Header& h) {
         h.level_width[1] = 0;
         h.level_height[1] = 0;
       }),
       none},
      {"M8 with an absent level of some height", m8_with([](M8Header& h) { h.level_height[10] = 1; }), none},
      {"M8 cut inside its header", Bytes(m8.begin(), m8.begin() + M8_HEADER_SIZE - 1), none},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    PaletteFile read;
    read.entries = -1;
    std::string why;
    EXPECT_FALSE(ParsePaletteFile(c.file.data(), c.file.size(), read, &why));
    EXPECT_EQ(read.entries, -1) << "changed on failure";
    EXPECT_EQ(why, c.why);
  }
}

// From files: the same kinds, whatever their names; a large file read only
// where its palette is; paths that are not files refused.
TEST(PaletteFile, FromFiles) {
  testsupport::TempFolder folder;
  const Palette p = Random(4);
  // A large M8 and PCX: their palettes at the start and at the end.
  const Bytes m8 = M8File(p, 2048, 2048);
  Bytes pcx = Pcx(p);
  pcx.insert(pcx.begin() + PCX_HEADER_BYTES, std::size_t{4} << 20, 0x11);
  const struct {
    const char* name;
    Bytes file;
    PaletteFileKind kind;
  } cases[] = {
      {"game.pal", Bytes(p.bytes, p.bytes + PALETTE_BYTES), PaletteFileKind::Raw},
      {"game.pal.txt", Jasc(p, 256), PaletteFileKind::Jasc},
      {"colours", Gimp(p, 256), PaletteFileKind::Gimp},
      {"palette.m8.png", IndexedPng(p, 256), PaletteFileKind::Png},
      {"big.pcx", pcx, PaletteFileKind::Pcx},
      {"big.m8", m8, PaletteFileKind::M8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (folder / c.name).string();
    testsupport::WriteBytes(path, c.file);
    PaletteFile read;
    ASSERT_TRUE(ReadPaletteFile(path.c_str(), read));
    EXPECT_EQ(read.kind, c.kind);
    EXPECT_EQ(0, std::memcmp(read.palette.bytes, p.bytes, PALETTE_BYTES));
  }
  // Paths that do not read: the system's reason.
  testsupport::WriteBytes(folder / "locked.pal", Bytes(p.bytes, p.bytes + PALETTE_BYTES));
  std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
  std::filesystem::permissions(folder / "locked.pal", std::filesystem::perms::none);
  const struct {
    std::string path;
    const char* why;
    bool unprivileged;  // read as a user whom permissions refuse
  } unread[] = {
      {(folder / "missing.pal").string(), "No such file or directory", false},
      {folder.path().string(), "Is a directory", false},
      // Every read of its first bytes fails: nothing is mapped at address 0.
      {"/proc/self/mem", "Input/output error", false},
      {(folder / "locked.pal").string(), "Permission denied", true},
  };
  for (const auto& c : unread) {
    SCOPED_TRACE(c.path);
    PaletteFile read;
    read.entries = -1;
    std::string why;
    if (c.unprivileged) {
      const testsupport::Unprivileged unprivileged;
      if (!unprivileged.in_effect()) GTEST_SKIP() << "run as root, which could not give up its privilege";
      EXPECT_FALSE(ReadPaletteFile(c.path.c_str(), read, &why));
    } else {
      EXPECT_FALSE(ReadPaletteFile(c.path.c_str(), read, &why));
    }
    EXPECT_EQ(read.entries, -1);
    EXPECT_EQ(why, c.why);
  }
}

}  // namespace
