// Reading PNG: every kind of image against what it must give, from memory,
// from a stream and from a file, whole and row by row; the sides; and the
// files that are not readable PNG, made by editing well-formed ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "files/file.h"
#include "png/png_codec.h"
#include "samples/png_writers.h"
#include "tests/support/files.h"

namespace {

using samples::Bytes;
using samples::PngChunk;
using samples::PngShape;

struct Kind {
  const char* name;
  PngShape shape;
  int palette_entries = 0;  // indexed images: PLTE entries; indices go up to this (exclusive)
  int index_limit = 0;      // indexed images: indices below this (past the entries when larger)
};

// An image's samples, its file and what reading it must give.
struct Case {
  Bytes file;
  std::vector<std::uint16_t> samples;
  Bytes palette;  // PLTE bytes
  PngInfo expected_info;
  Bytes expected;  // row_bytes() x height
};

std::uint16_t MaxSample(int bit_depth) { return static_cast<std::uint16_t>((1u << bit_depth) - 1); }

// The rule of each kind written out plainly: indices as stored, grey of up
// to 8 bits scaled by bit replication (x255, x85, x17, x1), everything else
// red, green, blue with 16-bit samples by their high byte, alpha dropped.
Bytes ExpectedPixels(const PngShape& shape, const std::vector<std::uint16_t>& samples) {
  const std::size_t channels = static_cast<std::size_t>(samples::PngChannels(shape.colour_type));
  const std::size_t pixels = std::size_t{shape.width} * shape.height;
  auto eight = [&](std::uint16_t v) { return static_cast<std::uint8_t>(shape.bit_depth == 16 ? v >> 8 : v); };
  Bytes out;
  for (std::size_t p = 0; p < pixels; ++p) {
    const std::uint16_t* s = &samples[p * channels];
    switch (shape.colour_type) {
      case 3:
        out.push_back(static_cast<std::uint8_t>(s[0]));
        break;
      case 0:
        if (shape.bit_depth <= 8) {
          out.push_back(static_cast<std::uint8_t>(s[0] * (255 / MaxSample(shape.bit_depth))));
        } else {
          out.insert(out.end(), 3, eight(s[0]));
        }
        break;
      case 4:
        out.insert(out.end(), 3, eight(s[0]));
        break;
      default:  // 2 and 6
        out.push_back(eight(s[0]));
        out.push_back(eight(s[1]));
        out.push_back(eight(s[2]));
        break;
    }
  }
  return out;
}

Case MakeCase(const Kind& kind, unsigned seed) {
  Case c;
  const PngShape& shape = kind.shape;
  std::mt19937 rng(seed);
  const std::size_t count = std::size_t{shape.width} * shape.height *
                            static_cast<std::size_t>(samples::PngChannels(shape.colour_type));
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned limit = shape.colour_type == 3 ? static_cast<unsigned>(kind.index_limit)
                                                  : static_cast<unsigned>(MaxSample(shape.bit_depth)) + 1;
    c.samples.push_back(static_cast<std::uint16_t>(rng() % limit));
  }
  if (shape.colour_type == 3) {
    for (int i = 0; i < 3 * kind.palette_entries; ++i) c.palette.push_back(static_cast<std::uint8_t>(rng()));
  }
  c.file = samples::EncodePng(shape, c.samples, c.palette);

  c.expected_info.width = shape.width;
  c.expected_info.height = shape.height;
  c.expected_info.colour_type = static_cast<std::uint8_t>(shape.colour_type);
  c.expected_info.bit_depth = static_cast<std::uint8_t>(shape.bit_depth);
  c.expected_info.interlaced = shape.interlaced;
  if (shape.colour_type == 3) {
    c.expected_info.pixels = PngPixels::Indices;
    c.expected_info.palette_entries = kind.palette_entries;
    std::memcpy(c.expected_info.palette.bytes, c.palette.data(), c.palette.size());
  } else if (shape.colour_type == 0 && shape.bit_depth <= 8) {
    c.expected_info.pixels = PngPixels::Grey;
  } else {
    c.expected_info.pixels = PngPixels::Rgb;
  }
  c.expected = ExpectedPixels(shape, c.samples);
  return c;
}

