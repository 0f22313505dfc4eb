// The colour pipeline on images held in memory: what transparency becomes,
// laid on a background or cut out, on every kind of image a reader gives.
#include "colours/colours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "colours/entries.h"
#include "formats/m8.h"
#include "tests/reference/literal.h"
#include "threads/handoff.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An image held whole, given row by row as a reader gives it.
class MemorySource : public ImageSource {
 public:
  MemorySource(ImagePixels pixels, int width, int height, Bytes data) : data_(std::move(data)) {
    info_.pixels = pixels;
    info_.width = static_cast<std::uint32_t>(width);
    info_.height = static_cast<std::uint32_t>(height);
  }
  ImageInfo& edit() { return info_; }

  ImageKind kind() const override { return ImageKind::Png; }
  const ImageInfo& info() const override { return info_; }
  ImageStatus ReadRow(std::uint8_t* row) override {
    if (next_ >= info_.height) return ImageStatus::Invalid;
    std::memcpy(row, data_.data() + next_ * info_.row_bytes(), info_.row_bytes());
    ++next_;
    return ImageStatus::Ok;
  }
  ImageStatus Rewind() override {
    next_ = 0;
    return ImageStatus::Ok;
  }

 private:
  ImageInfo info_;
  Bytes data_;
  std::uint32_t next_ = 0;
};

class RecordingHost : public ConversionHost {
 public:
  void Progress(const std::string& line) override { progress.push_back(line); }
  void Note(const std::string& text) override { notes.push_back(text); }
  bool SecondThread() const override { return false; }
  std::vector<std::string> progress, notes;
};

// A converted texture: its header, level 0 and further levels, and the
// notes given.
struct Texture {
  ConversionResult result;
  M8Header header{};
  std::vector<Bytes> levels;
  std::vector<std::string> notes;
  const Palette& palette() const { return header.palette; }
};

Texture Convert(MemorySource& source, const ColourOptions& options = {}) {
  RecordingHost host;
  M8MemorySink sink("in.png");
  M8Output out(sink, "in", host);
  Texture texture;
  texture.result = ConvertImageToM8(source, "in.png", options, out, host);
  texture.notes = host.notes;
  if (!texture.result.converted()) return texture;
  std::memcpy(&texture.header, sink.bytes().get(), sizeof texture.header);
  for (int k = 0; k < M8_MIP_LEVELS && texture.header.level_width[k] != 0; ++k) {
    const std::uint8_t* at = sink.bytes().get() + texture.header.level_offset[k];
    texture.levels.emplace_back(at, at + M8LevelSize(texture.header, k));
  }
  return texture;
}

Bytes Rgba(std::initializer_list<std::uint32_t> pixels) {
  Bytes out;
  for (const std::uint32_t p : pixels) {
    out.insert(out.end(), {static_cast<std::uint8_t>(p >> 24), static_cast<std::uint8_t>(p >> 16),
                           static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)});
  }
  return out;
}

std::vector<std::uint32_t> Colours(const Palette& palette, int count) {
  std::vector<std::uint32_t> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(std::uint32_t{palette.red(i)} << 16 | std::uint32_t{palette.green(i)} << 8 |
                  palette.blue(i));
  }
  return out;
}

std::string Note(const char* background) {
  return std::string("in.png has transparent pixels: laid on ") + background +
         ", as M8 textures are opaque (see --transparent-index).\n";
}

// Each channel with alpha a becomes (c*a + b*(255 - a) + 127) / 255: the
// rounding shows in the middle of the range, and an opaque pixel is kept.
TEST(Transparency, LaidOnTheBackgroundWithItsRounding) {
  MemorySource source(ImagePixels::Rgba, 4, 1, Rgba({0xff000080, 0x00ff0001, 0x102030ff, 0xc0c0c000}));
  ColourOptions options;
  options.background[0] = 10;
  options.background[1] = 200;
  options.background[2] = 255;
  const Texture texture = Convert(source, options);
  ASSERT_TRUE(texture.result.converted()) << texture.result.message;
  // Red of the first: (255*128 + 10*127 + 127) / 255 = 133.48; blue:
  // (255*127 + 127) / 255 = 127.5, both rounded down.
  EXPECT_EQ(Colours(texture.palette(), 4),
            (std::vector<std::uint32_t>{0x85647f, 0x0ac8fe, 0x102030, 0x0ac8ff}));
  EXPECT_EQ(texture.levels[0], (Bytes{0, 1, 2, 3}));
  EXPECT_EQ(texture.notes, std::vector<std::string>{Note("10,200,255")});
}

