// The quick way through plain 8-bit images (png/whole_image.h) against
// libspng's: every file read both ways, from memory and from streams, must
// give the same verdict, info and pixels; the quick way must take the plainly
// sound files of its kinds, with every filter type, and give up at
// everything unusual, leaving the verdict to libspng.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "files/file.h"
#include "png/png_codec.h"
#include "png/whole_image.h"
#include "samples/png_writers.h"
#include "tests/support/files.h"

namespace {

using samples::Bytes;
using samples::PngChunk;
using Chunks = std::vector<PngChunk>;

// What a reader gives for a file: its verdict, info and every row.
struct Reading {
  PngStatus status = PngStatus::Invalid;
  PngInfo info;
  Bytes pixels;
};

Reading ReadAll(PngReader& reader, PngStatus started) {
  Reading r;
  r.status = started;
  r.info = reader.info();
  if (started != PngStatus::Ok) return r;
  const std::size_t row_bytes = r.info.row_bytes();
  r.pixels.resize(row_bytes * r.info.height);
  for (std::uint32_t y = 0; y < r.info.height && r.status == PngStatus::Ok; ++y) {
    r.status = reader.ReadRow(r.pixels.data() + row_bytes * y);
  }
  if (r.status != PngStatus::Ok) r.pixels.clear();
  return r;
}

Reading ReadMemory(const Bytes& file, PngReader::Way way) {
  PngReader reader(way);
  return ReadAll(reader, reader.Start(file.data(), file.size()));
}

void ExpectSameReading(const Reading& a, const Reading& b) {
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.info.width, b.info.width);
  EXPECT_EQ(a.info.height, b.info.height);
  EXPECT_EQ(a.info.colour_type, b.info.colour_type);
  EXPECT_EQ(a.info.bit_depth, b.info.bit_depth);
  EXPECT_EQ(a.info.interlaced, b.info.interlaced);
  EXPECT_EQ(a.info.pixels, b.info.pixels);
  EXPECT_EQ(a.info.palette_entries, b.info.palette_entries);
  EXPECT_EQ(0, std::memcmp(a.info.palette.bytes, b.info.palette.bytes, PALETTE_BYTES));
  EXPECT_EQ(a.pixels, b.pixels);
}

// Whether the quick way takes `file` (from a copy, which it changes).
bool Taken(const Bytes& file) {
  Bytes copy = file;
  WholeImage whole;
  return DecodeWholeImage(copy.data(), copy.size(), PngReader::Alpha::Drop, whole);
}

// Rows of `width` bytes, filtered: before each row its filter type from
// `filters` (in turn), the row as that filter writes it with one byte a
// pixel.
Bytes Filtered(const Bytes& rows, std::uint32_t width, const std::vector<int>& filters) {
  Bytes out;
  const std::size_t height = rows.size() / width;
  for (std::size_t y = 0; y < height; ++y) {
    const int filter = filters[y % filters.size()];
    out.push_back(static_cast<std::uint8_t>(filter));
    for (std::size_t x = 0; x < width; ++x) {
      const int v = rows[y * width + x];
      const int a = x > 0 ? rows[y * width + x - 1] : 0;
      const int b = y > 0 ? rows[(y - 1) * width + x] : 0;
      const int c = x > 0 && y > 0 ? rows[(y - 1) * width + x - 1] : 0;
      int predicted = 0;
      switch (filter) {
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          predicted = (a + b) / 2;
          break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          break;
      }
      out.push_back(static_cast<std::uint8_t>(v - predicted));
    }
  }
  return out;
}

