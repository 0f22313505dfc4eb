// pngimport end to end: what each kind of PNG becomes (palette, level 0 and
// the levels by the chain's rule from the image's own colours); an indexed
// PNG gives the bytes pcximport gives for the same image as PCX; images on a
// given palette, from every kind of palette file, plain and dithered; the
// messages, each on a line of its own, and the exit codes; an image too
// large for the memory at hand; and two inputs at a time showing what one
// after another shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/m8.h"
#include "pcxconv/engine.h"
#include "samples/png_writers.h"
#include "samples/writers.h"
#include "tests/reference/literal.h"
#include "tests/support/run_program.h"
#include "tests/support/support.h"
#include "version/version.h"

namespace {

using namespace testsupport;
using samples::PngShape;

const std::string PNGIMPORT = PNGIMPORT_PATH;
const std::string PCXIMPORT = PCXIMPORT_PATH;

std::string MipLines(int levels) {
  std::string text;
  for (int k = 1; k <= levels; ++k) text += "Writing mip " + std::to_string(k) + "...\n";
  return text;
}

std::string Converted(const std::string& output, std::uint32_t width, std::uint32_t height) {
  return output + "\n" + MipLines(LayOutM8Chain(width, height).count);
}

// An M8 file taken apart.
struct M8 {
  M8Header header{};
  Bytes bytes;

