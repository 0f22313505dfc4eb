// PngSource, PNG behind the face of every image reader (images/source.h):
// the info and rows of each kind with its transparency, passes after
// Rewind() from memory and from streams, a file changed between passes,
// and failures that stay.
#include "png/png_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "blocks/block.h"
#include "files/file.h"
#include "samples/png_writers.h"
#include "tests/png/png_alpha_cases.h"
#include "tests/support/files.h"
#include "threads/handoff.h"

namespace {

using pngalpha::AlphaCase;
using pngalpha::AlphaKind;
using pngalpha::Trns;
using samples::Bytes;

// One pass, row by row; empty at the first failure.
Bytes Pass(PngSource& source) {
  const std::size_t row_bytes = source.info().row_bytes();
  Bytes rows(row_bytes * source.info().height);
  for (std::uint32_t y = 0; y < source.info().height; ++y) {
    if (source.ReadRow(rows.data() + row_bytes * y) != ImageStatus::Ok) return {};
  }
  return rows;
}

// The kinds a conversion meets, with their transparency: the quick way's
// (8-bit indexed and grey) and libspng's.
std::vector<AlphaKind> SourceKinds() {
  return {
      {{13, 7, 3, 8, false}, Trns::SomeEntries, 37},
      {{13, 7, 3, 2, true}, Trns::AllEntries, 4},
      {{13, 7, 0, 8, false}, Trns::KeyOfSomePixels},
      {{13, 7, 0, 4, false}, Trns::None},
      {{13, 7, 0, 16, false}, Trns::KeyOfSomePixels},
      {{13, 7, 2, 8, false}, Trns::None},
      {{13, 7, 2, 16, true}, Trns::KeyOfSomePixels},
      {{13, 7, 4, 8, false}, Trns::None},
      {{13, 7, 6, 16, true}, Trns::None},
  };
}

ImagePixels ImagePixelsOf(PngPixels pixels) {
  switch (pixels) {
    case PngPixels::Indices:
      return ImagePixels::Indices;
    case PngPixels::Grey:
      return ImagePixels::Grey;
    case PngPixels::Rgb:
      return ImagePixels::Rgb;
    case PngPixels::Rgba:
      return ImagePixels::Rgba;
  }
  return ImagePixels::Rgb;
}

// The info of each kind, its rows pass after pass (whole or in part before
// a Rewind), and ReadAll() with its count of rows.
TEST(PngSource, EachKindPassAfterPass) {
  unsigned seed = 900;
  for (const AlphaKind& kind : SourceKinds()) {
    SCOPED_TRACE(pngalpha::KindName(kind));
    const AlphaCase c = pngalpha::MakeAlphaCase(kind, seed++);
    PngSource source;
    ASSERT_EQ(source.Start(c.file.data(), c.file.size()), ImageStatus::Ok);
    EXPECT_EQ(source.kind(), ImageKind::Png);
    EXPECT_EQ(source.unsupported(), nullptr);
    const ImageInfo& info = source.info();
    EXPECT_EQ(info.width, c.info.width);
    EXPECT_EQ(info.height, c.info.height);
    EXPECT_EQ(info.pixels, ImagePixelsOf(c.info.pixels));
    EXPECT_EQ(info.row_bytes(), c.info.row_bytes());
    EXPECT_EQ(info.palette_entries, c.info.palette_entries);
    EXPECT_EQ(0, std::memcmp(info.palette.bytes, c.info.palette.bytes, PALETTE_BYTES));
    EXPECT_EQ(Bytes(std::begin(info.palette_alpha), std::end(info.palette_alpha)),
              Bytes(std::begin(c.info.palette_alpha), std::end(c.info.palette_alpha)));
    EXPECT_EQ(info.grey_key, c.info.grey_key);
    EXPECT_EQ(source.png_info().colour_type, kind.shape.colour_type);

    EXPECT_EQ(Pass(source), c.rows);
    Bytes row(info.row_bytes());
    EXPECT_EQ(source.ReadRow(row.data()), ImageStatus::Invalid) << "a row past the last";
    ASSERT_EQ(source.Rewind(), ImageStatus::Ok);
    EXPECT_EQ(Pass(source), c.rows);
    // Two rows, then from the top again.
    ASSERT_EQ(source.Rewind(), ImageStatus::Ok);
    ASSERT_EQ(source.ReadRow(row.data()), ImageStatus::Ok);
    ASSERT_EQ(source.ReadRow(row.data()), ImageStatus::Ok);
    ASSERT_EQ(source.Rewind(), ImageStatus::Ok);
    EXPECT_EQ(Pass(source), c.rows);

    ASSERT_EQ(source.Rewind(), ImageStatus::Ok);
    Bytes all(c.rows.size(), 0xEE);
    RowCounter rows_ready;
    EXPECT_EQ(source.ReadAll(all.data(), &rows_ready), ImageStatus::Ok);
    EXPECT_EQ(rows_ready.WaitFor(0), info.height);
    EXPECT_EQ(all, c.rows);
  }
}

// From a stream that stands after bytes of its own, pass after pass: each
// Rewind goes back to where Start found it.
TEST(PngSource, StreamsRewindToWhereTheyStarted) {
  testsupport::TempFolder folder;
  const std::string path = (folder / "offset.bin").string();
  unsigned seed = 950;
  for (const AlphaKind& kind : {AlphaKind{{13, 7, 3, 8, false}, Trns::SomeEntries, 37},
                                AlphaKind{{13, 7, 2, 16, true}, Trns::KeyOfSomePixels}}) {
    SCOPED_TRACE(pngalpha::KindName(kind));
    const AlphaCase c = pngalpha::MakeAlphaCase(kind, seed++);
    Bytes with_prefix = {1, 2, 3};
    with_prefix.insert(with_prefix.end(), c.file.begin(), c.file.end());
    testsupport::WriteBytes(path, with_prefix);
    FilePtr stream(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(stream);
    ASSERT_EQ(std::fseek(stream.get(), 3, SEEK_SET), 0);
    PngSource source;
    ASSERT_EQ(source.Start(stream.get()), ImageStatus::Ok);
    for (int pass = 0; pass < 3; ++pass) {
      SCOPED_TRACE("pass " + std::to_string(pass));
      EXPECT_EQ(Pass(source), c.rows);
      ASSERT_EQ(source.Rewind(), ImageStatus::Ok);
    }
  }
}

// The file rewritten under an open source between passes: a different
// image, palette, transparency or length is Invalid at Rewind, and every
// row after it.
TEST(PngSource, AFileChangedBetweenPassesIsInvalid) {
  const AlphaCase first = pngalpha::MakeAlphaCase({{13, 7, 3, 8, false}, Trns::SomeEntries, 37}, 980);
  auto with_trns = [&](const Bytes& trns) {
    return samples::InsertPngChunk(pngalpha::MakeAlphaCase({{13, 7, 3, 8, false}, Trns::None, 37}, 980).file,
                                   "IDAT", {"tRNS", trns});
  };
  Bytes other_alpha = first.trns;
  other_alpha[0] ^= 0x80;
  Bytes more_alpha = first.trns;
  more_alpha.push_back(7);
  // The file with one chunk's data changed, its CRC made right.
  auto edited = [&](const std::string& type, std::size_t at, std::uint8_t value) {
    std::vector<samples::PngChunk> chunks = samples::SplitPngChunks(first.file);
    for (samples::PngChunk& chunk : chunks) {
      if (chunk.type == type) chunk.data[at] = value;
    }
    return samples::JoinPngChunks(chunks);
  };
  const Bytes longer = samples::InsertPngChunk(first.file, "IEND", {"tEXt", {'C', 0, 'x'}});
  const struct {
    const char* name;
    Bytes file;
  } changes[] = {
      {"other sides", pngalpha::MakeAlphaCase({{13, 8, 3, 8, false}, Trns::SomeEntries, 37}, 980).file},
      // A row less in IHDR, the same length: the data left over are allowed.
      {"a row less, the same length", edited("IHDR", 7, 6)},
      {"another kind", pngalpha::MakeAlphaCase({{13, 7, 0, 8, false}, Trns::None}, 980).file},
      {"another entry's alpha", with_trns(other_alpha)},
      {"alpha for one entry more", with_trns(more_alpha)},
      {"no tRNS", pngalpha::MakeAlphaCase({{13, 7, 3, 8, false}, Trns::None, 37}, 980).file},
      {"another palette", edited("PLTE", 0, static_cast<std::uint8_t>(first.palette[0] ^ 1))},
      {"a text chunk more", longer},
      {"cut short", Bytes(first.file.begin(), first.file.begin() + 60)},
  };
  ASSERT_EQ(with_trns(first.trns), first.file);
  testsupport::TempFolder folder;
  const std::string path = (folder / "image.png").string();
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    testsupport::WriteBytes(path, first.file);
    FilePtr stream(std::fopen(path.c_str(), "rb"));
    PngSource source;
    ASSERT_EQ(source.Start(stream.get()), ImageStatus::Ok);
    EXPECT_EQ(Pass(source), first.rows);
    testsupport::WriteBytes(path, change.file);  // the same file, rewritten in place
    EXPECT_EQ(source.Rewind(), ImageStatus::Invalid);
    Bytes row(source.info().row_bytes());
    EXPECT_EQ(source.ReadRow(row.data()), ImageStatus::Invalid);
    EXPECT_EQ(source.ReadRow(row.data()), ImageStatus::Invalid);
  }
  // Rewritten with the same bytes: the same rows.
  testsupport::WriteBytes(path, first.file);
  FilePtr stream(std::fopen(path.c_str(), "rb"));
  PngSource source;
  ASSERT_EQ(source.Start(stream.get()), ImageStatus::Ok);
  EXPECT_EQ(Pass(source), first.rows);
  testsupport::WriteBytes(path, first.file);
  ASSERT_EQ(source.Rewind(), ImageStatus::Ok);
  EXPECT_EQ(Pass(source), first.rows);
}

// A failed start stays failed, passes included; a stream that cannot seek
// gives one pass; a file whose data fail gives zeros past its rows in
// ReadAll, the count raised to the height all the same.
TEST(PngSource, Failures) {
  const AlphaCase c = pngalpha::MakeAlphaCase({{13, 7, 2, 8, false}, Trns::KeyOfSomePixels}, 990);
  {
    const Bytes junk = {1, 2, 3, 4};
    PngSource source;
    EXPECT_EQ(source.Start(junk.data(), junk.size()), ImageStatus::Invalid);
    EXPECT_EQ(source.Rewind(), ImageStatus::Invalid);
    std::uint8_t row[4];
    EXPECT_EQ(source.ReadRow(row), ImageStatus::Invalid);
  }
  {
    const Bytes huge = samples::JoinPngChunks(
        {{"IHDR", samples::IhdrData(70000, 3, 8, 6)}, {"IDAT", samples::ZlibZeros(64)}, {"IEND", {}}});
    PngSource source;
    EXPECT_EQ(source.Start(huge.data(), huge.size()), ImageStatus::TooLarge);
    EXPECT_EQ(source.info().width, 70000u);
    EXPECT_EQ(source.info().height, 3u);
    EXPECT_EQ(source.Rewind(), ImageStatus::TooLarge);
  }
  {
    testsupport::TempFolder folder;
    const std::string path = (folder / "image.png").string();
    testsupport::WriteBytes(path, c.file);
    std::FILE* pipe = ::popen(("cat '" + path + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    PngSource source;
    ASSERT_EQ(source.Start(pipe), ImageStatus::Ok);
    EXPECT_EQ(Pass(source), c.rows);
    EXPECT_EQ(source.Rewind(), ImageStatus::Invalid);
    ::pclose(pipe);
  }
  {
    // The image data of the last rows missing.
    std::vector<samples::PngChunk> chunks = samples::SplitPngChunks(c.file);
    for (samples::PngChunk& chunk : chunks) {
      if (chunk.type == "IDAT") chunk.data.resize(chunk.data.size() / 2);
    }
    const Bytes cut = samples::JoinPngChunks(chunks);
    PngSource source;
    ASSERT_EQ(source.Start(cut.data(), cut.size()), ImageStatus::Ok);
    Bytes all(c.rows.size(), 0xEE);
    RowCounter rows_ready;
    EXPECT_EQ(source.ReadAll(all.data(), &rows_ready), ImageStatus::Invalid);
    EXPECT_EQ(rows_ready.WaitFor(0), c.info.height);
    EXPECT_EQ(all.back(), 0);
    std::uint8_t row[13 * 4];
    EXPECT_EQ(source.ReadRow(row), ImageStatus::Invalid);
  }
}

}  // namespace