void ExpectInfo(const PngInfo& info, const PngInfo& expected) {
  EXPECT_EQ(info.width, expected.width);
  EXPECT_EQ(info.height, expected.height);
  EXPECT_EQ(info.colour_type, expected.colour_type);
  EXPECT_EQ(info.bit_depth, expected.bit_depth);
  EXPECT_EQ(info.interlaced, expected.interlaced);
  EXPECT_EQ(info.pixels, expected.pixels);
  EXPECT_EQ(info.palette_entries, expected.palette_entries);
  EXPECT_EQ(0, std::memcmp(info.palette.bytes, expected.palette.bytes, PALETTE_BYTES));
}

// Inserts `chunk` before the first chunk of type `before`.
Bytes InsertBefore(const Bytes& png, const std::string& before, const PngChunk& chunk) {
  std::vector<PngChunk> chunks = samples::SplitPngChunks(png);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].type == before) {
      chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(i), chunk);
      break;
    }
  }
  return samples::JoinPngChunks(chunks);
}

PngChunk Text(const std::string& keyword, const std::string& text) {
  PngChunk chunk{"tEXt", Bytes(keyword.begin(), keyword.end())};
  chunk.data.push_back(0);
  chunk.data.insert(chunk.data.end(), text.begin(), text.end());
  return chunk;
}

Bytes BigEndian32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// The kinds: every colour type and bit depth of the standard, plain and
// interlaced, at an odd size whose rows end inside a byte at every depth
// below 8, and at sizes where interlacing leaves passes empty.
std::vector<Kind> Kinds() {
  std::vector<Kind> kinds;
  const struct {
    int colour_type;
    std::vector<int> depths;
  } types[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  for (const auto& type : types) {
    for (const int depth : type.depths) {
      for (const bool interlaced : {false, true}) {
        Kind kind{"", PngShape{13, 7, type.colour_type, depth, interlaced}};
        if (type.colour_type == 3) kind.palette_entries = kind.index_limit = 1 << depth;
        kinds.push_back(kind);
      }
    }
  }
  kinds.push_back({"interlaced 1 x 1", PngShape{1, 1, 2, 8, true}});
  kinds.push_back({"interlaced 3 x 2 indices", PngShape{3, 2, 3, 2, true}, 4, 4});
  kinds.push_back({"interlaced 9 x 1 grey", PngShape{9, 1, 0, 4, true}});
  kinds.push_back({"PLTE of 37 entries", PngShape{13, 7, 3, 8, false}, 37, 37});
  kinds.push_back({"PLTE of 1 entry", PngShape{5, 3, 3, 1, false}, 1, 1});
  kinds.push_back({"indices past the PLTE", PngShape{13, 7, 3, 8, false}, 10, 40});
  kinds.push_back({"one row", PngShape{40, 1, 6, 8, false}});
  kinds.push_back({"one column", PngShape{1, 40, 2, 16, true}});
  return kinds;
}

std::string KindName(const Kind& kind) {
  if (kind.name[0] != '\0') return kind.name;
  return "colour type " + std::to_string(kind.shape.colour_type) + ", " +
         std::to_string(kind.shape.bit_depth) + " bits" + (kind.shape.interlaced ? ", interlaced" : "");
}

TEST(PngRead, EveryKindGivesItsPixels) {
  unsigned seed = 1;
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(KindName(kind));
    const Case c = MakeCase(kind, seed++);
    ASSERT_FALSE(c.file.empty());

    PngImage image;
    ASSERT_EQ(DecodePng(c.file.data(), c.file.size(), image), PngStatus::Ok);
    ExpectInfo(image.info, c.expected_info);
    ASSERT_EQ(image.info.row_bytes() * image.info.height, c.expected.size());
    EXPECT_EQ(Bytes(image.pixels.get(), image.pixels.get() + c.expected.size()), c.expected);
  }
}