  explicit M8(const Bytes& file) : bytes(file) {
    if (file.size() >= sizeof header) std::memcpy(&header, file.data(), sizeof header);
  }
  int levels() const {
    int count = 0;
    while (count < M8_MIP_LEVELS && header.level_width[count] != 0) ++count;
    return count;
  }
  Bytes Level(int k) const {
    const std::size_t at = header.level_offset[k];
    const std::size_t size = std::size_t{header.level_width[k]} * header.level_height[k];
    if (at + size > bytes.size()) return {};
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
};

Palette PaletteOf(const Bytes& rgb, int entries) {
  Palette palette{};
  std::memcpy(palette.bytes, rgb.data(), 3 * static_cast<std::size_t>(entries));
  return palette;
}

Bytes ColoursOf(const Bytes& indices, const Palette& palette) {
  Bytes rgb;
  for (const std::uint8_t i : indices)
    rgb.insert(rgb.end(), palette.bytes + 3 * i, palette.bytes + 3 * i + 3);
  return rgb;
}

// Checks what every M8 of pngimport holds: the header of the chain for its
// size and name, the file's exact length, and each level k >= 1 the chain's
// rule on `colours` (the image's own, 3 bytes a pixel) with the M8's
// palette.
void ExpectChain(const M8& m8, const std::string& name, std::uint32_t width, std::uint32_t height,
                 const Bytes& colours) {
  M8Header expected = MakeZeroM8Header();
  const M8ChainLayout chain = LayOutM8Chain(width, height);
  FillM8LevelTable(expected, chain);
  EXPECT_EQ(m8.header.version, M8_VERSION);
  EXPECT_STREQ(std::string(m8.header.texture_name, M8_NAME_BYTES).c_str(), name.c_str());
  EXPECT_EQ(0, std::memcmp(m8.header.level_width, expected.level_width, sizeof expected.level_width));
  EXPECT_EQ(0, std::memcmp(m8.header.level_height, expected.level_height, sizeof expected.level_height));
  EXPECT_EQ(0, std::memcmp(m8.header.level_offset, expected.level_offset, sizeof expected.level_offset));
  EXPECT_EQ(m8.bytes.size(), chain.end());
  for (int k = 1; k < chain.count; ++k) {
    EXPECT_EQ(m8.Level(k), literal::RgbChainLevel(colours.data(), static_cast<int>(width),
                                                  static_cast<int>(height), m8.header.palette, k))
        << "level " << k;
  }
}

// The nearest entry to each pixel of `rgb`, by the chain's rule.
Bytes NearestEntries(const Bytes& rgb, const Palette& palette) {
  Bytes out;
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    out.push_back(literal::NearestPaletteIndex(palette, rgb[i], rgb[i + 1], rgb[i + 2]));
  }
  return out;
}

// A PNG of the given shape with samples from `rng` below `limit` (0: any the
// depth holds).
std::vector<std::uint16_t> RandomSamples(std::mt19937& rng, const PngShape& shape, unsigned limit = 0) {
  std::vector<std::uint16_t> values(std::size_t{shape.width} * shape.height *
                                    static_cast<std::size_t>(samples::PngChannels(shape.colour_type)));
  const unsigned most = limit != 0 ? limit : 1u << shape.bit_depth;
  for (std::uint16_t& v : values) v = static_cast<std::uint16_t>(rng() % most);
  return values;
}

// One table of kinds: each PNG with the palette and level 0 it must give,
// and the colours its levels average.
TEST(Pngimport, EachKindGivesItsPaletteAndIndices) {
  struct Case {
    std::string label;
    Bytes png;
    Palette palette;  // expected, unless `quantized`
    Bytes indices;    // expected level 0, unless `quantized`
    Bytes colours;    // the image's own colours, 3 bytes a pixel
    std::uint32_t width, height;
    bool quantized = false;
    bool transparent = false;  // pixels laid on black, with the note
    // The entries that must be `palette`'s; past them, for an image of few
    // colours, the free entries: black first unless a colour is black,
    // then colours made for the smaller levels.
    int own = 256;
  };
  std::vector<Case> cases;
  std::mt19937 rng(21);

  // Indexed, every depth, one interlaced, one with fewer PLTE entries than
  // its depth allows and a tRNS chunk (its ten entries of alpha 0 laid on
  // black).
  for (const int depth : {1, 2, 4, 8}) {
    for (const bool interlaced : {false, true}) {
      const PngShape shape{13, 7, 3, depth, interlaced};
      const int entries = depth == 8 ? 37 : 1 << depth;
      const std::vector<std::uint16_t> values = RandomSamples(rng, shape, static_cast<unsigned>(entries));
      Bytes plte(3 * static_cast<std::size_t>(entries));
      for (std::uint8_t& b : plte) b = static_cast<std::uint8_t>(rng());
      Bytes png = samples::EncodePng(shape, values, plte);
      if (depth == 8) {
        std::vector<samples::PngChunk> chunks = samples::SplitPngChunks(png);
        chunks.insert(chunks.begin() + 2, {"tRNS", Bytes(10, 0)});
        png = samples::JoinPngChunks(chunks);
      }
      Palette palette = PaletteOf(plte, entries);
      const Bytes indices(values.begin(), values.end());
      bool transparent = false;
      if (depth == 8) {
        std::memset(palette.bytes, 0, 30);
        for (const std::uint8_t i : indices) transparent = transparent || i < 10;
      }
      cases.push_back({"indexed, " + std::to_string(depth) + " bits" + (interlaced ? ", interlaced" : ""),
                       png, palette, indices, ColoursOf(indices, palette), shape.width, shape.height, false,
                       transparent});
    }
  }
  // Grey of 8 bits or fewer: the ramp, values scaled.
  for (const int depth : {1, 2, 4, 8}) {
    const PngShape shape{11, 6, 0, depth, depth == 2};
    const std::vector<std::uint16_t> values = RandomSamples(rng, shape);
    Bytes indices;
    for (const std::uint16_t v : values)
      indices.push_back(static_cast<std::uint8_t>(v * (255 / ((1 << depth) - 1))));
    Palette ramp{};
    for (int i = 0; i < 256; ++i)
      ramp.bytes[3 * i] = ramp.bytes[3 * i + 1] = ramp.bytes[3 * i + 2] = static_cast<std::uint8_t>(i);
    cases.push_back({"grey, " + std::to_string(depth) + " bits", samples::EncodePng(shape, values), ramp,
                     indices, ColoursOf(indices, ramp), shape.width, shape.height});
  }
  // Anything else with at most 256 colours: those colours in order of first
  // appearance. 16-bit samples count by their high byte (here the low bytes
  // differ, of alpha too: opaque by its high byte).
  {
    const PngShape shape{10, 9, 6, 16, true};
    std::vector<std::uint16_t> values;
    Bytes colours;
    for (std::uint32_t p = 0; p < shape.width * shape.height; ++p) {
      const std::uint8_t r = static_cast<std::uint8_t>((p % 7) * 30),
                         g = static_cast<std::uint8_t>((p / 13) * 20), b = 5;
      colours.insert(colours.end(), {r, g, b});
      for (const std::uint8_t c : {r, g, b})
        values.push_back(static_cast<std::uint16_t>(c << 8 | (rng() & 0xff)));
      values.push_back(static_cast<std::uint16_t>(0xff00 | (rng() & 0xff)));  // alpha
    }
    Palette first{};
    Bytes indices;
    int count = 0;
    for (std::size_t i = 0; i < colours.size(); i += 3) {
      int found = -1;
      for (int e = 0; e < count && found < 0; ++e) {
        if (std::memcmp(first.bytes + 3 * e, &colours[i], 3) == 0) found = e;
      }
      if (found < 0) {
        std::memcpy(first.bytes + 3 * count, &colours[i], 3);
        found = count++;
      }
      indices.push_back(static_cast<std::uint8_t>(found));
    }
    cases.push_back({"RGBA of 16 bits, few colours", samples::EncodePng(shape, values), first, indices,
                     colours, shape.width, shape.height, false, false, count});
    // The same colours as grey with alpha: the greys of the red channel.
    const PngShape grey{10, 9, 4, 8, false};
    std::vector<std::uint16_t> grey_values;
    Bytes grey_colours;
    for (std::size_t i = 0; i < colours.size(); i += 3) {
      grey_values.push_back(colours[i]);
      grey_values.push_back(255);
      grey_colours.insert(grey_colours.end(), 3, colours[i]);
    }
    Palette grey_first{};
    Bytes grey_indices;
    int greys = 0;
    for (std::size_t i = 0; i < grey_colours.size(); i += 3) {
      int found = -1;
      for (int e = 0; e < greys && found < 0; ++e) {
        if (grey_first.bytes[3 * e] == grey_colours[i]) found = e;
      }
      if (found < 0) {
        std::memset(grey_first.bytes + 3 * greys, grey_colours[i], 3);
        found = greys++;
      }
      grey_indices.push_back(static_cast<std::uint8_t>(found));
    }
    cases.push_back({"grey and alpha, few colours", samples::EncodePng(grey, grey_values), grey_first,
                     grey_indices, grey_colours, grey.width, grey.height, false, false, greys});
  }
  // Exactly 256 colours, and one more: quantized.
  for (const int distinct : {256, 257}) {
    const PngShape shape{40, 40, 2, 8, false};
    std::vector<std::uint16_t> values;
    Bytes colours;
    Palette first{};
    Bytes indices;
    for (std::uint32_t p = 0; p < shape.width * shape.height; ++p) {
      const std::uint32_t n = p % static_cast<std::uint32_t>(distinct);
      const std::uint8_t c[3] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n * 7),
                                 static_cast<std::uint8_t>(n >> 8)};
      colours.insert(colours.end(), c, c + 3);
      values.insert(values.end(), c, c + 3);
      if (distinct == 256) {
        std::memcpy(first.bytes + 3 * n, c, 3);
        indices.push_back(static_cast<std::uint8_t>(n));
      }
    }
    cases.push_back({std::to_string(distinct) + " colours", samples::EncodePng(shape, values), first, indices,
                     colours, shape.width, shape.height, distinct > 256});
  }
  // A smooth photo-like image of many colours.
  {
    const PngShape shape{67, 45, 2, 8, true};
    std::vector<std::uint16_t> values;
    Bytes colours;
    for (std::uint32_t y = 0; y < shape.height; ++y) {
      for (std::uint32_t x = 0; x < shape.width; ++x) {
        const std::uint8_t c[3] = {static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 5 + x),
                                   static_cast<std::uint8_t>(128 + (x * y) % 100)};
        colours.insert(colours.end(), c, c + 3);
        values.insert(values.end(), c, c + 3);
      }
    }
    cases.push_back(
        {"photo-like", samples::EncodePng(shape, values), {}, {}, colours, shape.width, shape.height, true});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    WriteBytes(folder / "art.final.png", c.png);
    const ProgramRun run = RunProgram(PNGIMPORT, folder.path(), 0, {"art.final.png"});
    const std::string note = c.transparent
                                 ? "art.final.png has transparent pixels: laid on 0,0,0, as M8 textures "
                                   "are opaque (see --transparent-index).\n"
                                 : "";
    EXPECT_EQ(run.output, "art.m8\n" + note + MipLines(LayOutM8Chain(c.width, c.height).count));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.errors, "");
    const M8 m8(ReadBytes(folder / "art.m8"));
    ExpectChain(m8, "art", c.width, c.height, c.colours);
    if (c.quantized) {
      EXPECT_EQ(m8.Level(0), NearestEntries(c.colours, m8.header.palette));
    } else {
      EXPECT_EQ(0, std::memcmp(m8.header.palette.bytes, c.palette.bytes, 3 * std::size_t(c.own)));
      bool black = false;
      for (int i = 0; i < c.own; ++i)
        black = black || (c.palette.red(i) | c.palette.green(i) | c.palette.blue(i)) == 0;
      if (c.own < 256 && !black) {
        EXPECT_EQ(
            m8.header.palette.red(c.own) | m8.header.palette.green(c.own) | m8.header.palette.blue(c.own), 0);
      }
      EXPECT_EQ(m8.Level(0), c.indices);
    }
  }
}

