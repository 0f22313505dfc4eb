// Reading PNG with transparency kept (PngReader::Alpha::Keep): every colour
// type and bit depth, with alpha channels, tRNS keys and tRNS entries,
// against what each must give worked out here by hand, both ways of reading;
// files drawn by Pillow and ImageMagick against their decoding; misplaced,
// malformed and conflicting tRNS chunks; truncated transparent files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "files/file.h"
#include "png/png_codec.h"
#include "png/whole_image.h"
#include "samples/png_writers.h"
#include "tests/png/png_alpha_cases.h"
#include "tests/support/files.h"

namespace {

using pngalpha::AlphaCase;
using pngalpha::Trns;
using samples::Bytes;
using samples::PngChunk;
using samples::PngShape;

struct Reading {
  PngStatus status = PngStatus::Invalid;
  PngInfo info;
  Bytes rows;
};

Reading ReadMemory(const Bytes& file, PngReader::Way way, PngReader::Alpha alpha) {
  Reading r;
  PngReader reader(way, alpha);
  r.status = reader.Start(file.data(), file.size());
  r.info = reader.info();
  if (r.status != PngStatus::Ok) return r;
  r.rows.resize(r.info.row_bytes() * r.info.height);
  for (std::uint32_t y = 0; y < r.info.height && r.status == PngStatus::Ok; ++y) {
    r.status = reader.ReadRow(r.rows.data() + r.info.row_bytes() * y);
  }
  if (r.status != PngStatus::Ok) r.rows.clear();
  return r;
}

void ExpectTransparency(const PngInfo& info, const PngInfo& expected) {
  EXPECT_EQ(Bytes(std::begin(info.palette_alpha), std::end(info.palette_alpha)),
            Bytes(std::begin(expected.palette_alpha), std::end(expected.palette_alpha)));
  EXPECT_EQ(info.grey_key, expected.grey_key);
}

void ExpectInfo(const PngInfo& info, const PngInfo& expected) {
  EXPECT_EQ(info.width, expected.width);
  EXPECT_EQ(info.height, expected.height);
  EXPECT_EQ(info.colour_type, expected.colour_type);
  EXPECT_EQ(info.bit_depth, expected.bit_depth);
  EXPECT_EQ(info.interlaced, expected.interlaced);
  EXPECT_EQ(info.palette_entries, expected.palette_entries);
  EXPECT_EQ(0, std::memcmp(info.palette.bytes, expected.palette.bytes, PALETTE_BYTES));
  EXPECT_EQ(info.pixels, expected.pixels);
  ExpectTransparency(info, expected);
}

// With transparency kept, both ways, every colour type, depth and kind of
// transparency: the info and rows worked out by hand. With it dropped, the
// same file reads as an opaque one, the same colours.
TEST(PngAlpha, EveryKindGivesItsTransparency) {
  unsigned seed = 1;
  for (const pngalpha::AlphaKind& kind : pngalpha::AlphaKinds()) {
    SCOPED_TRACE(pngalpha::KindName(kind));
    const AlphaCase c = pngalpha::MakeAlphaCase(kind, seed++);
    ASSERT_FALSE(c.file.empty());
    for (const PngReader::Way way : {PngReader::Way::Quickest, PngReader::Way::Streamed}) {
      SCOPED_TRACE(way == PngReader::Way::Quickest ? "quickest" : "streamed");
      const Reading kept = ReadMemory(c.file, way, PngReader::Alpha::Keep);
      ASSERT_EQ(kept.status, PngStatus::Ok);
      ExpectInfo(kept.info, c.info);
      EXPECT_EQ(kept.rows, c.rows);

      const Reading dropped = ReadMemory(c.file, way, PngReader::Alpha::Drop);
      ASSERT_EQ(dropped.status, PngStatus::Ok);
      ExpectTransparency(dropped.info, PngInfo{});
      EXPECT_EQ(dropped.info.pixels, c.info.pixels == PngPixels::Rgba ? PngPixels::Rgb : c.info.pixels);
      EXPECT_EQ(dropped.rows, pngalpha::WithoutAlpha(c.info, c.rows));
    }
    // The plain 8-bit indexed and grey files are the quick way's: it takes
    // them with their tRNS.
    const PngShape& shape = kind.shape;
    if (shape.bit_depth == 8 && (shape.colour_type == 0 || shape.colour_type == 3) && !shape.interlaced) {
      Bytes copy = c.file;
      WholeImage whole;
      ASSERT_TRUE(DecodeWholeImage(copy.data(), copy.size(), PngReader::Alpha::Keep, whole));
      ExpectInfo(whole.info, c.info);
    }
  }
}

// Files that Pillow and ImageMagick wrote (tests/png/fixtures, see
// make_fixtures.py there), read as both of them decode them: ImageMagick's
// decoding of each at 16 bits, by high bytes, and Pillow's of the 8-bit
// ones, which agreed with it when the fixtures were made.
TEST(PngAlpha, FixturesReadAsPillowAndImageMagickDecodeThem) {
  const struct {
    const char* name;
    PngPixels pixels;
  } fixtures[] = {
      {"rgba8", PngPixels::Rgba},
      {"grey-alpha8", PngPixels::Rgba},
      {"indexed8-trns", PngPixels::Indices},
      {"grey8-trns", PngPixels::Grey},
      {"rgb8-trns", PngPixels::Rgba},
      {"rgb16-trns", PngPixels::Rgba},
      {"grey16-trns", PngPixels::Rgba},
      {"grey4-trns-interlaced", PngPixels::Grey},
      {"indexed4-trns-interlaced", PngPixels::Indices},
      {"rgba16-interlaced", PngPixels::Rgba},
      {"grey-alpha16", PngPixels::Rgba},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    const std::string base = std::string(PNG_FIXTURES_DIR) + "/" + f.name;
    const Bytes expected = testsupport::ReadBytes(base + ".rgba");
    ASSERT_FALSE(expected.empty());
    PngImage image;
    ASSERT_EQ(ReadPngFile((base + ".png").c_str(), image, PngReader::Alpha::Keep), PngStatus::Ok);
    EXPECT_EQ(image.info.pixels, f.pixels);
    const Bytes rows(image.pixels.get(), image.pixels.get() + image.info.row_bytes() * image.info.height);
    EXPECT_EQ(pngalpha::ToRgba(image.info, rows), expected);
  }
}

// tRNS chunks out of their place, of the wrong size, twice, damaged, or in
// images with an alpha channel: with transparency kept, the chunk that
// counts (none where libspng ignores them all) or the verdict, the same
// both ways; with it dropped, every one of these files reads opaque.
TEST(PngAlpha, MisplacedAndMalformedTrns) {
  using Chunks = std::vector<PngChunk>;
  struct Base {
    PngShape shape;
    int entries;
  };
  const Base indexed{{13, 7, 3, 8, false}, 16};  // the quick way's kinds
  const Base grey{{13, 7, 0, 8, false}, 0};
  const Base grey4{{13, 7, 0, 4, false}, 0};
  const Base rgb{{13, 7, 2, 8, false}, 0};
  const Base rgba{{13, 7, 6, 8, false}, 0};
  const Base grey_alpha{{13, 7, 4, 16, false}, 0};
  auto index_of = [](const Chunks& chunks, const std::string& type) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (chunks[i].type == type) return static_cast<std::ptrdiff_t>(i);
    }
    return std::ptrdiff_t{-1};
  };
  auto before = [&](const std::string& type, const PngChunk& chunk) {
    return [=](Chunks& c) { c.insert(c.begin() + index_of(c, type), chunk); };
  };
  const PngChunk entries{"tRNS", {0, 40, 80}};
  const PngChunk grey_key{"tRNS", {0, 90}};
  const PngChunk rgb_key{"tRNS", {0, 1, 0, 2, 0, 3}};
  struct TrnsCase {
    const char* name;
    Base base;
    std::function<void(Chunks&)> edit;
    PngStatus kept;                     // the verdict with transparency kept
    Bytes counts = {};                  // the tRNS data that count then; none when empty
    PngStatus dropped = PngStatus::Ok;  // the verdict with it dropped
  };
  const TrnsCase cases[] = {
      {"indexed, tRNS after PLTE", indexed, before("IDAT", entries), PngStatus::Ok, entries.data},
      {"indexed, tRNS before PLTE", indexed, before("PLTE", entries), PngStatus::Ok},
      {"indexed, tRNS after the image data", indexed, before("IEND", entries), PngStatus::Ok},
      {"indexed, tRNS longer than the PLTE", indexed, before("IDAT", {"tRNS", Bytes(17, 9)}), PngStatus::Ok},
      {"indexed, tRNS as long as the PLTE", indexed, before("IDAT", {"tRNS", Bytes(16, 9)}), PngStatus::Ok,
       Bytes(16, 9)},
      {"indexed, empty tRNS", indexed, before("IDAT", {"tRNS", {}}), PngStatus::Ok},
      {"indexed, two tRNS", indexed,
       [&](Chunks& c) {
         before("IDAT", entries)(c);
         before("IDAT", {"tRNS", {7}})(c);
       },
       PngStatus::Ok, entries.data},
      {"indexed, a tRNS too long, then a sound one", indexed,
       [&](Chunks& c) {
         before("IDAT", {"tRNS", Bytes(17, 9)})(c);
         before("IDAT", entries)(c);
       },
       PngStatus::Ok, entries.data},
      {"grey, a key", grey, before("IDAT", grey_key), PngStatus::Ok, grey_key.data},
      {"grey, a key of 1 byte", grey, before("IDAT", {"tRNS", {90}}), PngStatus::Ok},
      {"grey, a key of 6 bytes", grey, before("IDAT", rgb_key), PngStatus::Ok},
      {"grey, a key after the image data", grey, before("IEND", grey_key), PngStatus::Ok},
      {"grey, a key between IDAT chunks",
       grey,
       [&](Chunks& c) {
         // The image data in two IDAT chunks, the key between them.
         const std::ptrdiff_t at = index_of(c, "IDAT");
         PngChunk& idat = c[static_cast<std::size_t>(at)];
         const PngChunk second{"IDAT", Bytes(idat.data.begin() + 4, idat.data.end())};
         idat.data.resize(4);
         c.insert(c.begin() + at + 1, second);
         c.insert(c.begin() + at + 1, grey_key);
       },
       PngStatus::Invalid,
       {},
       PngStatus::Invalid},
      {"4-bit grey, a key", grey4, before("IDAT", {"tRNS", {0, 5}}), PngStatus::Ok, {0, 5}},
      {"4-bit grey, two keys",
       grey4,
       [&](Chunks& c) {
         before("IDAT", {"tRNS", {0, 5}})(c);
         before("IDAT", {"tRNS", {0, 6}})(c);
       },
       PngStatus::Ok,
       {0, 5}},
      {"RGB, a key", rgb, before("IDAT", rgb_key), PngStatus::Ok, rgb_key.data},
      {"RGB, a key of 2 bytes", rgb, before("IDAT", grey_key), PngStatus::Ok},
      {"RGB, a key after a suggested PLTE", rgb,
       [&](Chunks& c) {
         before("IDAT", {"PLTE", {1, 2, 3}})(c);
         before("IDAT", rgb_key)(c);
       },
       PngStatus::Ok, rgb_key.data},
      // PLTE comes before tRNS: libspng refuses the file for its critical
      // chunk out of place.
      {"RGB, a key before a suggested PLTE", rgb,
       [&](Chunks& c) {
         before("IDAT", rgb_key)(c);
         before("IDAT", {"PLTE", {1, 2, 3}})(c);
       },
       PngStatus::Invalid},
      {"RGB, a malformed key before a suggested PLTE", rgb,
       [&](Chunks& c) {
         before("IDAT", grey_key)(c);
         before("IDAT", {"PLTE", {1, 2, 3}})(c);
       },
       PngStatus::Ok},
      {"RGBA, a key", rgba, before("IDAT", rgb_key), PngStatus::Ok},
      {"grey and alpha, a key", grey_alpha, before("IDAT", grey_key), PngStatus::Ok},
  };
  unsigned seed = 600;
  for (const TrnsCase& t : cases) {
    SCOPED_TRACE(t.name);
    const AlphaCase plain = pngalpha::MakeAlphaCase({t.base.shape, Trns::None, t.base.entries}, seed++);
    Chunks chunks = samples::SplitPngChunks(plain.file);
    t.edit(chunks);
    const Bytes file = samples::JoinPngChunks(chunks);
    // What the file must give: its image with the tRNS that counts.
    const AlphaCase expected = pngalpha::ExpectAlpha(t.base.shape, plain.samples, plain.palette, t.counts);
    for (const PngReader::Way way : {PngReader::Way::Quickest, PngReader::Way::Streamed}) {
      SCOPED_TRACE(way == PngReader::Way::Quickest ? "quickest" : "streamed");
      const Reading kept = ReadMemory(file, way, PngReader::Alpha::Keep);
      ASSERT_EQ(kept.status, t.kept);
      if (t.kept == PngStatus::Ok) {
        ExpectInfo(kept.info, expected.info);
        EXPECT_EQ(kept.rows, expected.rows);
      }
      const Reading dropped = ReadMemory(file, way, PngReader::Alpha::Drop);
      ASSERT_EQ(dropped.status, t.dropped);
      if (dropped.status == PngStatus::Ok) {
        ExpectTransparency(dropped.info, PngInfo{});
        EXPECT_EQ(dropped.info.pixels,
                  plain.info.pixels == PngPixels::Rgba ? PngPixels::Rgb : plain.info.pixels);
        EXPECT_EQ(dropped.rows, pngalpha::WithoutAlpha(plain.info, plain.rows));
      }
    }
  }
}