// From a stream and from a file, row by row: the same rows, and each row
// delivered on its own.
TEST(PngRead, StreamsAndFilesRowByRow) {
  testsupport::TempFolder folder;
  unsigned seed = 100;
  for (const Kind& kind :
       {Kind{"indexed", PngShape{13, 7, 3, 2, false}, 4, 4},
        Kind{"RGB, interlaced", PngShape{13, 7, 2, 16, true}}, Kind{"grey", PngShape{13, 7, 0, 1, false}}}) {
    SCOPED_TRACE(KindName(kind));
    const Case c = MakeCase(kind, seed++);
    const std::string path = (folder / "image.png").string();
    testsupport::WriteBytes(path, c.file);

    for (const bool from_stream : {true, false}) {
      SCOPED_TRACE(from_stream ? "stream" : "file");
      FilePtr stream(std::fopen(path.c_str(), "rb"));
      PngReader reader;
      ASSERT_EQ(from_stream ? reader.Start(stream.get()) : reader.StartFile(path.c_str()), PngStatus::Ok);
      ExpectInfo(reader.info(), c.expected_info);
      const std::size_t row_bytes = reader.info().row_bytes();
      for (std::uint32_t y = 0; y < reader.info().height; ++y) {
        Bytes row(row_bytes + 1, 0xEE);  // one byte past the row must stay
        ASSERT_EQ(reader.ReadRow(row.data()), PngStatus::Ok) << "row " << y;
        EXPECT_EQ(Bytes(row.begin(), row.end() - 1),
                  Bytes(c.expected.begin() + static_cast<std::ptrdiff_t>(row_bytes * y),
                        c.expected.begin() + static_cast<std::ptrdiff_t>(row_bytes * (y + 1))));
        EXPECT_EQ(row.back(), 0xEE);
      }
      Bytes row(row_bytes);
      EXPECT_EQ(reader.ReadRow(row.data()), PngStatus::Invalid) << "a row past the last";
    }
  }
  PngImage image;
  EXPECT_EQ(ReadPngFile((folder / "missing.png").c_str(), image), PngStatus::Invalid);
  EXPECT_EQ(image.pixels, nullptr);
}

// What a reader must not apply: transparency (dropped by default, see
// png_alpha_test.cpp), gamma, significant bits, a suggested palette. Ancillary chunks anywhere, text
// included, change nothing; nor does the animation of an APNG, whose first image is read.
TEST(PngRead, AncillaryChunksChangeNothing) {
  const Kind rgb{"RGB", PngShape{13, 7, 2, 8, false}};
  const Kind grey{"grey", PngShape{13, 7, 0, 4, false}};
  const Kind indexed{"indexed", PngShape{13, 7, 3, 4, false}, 16, 16};
  struct Edit {
    const char* name;
    Kind kind;
    std::function<Bytes(const Bytes&)> edit;
  };
  const std::vector<Edit> edits = {
      {"tRNS of a colour", rgb,
       [](const Bytes& f) {
         return InsertBefore(f, "IDAT", {"tRNS", {0, 1, 0, 2, 0, 3}});
       }},
      {"tRNS of a grey", grey,
       [](const Bytes& f) {
         return InsertBefore(f, "IDAT", {"tRNS", {0, 5}});
       }},
      {"tRNS of entries", indexed,
       [](const Bytes& f) {
         return InsertBefore(f, "IDAT", {"tRNS", {0, 0, 128}});
       }},
      {"gAMA and sBIT", rgb,
       [](const Bytes& f) {
         return InsertBefore(InsertBefore(f, "IDAT", {"gAMA", BigEndian32(100000)}), "IDAT",
                             {"sBIT", {3, 3, 3}});
       }},
      {"a suggested PLTE", rgb,
       [](const Bytes& f) {
         return InsertBefore(f, "IDAT", {"PLTE", {255, 0, 0, 0, 255, 0}});
       }},
      {"text before and after the image", indexed,
       [](const Bytes& f) {
         return InsertBefore(InsertBefore(f, "PLTE", Text("Title", "brick")), "IEND",
                             Text("Comment", "after"));
       }},
      {"an unknown ancillary chunk", grey,
       [](const Bytes& f) {
         return InsertBefore(f, "IDAT", {"prVt", {1, 2, 3}});
       }},
      {"a damaged ancillary chunk", rgb,
       [](const Bytes& f) {
         Bytes bad = InsertBefore(f, "IDAT", Text("Title", "brick"));
         bad[33 + 8 + 3] ^= 0x40;  // in the text, behind IHDR: its CRC no longer matches
         return bad;
       }},
  };
  unsigned seed = 200;
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    const Case c = MakeCase(e.kind, seed++);
    const Bytes edited = e.edit(c.file);
    PngImage image;
    ASSERT_EQ(DecodePng(edited.data(), edited.size(), image), PngStatus::Ok);
    ExpectInfo(image.info, c.expected_info);
    EXPECT_EQ(Bytes(image.pixels.get(), image.pixels.get() + c.expected.size()), c.expected);
  }
}