// The same image as PCX and as indexed PNG: the same M8, byte for byte,
// through pcximport and pngimport; odd sizes, levels with a side raised to
// 1, a palette with duplicates.
TEST(Pngimport, IndexedPngGivesWhatPcximportGivesForThePcx) {
  std::mt19937 rng(22);
  struct Size {
    std::uint32_t width, height;
  };
  for (const Size s : {Size{1, 1}, Size{3, 3}, Size{100, 75}, Size{256, 64}, Size{130, 517}}) {
    SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
    Palette palette = RandomPalette(rng);
    std::memcpy(palette.bytes + 30, palette.bytes, 30);  // duplicates
    const Bytes indices = RandomPixels(rng, static_cast<int>(s.width), static_cast<int>(s.height));
    TempFolder folder;
    WriteBytes(folder / "brick.pcx",
               MakePcx(static_cast<int>(s.width), static_cast<int>(s.height), indices, palette));
    fs::create_directories(folder / "png");
    WriteBytes(folder / "png/brick.png",
               samples::EncodePng({s.width, s.height, 3, 8, false},
                                  std::vector<std::uint16_t>(indices.begin(), indices.end()),
                                  Bytes(palette.bytes, palette.bytes + PALETTE_BYTES)));
    const ProgramRun pcx = RunProgram(PCXIMPORT, folder.path(), 0, {"brick.pcx"});
    const ProgramRun png = RunProgram(PNGIMPORT, folder / "png", 0, {"brick.png"});
    EXPECT_EQ(pcx.exit_code, 0);
    EXPECT_EQ(png.output, pcx.output);
    EXPECT_EQ(png.exit_code, 0);
    const Bytes expected = ReadBytes(folder / "brick.m8");
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(ReadBytes(folder / "png/brick.m8") == expected);
  }
}

