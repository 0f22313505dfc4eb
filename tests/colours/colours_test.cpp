// The colour pipeline on images held in memory: what transparency becomes,
// laid on a background or cut out, on every kind of image a reader gives.
#include "colours/colours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "colours/entries.h"
#include "colours/set_palette.h"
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
// level 3 (the whole): 143.41 -> 143 (87). With the ramp's entries 20 to
// 150 alone (--use-entries 20-150), each average outside takes the nearer
// end; indices and grey values on the ramp keep level 0 as it is.
TEST(Linear, AveragesOfLightWorkedOutByHand) {
  const Bytes values = {0, 255, 0, 0,   10, 10, 100, 200,  //
                        0, 255, 0, 255, 10, 10, 100, 200};
  const Palette ramp = GreyRamp();
  Bytes rgb;
  for (const std::uint8_t v : values) rgb.insert(rgb.end(), 3, v);
  struct Case {
    const char* label;
    ImagePixels pixels;
    bool given;       // on the grey ramp given as --palette
    int first, last;  // the entries that pixels take
  };
  const Case cases[] = {
      {"colours on a given palette", ImagePixels::Rgb, true, 0, 255},
      {"grey values", ImagePixels::Grey, false, 0, 255},
      {"indices into a grey palette", ImagePixels::Indices, false, 0, 255},
      {"indices on a given palette", ImagePixels::Indices, true, 0, 255},
      {"grey values on a given palette", ImagePixels::Grey, true, 0, 255},
      {"colours on entries 20-150", ImagePixels::Rgb, true, 20, 150},
      {"indices on entries 20-150, kept", ImagePixels::Indices, true, 20, 150},
      {"grey values on entries 20-150, kept", ImagePixels::Grey, true, 20, 150},
  };
  for (const Case& c : cases) {
    const auto within = [&](Bytes levels) {
      for (std::uint8_t& v : levels) v = static_cast<std::uint8_t>(std::clamp<int>(v, c.first, c.last));
      return levels;
    };
    for (const bool linear : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (linear ? ", linear" : ", sRGB"));
      MemorySource source(c.pixels, 8, 2, c.pixels == ImagePixels::Rgb ? rgb : values);
      source.edit().palette = ramp;
      source.edit().palette_entries = 256;
      ColourOptions options;
      options.linear = linear;
      if (c.given) options.palette = &ramp;
      options.first_entry = c.first;
      options.last_entry = c.last;
      const Texture texture = Convert(source, options);
      ASSERT_TRUE(texture.result.converted()) << texture.result.message;
      ASSERT_EQ(texture.levels.size(), 4u);
      EXPECT_EQ(texture.levels[0], c.pixels == ImagePixels::Rgb ? within(values) : values);
      EXPECT_EQ(texture.levels[1], within(linear ? Bytes{188, 137, 10, 160} : Bytes{127, 63, 10, 150}));
      EXPECT_EQ(texture.levels[2], within(linear ? Bytes{165, 117} : Bytes{95, 80}));
      EXPECT_EQ(texture.levels[3], within(linear ? Bytes{143} : Bytes{87}));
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

// ---- A range of entries (--use-entries) ----

// The plain rule within a range: the entry of first..last but `excluded`
// least far from the colour by the sum of absolute differences, the lowest
// index among equals.
int NearestInRange(const Palette& palette, int first, int last, int excluded, int r, int g, int b) {
  int best = -1, best_distance = 1 << 30;
  for (int i = first; i <= last; ++i) {
    if (i == excluded) continue;
    const int distance =
        std::abs(palette.red(i) - r) + std::abs(palette.green(i) - g) + std::abs(palette.blue(i) - b);
    if (distance < best_distance) best = i, best_distance = distance;
  }
  return best;
}

// Level k of an image of colours by the chain's rule, the entries within
// the range.
Bytes RangedLevel(const Bytes& rgb, int width, int height, const Palette& palette, int first, int last,
                  int k) {
  const int side = 1 << k;
  const int w = std::max(1, width >> k), h = std::max(1, height >> k);
  Bytes out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      long sum[3] = {0, 0, 0}, n = 0;
      for (int row = y * side; row < (y + 1) * side && row < height; ++row) {
        for (int col = x * side; col < (x + 1) * side && col < width; ++col, ++n) {
          for (int c = 0; c < 3; ++c) sum[c] += rgb[3 * (row * width + col) + c];
        }
      }
      out.push_back(static_cast<std::uint8_t>(
          NearestInRange(palette, first, last, -1, int(sum[0] / n), int(sum[1] / n), int(sum[2] / n))));
    }
  }
  return out;
}