// An APNG: acTL and fcTL before the image, a second frame in fdAT chunks
// after it. The IDAT image is read; the frames after it are not.
TEST(PngRead, FirstImageOfAnAnimatedPng) {
  const Kind kind{"RGB", PngShape{13, 7, 2, 8, false}};
  const Case first = MakeCase(kind, 300);
  const Case second = MakeCase(kind, 301);
  auto fctl = [](std::uint32_t sequence) {
    Bytes data = BigEndian32(sequence);
    for (const std::uint32_t v : {13u, 7u, 0u, 0u}) {
      const Bytes b = BigEndian32(v);
      data.insert(data.end(), b.begin(), b.end());
    }
    data.insert(data.end(), {0, 1, 0, 10, 0, 0});  // delay 1/10 s, no disposal, no blending
    return data;
  };
  std::vector<PngChunk> chunks;
  for (const PngChunk& chunk : samples::SplitPngChunks(first.file)) {
    if (chunk.type == "IDAT" && chunks.back().type != "IDAT") {
      Bytes actl = BigEndian32(2);
      const Bytes plays = BigEndian32(0);
      actl.insert(actl.end(), plays.begin(), plays.end());
      chunks.push_back({"acTL", actl});
      chunks.push_back({"fcTL", fctl(0)});
    }
    if (chunk.type == "IEND") {
      chunks.push_back({"fcTL", fctl(1)});
      for (const PngChunk& frame : samples::SplitPngChunks(second.file)) {
        if (frame.type != "IDAT") continue;
        Bytes fdat = BigEndian32(2);
        fdat.insert(fdat.end(), frame.data.begin(), frame.data.end());
        chunks.push_back({"fdAT", fdat});
      }
    }
    chunks.push_back(chunk);
  }
  const Bytes apng = samples::JoinPngChunks(chunks);
  PngImage image;
  ASSERT_EQ(DecodePng(apng.data(), apng.size(), image), PngStatus::Ok);
  EXPECT_EQ(Bytes(image.pixels.get(), image.pixels.get() + first.expected.size()), first.expected);
}

// Sides: up to 65535 is read; above, the sides are given for the message
// and nothing is decoded, also where a row would be longer than libspng's
// sizes hold (RGBA of 16 bits); 0 and above 2^31 - 1 are not PNG at all.
TEST(PngRead, Sides) {
  struct SideCase {
    std::uint32_t width, height;
    PngStatus expected;
    int depth = 1, colour_type = 0;
  };
  const SideCase cases[] = {
      {0x7fffffff, 1, PngStatus::TooLarge, 16, 6},
      {1077936128, 3145731, PngStatus::TooLarge, 16, 6},
      {0x7fffffff, 0x7fffffff, PngStatus::TooLarge, 8, 2},
      {65535, 1, PngStatus::Ok},
      {1, 65535, PngStatus::Ok},
      {65536, 1, PngStatus::TooLarge},
      {1, 65536, PngStatus::TooLarge},
      {70000, 80000, PngStatus::TooLarge},
      {0x7fffffff, 0x7fffffff, PngStatus::TooLarge},
      {0, 5, PngStatus::Invalid},
      {5, 0, PngStatus::Invalid},
      {0x80000000u, 1, PngStatus::Invalid},
  };
  for (const SideCase& s : cases) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    // Grey of 1 bit unless said, all zero: small however large.
    const std::uint64_t raw = (std::uint64_t{s.width} + 7) / 8 + 1;
    const Bytes idat = samples::ZlibZeros(s.expected == PngStatus::Ok ? raw * s.height : 64);
    const Bytes file =
        samples::JoinPngChunks({{"IHDR", samples::IhdrData(s.width, s.height, s.depth, s.colour_type)},
                                {"IDAT", idat},
                                {"IEND", {}}});
    PngImage image;
    EXPECT_EQ(DecodePng(file.data(), file.size(), image), s.expected);
    if (s.expected == PngStatus::TooLarge) {
      EXPECT_EQ(image.info.width, s.width);
      EXPECT_EQ(image.info.height, s.height);
      EXPECT_EQ(PngFailureMessage(PngStatus::TooLarge, "art/huge.png", image.info),
                "art/huge.png is " + std::to_string(s.width) + " x " + std::to_string(s.height) +
                    " pixels, more than 65535 on a side. Not converted.\n");
    }
    if (s.expected == PngStatus::Ok) {
      EXPECT_EQ(image.pixels[0], 0);
    } else {
      EXPECT_EQ(image.pixels, nullptr);
    }
  }
}