// An image whose every pixel is opaque gives the bytes of the same colours
// without alpha, and no note; so does a key colour that no pixel has.
TEST(Transparency, NoneWhereNothingIsTransparent) {
  std::mt19937 rng(3);
  Bytes rgb(3 * 40 * 30), rgba;
  for (std::size_t p = 0; p < 40 * 30; ++p) {
    for (int c = 0; c < 3; ++c) rgb[3 * p + c] = static_cast<std::uint8_t>(rng() % 7 * 40);
    rgba.insert(rgba.end(), {rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2], 255});
  }
  MemorySource plain(ImagePixels::Rgb, 40, 30, rgb), with_alpha(ImagePixels::Rgba, 40, 30, rgba);
  const Texture a = Convert(plain), b = Convert(with_alpha);

  ASSERT_TRUE(b.result.converted());
  EXPECT_EQ(a.levels, b.levels);
  EXPECT_EQ(std::memcmp(&a.header, &b.header, sizeof a.header), 0);
  EXPECT_TRUE(b.notes.empty());

  Bytes grey(64);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i * 3);
  MemorySource ramp(ImagePixels::Grey, 8, 8, grey), keyed(ImagePixels::Grey, 8, 8, grey);
  keyed.edit().grey_key = 1;  // no pixel is 1
  const Texture c = Convert(ramp), d = Convert(keyed);
  EXPECT_EQ(c.levels, d.levels);
  EXPECT_EQ(std::memcmp(&c.header, &d.header, sizeof c.header), 0);
  EXPECT_EQ(d.palette().red(200), 200);
  EXPECT_TRUE(d.notes.empty());
}

// An indexed image keeps its indices; its entries of alpha below 255 are
// laid, used or not; the note only when a pixel uses one.
TEST(Transparency, IndexedEntriesAreLaidAndTheIndicesKept) {
  for (const bool used : {true, false}) {
    SCOPED_TRACE(used ? "a pixel uses the entry" : "no pixel uses it");
    const Bytes pixels = used ? Bytes{0, 1, 2, 2, 1, 0} : Bytes{0, 0, 3, 3, 0, 0};
    MemorySource source(ImagePixels::Indices, 3, 2, pixels);
    ImageInfo& info = source.edit();
    info.palette_entries = 3;
    const std::uint8_t colours[] = {200, 0, 0, 0, 200, 0, 0, 0, 200};
    std::memcpy(info.palette.bytes, colours, sizeof colours);
    info.palette_alpha[1] = 0;
    info.palette_alpha[2] = 51;
    ColourOptions options;
    options.background[0] = options.background[1] = options.background[2] = 255;
    const Texture texture = Convert(source, options);
    ASSERT_TRUE(texture.result.converted());
    EXPECT_EQ(texture.levels[0], pixels);
    // Blue of entry 2: (200*51 + 255*204 + 127) / 255 = 244.5.
    EXPECT_EQ(Colours(texture.palette(), 4), (std::vector<std::uint32_t>{0xc80000, 0xffffff, 0xccccf4, 0}));
    EXPECT_EQ(texture.notes.size(), used ? 1u : 0u);
  }
}