// A game's palette: a ramp of greys in 0 to 223 and, in 224 to 255, the
// "fullbright" colours, pure reds, greens and blues that the images below
// hold exactly, so that any pixel let past the range would take one.
Palette FullbrightPalette() {
  Palette palette{};
  for (int i = 0; i < 224; ++i) {
    for (int c = 0; c < 3; ++c) palette.bytes[3 * i + c] = static_cast<std::uint8_t>(i * 255 / 223);
  }
  for (int i = 224; i < 256; ++i)
    palette.bytes[3 * i + (i % 3)] = static_cast<std::uint8_t>(128 + 4 * (i - 224));
  return palette;
}

// Colours of which a third are fullbright colours exactly.
Bytes FullbrightColours(int pixels, unsigned seed) {
  const Palette palette = FullbrightPalette();
  std::mt19937 rng(seed);
  Bytes rgb;
  for (int p = 0; p < pixels; ++p) {
    if (rng() % 3 == 0) {
      const int i = 224 + static_cast<int>(rng() % 32);
      rgb.insert(rgb.end(), palette.bytes + 3 * i, palette.bytes + 3 * i + 3);
    } else {
      for (int c = 0; c < 3; ++c) rgb.push_back(static_cast<std::uint8_t>(rng()));
    }
  }
  return rgb;
}