// The levels of a true-colour image average its own colours, not level 0
// reduced: here two colours that both reduce to black average to a colour
// nearest to entry 1, which averaging the reduced pixels would never give.
TEST(Pngimport, LevelsAverageTheOriginalColoursNotTheReducedOnes) {
  Palette palette{};
  std::memset(palette.bytes, 255, PALETTE_BYTES);
  SetEntry(palette, 0, 0, 0, 0);
  SetEntry(palette, 1, 45, 45, 10);
  // (90, 0, 0) and (0, 90, 0) are 90 from black and 100 from entry 1; their
  // average (45, 45, 0) is 10 from entry 1.
  const std::vector<std::uint16_t> values = {90, 0, 0, 0, 90, 0, 0, 90, 0, 90, 0, 0};
  TempFolder folder;
  WriteBytes(folder / "a.png", samples::EncodePng({2, 2, 2, 8, false}, values));
  WriteBytes(folder / "game.pal", Bytes(palette.bytes, palette.bytes + PALETTE_BYTES));
  const ProgramRun run = RunProgram(PNGIMPORT, folder.path(), 0, {"--palette", "game.pal", "a.png"});
  EXPECT_EQ(run.output, Converted("a.m8", 2, 2));
  const M8 m8(ReadBytes(folder / "a.m8"));
  EXPECT_EQ(m8.Level(0), Bytes(4, 0));
  EXPECT_EQ(m8.Level(1), Bytes{1});
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string Lines(const Palette& palette, int entries, const char* separator) {
  std::string text;
  for (int i = 0; i < entries; ++i) {
    text += std::to_string(palette.red(i)) + separator + std::to_string(palette.green(i)) + separator +
            std::to_string(palette.blue(i)) + "\n";
  }
  return text;
}

// The palette files of every kind put the images on their palette: level 0
// each pixel's colour (an index's colour) nearest entry; the levels the
// image's own colours averaged. A file of no kind ends the run before it
// starts.
TEST(Pngimport, EachKindOfPaletteFile) {
  std::mt19937 rng(23);
  const Palette given = RandomPalette(rng);
  const Palette first16 = PaletteOf(Bytes(given.bytes, given.bytes + 48), 16);
  M8Header header = MakeZeroM8Header();
  header.version = M8_VERSION;
  FillM8LevelTable(header, LayOutM8Chain(4, 4));
  header.palette = given;
  Bytes m8(sizeof header);
  std::memcpy(m8.data(), &header, sizeof header);
  m8.resize(m8.size() + 16 + 4 + 1, 3);
  const Bytes pcx_pixels(6, 1);
  struct Case {
    const char* label;
    Bytes file;
    Palette palette;
  };
  const Case cases[] = {
      {"raw", Bytes(given.bytes, given.bytes + PALETTE_BYTES), given},
      {"JASC-PAL", Text("JASC-PAL\r\n0100\r\n16\r\n" + Lines(given, 16, " ")), first16},
      {"GIMP", Text("GIMP Palette\nName: game\n# colours\n" + Lines(given, 16, "\t")), first16},
      {"PCX", samples::EncodePcx(3, 2, pcx_pixels.data(), given), given},
      {"indexed PNG", samples::EncodePng({2, 1, 3, 8, false}, {0, 1}, Bytes(given.bytes, given.bytes + 48)),
       first16},
      {"M8", m8, given},
  };
  // An indexed image and one of many colours.
  const Palette own = RandomPalette(rng);
  const Bytes indices = RandomPixels(rng, 21, 10);
  Bytes rgb(3 * 17 * 12);
  for (std::uint8_t& b : rgb) b = static_cast<std::uint8_t>(rng());
  for (const Case& c : cases) {
    for (const bool equals : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.label << (equals ? ", --palette=FILE" : ", --palette FILE"));
      TempFolder folder;
      WriteBytes(folder / "colours", c.file);
      WriteBytes(folder / "indexed.png",
                 samples::EncodePng({21, 10, 3, 8, false},
                                    std::vector<std::uint16_t>(indices.begin(), indices.end()),
                                    Bytes(own.bytes, own.bytes + PALETTE_BYTES)));
      WriteBytes(folder / "rgb.png", samples::EncodePng({17, 12, 2, 8, false},
                                                        std::vector<std::uint16_t>(rgb.begin(), rgb.end())));
      const std::vector<std::string> args = equals ? std::vector<std::string>{"--palette=colours"}
                                                   : std::vector<std::string>{"--palette", "colours"};
      const ProgramRun run = RunProgram(PNGIMPORT, folder.path(), 0, args);
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.errors, "");
      const Bytes indexed_colours = ColoursOf(indices, own);
      for (const auto& [name, colours, width, height] :
           {std::tuple{"indexed", indexed_colours, 21u, 10u}, std::tuple{"rgb", rgb, 17u, 12u}}) {
        SCOPED_TRACE(name);
        const M8 out(ReadBytes(folder / (std::string(name) + ".m8")));
        EXPECT_EQ(0, std::memcmp(out.header.palette.bytes, c.palette.bytes, PALETTE_BYTES));
        EXPECT_EQ(out.Level(0), NearestEntries(colours, c.palette));
        ExpectChain(out, name, width, height, colours);
      }
    }
  }
  // Files of no kind, or none at all: the message with its reason on
  // standard error, exit code 2, nothing converted, nothing on standard
  // output.
  const struct {
    std::string bad;
    std::string why;
  } refused[] = {
      {"notes.txt", "it has 300 colours, more than 256"},
      {"colours.gpl", "line 3 is not a colour of three numbers from 0 to 255"},
      {"missing.pal", "No such file or directory"},
      {"rgb.png", "it is none of the kinds of palette file: 768 bytes, JASC-PAL, GIMP, PCX, indexed PNG, M8"},
  };
  for (const auto& [bad, why] : refused) {
    SCOPED_TRACE(bad);
    TempFolder folder;
    WriteBytes(folder / "notes.txt", Text("JASC-PAL\r\n0100\r\n300\r\n"));
    WriteBytes(folder / "colours.gpl", Text("GIMP Palette\n1 2 3\n4 5 six\n"));
    WriteBytes(folder / "rgb.png",
               samples::EncodePng({17, 12, 2, 8, false}, std::vector<std::uint16_t>(rgb.begin(), rgb.end())));
    const ProgramRun run = RunProgram(PNGIMPORT, folder.path(), 0, {"--palette", bad, "rgb.png"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.errors, "Not a palette file: " + bad + ": " + why + "\n");
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(ListSorted(folder.path()), (std::vector<std::string>{"colours.gpl", "notes.txt", "rgb.png"}));
  }
}