// An 8-bit indexed (or grey) image of `width` x `height` whose rows are
// filtered as `filters` say, with its data in IDAT chunks of `piece` bytes
// and a text chunk on either side of the image data. Its values are smooth
// with some noise, so that every filter has something to do, or (`noise`)
// few and random, so that Paeth's predictions often tie.
Bytes PlainFile(std::uint32_t width, std::uint32_t height, bool indexed, const std::vector<int>& filters,
                std::size_t piece = 1000, unsigned seed = 1, bool noise = false) {
  std::mt19937 rng(seed);
  Bytes rows(std::size_t{width} * height);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i] = noise ? static_cast<std::uint8_t>(rng() % 4 * 60)
                    : static_cast<std::uint8_t>((i % width) * 3 + (i / width) * 5 + rng() % 7);
  }
  Chunks chunks = {{"IHDR", samples::IhdrData(width, height, 8, indexed ? 3 : 0)}};
  if (indexed) {
    Bytes palette(3 * 200);
    for (std::uint8_t& v : palette) v = static_cast<std::uint8_t>(rng());
    chunks.push_back({"PLTE", palette});
  }
  chunks.push_back({"tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'}});
  const Bytes stream = samples::ZlibCompress(Filtered(rows, width, filters));
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const std::size_t end = std::min(stream.size(), at + piece);
    chunks.push_back({"IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                    stream.begin() + static_cast<std::ptrdiff_t>(end))});
  }
  chunks.push_back({"tEXt", {'C', 0, 'y'}});
  chunks.push_back({"IEND", {}});
  return samples::JoinPngChunks(chunks);
}

std::ptrdiff_t IndexOf(const Chunks& chunks, const std::string& type) {
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].type == type) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// The image data of `chunks` as one zlib stream, and a stream put back in
// their place as one IDAT.
Bytes IdatStream(const Chunks& chunks) {
  Bytes stream;
  for (const PngChunk& c : chunks) {
    if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
  }
  return stream;
}
void SetIdat(Chunks& chunks, const Bytes& stream) {
  const std::ptrdiff_t first = IndexOf(chunks, "IDAT");
  std::erase_if(chunks, [](const PngChunk& c) { return c.type == "IDAT"; });
  chunks.insert(chunks.begin() + first, {"IDAT", stream});
}

// Plainly sound files of both kinds and every filter type, in one IDAT or
// many: the quick way takes each, and reads what libspng reads.
TEST(PngWhole, TakesPlainFilesAndReadsWhatLibspngReads) {
  struct Plain {
    const char* name;
    Bytes file;
  };
  const std::vector<int> all_filters = {0, 1, 2, 3, 4, 4, 3, 2, 1};
  std::vector<Plain> plain = {
      {"indexed, every filter", PlainFile(37, 23, true, all_filters)},
      {"grey, every filter", PlainFile(37, 23, false, all_filters)},
      {"indexed, one IDAT", PlainFile(64, 64, true, {4}, 1 << 20)},
      {"indexed, IDAT of 7 bytes", PlainFile(20, 20, true, {1, 3}, 7)},
      {"indexed, 1 x 1", PlainFile(1, 1, true, {4})},
      {"grey, one column", PlainFile(1, 40, false, {4, 3, 1})},
      {"grey, one row", PlainFile(300, 1, false, {3})},
      {"Paeth and average on the first row", PlainFile(9, 3, true, {4, 3})},
  };
  for (const int filter : {0, 1, 2, 3, 4}) {
    plain.push_back({"filter type on every row", PlainFile(33, 17, true, {filter}, 1000, 10 + filter)});
    plain.push_back(
        {"filter type on every row, noise", PlainFile(33, 17, false, {filter}, 1000, 20 + filter, true)});
  }
  // As libspng writes them (its own choice of filters).
  std::mt19937 rng(5);
  std::vector<std::uint16_t> indices(50 * 30);
  for (std::uint16_t& v : indices) v = static_cast<std::uint16_t>(rng() % 256);
  Bytes palette(768);
  for (std::uint8_t& v : palette) v = static_cast<std::uint8_t>(rng());
  plain.push_back({"written by libspng", samples::EncodePng({50, 30, 3, 8, false}, indices, palette)});
  plain.push_back({"written by libspng, grey", samples::EncodePng({50, 30, 0, 8, false}, indices)});

  for (const Plain& p : plain) {
    SCOPED_TRACE(p.name);
    ASSERT_FALSE(p.file.empty());
    EXPECT_TRUE(Taken(p.file));
    const Reading quick = ReadMemory(p.file, PngReader::Way::Quickest);
    EXPECT_EQ(quick.status, PngStatus::Ok);
    ExpectSameReading(quick, ReadMemory(p.file, PngReader::Way::Streamed));
  }
}

// Files of the quick way's kinds with something unusual: it gives up at
// each, and the reader's verdict and pixels are libspng's, whatever they
// are (some of these libspng reads, most it refuses).
TEST(PngWhole, GivesUpAtAnythingUnusualAndLibspngDecides) {
  const Bytes base = PlainFile(21, 13, true, {0, 1, 2, 3, 4}, 50);
  auto edit = [&](std::function<void(Chunks&)> change) {
    Chunks chunks = samples::SplitPngChunks(base);
    change(chunks);
    return samples::JoinPngChunks(chunks);
  };
  auto damaged_crc = [&](const std::string& type) {
    Bytes file = base;
    std::size_t at = 8;
    for (const PngChunk& chunk : samples::SplitPngChunks(base)) {
      if (chunk.type == type) {
        file[at + 8 + chunk.data.size()] ^= 0x01;
        break;
      }
      at += 12 + chunk.data.size();
    }
    return file;
  };
  const std::size_t raw_bytes = std::size_t{22} * 13;
  struct Unusual {
    const char* name;
    Bytes file;
  };
  const Unusual cases[] = {
      {"a CRC error in IHDR", damaged_crc("IHDR")},
      {"a CRC error in PLTE", damaged_crc("PLTE")},
      {"a CRC error in IDAT", damaged_crc("IDAT")},
      {"a CRC error in IEND", damaged_crc("IEND")},
      {"cut inside IEND", Bytes(base.begin(), base.end() - 2)},
      {"cut inside the image data", Bytes(base.begin(), base.begin() + 120)},
      {"no IEND", edit([](Chunks& c) { c.pop_back(); })},
      {"IEND with data", edit([](Chunks& c) { c.back().data = {0}; })},
      {"no PLTE", edit([](Chunks& c) { c.erase(c.begin() + IndexOf(c, "PLTE")); })},
      {"two PLTE", edit([](Chunks& c) { c.insert(c.begin() + IndexOf(c, "PLTE"), c[1]); })},
      {"PLTE after the image data", edit([](Chunks& c) {
         const PngChunk plte = c[1];
         c.erase(c.begin() + 1);
         c.insert(c.end() - 1, plte);
       })},
      {"PLTE of 257 entries", edit([](Chunks& c) { c[1].data.resize(257 * 3, 1); })},
      {"PLTE of 200 entries and a byte", edit([](Chunks& c) { c[1].data.push_back(1); })},
      {"a PLTE in a grey image", edit([](Chunks& c) { c[0].data = samples::IhdrData(21, 13, 8, 0); })},
      {"an unknown critical chunk", edit([](Chunks& c) {
         c.insert(c.begin() + 2, PngChunk{"ABCD", {1}});
       })},
      {"an ancillary chunk whose type is not letters", edit([](Chunks& c) {
         c.insert(c.begin() + 2, PngChunk{"ab1d", {1}});
       })},
      {"two IHDR", edit([](Chunks& c) { c.insert(c.begin() + 1, c[0]); })},
      {"text between IDAT chunks", edit([](Chunks& c) {
         c.insert(c.begin() + IndexOf(c, "IDAT") + 1, PngChunk{"tEXt", {'a', 0}});
       })},
      {"a byte after the compressed stream", edit([](Chunks& c) {
         Bytes stream = IdatStream(c);
         stream.push_back(0);
         SetIdat(c, stream);
       })},
      {"a wrong Adler-32", edit([](Chunks& c) {
         Bytes stream = IdatStream(c);
         stream.back() ^= 0x01;
         SetIdat(c, stream);
       })},
      {"a row short", edit([&](Chunks& c) { SetIdat(c, samples::ZlibCompress(Bytes(raw_bytes - 22, 0))); })},
      {"a byte short", edit([&](Chunks& c) { SetIdat(c, samples::ZlibCompress(Bytes(raw_bytes - 1, 0))); })},
      {"rows and more behind them",
       edit([&](Chunks& c) { SetIdat(c, samples::ZlibCompress(Bytes(raw_bytes + 100, 0))); })},
      {"filter type 5", edit([&](Chunks& c) {
         Bytes raw(raw_bytes, 0);
         raw[22 * 4] = 5;
         SetIdat(c, samples::ZlibCompress(raw));
       })},
      {"a chunk length above 2^31 - 1",
       [&] {
         Bytes f = base;
         f[33] = 0x80;
         return f;
       }()},
      // Not the quick way's kinds at all.
      {"interlaced", edit([](Chunks& c) { c[0].data = samples::IhdrData(21, 13, 8, 3, 1); })},
      {"4 bits", edit([](Chunks& c) { c[0].data = samples::IhdrData(21, 13, 4, 3); })},
      {"16-bit grey", edit([](Chunks& c) { c[0].data = samples::IhdrData(21, 13, 16, 0); })},
      {"RGB", edit([](Chunks& c) { c[0].data = samples::IhdrData(21, 13, 8, 2); })},
      {"wider than 65535", edit([](Chunks& c) { c[0].data = samples::IhdrData(65536, 1, 8, 3); })},
  };
  ASSERT_TRUE(Taken(base));
  for (const Unusual& u : cases) {
    SCOPED_TRACE(u.name);
    EXPECT_FALSE(Taken(u.file));
    ExpectSameReading(ReadMemory(u.file, PngReader::Way::Quickest),
                      ReadMemory(u.file, PngReader::Way::Streamed));
  }
}

// From a file and from a stream that does not seek (a pipe), where the quick
// way cannot go back to the start: the same reading as from memory.
TEST(PngWhole, FilesAndPipesReadAsMemory) {
  testsupport::TempFolder folder;
  const std::string path = (folder / "image.png").string();
  for (const Bytes& file : {PlainFile(40, 30, true, {4, 1}), PlainFile(40, 30, false, {2, 3})}) {
    testsupport::WriteBytes(path, file);
    const Reading expected = ReadMemory(file, PngReader::Way::Streamed);
    {
      PngReader reader;
      ExpectSameReading(ReadAll(reader, reader.StartFile(path.c_str())), expected);
    }
    {
      // A stream that stands after some bytes of its own: read from there.
      const std::string offset_path = (folder / "offset.bin").string();
      Bytes with_prefix = {1, 2, 3};
      with_prefix.insert(with_prefix.end(), file.begin(), file.end());
      testsupport::WriteBytes(offset_path, with_prefix);
      FilePtr stream(std::fopen(offset_path.c_str(), "rb"));
      ASSERT_TRUE(stream);
      ASSERT_EQ(std::fseek(stream.get(), 3, SEEK_SET), 0);
      PngReader reader;
      ExpectSameReading(ReadAll(reader, reader.Start(stream.get())), expected);
    }
    {
      std::FILE* pipe = ::popen(("cat '" + path + "'").c_str(), "r");
      ASSERT_NE(pipe, nullptr);
      PngReader reader;
      ExpectSameReading(ReadAll(reader, reader.Start(pipe)), expected);
      ::pclose(pipe);
    }
  }
}

}  // namespace