// A grey image whose key colour some pixels have: an image of the laid
// colours, the key's pixels the background, on the colours as they come.
TEST(Transparency, AGreyKeyInUseMakesAnImageOfLaidColours) {
  MemorySource source(ImagePixels::Grey, 3, 1, Bytes{9, 7, 200});
  source.edit().grey_key = 7;
  ColourOptions options;
  options.background[1] = 99;
  const Texture texture = Convert(source, options);
  ASSERT_TRUE(texture.result.converted());
  EXPECT_EQ(Colours(texture.palette(), 4), (std::vector<std::uint32_t>{0x090909, 0x006300, 0xc8c8c8, 0}));
  EXPECT_EQ(texture.levels[0], (Bytes{0, 1, 2}));
  EXPECT_EQ(texture.notes, std::vector<std::string>{Note("0,99,0")});
}

// The pixels' own colours and opacity as the cut-out rule sees them:
// alpha below 128 is transparent.
struct OwnColours {
  Bytes rgb, opaque;
};
OwnColours Own(const Bytes& rgba) {
  OwnColours own;
  for (std::size_t p = 0; p < rgba.size() / 4; ++p) {
    own.rgb.insert(own.rgb.end(), {rgba[4 * p], rgba[4 * p + 1], rgba[4 * p + 2]});
    own.opaque.push_back(rgba[4 * p + 3] >= 128);
  }
  return own;
}

// Every level of a cut-out texture against the plain rule, and the
// transparent pixels' colour nowhere: not in the palette, not in a level.
void ExpectCutOutChain(const Texture& texture, const OwnColours& own, int width, int height, int n) {
  ASSERT_TRUE(texture.result.converted()) << texture.result.message;
  for (std::size_t p = 0; p < own.opaque.size(); ++p) {
    EXPECT_EQ(texture.levels[0][p] == n, !own.opaque[p]) << "pixel " << p;
  }
  for (std::size_t k = 1; k < texture.levels.size(); ++k) {
    EXPECT_EQ(texture.levels[k], literal::CutOutChainLevel(own.rgb.data(), own.opaque.data(), width, height,
                                                           texture.palette(), n, static_cast<int>(k)))
        << "level " << k;
  }
}

// A 6 x 5 image with magenta under its transparent pixels (one of them of
// alpha 127), an opaque one of alpha 128 in its own colour, and blocks of
// level 1 with exactly half their pixels opaque (kept) and fewer (N).
Bytes CutOutPicture() {
  const std::uint32_t M = 0xff00ff00, m = 0xff00ff7f;  // transparent magenta
  const std::uint32_t a = 0x208020ff, b = 0x40a040ff, c = 0x106010ff, d = 0x80ff8080;
  return Rgba({a, M, b, b, a, a,  //
               M, M, M, b, c, c,  //
               c, c, M, m, d, d,  //
               c, a, M, m, d, M,  //
               a, b, c, d, M, a});
}

TEST(CutOut, TransparentPixelsAreTheIndexAndNeverEnterALevel) {
  for (const int n : {0, 3, 255}) {
    SCOPED_TRACE("index " + std::to_string(n));
    const Bytes rgba = CutOutPicture();
    MemorySource source(ImagePixels::Rgba, 6, 5, rgba);
    ColourOptions options;
    options.transparent_index = n;
    options.background[2] = 77;
    const Texture texture = Convert(source, options);
    ExpectCutOutChain(texture, Own(rgba), 6, 5, n);
    // The opaque colours in order of first appearance, around N, which is
    // the background; magenta is nowhere.
    std::vector<std::uint32_t> expected = {0x208020, 0x40a040, 0x106010, 0x80ff80, 0};
    if (n < 5) expected.insert(expected.begin() + n, 0x00004d);
    EXPECT_EQ(Colours(texture.palette(), 5),
              (std::vector<std::uint32_t>(expected.begin(), expected.begin() + 5)));
    if (n == 255) {
      EXPECT_EQ(Colours(texture.palette(), 256)[255], 0x00004du);
    }
    for (const std::uint32_t colour : Colours(texture.palette(), 256)) EXPECT_NE(colour, 0xff00ffu);
    // Level 1, block (0, 0): a, M, M, M: one opaque of four, N. Block (1, 0):
    // b, b, M, b opaque; block (1, 1): M, m, M, m, none.
    EXPECT_EQ(texture.levels[1][0], n);
    EXPECT_NE(texture.levels[1][1], n);
    EXPECT_EQ(texture.levels[1][4], n);
    EXPECT_TRUE(texture.notes.empty());
  }
}