// Every pixel of every level within first..last (or N where transparent),
// dithered or not, averaged in linear light or not, for images of colours,
// of indices on another palette, and cut out with N outside and inside the
// range; the M8 holds the whole palette. Undithered levels follow the plain
// rule within the range, and the smaller levels averaged in sRGB values do
// too.
TEST(EntryRange, EveryLevelTakesOnlyTheRange) {
  const Palette given = FullbrightPalette();
  const int width = 19, height = 14, first = 16, last = 223;
  const Bytes rgb = FullbrightColours(width * height, 4);
  struct Case {
    const char* label;
    ImagePixels pixels;
    int n;
  };
  const Case cases[] = {
      {"colours", ImagePixels::Rgb, -1},
      {"indices on another palette", ImagePixels::Indices, -1},
      {"cut out, N outside the range", ImagePixels::Rgba, 240},
      {"cut out, N inside the range", ImagePixels::Rgba, 100},
  };
  for (const Case& c : cases) {
    for (const auto& [dither, linear] :
         {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
      SCOPED_TRACE(std::string(c.label) + (dither ? ", dithered" : "") + (linear ? ", linear" : ""));
      Bytes data;
      Palette own{};
      Bytes opaque(static_cast<std::size_t>(width * height), 1);
      for (int p = 0; p < width * height; ++p) {
        const std::uint8_t* colour = rgb.data() + 3 * p;
        if (c.pixels == ImagePixels::Rgb) data.insert(data.end(), colour, colour + 3);
        if (c.pixels == ImagePixels::Rgba) {
          opaque[static_cast<std::size_t>(p)] = p % 7 != 3;
          data.insert(data.end(), colour, colour + 3);
          data.push_back(opaque[static_cast<std::size_t>(p)] ? 255 : 0);
        }
        if (c.pixels == ImagePixels::Indices) {
          // 256 colours of the image as its own palette, in another order.
          const int v = p % 256;
          std::memcpy(own.bytes + 3 * v, colour, 3);
          data.push_back(static_cast<std::uint8_t>(v));
        }
      }
      Bytes colours = rgb;
      if (c.pixels == ImagePixels::Indices) {
        for (int p = 0; p < width * height; ++p)
          std::memcpy(colours.data() + 3 * p, own.bytes + 3 * data[p], 3);
      }
      MemorySource source(c.pixels, width, height, data);
      source.edit().palette = own;
      source.edit().palette_entries = 256;
      ColourOptions options;
      options.palette = &given;
      options.dither = dither;
      options.linear = linear;
      options.transparent_index = c.n;
      options.first_entry = first;
      options.last_entry = last;
      const Texture texture = Convert(source, options);
      ASSERT_TRUE(texture.result.converted()) << texture.result.message;
      EXPECT_EQ(std::memcmp(&texture.palette(), &given, sizeof given), 0);
      for (std::size_t k = 0; k < texture.levels.size(); ++k) {
        for (const std::uint8_t v : texture.levels[k]) {
          ASSERT_TRUE((v >= first && v <= last && v != c.n) || (c.n >= 0 && v == c.n))
              << "level " << k << " takes " << int(v);
        }
      }
      if (c.n >= 0) {
        for (std::size_t p = 0; p < opaque.size(); ++p) EXPECT_EQ(texture.levels[0][p] == c.n, !opaque[p]);
        continue;
      }
      for (std::size_t k = 1; k < texture.levels.size() && !linear; ++k) {
        EXPECT_EQ(texture.levels[k], RangedLevel(colours, width, height, given, first, last, int(k))) << k;
      }
      if (dither) continue;
      for (int p = 0; p < width * height; ++p) {
        const std::uint8_t* colour = colours.data() + 3 * p;
        EXPECT_EQ(texture.levels[0][static_cast<std::size_t>(p)],
                  NearestInRange(given, first, last, -1, colour[0], colour[1], colour[2]));
      }
    }
  }
}

// An indexed image on the given palette keeps its indices, the reserved
// ones that the artist placed included, and its levels take the range; one
// whose used entry differs from the palette's (or, cut out, whose
// transparent pixels are off N) is taken by its colours.
TEST(EntryRange, AnIndexedImageOnThePaletteKeepsItsIndices) {
  const Palette given = FullbrightPalette();
  const int width = 8, height = 6;
  Bytes pixels;
  for (int p = 0; p < width * height; ++p)
    pixels.push_back(static_cast<std::uint8_t>(p % 5 == 0 ? 224 + p % 32 : p * 7 % 224));
  struct Case {
    const char* label;
    bool differs;  // a used entry of the image's palette is not the given one's
    int n;
    bool keeps;
  };
  const Case cases[] = {
      {"on the palette", false, -1, true},
      {"one used entry differs", true, -1, false},
      {"cut out, its transparent entry N", false, 3, true},
      {"cut out, N an opaque entry", false, 7, false},
  };
  for (const Case& c : cases) {
    for (const bool dither : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (dither ? ", dithered" : ""));
      MemorySource source(ImagePixels::Indices, width, height, pixels);
      ImageInfo& info = source.edit();
      info.palette = given;
      info.palette_entries = 256;
      if (c.differs) info.palette.bytes[3 * 224] ^= 1;
      if (c.n >= 0) info.palette_alpha[3] = 0;
      ColourOptions options;
      options.palette = &given;
      options.dither = dither;
      options.transparent_index = c.n;
      options.last_entry = 223;
      const Texture texture = Convert(source, options);
      ASSERT_TRUE(texture.result.converted()) << texture.result.message;
      if (c.keeps) {
        EXPECT_EQ(texture.levels[0], pixels);
      }
      for (std::size_t k = c.keeps ? 1 : 0; k < texture.levels.size(); ++k) {
        for (const std::uint8_t v : texture.levels[k]) {
          ASSERT_TRUE(v <= 223 && (v != c.n || c.n == 3)) << "level " << k << " takes " << int(v);
        }
      }
    }
  }
}