// Floyd-Steinberg onto a given palette, written out as pngimport documents
// it: integers only, rows from the top, each from left to right; the wanted
// colour c + ((e + 8) >> 4) clamped; 7, 3, 5 and 1 sixteenths of its error
// to the right, lower left, lower and lower right neighbours.
Bytes Diffused(const Bytes& rgb, int width, int height, const Palette& palette) {
  std::vector<int> error(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  Bytes out;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t at = 3 * (static_cast<std::size_t>(y) * width + x);
      int wanted[3];
      for (int c = 0; c < 3; ++c) {
        const int carried = error[at + c] + 8;
        const int floor = carried >= 0 ? carried / 16 : -((-carried + 15) / 16);
        wanted[c] = std::clamp(rgb[at + c] + floor, 0, 255);
      }
      const std::uint8_t index = literal::NearestPaletteIndex(palette, wanted[0], wanted[1], wanted[2]);
      out.push_back(index);
      for (int c = 0; c < 3; ++c) {
        const int e = wanted[c] - palette.bytes[3 * index + c];
        auto add = [&](int dx, int dy, int weight) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || nx >= width || ny >= height) return;
          error[3 * (static_cast<std::size_t>(ny) * width + nx) + c] += weight * e;
        };
        add(1, 0, 7);
        add(-1, 1, 3);
        add(0, 1, 5);
        add(1, 1, 1);
      }
    }
  }
  return out;
}