// Exactly half the pixels opaque keeps the block, their average only.
TEST(CutOut, ABlockAtExactlyHalfIsTheAverageOfItsOpaquePixels) {
  const Bytes rgba = Rgba({0x000000ff, 0xff00ff00, 0x646464ff, 0xff00ff10});
  MemorySource source(ImagePixels::Rgba, 2, 2, rgba);
  ColourOptions options;
  options.transparent_index = 1;
  const Texture texture = Convert(source, options);
  ExpectCutOutChain(texture, Own(rgba), 2, 2, 1);
  // (0 + 100) / 2 = 50, of the opaque pixels alone, gets an entry of its
  // own, the first free one (black is among the colours), where the
  // transparent pixels' magenta would have made another.
  EXPECT_EQ(texture.levels[1], Bytes{3});
  EXPECT_EQ(Colours(texture.palette(), 4)[3], 0x323232u);
}

// An indexed image keeps its indices and palette when its transparent
// pixels, and only they, use N; otherwise it is taken by its colours.
TEST(CutOut, IndexedImagesKeepTheirIndicesOnlyWhenNIsTheirTransparentEntry) {
  struct Case {
    const char* label;
    Bytes pixels;
    int n;
    bool keeps;
  };
  const Case cases[] = {
      {"N only under transparent pixels", {0, 2, 2, 1, 0, 2}, 2, true},
      {"no transparent pixel, N unused", {0, 1, 1, 1, 0, 1}, 2, true},
      {"opaque pixels on N", {0, 2, 2, 1, 0, 1}, 1, false},
      {"a transparent pixel off N", {0, 2, 4, 1, 0, 2}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MemorySource source(ImagePixels::Indices, 3, 2, c.pixels);
    ImageInfo& info = source.edit();
    info.palette_entries = 5;
    for (int i = 0; i < 5; ++i) {
      for (int ch = 0; ch < 3; ++ch)
        info.palette.bytes[3 * i + ch] = static_cast<std::uint8_t>(40 * i + 10 * ch);
    }
    info.palette_alpha[2] = 0;
    info.palette_alpha[4] = 3;
    ColourOptions options;
    options.transparent_index = c.n;
    const Texture texture = Convert(source, options);
    ASSERT_TRUE(texture.result.converted());
    Bytes rgba;
    for (const std::uint8_t v : c.pixels) {
      rgba.insert(rgba.end(), info.palette.bytes + 3 * v, info.palette.bytes + 3 * v + 3);
      rgba.push_back(info.palette_alpha[v]);
    }
    ExpectCutOutChain(texture, Own(rgba), 3, 2, c.n);
    if (c.keeps) {
      EXPECT_EQ(texture.levels[0], c.pixels);
      EXPECT_EQ(std::memcmp(&texture.palette(), &info.palette, sizeof info.palette), 0);
    } else {
      EXPECT_EQ(texture.palette().red(c.n), 0);  // the background
    }
  }
}

// On a given palette: its entry N as it stands, and no opaque pixel on N
// even where N is the nearest colour; diffused the same way.
TEST(CutOut, OnAGivenPaletteNoOpaquePixelTakesN) {
  Palette given{};
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) given.bytes[3 * i + c] = static_cast<std::uint8_t>(i);
  }
  std::mt19937 rng(11);
  Bytes rgba;
  for (int p = 0; p < 16 * 12; ++p) {
    const std::uint8_t v = static_cast<std::uint8_t>(rng() % 3 == 0 ? 128 : rng());
    rgba.insert(rgba.end(), {v, v, v, static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : 255)});
  }
  for (const bool dither : {false, true}) {
    SCOPED_TRACE(dither ? "dithered" : "nearest");
    MemorySource source(ImagePixels::Rgba, 16, 12, rgba);
    ColourOptions options;
    options.palette = &given;
    options.dither = dither;
    options.transparent_index = 128;
    const Texture texture = Convert(source, options);
    ExpectCutOutChain(texture, Own(rgba), 16, 12, 128);
    EXPECT_EQ(std::memcmp(&texture.palette(), &given, sizeof given), 0);
    if (!dither) {
      const OwnColours own = Own(rgba);
      for (std::size_t p = 0; p < own.opaque.size(); ++p) {
        if (!own.opaque[p]) continue;
        const int v = own.rgb[3 * p];
        EXPECT_EQ(texture.levels[0][p], v == 128 ? 127 : v) << "pixel " << p;  // 127 and 129 tie: the lower
      }
    }
  }
}