// A tRNS whose CRC is wrong is ignored as any damaged ancillary chunk; and
// by libspng's rule for a second tRNS after one of the right length, a
// sound key after it is ignored too.
TEST(PngAlpha, DamagedTrnsIsIgnored) {
  const AlphaCase plain = pngalpha::MakeAlphaCase({{13, 7, 3, 8, false}, Trns::None, 16}, 700);
  const AlphaCase grey = pngalpha::MakeAlphaCase({{13, 7, 0, 2, false}, Trns::None, 0}, 701);
  auto damaged = [](const Bytes& file, const std::vector<PngChunk>& extra) {
    Bytes out = file;
    for (const PngChunk& chunk : extra) out = samples::InsertPngChunk(out, "IDAT", chunk);
    // The CRC of the first tRNS, just before the first chunk added after it
    // or IDAT.
    std::size_t at = 8;
    for (const PngChunk& chunk : samples::SplitPngChunks(out)) {
      if (chunk.type == "tRNS") {
        out[at + 8 + chunk.data.size()] ^= 0x10;
        break;
      }
      at += 12 + chunk.data.size();
    }
    return out;
  };
  const struct {
    const char* name;
    Bytes file;
    const AlphaCase& image;
  } cases[] = {
      {"indexed", damaged(plain.file, {{"tRNS", {0, 1, 2}}}), plain},
      {"grey, then a sound key", damaged(grey.file, {{"tRNS", {0, 1}}, {"tRNS", {0, 2}}}), grey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const PngReader::Way way : {PngReader::Way::Quickest, PngReader::Way::Streamed}) {
      const Reading kept = ReadMemory(c.file, way, PngReader::Alpha::Keep);
      ASSERT_EQ(kept.status, PngStatus::Ok);
      ExpectInfo(kept.info, c.image.info);
      EXPECT_EQ(kept.rows, c.image.rows);
    }
  }
}