TEST(Pngimport, DitherOntoAGivenPalette) {
  std::mt19937 rng(24);
  // Few, far apart colours, so that errors are large and carried far.
  Palette palette{};
  for (int i = 0; i < 256; ++i) SetEntry(palette, i, 64 * (i % 5), 64 * ((i / 5) % 5), 64 * ((i / 25) % 5));
  const int width = 37, height = 23;
  Bytes rgb;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      rgb.insert(rgb.end(), {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 11),
                             static_cast<std::uint8_t>(rng() % 256)});
    }
  }
  const Palette own = RandomPalette(rng);
  const Bytes indices = RandomPixels(rng, width, height);
  TempFolder folder;
  WriteBytes(folder / "game.pal", Bytes(palette.bytes, palette.bytes + PALETTE_BYTES));
  WriteBytes(folder / "rgb.png", samples::EncodePng({width, height, 2, 8, false},
                                                    std::vector<std::uint16_t>(rgb.begin(), rgb.end())));
  WriteBytes(folder / "indexed.png",
             samples::EncodePng({width, height, 3, 8, true},
                                std::vector<std::uint16_t>(indices.begin(), indices.end()),
                                Bytes(own.bytes, own.bytes + PALETTE_BYTES)));
  const ProgramRun run = RunProgram(PNGIMPORT, folder.path(), 0, {"--dither", "--palette", "game.pal"});
  EXPECT_EQ(run.exit_code, 0);
  const Bytes indexed_colours = ColoursOf(indices, own);
  for (const auto& [name, colours] : {std::pair{"rgb", rgb}, std::pair{"indexed", indexed_colours}}) {
    SCOPED_TRACE(name);
    const M8 m8(ReadBytes(folder / (std::string(name) + ".m8")));
    const Bytes diffused = Diffused(colours, width, height, palette);
    EXPECT_NE(diffused, NearestEntries(colours, palette));
    EXPECT_EQ(m8.Level(0), diffused);
    ExpectChain(m8, name, width, height, colours);
  }
}

// A many-coloured image dithered by the library: its palette, and the
// levels by the rule; level 0 no longer each pixel's nearest entry.
TEST(Pngimport, DitherOfAQuantizedImage) {
  const std::uint32_t width = 64, height = 64;
  Bytes rgb;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      rgb.insert(rgb.end(), {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4),
                             static_cast<std::uint8_t>((x + y) * 2)});
    }
  }
  TempFolder folder;
  WriteBytes(folder / "a.png", samples::EncodePng({width, height, 2, 8, false},
                                                  std::vector<std::uint16_t>(rgb.begin(), rgb.end())));
  const ProgramRun plain = RunProgram(PNGIMPORT, folder.path(), 0, {"a.png"});
  const Bytes nearest = ReadBytes(folder / "a.m8");
  const ProgramRun dithered = RunProgram(PNGIMPORT, folder.path(), 0, {"--dither", "a.png"});
  EXPECT_EQ(dithered.output, plain.output);
  const M8 m8(ReadBytes(folder / "a.m8"));
  ExpectChain(m8, "a", width, height, rgb);
  EXPECT_NE(m8.Level(0), NearestEntries(rgb, m8.header.palette));
  EXPECT_EQ(M8(nearest).Level(0), NearestEntries(rgb, M8(nearest).header.palette));
}