// More than 255 opaque colours: 255 made for them, N the background, the
// transparent pixels' colour nowhere; with the library's dithering too.
TEST(CutOut, QuantizedTexturesKeepNForTheTransparentPixels) {
  std::mt19937 rng(5);
  const int width = 40, height = 32;
  Bytes rgba;
  for (int p = 0; p < width * height; ++p) {
    const bool hole = (p % width) / 8 == (p / width) / 8;
    rgba.insert(rgba.end(), {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                             static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(hole ? 20 : 255)});
  }
  for (const bool dither : {false, true}) {
    SCOPED_TRACE(dither ? "dithered" : "nearest");
    MemorySource source(ImagePixels::Rgba, width, height, rgba);
    ColourOptions options;
    options.dither = dither;
    options.transparent_index = 7;
    options.background[0] = 1;
    options.background[1] = 2;
    options.background[2] = 3;
    const Texture texture = Convert(source, options);
    ExpectCutOutChain(texture, Own(rgba), width, height, 7);
    EXPECT_EQ(Colours(texture.palette(), 8)[7], 0x010203u);
  }
}

// ---- Free entries: the entries that an image of few colours leaves ----

// The block averages of level k by the chain's rule (of the opaque pixels;
// none for a block of fewer than half opaque), packed, or -1.
std::vector<long> BlockAverages(const Bytes& rgb, const Bytes& opaque, int width, int height, int k) {
  const long side = 1L << k;
  const int w = std::max(width >> k, 1), h = std::max(height >> k, 1);
  std::vector<long> out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      long sum[3] = {}, seen = 0, all = 0;
      for (long row = y * side; row < (y + 1) * side && row < height; ++row) {
        for (long col = x * side; col < (x + 1) * side && col < width; ++col) {
          ++all;
          if (!opaque[static_cast<std::size_t>(row * width + col)]) continue;
          for (int c = 0; c < 3; ++c) sum[c] += rgb[static_cast<std::size_t>(3 * (row * width + col) + c)];
          ++seen;
        }
      }
      out.push_back(2 * seen < all ? -1 : sum[0] / seen | (sum[1] / seen) << 8 | (sum[2] / seen) << 16);
    }
  }
  return out;
}

int Distance(long colour, const Palette& palette, int i) {
  return std::abs(int(colour & 0xff) - palette.red(i)) +
         std::abs(int((colour >> 8) & 0xff) - palette.green(i)) +
         std::abs(int(colour >> 16) - palette.blue(i));
}

// The pixels of an image of `count` colours, drawn from `seed`: bands,
// dithered squares and noise, so that the blocks of every level blend.
struct FewColours {
  Bytes rgb, opaque, rgba;
  std::vector<std::uint32_t> colours;  // in order of first appearance
};
FewColours DrawFewColours(int width, int height, int count, bool with_black, bool holes, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> palette;
  while (static_cast<int>(palette.size()) < count) {
    const std::uint32_t c = with_black && palette.empty() ? 0 : (rng() & 0xffffff) | 0x010000;
    if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
  }
  FewColours image;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t pick =
          (std::uint32_t(y * width + x) / 2 + ((x ^ y) & 1) + rng() % 3) % static_cast<std::uint32_t>(count);
      const std::uint32_t c = palette[pick];
      const bool opaque = !holes || (x * 5 + y * 3) % 7 != 0;
      image.rgb.insert(image.rgb.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
      image.opaque.push_back(opaque);
      image.rgba.insert(image.rgba.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c),
                                           std::uint8_t(opaque ? 255 : 0)});
      if (opaque && std::find(image.colours.begin(), image.colours.end(), c) == image.colours.end())
        image.colours.push_back(c);
    }
  }
  return image;
}