// ---- Levels painted by hand ----

Texture ConvertPainted(MemorySource& source, const ColourOptions& options,
                       std::vector<std::pair<int, MemorySource*>> painted) {
  std::vector<PaintedLevel> levels;
  for (auto& [level, image] : painted) levels.push_back({level, image, "in_mip.png"});
  RecordingHost host;
  M8MemorySink sink("in.png");
  M8Output out(sink, "in", host);
  Texture texture;
  texture.result = ConvertImageToM8(source, "in.png", options, out, host, levels);
  if (!texture.result.converted()) return texture;
  std::memcpy(&texture.header, sink.bytes().get(), sizeof texture.header);
  for (int k = 0; k < M8_MIP_LEVELS && texture.header.level_width[k] != 0; ++k) {
    const std::uint8_t* at = sink.bytes().get() + texture.header.level_offset[k];
    texture.levels.emplace_back(at, at + M8LevelSize(texture.header, k));
  }
  return texture;
}

// A painted level replaces its own level alone: every other level is the
// computed one. Indices on the texture's palette are kept (a reserved
// entry too); indices on another palette and colours take the nearest
// entry of the range, or are diffused within it.
TEST(PaintedLevels, ReplaceTheirLevelAndNoOther) {
  const Palette given = FullbrightPalette();
  const int width = 16, height = 12;  // level 1 is 8 x 6, level 2 4 x 3
  const Bytes rgb = FullbrightColours(width * height, 9);
  const Bytes level1_rgb = FullbrightColours(8 * 6, 10);
  Bytes level1_indices;
  for (int p = 0; p < 8 * 6; ++p)
    level1_indices.push_back(static_cast<std::uint8_t>(p % 4 == 0 ? 230 : p * 5));
  Palette other = given;
  other.bytes[3 * 5] ^= 0x40;  // entry 5, which the painted level uses
  struct Case {
    const char* label;
    ImagePixels pixels;
    const Palette* palette;  // of indices
    bool dither;
    bool kept;
  };
  const Case cases[] = {
      {"indices on the palette", ImagePixels::Indices, &given, false, true},
      {"indices on the palette, dithered", ImagePixels::Indices, &given, true, true},
      {"indices on another palette", ImagePixels::Indices, &other, false, false},
      {"colours", ImagePixels::Rgb, nullptr, false, false},
      {"colours, dithered", ImagePixels::Rgb, nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ColourOptions options;
    options.palette = &given;
    options.dither = c.dither;
    options.last_entry = 223;
    MemorySource plain_source(ImagePixels::Rgb, width, height, rgb);
    const Texture plain = Convert(plain_source, options);
    MemorySource source(ImagePixels::Rgb, width, height, rgb);
    MemorySource level(c.pixels, 8, 6, c.pixels == ImagePixels::Rgb ? level1_rgb : level1_indices);
    if (c.palette) level.edit().palette = *c.palette;
    const Texture painted = ConvertPainted(source, options, {{1, &level}});
    ASSERT_TRUE(painted.result.converted()) << painted.result.message;
    ASSERT_EQ(painted.levels.size(), plain.levels.size());
    for (std::size_t k = 0; k < plain.levels.size(); ++k) {
      if (k != 1) {
        EXPECT_EQ(painted.levels[k], plain.levels[k]) << "level " << k;
      }
    }
    if (c.kept) {
      EXPECT_EQ(painted.levels[1], level1_indices);
      continue;
    }
    for (int p = 0; p < 8 * 6; ++p) {
      const std::uint8_t v = painted.levels[1][static_cast<std::size_t>(p)];
      ASSERT_LE(v, 223);
      if (c.dither) continue;
      const std::uint8_t* colour =
          c.pixels == ImagePixels::Rgb ? level1_rgb.data() + 3 * p : c.palette->bytes + 3 * level1_indices[p];
      EXPECT_EQ(v, NearestInRange(given, 0, 223, -1, colour[0], colour[1], colour[2])) << "pixel " << p;
    }
  }
}

// On a palette of the image's own, a cut-out texture's painted level keeps
// N for its transparent pixels and no opaque pixel takes N; levels of
// another size, or past the chain, fail with their own path.
TEST(PaintedLevels, CutOutAndTheSizesRefused) {
  const int width = 6, height = 4;
  const Bytes rgba = Rgba({0x102030ff, 0x405060ff, 0x708090ff, 0xa0b0c0ff, 0xd0e0f0ff, 0x102030ff,  //
                           0x405060ff, 0x708090ff, 0xa0b0c0ff, 0xd0e0f0ff, 0x102030ff, 0x405060ff,  //
                           0x708090ff, 0xa0b0c0ff, 0xd0e0f0ff, 0x102030ff, 0x405060ff, 0x708090ff,  //
                           0xa0b0c0ff, 0xd0e0f0ff, 0x102030ff, 0x405060ff, 0x708090ff, 0xa0b0c0ff});
  ColourOptions options;
  options.transparent_index = 0;
  MemorySource source(ImagePixels::Rgba, width, height, rgba);
  MemorySource level(ImagePixels::Rgba, 3, 2,
                     Rgba({0x102030ff, 0xff00ff00, 0xd0e0f0ff, 0x405060ff, 0x708090ff, 0xff00ff10}));
  const Texture texture = ConvertPainted(source, options, {{1, &level}});
  ASSERT_TRUE(texture.result.converted()) << texture.result.message;
  ASSERT_EQ(texture.levels[1].size(), 6u);
  for (int p = 0; p < 6; ++p)
    EXPECT_EQ(texture.levels[1][static_cast<std::size_t>(p)] == 0, p == 1 || p == 5);
  EXPECT_EQ(Colours(texture.palette(), 6)[texture.levels[1][0]], 0x102030u);

  struct Refused {
    int level, width, height;
    const char* message;
  };
  const Refused refused[] = {
      {1, 3, 3, "in_mip.png is 3 x 3 pixels, not the 3 x 2 of level 1 of in.png's texture. Not converted.\n"},
      {2, 2, 1, "in_mip.png is 2 x 1 pixels, not the 1 x 1 of level 2 of in.png's texture. Not converted.\n"},
      {3, 1, 1, "in_mip.png is level 3 of in.png's texture, which has levels 0 to 2. Not converted.\n"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.message);
    MemorySource again(ImagePixels::Rgba, width, height, rgba);
    MemorySource wrong(ImagePixels::Rgb, r.width, r.height, Bytes(std::size_t(3 * r.width * r.height), 7));
    const Texture failed = ConvertPainted(again, options, {{r.level, &wrong}});
    EXPECT_EQ(failed.result.status, ConversionStatus::InvalidInput);
    EXPECT_EQ(failed.result.message, r.message);
  }
}

// On an image's own palette of few colours, a painted level takes the
// nearest entry of the whole palette, the free entries included (other
// than N, which its transparent pixels take), and in linear light too it
// replaces its own level alone: the palette and every other level are
// those made without it. An indexed level on the colours with black past
// them, as the palette was before the free entries, takes the black entry
// where it used that black.
TEST(PaintedLevels, OnFreeEntriesAndInLinearLight) {
  const int width = 16, height = 12;
  const Bytes level1_rgb = FullbrightColours(8 * 6, 11);
  for (const bool cut : {false, true}) {
    for (const bool linear : {false, true}) {
      SCOPED_TRACE(std::string(cut ? "cut out at 255" : "opaque") + (linear ? ", linear" : ""));
      const FewColours image = DrawFewColours(width, height, 6, false, cut, 12);
      const int count = static_cast<int>(image.colours.size());
      ColourOptions options;
      options.linear = linear;
      options.transparent_index = cut ? 255 : -1;
      const ImagePixels pixels = cut ? ImagePixels::Rgba : ImagePixels::Rgb;
      MemorySource plain_source(pixels, width, height, cut ? image.rgba : image.rgb);
      const Texture plain = Convert(plain_source, options);
      ASSERT_TRUE(plain.result.converted()) << plain.result.message;

      // Colours, a quarter of them transparent when cut out.
      Bytes level1 = level1_rgb;
      if (cut) {
        level1.clear();
        for (int p = 0; p < 8 * 6; ++p) {
          level1.insert(level1.end(), level1_rgb.begin() + 3 * p, level1_rgb.begin() + 3 * p + 3);
          level1.push_back(p % 4 == 1 ? 0 : 255);
        }
      }
      MemorySource source(pixels, width, height, cut ? image.rgba : image.rgb);
      MemorySource level(pixels, 8, 6, level1);
      const Texture painted = ConvertPainted(source, options, {{1, &level}});
      ASSERT_TRUE(painted.result.converted()) << painted.result.message;
      EXPECT_EQ(std::memcmp(&painted.palette(), &plain.palette(), sizeof(Palette)), 0);
      ASSERT_EQ(painted.levels.size(), plain.levels.size());
      for (std::size_t k = 0; k < plain.levels.size(); ++k) {
        if (k != 1) {
          EXPECT_EQ(painted.levels[k], plain.levels[k]) << "level " << k;
        }
      }
      int on_free = 0;
      for (int p = 0; p < 8 * 6; ++p) {
        const std::uint8_t v = painted.levels[1][static_cast<std::size_t>(p)];
        if (cut && p % 4 == 1) {
          EXPECT_EQ(v, 255) << "pixel " << p;
          continue;
        }
        const std::uint8_t* colour = level1_rgb.data() + 3 * p;
        EXPECT_EQ(v,
                  NearestInRange(painted.palette(), 0, 255, cut ? 255 : -1, colour[0], colour[1], colour[2]))
            << "pixel " << p;
        on_free += v > count;  // past the colours and their black
      }
      EXPECT_GT(on_free, 0);

      // Indices into the colours, black past them: 0 to count - 1 and count.
      Palette before{};
      for (int i = 0; i < count; ++i) {
        const std::uint32_t c = image.colours[static_cast<std::size_t>(i)];
        before.bytes[3 * i] = std::uint8_t(c >> 16);
        before.bytes[3 * i + 1] = std::uint8_t(c >> 8);
        before.bytes[3 * i + 2] = std::uint8_t(c);
      }
      Bytes indices;
      for (int p = 0; p < 8 * 6; ++p) indices.push_back(static_cast<std::uint8_t>(p % (count + 1)));
      MemorySource again(pixels, width, height, cut ? image.rgba : image.rgb);
      MemorySource indexed(ImagePixels::Indices, 8, 6, indices);
      indexed.edit().palette = before;
      indexed.edit().palette_entries = count + 1;
      const Texture on_colours = ConvertPainted(again, options, {{1, &indexed}});
      ASSERT_TRUE(on_colours.result.converted()) << on_colours.result.message;
      EXPECT_EQ(Colours(on_colours.palette(), 256)[static_cast<std::size_t>(count)], 0u);
      EXPECT_EQ(on_colours.levels[1], indices);
    }
  }
}

// ---- One palette for a set (--shared-palette) ----

// The set's palette, its images added in the order of `order` from
// `threads` threads at once.
Palette SetPalette(const std::vector<Bytes>& images, int width, int height, const std::vector<int>& order,
                   int threads, const ColourOptions& options) {
  SetColours colours;
  std::vector<std::thread> workers;
  std::atomic<std::size_t> next{0};
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < order.size();) {
        const Bytes& data = images[static_cast<std::size_t>(order[i])];
        MemorySource source(
            data.size() == std::size_t(3 * width * height) ? ImagePixels::Rgb : ImagePixels::Rgba, width,
            height, data);
        EXPECT_EQ(colours.Add(source, options), ImageStatus::Ok);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  Palette palette{};
  EXPECT_TRUE(colours.MakePalette(options, palette));
  return palette;
}

// The same palette whatever the order of the images and the number of
// threads that add them; also once the set holds more colours than it
// keeps, so that bits are dropped part way through one order and not
// another.
TEST(SetPalette, TheSameInAnyOrderAndOnAnyNumberOfThreads) {
  struct Case {
    const char* label;
    int width, height;
  };
  // 8 images of 256 x 160 distinct colours each: 327,680 in all, past the
  // 262,144 that the set keeps, while no image alone is.
  static_assert(SET_COLOURS_HELD == 262144);
  const Case cases[] = {{"few colours each", 40, 30}, {"more colours than the set keeps", 256, 160}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Bytes> images;
    std::mt19937 rng(21);
    for (int i = 0; i < 8; ++i) {
      Bytes rgb;
      for (int p = 0; p < c.width * c.height; ++p) {
        const std::uint32_t colour = c.width > 100
                                         ? static_cast<std::uint32_t>(i * c.width * c.height + p) * 40503u
                                         : static_cast<std::uint32_t>(rng());
        rgb.insert(rgb.end(), {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                               static_cast<std::uint8_t>(colour >> 16)});
      }
      images.push_back(std::move(rgb));
    }
    const ColourOptions options;
    const Palette forward = SetPalette(images, c.width, c.height, {0, 1, 2, 3, 4, 5, 6, 7}, 1, options);
    const Palette threaded = SetPalette(images, c.width, c.height, {7, 3, 0, 6, 1, 2, 5, 4}, 4, options);
    EXPECT_EQ(std::memcmp(&forward, &threaded, sizeof forward), 0);
    EXPECT_NE(Colours(forward, 256)[255], Colours(forward, 256)[254]);  // 256 made
  }
}

// Where its entries go: at most as many colours as they hold, exactly;
// with a range, the colours within it, every other entry black; cut out,
// entry N the background and no transparent pixel's colour anywhere.
TEST(SetPalette, ItsEntriesAndItsColours) {
  const std::uint32_t hole = 0xff00ff00;
  const Bytes a = Rgba({0x102030ff, 0x405060ff, hole, 0x102030ff});
  const Bytes b = Rgba({0x708090ff, hole, 0x405060ff, 0xa0b0c0ff});
  struct Case {
    const char* label;
    int first, last, n;
    std::vector<std::uint32_t> colours;  // of the first entries
  };
  // Sorted by colour: the holes laid on the background (0a0b0c) come first.
  const Case cases[] = {
      {"every entry", 0, 255, -1, {0x0a0b0c, 0x102030, 0x405060, 0x708090, 0xa0b0c0, 0, 0}},
      {"cut out", 0, 255, 1, {0x102030, 0x0a0b0c, 0x405060, 0x708090, 0xa0b0c0, 0, 0}},
      {"a range", 2, 6, -1, {0, 0, 0x0a0b0c, 0x102030, 0x405060, 0x708090, 0xa0b0c0}},
      {"a range holding N", 2, 6, 3, {0, 0, 0x102030, 0x0a0b0c, 0x405060, 0x708090, 0xa0b0c0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ColourOptions options;
    options.first_entry = c.first;
    options.last_entry = c.last;
    options.transparent_index = c.n;
    options.background[0] = 10;
    options.background[1] = 11;
    options.background[2] = 12;
    const Palette palette = SetPalette({a, b}, 2, 2, {0, 1}, 1, options);
    const std::vector<std::uint32_t> made = Colours(palette, 256);
    EXPECT_EQ(std::vector<std::uint32_t>(made.begin(), made.begin() + 7), c.colours);
    for (int i = 7; i < 256; ++i) ASSERT_EQ(made[static_cast<std::size_t>(i)], 0u) << "entry " << i;
  }
}
}  // namespace