// Every message on a line of its own, the run going on after each, and an
// older output kept whole when the new one cannot be written; nothing else
// left in the folder.
TEST(Pngimport, MessagesOnLinesOfTheirOwnAndTheRunGoesOn) {
  std::mt19937 rng(25);
  const Bytes good = samples::EncodePng({64, 64, 2, 8, false}, RandomSamples(rng, {64, 64, 2, 8, false}));
  const Bytes small = samples::EncodePng({4, 4, 0, 8, false}, RandomSamples(rng, {4, 4, 0, 8, false}));
  Bytes cut = good;
  cut.resize(cut.size() - 20);
  const Bytes wide = samples::JoinPngChunks({{"IHDR", samples::IhdrData(65536, 2, 8, 2)},
                                             {"IDAT", samples::ZlibCompress(Bytes(10, 0))},
                                             {"IEND", {}}});
  TempFolder folder;
  WriteBytes(folder / "big.png", good);  // 5 x 64 x 64 / 4 + 1040: larger than the limit below
  WriteBytes(folder / "small.png", small);
  WriteBytes(folder / "cut.png", cut);
  WriteBytes(folder / "wide.png", wide);
  WriteBytes(folder / "text.png", Text("not a PNG at all"));
  fs::create_directories(folder / "blocked.m8");
  WriteBytes(folder / "blocked.png", small);
  const Bytes older = {'o', 'l', 'd'};
  WriteBytes(folder / "big.m8", older);

  const ProgramRun run = RunProgram(PNGIMPORT, folder.path(), 4096,
                                    {"missing.png", "/proc/self/mem", "text.png", "cut.png", "wide.png",
                                     "big.png", "blocked.png", "small.png"});
  // /proc/self/mem is a file that no read gets through at its start.
  EXPECT_EQ(run.output,
            "missing.m8\n"
            "Could not read missing.png: No such file or directory\n"
            "/proc/self/mem.m8\n"
            "Could not read /proc/self/mem: Input/output error\n"
            "text.m8\n"
            "Invalid input .png file: text.png\n"
            "cut.m8\n"
            "Invalid input .png file: cut.png\n"
            "wide.m8\n"
            "wide.png is 65536 x 2 pixels, more than 65535 on a side. Not converted.\n"
            "big.m8\n" +
                MipLines(7) +
                "Could not write big.m8: File too large\n"
                "blocked.m8\n"
                "Could not open blocked.m8 for writing: Is a directory\n" +
                Converted("small.m8", 4, 4) +
                "7 of 8 inputs failed:\nmissing.png\n/proc/self/mem\ntext.png\ncut.png\nwide.png\nbig.png\n"
                "blocked.png\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(ReadBytes(folder / "big.m8"), older);
  EXPECT_EQ(ListSorted(folder.path()),
            (std::vector<std::string>{"big.m8", "big.png", "blocked.m8", "blocked.png", "cut.png", "small.m8",
                                      "small.png", "text.png", "wide.png"}));
}

// 65,535 x 65,535 black pixels in half a megabyte of file, under an
// address-space limit: refused by name, never killed, and the next file
// converted all the same; likewise the same image in colour on a palette.
TEST(Pngimport, ImageThatDoesNotFitInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  constexpr std::uint32_t SIDE = 65535;
  TempFolder folder;
  WriteBytes(folder / "black.png",
             samples::JoinPngChunks({{"IHDR", samples::IhdrData(SIDE, SIDE, 1, 3)},
                                     {"PLTE", {0, 0, 0}},
                                     {"IDAT", samples::ZlibZeros(std::uint64_t{SIDE} * ((SIDE + 7) / 8 + 1))},
                                     {"IEND", {}}}));
  WriteBytes(folder / "colour.png",
             samples::JoinPngChunks({{"IHDR", samples::IhdrData(SIDE, SIDE, 8, 2)},
                                     {"IDAT", samples::ZlibZeros(std::uint64_t{SIDE} * (3 * SIDE + 1))},
                                     {"IEND", {}}}));
  WriteBytes(folder / "small.png",
             samples::EncodePng({4, 4, 0, 8, false}, std::vector<std::uint16_t>(16, 9)));
  WriteBytes(folder / "game.pal", Bytes(PALETTE_BYTES, 0));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"black.png", "colour.png", "small.png"},
        std::vector<std::string>{"--palette", "game.pal", "black.png", "colour.png", "small.png"}}) {
    SCOPED_TRACE(args[0]);
    const ProgramRun run = RunProgram(PNGIMPORT, folder.path(), 0, args, rlim_t{512} << 20);
    EXPECT_EQ(run.output,
              "black.m8\nNot enough memory to convert black.png\n"
              "colour.m8\nNot enough memory to convert colour.png\n" +
                  Converted("small.m8", 4, 4) + "2 of 3 inputs failed:\nblack.png\ncolour.png\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_FALSE(fs::exists(folder / "black.m8"));
    EXPECT_FALSE(fs::exists(folder / "colour.m8"));
  }
}