// A file that cannot hold its image's data even at deflate's greatest
// ratio (1032 bytes of one) is cut short: refused at Start, before any
// memory is taken for the image, at every kind and way of reading. Its
// sides are known by then.
TEST(PngRead, FilesTooShortForTheirImagesAreRefusedAtStart) {
  struct ShortCase {
    const char* name;
    std::uint32_t width, height;
    int depth, colour_type, interlace;
  };
  const ShortCase cases[] = {
      {"indexed, 8 bits", 65535, 65535, 8, 3, 0}, {"grey, 8 bits", 40000, 30000, 8, 0, 0},
      {"grey, 1 bit", 65535, 65535, 1, 0, 0},     {"RGBA, 16 bits, interlaced", 30000, 20000, 16, 6, 1},
      {"RGB, interlaced", 65535, 65535, 8, 2, 1},
  };
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PngChunk> chunks = {
        {"IHDR", samples::IhdrData(c.width, c.height, c.depth, c.colour_type, c.interlace)}};
    if (c.colour_type == 3) chunks.push_back({"PLTE", {0, 0, 0}});
    chunks.push_back({"IDAT", samples::ZlibZeros(1 << 20)});
    chunks.push_back({"IEND", {}});
    const Bytes file = samples::JoinPngChunks(chunks);
    for (const PngReader::Way way : {PngReader::Way::Quickest, PngReader::Way::Streamed}) {
      PngReader reader(way);
      EXPECT_EQ(reader.Start(file.data(), file.size()), PngStatus::Invalid);
    }
    testsupport::TempFolder folder;
    const std::string path = (folder / "short.png").string();
    testsupport::WriteBytes(path, file);
    PngReader reader;
    EXPECT_EQ(reader.StartFile(path.c_str()), PngStatus::Invalid);
    EXPECT_EQ(reader.info().width, c.width);
  }
}

TEST(PngRead, Messages) {
  const PngInfo info;
  EXPECT_EQ(PngFailureMessage(PngStatus::Invalid, "a b.png", info), "Invalid input .png file: a b.png\n");
  EXPECT_EQ(PngFailureMessage(PngStatus::OutOfMemory, "x.png", info), "Not enough memory to convert x.png\n");
  EXPECT_EQ(PngFailureMessage(PngStatus::Ok, "x.png", info), "");
}

// A well-formed indexed file with ancillary chunks before and after the
// image and its data in several IDAT chunks: the base of the damaged files.
Bytes BaseFile() {
  const Case c = MakeCase(Kind{"indexed", PngShape{13, 7, 3, 4, false}, 11, 11}, 400);
  std::vector<PngChunk> chunks;
  for (const PngChunk& chunk : samples::SplitPngChunks(c.file)) {
    if (chunk.type == "PLTE") chunks.push_back(Text("Title", "base"));
    if (chunk.type == "IDAT") {
      // The image data in pieces of 9 bytes.
      for (std::size_t at = 0; at < chunk.data.size(); at += 9) {
        const std::size_t end = std::min(chunk.data.size(), at + 9);
        chunks.push_back({"IDAT", Bytes(chunk.data.begin() + static_cast<std::ptrdiff_t>(at),
                                        chunk.data.begin() + static_cast<std::ptrdiff_t>(end))});
      }
      continue;
    }
    if (chunk.type == "IEND") chunks.push_back({"zTXt", {'C', 0, 0, 0x78, 0x9c, 0x03, 0, 0, 0, 0, 1}});
    chunks.push_back(chunk);
  }
  return samples::JoinPngChunks(chunks);
}

PngStatus Decode(const Bytes& file) {
  PngImage image;
  const PngStatus status = DecodePng(file.data(), file.size(), image);
  EXPECT_EQ(image.pixels == nullptr, status != PngStatus::Ok);
  return status;
}

// Every file cut short is refused, wherever it is cut: at each chunk
// boundary, inside each chunk, inside the signature; from memory and from a
// stream.
TEST(PngRead, EveryTruncationIsInvalid) {
  const Bytes file = BaseFile();
  ASSERT_EQ(Decode(file), PngStatus::Ok);
  for (std::size_t size = 0; size < file.size(); ++size) {
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(Decode(cut), PngStatus::Invalid) << "cut to " << size << " bytes";
  }
  testsupport::TempFolder folder;
  const std::string path = (folder / "cut.png").string();
  for (const std::size_t size :
       {std::size_t{8}, std::size_t{33}, file.size() / 2, file.size() - 12, file.size() - 1}) {
    testsupport::WriteBytes(path, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)));
    PngImage image;
    EXPECT_EQ(ReadPngFile(path.c_str(), image), PngStatus::Invalid) << "cut to " << size << " bytes";
  }
}