// What the palette was before the free entries: the colours in their
// places (around N), entry N the background, black elsewhere. Every pixel
// of every level is at most as far from its block's average with the new
// palette as its nearest entry of that one (which no level 0 byte, colour
// or rule of N changes); the first free entry is black unless a colour is;
// and the free entries make some level strictly nearer.
TEST(FreeEntries, NoPixelOfAnyLevelIsFartherFromItsAverageThanBefore) {
  struct Case {
    const char* label;
    int width, height, count;
    bool black;
    int n;  // the transparent index, or -1
  };
  const Case cases[] = {
      {"12 colours, odd sides", 45, 37, 12, false, -1},
      {"20 colours with black", 64, 64, 20, true, -1},
      {"3 colours, a side raised to 1", 1, 9, 3, false, -1},
      {"255 colours: one free entry, black", 64, 48, 255, false, -1},
      {"cut out at 0, 30 colours", 33, 20, 30, false, 0},
      {"cut out at 200, 9 colours with black", 40, 40, 9, true, 200},
      {"cut out at 255, 254 colours: black in the last free place", 60, 60, 254, false, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const FewColours image = DrawFewColours(c.width, c.height, c.count, c.black, c.n >= 0, 5);
    ASSERT_EQ(static_cast<int>(image.colours.size()), c.count);
    MemorySource source(ImagePixels::Rgba, c.width, c.height, image.rgba);
    ColourOptions options;
    options.transparent_index = c.n;
    options.background[0] = 200;
    const Texture texture = Convert(source, options);
    ASSERT_TRUE(texture.result.converted()) << texture.result.message;

    auto place = [&](int i) { return c.n >= 0 && i >= c.n ? i + 1 : i; };
    Palette before{};
    for (int i = 0; i < c.count; ++i) {
      const std::uint32_t colour = image.colours[static_cast<std::size_t>(i)];
      const std::uint8_t bytes[3] = {std::uint8_t(colour >> 16), std::uint8_t(colour >> 8),
                                     std::uint8_t(colour)};
      std::memcpy(before.bytes + 3 * place(i), bytes, 3);
      EXPECT_EQ(std::memcmp(texture.palette().bytes + 3 * place(i), bytes, 3), 0) << "colour " << i;
    }
    if (c.n >= 0) {
      std::memcpy(before.bytes + 3 * c.n, options.background, 3);
      EXPECT_EQ(std::memcmp(texture.palette().bytes + 3 * c.n, options.background, 3), 0);
    }
    const int free_place = place(c.count);
    if (!c.black && free_place < 256) {
      EXPECT_EQ(Colours(texture.palette(), 256)[std::size_t(free_place)], 0u);
    }
    // Level 0: each pixel the index of its colour, N for the transparent.
    for (std::size_t p = 0; p < image.opaque.size(); ++p) {
      const std::uint32_t colour = std::uint32_t(image.rgb[3 * p]) << 16 |
                                   std::uint32_t(image.rgb[3 * p + 1]) << 8 | image.rgb[3 * p + 2];
      const int i = static_cast<int>(std::find(image.colours.begin(), image.colours.end(), colour) -
                                     image.colours.begin());
      ASSERT_EQ(texture.levels[0][p], image.opaque[p] ? place(i) : c.n) << "pixel " << p;
    }
    long nearer = 0;
    for (std::size_t k = 1; k < texture.levels.size(); ++k) {
      EXPECT_EQ(texture.levels[k], literal::CutOutChainLevel(image.rgb.data(), image.opaque.data(), c.width,
                                                             c.height, texture.palette(), c.n, int(k)))
          << "level " << k;
      const std::vector<long> averages = BlockAverages(image.rgb, image.opaque, c.width, c.height, int(k));
      for (std::size_t p = 0; p < averages.size(); ++p) {
        if (averages[p] < 0) continue;
        int was = INT_MAX;
        for (int i = 0; i < 256; ++i) {
          if (i != c.n) was = std::min(was, Distance(averages[p], before, i));
        }
        const int now = Distance(averages[p], texture.palette(), texture.levels[k][p]);
        ASSERT_LE(now, was) << "level " << k << ", pixel " << p;
        nearer += was - now;
      }
    }
    if (c.count < 250) {
      EXPECT_GT(nearer, 0);
    }
  }
}

// An indexed image keeps its palette whole, black past its entries, and
// every image on a given palette ends on it: no free entry is made. The
// bytes are those of the levels from their own colours by the plain rule.
TEST(FreeEntries, IndexedImagesAndAGivenPaletteKeepTheirPalettes) {
  Palette own{};
  for (int i = 0; i < 3; ++i) own.bytes[3 * i] = static_cast<std::uint8_t>(60 + 90 * i);
  const Bytes indices = {0, 1, 2, 1, 0, 2, 2, 2, 1, 0, 0, 1, 2, 0, 1, 1};
  Palette given = GreyRamp();
  given.bytes[0] = 255;  // not the ramp's black
  for (const bool on_given : {false, true}) {
    SCOPED_TRACE(on_given ? "on a given palette" : "its own palette");
    MemorySource source(ImagePixels::Indices, 4, 4, indices);
    source.edit().palette = own;
    source.edit().palette_entries = 3;
    ColourOptions options;
    if (on_given) options.palette = &given;
    const Texture texture = Convert(source, options);
    ASSERT_TRUE(texture.result.converted()) << texture.result.message;
    const Palette& expected = on_given ? given : own;
    EXPECT_EQ(std::memcmp(texture.palette().bytes, expected.bytes, sizeof expected.bytes), 0);
    Bytes rgb;
    for (const std::uint8_t i : indices) rgb.insert(rgb.end(), own.bytes + 3 * i, own.bytes + 3 * i + 3);
    for (std::size_t k = 1; k < texture.levels.size(); ++k) {
      EXPECT_EQ(texture.levels[k], literal::RgbChainLevel(rgb.data(), 4, 4, expected, int(k)))
          << "level " << k;
    }
  }
}

// A black and white checker: its levels' blocks all average to grey 127,
// which gets the first free entry (black is a colour, so no other black),
// and every pixel of every level takes it.
TEST(FreeEntries, TheBlendsOfTheLevelsGetEntriesOfTheirOwn) {
  Bytes rgb;
  for (int p = 0; p < 16; ++p) rgb.insert(rgb.end(), 3, ((p + p / 4) & 1) ? 255 : 0);
  MemorySource source(ImagePixels::Rgb, 4, 4, rgb);
  const Texture texture = Convert(source);
  ASSERT_TRUE(texture.result.converted()) << texture.result.message;
  const std::vector<std::uint32_t> colours = Colours(texture.palette(), 3);
  EXPECT_EQ(colours[0], 0u);
  EXPECT_EQ(colours[1], 0xffffffu);
  // The library's own arithmetic may put the grey a step off.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(texture.palette().bytes[6 + c], 127, 1);
  EXPECT_EQ(texture.levels[1], Bytes(4, 2));
  EXPECT_EQ(texture.levels[2], Bytes{2});
}

// ---- Linear light ----

// Four 2 x 2 blocks of grey, worked out by hand from the sRGB curve: the
// light of each value, averaged, encoded back and rounded. On the grey
// ramp each level's pixel is its average's value itself.
//   {0, 255, 0, 255}      light 0.5        -> 187.52 -> 188 (sRGB values: 127)
//   {0, 0, 0, 255}        0.25             -> 136.96 -> 137 (63)
//   {10, 10, 10, 10}      one value        -> 10            (10)
//   {100, 200, 100, 200}  0.35251          -> 160.20 -> 160 (150)
// Level 2 (blocks of 4 x 2): 164.75 -> 165 (95) and 116.96 -> 117 (80);
// level 3 (the whole): 143.41 -> 143 (87).
TEST(Linear, AveragesOfLightWorkedOutByHand) {
  const Bytes values = {0, 255, 0, 0,   10, 10, 100, 200,  //
                        0, 255, 0, 255, 10, 10, 100, 200};
  const Palette ramp = GreyRamp();
  Bytes rgb;
  for (const std::uint8_t v : values) rgb.insert(rgb.end(), 3, v);
  struct Case {
    const char* label;
    ImagePixels pixels;
    bool given;  // on the grey ramp given as --palette
  };
  const Case cases[] = {
      {"colours on a given palette", ImagePixels::Rgb, true},
      {"grey values", ImagePixels::Grey, false},
      {"indices into a grey palette", ImagePixels::Indices, false},
  };
  for (const Case& c : cases) {
    for (const bool linear : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (linear ? ", linear" : ", sRGB"));
      MemorySource source(c.pixels, 8, 2, c.pixels == ImagePixels::Rgb ? rgb : values);
      source.edit().palette = ramp;
      source.edit().palette_entries = 256;
      ColourOptions options;
      options.linear = linear;
      if (c.given) options.palette = &ramp;
      const Texture texture = Convert(source, options);
      ASSERT_TRUE(texture.result.converted()) << texture.result.message;
      ASSERT_EQ(texture.levels.size(), 4u);
      EXPECT_EQ(texture.levels[0], values);
      EXPECT_EQ(texture.levels[1], linear ? (Bytes{188, 137, 10, 160}) : (Bytes{127, 63, 10, 150}));
      EXPECT_EQ(texture.levels[2], linear ? (Bytes{165, 117}) : (Bytes{95, 80}));
      EXPECT_EQ(texture.levels[3], linear ? (Bytes{143}) : (Bytes{87}));
    }
  }
  // Each channel on its own: red {0, 255, 0, 255} -> 188, green {0, 0, 0,
  // 255} -> 137, blue {0, 0, 0, 20} -> 5.76 -> 6, the colour of entry 0
  // alone; the values' averages (127, 63, 5) are nearer grey 63.
  Palette given = ramp;
  given.bytes[0] = 188, given.bytes[1] = 137, given.bytes[2] = 6;
  const Bytes colours = {0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 20};
  for (const bool linear : {true, false}) {
    MemorySource source(ImagePixels::Rgb, 2, 2, colours);
    ColourOptions options;
    options.linear = linear;
    options.palette = &given;
    const Texture texture = Convert(source, options);
    ASSERT_TRUE(texture.result.converted()) << texture.result.message;
    EXPECT_EQ(texture.levels[1], linear ? Bytes{0} : Bytes{63});
  }
}

// A cut-out texture in linear light: the light of the opaque pixels alone.
// Block {0, 255, magenta, magenta} is half opaque: 188 with --linear.
TEST(Linear, ACutOutBlockAveragesTheLightOfItsOpaquePixels) {
  const Bytes rgba = Rgba({0x000000ff, 0xff00ff00, 0xffffffff, 0xff00ff00});
  for (const bool linear : {true, false}) {
    MemorySource source(ImagePixels::Rgba, 2, 2, rgba);
    ColourOptions options;
    options.transparent_index = 1;
    options.linear = linear;
    const Palette ramp = [] {
      Palette p = GreyRamp();
      p.bytes[3] = p.bytes[4] = p.bytes[5] = 0;  // entry 1, N, is no grey
      return p;
    }();
    options.palette = &ramp;
    const Texture texture = Convert(source, options);
    ASSERT_TRUE(texture.result.converted()) << texture.result.message;
    EXPECT_EQ(texture.levels[1], linear ? Bytes{188} : Bytes{127});
  }
}

}  // namespace