TEST(Pngimport, OptionsAndExitCodes) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int exit_code;
    bool converts;
    std::string output;  // its start, for --help
    std::string errors;
  };
  const std::string version =
      std::string("pngimport ") + TEXTURE_TOOLKIT_VERSION + "\n" + TEXTURE_TOOLKIT_LICENCE_TEXT;
  const std::string try_help = "Try 'pngimport --help' for more information.\n";
  const Case cases[] = {
      {"every file converted", {}, 0, true, Converted("a.m8", 4, 4), ""},
      {"--dither alone changes nothing here", {"--dither"}, 0, true, Converted("a.m8", 4, 4), ""},
      {"--help", {"--help"}, 0, false, "Usage: pngimport", ""},
      {"--help among files", {"a.png", "--help"}, 0, false, "Usage: pngimport", ""},
      {"--version", {"--version"}, 0, false, version, ""},
      {"unknown long option",
       {"a.png", "--fast"},
       2,
       false,
       "",
       "pngimport: unknown option --fast\n" + try_help},
      {"unknown short option", {"-x", "--help"}, 2, false, "", "pngimport: unknown option -x\n" + try_help},
      {"--palette without its file",
       {"a.png", "--palette"},
       2,
       false,
       "",
       "pngimport: option needs a file: --palette\n" + try_help},
      {"--help after -- is a file",
       {"--", "--help"},
       1,
       false,
       "--help.m8\nCould not read --help: No such file or directory\n1 of 1 input failed:\n--help\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    WriteBytes(folder / "a.png",
               samples::EncodePng({4, 4, 2, 8, false}, std::vector<std::uint16_t>(48, 200)));
    const ProgramRun run = RunProgram(PNGIMPORT, folder.path(), 0, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_TRUE(run.output.starts_with(c.output)) << run.output;
    if (!c.output.starts_with("Usage")) {
      EXPECT_EQ(run.output, c.output);
    }
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(fs::exists(folder / "a.m8"), c.converts);
  }
}

// Several inputs at a time or not, the console text, the files and the exit
// code are those of one input after another (-j 1); folders and the current
// directory stand for their *.png files in any letter case.
TEST(Pngimport, ShowsWhatOneInputAfterAnotherShows) {
  std::mt19937 rng(26);
  struct Case {
    const char* label;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"the current folder", {}},
      {"a folder, files, one output twice, failures",
       {"sub", "a.png", "a.b.png", "missing.png", "c.PNG", "a.m8", "sub/d.png"}},
      {"on a palette", {"--palette", "m0.png", "."}},
  };
  auto lay_out = [](const fs::path& folder) {
    fs::create_directories(folder / "sub");
    std::mt19937 same(27);
    for (const char* name : {"a.png", "a.b.png", "c.PNG", "sub/d.png", "sub/e.png", "notes.txt"}) {
      const PngShape shape{static_cast<std::uint32_t>(40 + same() % 30),
                           static_cast<std::uint32_t>(30 + same() % 30), static_cast<int>(same() % 2) * 4 + 2,
                           8, false};
      WriteBytes(folder / name, samples::EncodePng(shape, RandomSamples(same, shape, 40)));
    }
    for (int i = 0; i < 12; ++i) {
      const PngShape shape{33, 17, 3, 8, i % 2 == 0};
      WriteBytes(folder / ("m" + std::to_string(i) + ".png"),
                 samples::EncodePng(shape, RandomSamples(same, shape, 200),
                                    Bytes(600, static_cast<std::uint8_t>(i))));
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder base;
    const fs::path in_turn = base / "in-turn";
    lay_out(in_turn);
    std::vector<std::string> args = {"-j", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun expected = RunProgram(PNGIMPORT, in_turn, 0, args);
    for (const char* jobs : {"2", "16"}) {
      SCOPED_TRACE(std::string("-j ") + jobs);
      const fs::path at_once = base / (std::string("at-once-") + jobs);
      lay_out(at_once);
      args[1] = jobs;
      const ProgramRun run = RunProgram(PNGIMPORT, at_once, 0, args);
      EXPECT_EQ(run.output, expected.output);
      EXPECT_EQ(run.exit_code, expected.exit_code);
      for (const std::string& name : ListSorted(in_turn)) {
        EXPECT_TRUE(ReadBytes(at_once / name) == ReadBytes(in_turn / name)) << name;
      }
      EXPECT_EQ(ListSorted(at_once), ListSorted(in_turn));
    }
  }
}

}  // namespace