// Thousands of tRNS chunks among thousands of text chunks, in an image of
// the quick way's kind: the first counts, the rest cost only their reading.
TEST(PngAlpha, TrnsFloods) {
  const AlphaCase c = pngalpha::MakeAlphaCase({{13, 7, 3, 8, false}, Trns::SomeEntries, 37}, 850);
  std::vector<PngChunk> chunks;
  for (const PngChunk& chunk : samples::SplitPngChunks(c.file)) {
    chunks.push_back(chunk);
    if (chunk.type != "tRNS") continue;
    for (int i = 0; i < 5000; ++i) {
      chunks.push_back({"tRNS", Bytes(static_cast<std::size_t>(1 + i % 37), static_cast<std::uint8_t>(i))});
      chunks.push_back({"tEXt", {'C', 0, static_cast<std::uint8_t>('a' + i % 26)}});
    }
  }
  const Bytes flood = samples::JoinPngChunks(chunks);
  const Reading kept = ReadMemory(flood, PngReader::Way::Quickest, PngReader::Alpha::Keep);
  ASSERT_EQ(kept.status, PngStatus::Ok);
  ExpectInfo(kept.info, c.info);
  EXPECT_EQ(kept.rows, c.rows);
}

// Every truncation of transparent files is refused, the quick way's kind
// and libspng's.
TEST(PngAlpha, EveryTruncationIsInvalid) {
  const AlphaCase cases[] = {
      pngalpha::MakeAlphaCase({{13, 7, 3, 8, false}, Trns::SomeEntries, 16}, 800),
      pngalpha::MakeAlphaCase({{5, 4, 2, 16, true}, Trns::KeyOfSomePixels, 0}, 801),
      pngalpha::MakeAlphaCase({{6, 3, 4, 8, false}, Trns::None, 0}, 802),
  };
  for (const AlphaCase& c : cases) {
    ASSERT_EQ(ReadMemory(c.file, PngReader::Way::Quickest, PngReader::Alpha::Keep).status, PngStatus::Ok);
    for (std::size_t size = 0; size < c.file.size(); ++size) {
      const Bytes cut(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(size));
      PngImage image;
      EXPECT_EQ(DecodePng(cut.data(), cut.size(), image, PngReader::Alpha::Keep), PngStatus::Invalid)
          << "cut to " << size << " bytes";
    }
  }
}

}  // namespace