// A CRC error in any chunk the image needs is refused; one in an ancillary
// chunk drops only that chunk.
TEST(PngRead, CrcErrors) {
  const Bytes file = BaseFile();
  std::size_t at = 8;
  for (const PngChunk& chunk : samples::SplitPngChunks(file)) {
    SCOPED_TRACE(chunk.type + " at " + std::to_string(at));
    Bytes bad = file;
    bad[at + 8 + chunk.data.size() + 3] ^= 0x01;
    const bool critical = (chunk.type[0] & 0x20) == 0;
    EXPECT_EQ(Decode(bad), critical ? PngStatus::Invalid : PngStatus::Ok);
    at += 12 + chunk.data.size();
  }
}

// Files whose chunks are wrong: each edit of the base file and whether it
// is still readable.
TEST(PngRead, DamagedStructure) {
  using Chunks = std::vector<PngChunk>;
  auto edit = [](std::function<void(Chunks&)> change) {
    Chunks chunks = samples::SplitPngChunks(BaseFile());
    change(chunks);
    return samples::JoinPngChunks(chunks);
  };
  auto index_of = [](const Chunks& chunks, const std::string& type) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (chunks[i].type == type) return static_cast<std::ptrdiff_t>(i);
    }
    return std::ptrdiff_t{-1};
  };
  auto drop_all = [](Chunks& chunks, const std::string& type) {
    std::erase_if(chunks, [&](const PngChunk& c) { return c.type == type; });
  };
  // The image data as one zlib stream, and put back as one IDAT.
  auto idat_stream = [](const Chunks& chunks) {
    Bytes stream;
    for (const PngChunk& c : chunks) {
      if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
    }
    return stream;
  };
  auto set_idat = [&](Chunks& chunks, const Bytes& stream) {
    const std::ptrdiff_t first = index_of(chunks, "IDAT");
    drop_all(chunks, "IDAT");
    chunks.insert(chunks.begin() + first, {"IDAT", stream});
  };
  struct StructureCase {
    const char* name;
    Bytes file;
    PngStatus expected;
  };
  Bytes wrong_signature = BaseFile();
  wrong_signature[1] = 'p';
  Bytes text_signature = BaseFile();
  text_signature[4] = '\n';  // as a transfer in text mode leaves it
  const StructureCase cases[] = {
      {"the base file", BaseFile(), PngStatus::Ok},
      {"a wrong signature", wrong_signature, PngStatus::Invalid},
      {"a signature changed in text mode", text_signature, PngStatus::Invalid},
      {"an empty file", Bytes{}, PngStatus::Invalid},
      {"no IHDR", edit([&](Chunks& c) { drop_all(c, "IHDR"); }), PngStatus::Invalid},
      {"IHDR not first", edit([&](Chunks& c) { c.insert(c.begin(), Text("Title", "first")); }),
       PngStatus::Invalid},
      {"two IHDR", edit([&](Chunks& c) { c.insert(c.begin() + 1, c[0]); }), PngStatus::Invalid},
      {"no PLTE for an indexed image", edit([&](Chunks& c) { drop_all(c, "PLTE"); }), PngStatus::Invalid},
      {"PLTE after the image data", edit([&](Chunks& c) {
         const PngChunk plte = c[static_cast<std::size_t>(index_of(c, "PLTE"))];
         drop_all(c, "PLTE");
         c.insert(c.begin() + index_of(c, "IEND"), plte);
       }),
       PngStatus::Invalid},
      {"two PLTE", edit([&](Chunks& c) {
         const std::ptrdiff_t at = index_of(c, "PLTE");
         c.insert(c.begin() + at, c[static_cast<std::size_t>(at)]);
       }),
       PngStatus::Invalid},
      {"PLTE of 17 entries for 4 bits",
       edit([&](Chunks& c) { c[static_cast<std::size_t>(index_of(c, "PLTE"))].data.resize(17 * 3, 7); }),
       PngStatus::Invalid},
      {"no IDAT", edit([&](Chunks& c) { drop_all(c, "IDAT"); }), PngStatus::Invalid},
      {"no IEND", edit([&](Chunks& c) { drop_all(c, "IEND"); }), PngStatus::Invalid},
      {"IEND with data", edit([&](Chunks& c) { c.back().data = {0}; }), PngStatus::Invalid},
      {"text between IDAT chunks",
       edit([&](Chunks& c) { c.insert(c.begin() + index_of(c, "IDAT") + 1, Text("Title", "inside")); }),
       PngStatus::Invalid},
      {"IHDR between IDAT chunks",
       edit([&](Chunks& c) { c.insert(c.begin() + index_of(c, "IDAT") + 1, c[0]); }), PngStatus::Invalid},
      {"an unknown critical chunk", edit([&](Chunks& c) {
         c.insert(c.begin() + index_of(c, "IDAT"), PngChunk{"ABCD", {1}});
       }),
       PngStatus::Invalid},
      // Left to libspng, which drops it as an ancillary chunk.
      {"an ancillary chunk whose type is not letters", edit([&](Chunks& c) {
         c.insert(c.begin() + index_of(c, "IDAT"), PngChunk{"ab1d", {1}});
       }),
       PngStatus::Ok},
      {"bit depth 4 for RGB", edit([&](Chunks& c) { c[0].data = samples::IhdrData(13, 7, 4, 2); }),
       PngStatus::Invalid},
      {"interlace method 2", edit([&](Chunks& c) { c[0].data = samples::IhdrData(13, 7, 4, 3, 2); }),
       PngStatus::Invalid},
      {"a zlib header that fails its check", edit([&](Chunks& c) {
         Bytes stream = idat_stream(c);
         stream[1] ^= 0x01;
         set_idat(c, stream);
       }),
       PngStatus::Invalid},
      {"a deflate block of the reserved type", edit([&](Chunks& c) {
         Bytes stream = idat_stream(c);
         stream[2] |= 0x06;
         set_idat(c, stream);
       }),
       PngStatus::Invalid},
      {"image data that end early", edit([&](Chunks& c) {
         Bytes stream = idat_stream(c);
         stream.resize(stream.size() / 2);
         set_idat(c, stream);
       }),
       PngStatus::Invalid},
      {"image data of fewer rows",
       edit([&](Chunks& c) { set_idat(c, samples::ZlibCompress(Bytes(6 * 8, 0))); }), PngStatus::Invalid},
      {"a row with filter type 5", edit([&](Chunks& c) {
         Bytes raw(7 * 8, 0);
         raw[3 * 8] = 5;
         set_idat(c, samples::ZlibCompress(raw));
       }),
       PngStatus::Invalid},
      {"image data and more behind them", edit([&](Chunks& c) {
         Bytes raw(7 * 8 + 100, 0);
         set_idat(c, samples::ZlibCompress(raw));
       }),
       PngStatus::Ok},
      {"a chunk length above 2^31 - 1",
       [] {
         Bytes f = BaseFile();
         f[33] = 0x80;  // the length of the chunk after IHDR
         return f;
       }(),
       PngStatus::Invalid},
  };
  for (const StructureCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.file), c.expected);
  }
}

