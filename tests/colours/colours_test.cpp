// The colour pipeline on images held in memory: what transparency becomes,
// laid on a background or cut out, on every kind of image a reader gives.
#include "colours/colours.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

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

}  // namespace