// Thousands of text chunks, before and after the image: read like any
// other ancillary chunk, skipped.
TEST(PngRead, ChunkFloods) {
  const Case c = MakeCase(Kind{"grey", PngShape{13, 7, 0, 8, false}}, 500);
  std::vector<PngChunk> chunks;
  for (const PngChunk& chunk : samples::SplitPngChunks(c.file)) {
    if (chunk.type == "IDAT" || chunk.type == "IEND") {
      for (int i = 0; i < 5000; ++i) chunks.push_back(Text("Comment", "flood " + std::to_string(i)));
      for (int i = 0; i < 100; ++i) chunks.push_back({"zTXt", {'Z', 0, 0, 0x78, 0x9c, 0x03, 0, 0, 0, 0, 1}});
      chunks.push_back({"iCCP", {'p', 0, 0, 0x78, 0x9c, 0x03, 0, 0, 0, 0, 1}});
    }
    chunks.push_back(chunk);
  }
  const Bytes flood = samples::JoinPngChunks(chunks);
  PngImage image;
  ASSERT_EQ(DecodePng(flood.data(), flood.size(), image), PngStatus::Ok);
  EXPECT_EQ(Bytes(image.pixels.get(), image.pixels.get() + c.expected.size()), c.expected);
}

}  // namespace
