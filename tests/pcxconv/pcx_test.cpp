// The PCX reader: the run-length rules, padded rows, the palette, sizes,
// truncated and random streams against the plain byte-at-a-time decoder, and
// the file wrapper against the decoder on memory.
#include "pcxconv/pcx.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pcxconv/cpu.h"
#include "pcxconv/simd/kernels.h"
#include "tests/reference/literal.h"
#include "tests/reference/reference.h"
#include "tests/support/support.h"

namespace {

using testsupport::Bytes;

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes PixelsOf(const PcxImage& pcx) {
  return Bytes(pcx.image.pixels.get(), pcx.image.pixels.get() + pcx.image.pixel_count());
}

// A 768-byte palette block with a recognisable pattern.
Bytes PaletteBlock() {
  Bytes block(768);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return block;
}

struct StreamCase {
  const char* name;
  int width, height, bytes_per_line;
  Bytes stream;    // the encoded data behind the header
  bool palette;    // whether a 768-byte palette block follows the stream
  Bytes expected;  // the decoded pixels
};

Bytes Repeat(std::uint8_t value, int count) { return Bytes(static_cast<std::size_t>(count), value); }

std::vector<StreamCase> StreamCases() {
  return {
      {"literal_191", 3, 1, 3, {191, 5, 6}, true, {191, 5, 6}},
      {"run_255_of_7", 64, 1, 64, {255, 7, 9}, true, Concat(Repeat(7, 63), {9})},
      {"run_193_of_200", 2, 1, 2, {193, 200, 4}, true, {200, 4}},
      {"run_crosses_row", 4, 2, 4, {1, 197, 9, 2, 3}, true, {1, 9, 9, 9, 9, 9, 2, 3}},
      {"run_past_end_is_cut", 2, 2, 2, {1, 200, 9, 50, 60}, true, {1, 9, 9, 9}},
      {"count_0_gives_nothing", 2, 1, 2, {192, 77, 5, 192, 0, 6}, true, {5, 6}},
      {"cut_file", 3, 2, 3, {1, 2}, false, {1, 2, 255, 255, 255, 255}},
      {"cut_between_run_and_value", 3, 2, 3, {1, 195}, false, {1, 255, 255, 255, 255, 255}},
      {"cut_run_as_last_byte_then_more", 70, 1, 70, {196}, false, Repeat(255, 70)},
      {"padded_rows", 3, 2, 4, {1, 2, 3, 0, 4, 5, 6, 0}, true, {1, 2, 3, 4, 5, 6}},
      {"run_through_padding", 3, 2, 4, {1, 2, 196, 7, 5, 6}, true, {1, 2, 7, 7, 7, 5}},
      {"padding_run_only", 2, 2, 5, {1, 2, 195, 0, 3, 4, 195, 9}, true, {1, 2, 3, 4}},
      {"bytes_per_line_below_width", 3, 2, 1, {1, 2, 3, 4, 5, 6}, true, {1, 2, 3, 4, 5, 6}},
  };
}

TEST(PcxDecode, StreamCases) {
  for (const StreamCase& c : StreamCases()) {
    SCOPED_TRACE(c.name);
    Bytes file = Concat(testsupport::PcxHeaderBytes(c.width - 1, c.height - 1, c.bytes_per_line), c.stream);
    if (c.palette) file = Concat(Concat(file, {12}), PaletteBlock());
    PcxImage pcx;
    ASSERT_EQ(DecodePcx(file.data(), file.size(), pcx), PcxStatus::Ok);
    EXPECT_EQ(pcx.image.width, c.width);
    EXPECT_EQ(pcx.image.height, c.height);
    EXPECT_EQ(PixelsOf(pcx), c.expected);
    const literal::Image plain = literal::DecodeMemory(file);
    EXPECT_EQ(plain.pixels, c.expected) << "the reference decoder disagrees with the table";
    if (c.palette) {
      const Bytes block = PaletteBlock();
      EXPECT_TRUE(std::equal(block.begin(), block.end(), pcx.palette.bytes));
    }
  }
}

TEST(PcxDecode, PaletteIsTheLast768BytesWhateverPrecedesThem) {
  // No byte 12 in front of the palette, and junk after the pixel data.
  Bytes file = Concat(testsupport::PcxHeaderBytes(1, 0, 2), {4, 5, 99, 98, 97});
  file = Concat(file, PaletteBlock());
  PcxImage pcx;
  ASSERT_EQ(DecodePcx(file.data(), file.size(), pcx), PcxStatus::Ok);
  EXPECT_EQ(PixelsOf(pcx), (Bytes{4, 5}));
  const Bytes block = PaletteBlock();
  EXPECT_TRUE(std::equal(block.begin(), block.end(), pcx.palette.bytes));
}

TEST(PcxDecode, ShortFileGivesZerosInFrontOfThePalette) {
  const Bytes file = Concat(testsupport::PcxHeaderBytes(0, 0, 1), {17});  // 129 bytes
  PcxImage pcx;
  ASSERT_EQ(DecodePcx(file.data(), file.size(), pcx), PcxStatus::Ok);
  EXPECT_EQ(PixelsOf(pcx), (Bytes{17}));
  Bytes expected(768 - file.size(), 0);
  expected = Concat(expected, file);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pcx.palette.bytes));
}

// The window Xmin..Xmax by Ymin..Ymax gives the size; it must start at 0 or
// above and hold at least one pixel. Read from memory and from a file alike.
TEST(PcxDecode, Sizes) {
  struct Case {
    const char* name;
    int xmin, ymin, xmax, ymax;
    PcxStatus status;
    int width, height;
  };
  const Case cases[] = {
      {"one_pixel", 0, 0, 0, 0, PcxStatus::Ok, 1, 1},
      {"shifted_window", 5, 9, 7, 10, PcxStatus::Ok, 3, 2},
      {"one_pixel_far_from_origin", 32767, 32767, 32767, 32767, PcxStatus::Ok, 1, 1},
      {"largest", 0, 0, 32767, 0, PcxStatus::Ok, 32768, 1},
      {"largest_shifted", 1, 0, 32767, 0, PcxStatus::Ok, 32767, 1},
      {"window_ends_before_it_starts", 5, 9, 2, 1, PcxStatus::InvalidSize, 0, 0},
      {"zero_width", 0, 0, -1, 3, PcxStatus::InvalidSize, 0, 0},
      {"zero_height", 0, 0, 3, -1, PcxStatus::InvalidSize, 0, 0},
      {"zero_width_shifted", 4, 0, 3, 3, PcxStatus::InvalidSize, 0, 0},
      {"both_negative", 0, 0, -5, -5, PcxStatus::InvalidSize, 0, 0},
      {"most_negative", 0, 0, -32768, 0, PcxStatus::InvalidSize, 0, 0},
      {"negative_xmin", -1, 0, 3, 3, PcxStatus::InvalidSize, 0, 0},
      {"negative_ymin", 0, -1, 3, 3, PcxStatus::InvalidSize, 0, 0},
      {"negative_window", -8, -8, -5, -5, PcxStatus::InvalidSize, 0, 0},
      {"widest_span_from_negative_xmin", -32768, 0, 32767, 0, PcxStatus::InvalidSize, 0, 0},
  };
  testsupport::TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = testsupport::PcxHeaderBytes(c.xmax, c.ymax, 0);
    samples::PutU16(file, 4, static_cast<std::uint16_t>(c.xmin));
    samples::PutU16(file, 6, static_cast<std::uint16_t>(c.ymin));
    PcxImage pcx;
    EXPECT_EQ(DecodePcx(file.data(), file.size(), pcx), c.status);
    EXPECT_EQ(pcx.image.width, c.width);
    EXPECT_EQ(pcx.image.height, c.height);
    EXPECT_EQ(pcx.image.pixels != nullptr, c.status == PcxStatus::Ok);
    EXPECT_EQ(literal::DecodeMemory(file).ok, c.status == PcxStatus::Ok);
    const std::string path = dir / "size.pcx";
    testsupport::WriteBytes(path, file);
    PcxImage from_file;
    EXPECT_EQ(ReadPcxImage(path.c_str(), from_file), c.status);
    EXPECT_EQ(from_file.image.width, c.width);
    EXPECT_EQ(from_file.image.height, c.height);
  }
}

// Manufacturer 10, Encoding 1, BitsPerPixel 8 and NPlanes 1 say that the
// file is the one kind that is read; any other value refuses it, before the
// window is looked at. The Version byte is not examined.
TEST(PcxDecode, KindOfImage) {
  struct Field {
    const char* name;
    std::size_t offset;
    std::uint8_t good;
  };
  const Field fields[] = {
      {"manufacturer", 0, 10}, {"encoding", 2, 1}, {"bits_per_pixel", 3, 8}, {"planes", 65, 1}};
  testsupport::TempFolder dir;
  const std::string path = dir / "kind.pcx";
  for (const Field& f : fields) {
    for (const int value : {0, f.good - 1, f.good + 1, 3, 4, 24, 255}) {
      if (value == f.good || value < 0) continue;
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(value));
      for (const int xmin : {0, -1}) {  // the window is not looked at
        Bytes file = Concat(testsupport::PcxHeaderBytes(2, 1, 0), {1, 2, 3, 4, 5, 6});
        file[f.offset] = static_cast<std::uint8_t>(value);
        samples::PutU16(file, 4, static_cast<std::uint16_t>(xmin));
        PcxImage pcx;
        EXPECT_EQ(DecodePcx(file.data(), file.size(), pcx), PcxStatus::Not256Colour);
        EXPECT_EQ(pcx.image.pixels, nullptr);
        EXPECT_TRUE(literal::DecodeMemory(file).not_256_colour);
        testsupport::WriteBytes(path, file);
        EXPECT_EQ(ReadPcxImage(path.c_str(), pcx), PcxStatus::Not256Colour);
        EXPECT_EQ(pcx.image.pixels, nullptr);
      }
    }
  }
  for (const int version : {0, 2, 3, 4, 5, 99, 255}) {
    SCOPED_TRACE("version " + std::to_string(version));
    Bytes file = Concat(testsupport::PcxHeaderBytes(2, 1, 0), {1, 2, 3, 4, 5, 6});
    file[1] = static_cast<std::uint8_t>(version);
    PcxImage pcx;
    ASSERT_EQ(DecodePcx(file.data(), file.size(), pcx), PcxStatus::Ok);
    EXPECT_EQ(PixelsOf(pcx), (Bytes{1, 2, 3, 4, 5, 6}));
  }
}

TEST(PcxDecode, PixelLimitRefusesBeforeAllocating) {
  const Bytes file = testsupport::LongRunPcx(2048, 1024);
  PcxImage pcx;
  EXPECT_EQ(DecodePcx(file.data(), file.size(), pcx, 1 << 20), PcxStatus::TooLarge);
  EXPECT_EQ(pcx.image.pixels, nullptr);
  const Bytes small = testsupport::LongRunPcx(1024, 1024);
  EXPECT_EQ(DecodePcx(small.data(), small.size(), pcx, 1 << 20), PcxStatus::Ok);
}

// An image of more than 65,536 pixels whose data end before its last pixel
// is refused, from memory and from a file alike: before the pixel block is
// allocated when the file is too short to hold it at all (63 pixels for
// every two bytes of data, one for an odd last byte), else when the decoder
// meets the end. Up to 65,536 pixels the end reads as index 255. The padding
// of the last row may be missing. The plain decoder agrees on each.
TEST(PcxDecode, LargeImageCutShortIsRefused) {
  // Runs of 63 and then literals: `pairs` pairs, `literals` literal bytes.
  auto runs = [](int pairs, int literals) {
    Bytes data;
    for (int i = 0; i < pairs; ++i) data.insert(data.end(), {255, static_cast<std::uint8_t>(i)});
    for (int i = 0; i < literals; ++i) data.push_back(static_cast<std::uint8_t>(i % 192));
    return data;
  };
  auto cut = [](Bytes data, std::size_t bytes) {
    data.resize(data.size() - bytes);
    return data;
  };
  // 4099 x 16 = 65,584 pixels = 63 x 1041 + 1: 1041 pairs and one literal,
  // 2,083 bytes, hold it exactly.
  const Bytes exact = runs(1041, 1);
  // 300 x 250 in rows of 302: the last pixel is stream byte 302 x 249 + 300.
  const int padded_last = 302 * 249 + 300;
  struct Case {
    const char* name;
    int width, height, bytes_per_line;
    Bytes data;
    PcxStatus status;
    bool allocates;  // a refusal that comes from decoding
  };
  const Case cases[] = {
      {"256 x 256 without data: 255 everywhere", 256, 256, 256, {}, PcxStatus::Ok, true},
      {"256 x 256 cut after one run", 256, 256, 256, runs(1, 0), PcxStatus::Ok, true},
      {"257 x 256 without data", 257, 256, 257, {}, PcxStatus::CutShort, false},
      {"20,000 x 20,000 in 899 bytes", 20000, 20000, 20000, runs(385, 1), PcxStatus::CutShort, false},
      {"32,768 x 32,768 in a 1,000-byte file", 32768, 32768, 32768, runs(436, 0), PcxStatus::CutShort, false},
      {"exactly long enough", 4099, 16, 4099, exact, PcxStatus::Ok, true},
      {"one byte short of that", 4099, 16, 4099, cut(exact, 1), PcxStatus::CutShort, false},
      {"long enough, but runs of 1: ends early", 4099, 16, 4099, Bytes(2083, 193), PcxStatus::CutShort, true},
      {"last run byte without its value", 4099, 16, 4099, cut(runs(1042, 0), 1), PcxStatus::CutShort, true},
      {"padded rows, the last row's padding missing", 300, 250, 302, runs(0, padded_last), PcxStatus::Ok,
       true},
      {"padded rows, the last pixel missing", 300, 250, 302, runs(0, padded_last - 1), PcxStatus::CutShort,
       true},
      {"padded rows, a run in the last padding without its value", 300, 250, 302,
       Concat(runs(0, padded_last), {194}), PcxStatus::Ok, true},
  };
  testsupport::TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file =
        Concat(testsupport::PcxHeaderBytes(c.width - 1, c.height - 1, c.bytes_per_line), c.data);
    PcxImage from_memory, from_file;
    // A pixel limit below the image's size: only a refusal from the
    // length comes before it.
    const std::uint64_t pixels = std::uint64_t(c.width) * std::uint64_t(c.height);
    EXPECT_EQ(DecodePcx(file.data(), file.size(), from_memory, pixels - 1),
              c.allocates ? PcxStatus::TooLarge : c.status);
    EXPECT_EQ(DecodePcx(file.data(), file.size(), from_memory), c.status);
    const std::string path = dir / "in.pcx";
    testsupport::WriteBytes(path, file);
    EXPECT_EQ(ReadPcxImage(path.c_str(), from_file), c.status);
    for (const PcxImage* pcx : {&from_memory, &from_file}) {
      EXPECT_EQ(pcx->image.width, c.width);
      EXPECT_EQ(pcx->image.height, c.height);
      EXPECT_EQ(pcx->image.pixels != nullptr, c.status == PcxStatus::Ok);
    }
    if (pixels <= (std::uint64_t{1} << 20)) {
      const literal::Image plain = literal::DecodeMemory(file);
      EXPECT_EQ(plain.cut_short, c.status == PcxStatus::CutShort);
      if (c.status == PcxStatus::Ok) {
        EXPECT_EQ(PixelsOf(from_memory), plain.pixels);
        EXPECT_EQ(PixelsOf(from_file), plain.pixels);
      }
    }
  }
}

TEST(PcxDecode, DataCanHoldIsExact) {
  struct Case {
    std::uint64_t data_bytes, stream_pixels;
    bool holds;
  };
  const Case cases[] = {
      {0, 0, true},
      {0, 1, false},
      {1, 1, true},
      {1, 2, false},
      {2, 63, true},
      {2, 64, false},
      {3, 64, true},
      {3, 65, false},
      {2083, 65584, true},
      {2082, 65584, false},
      // The largest image, 2^30 pixels: 17,043,521 pairs and a literal.
      {2 * 17043521 + 1, std::uint64_t{1} << 30, true},
      {2 * 17043521, std::uint64_t{1} << 30, false},
      // A length near 2^64 holds anything, without an overflow on the way.
      {~std::uint64_t{0}, std::uint64_t{1} << 62, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PcxDataCanHold(c.data_bytes, c.stream_pixels), c.holds)
        << c.data_bytes << " bytes, " << c.stream_pixels << " pixels";
  }
}

// Every prefix of a valid file, padded rows included, decodes as the plain
// decoder decodes it; prefixes shorter than the 128-byte header are refused.
TEST(PcxDecode, EveryTruncationMatchesThePlainDecoder) {
  std::mt19937 rng(7);
  const int width = 5, height = 3;
  Bytes pixels = testsupport::RandomPixels(rng, width, height);
  pixels[3] = pixels[4] = pixels[5] = 200;  // a run, crossing a row
  const Bytes file = testsupport::MakePcx(width, height, pixels, testsupport::RampPalette(), 6);
  for (std::size_t size = 0; size <= file.size(); ++size) {
    SCOPED_TRACE(size);
    const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
    PcxImage pcx;
    const PcxStatus status = DecodePcx(prefix.data(), prefix.size(), pcx);
    const literal::Image plain = literal::DecodeMemory(prefix);
    ASSERT_EQ(status, size < PCX_HEADER_SIZE ? PcxStatus::InvalidSize : PcxStatus::Ok);
    ASSERT_EQ(status == PcxStatus::Ok, plain.ok);
    if (!plain.ok) continue;
    EXPECT_EQ(PixelsOf(pcx), plain.pixels);
    EXPECT_EQ(0, std::memcmp(pcx.palette.bytes, plain.palette.bytes, 768));
  }
}

// Random streams (plenty of runs, zero counts, runs across rows and padding,
// cut ends) decode as the plain decoder decodes them.
TEST(PcxDecode, RandomStreamsMatchThePlainDecoder) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    const int width = 1 + static_cast<int>(rng() % 40);
    const int height = 1 + static_cast<int>(rng() % 20);
    const int bytes_per_line = static_cast<int>(rng() % 3 == 0 ? width + rng() % 4 : rng() % 50);
    Bytes file = testsupport::PcxHeaderBytes(width - 1, height - 1, bytes_per_line);
    const std::size_t stream = rng() % (2 * static_cast<std::size_t>(width * height) + 800);
    for (std::size_t i = 0; i < stream; ++i) {
      file.push_back(static_cast<std::uint8_t>(rng() % 2 ? 180 + rng() % 76 : rng()));
    }
    PcxImage pcx;
    ASSERT_EQ(DecodePcx(file.data(), file.size(), pcx), PcxStatus::Ok);
    const literal::Image plain = literal::DecodeMemory(file);
    ASSERT_EQ(PixelsOf(pcx), plain.pixels) << "round " << round;
    ASSERT_EQ(0, std::memcmp(pcx.palette.bytes, plain.palette.bytes, 768));
  }
}

// The file wrapper gives what the decoder gives for the same bytes,
// including run bytes that end a read block or a piece of one and values
// that start the next, and short files.
TEST(PcxRead, FileMatchesMemory) {
  testsupport::TempFolder dir;
  std::mt19937 rng(3);
  std::vector<Bytes> files;
  // One literal, then run pairs: every run byte sits at an odd offset of the
  // stream, among them the last byte of each 64 KiB piece that the reader
  // hands the decoder and of each 256 KiB block that it reads.
  Bytes big = testsupport::PcxHeaderBytes(1023, 599, 1024);
  big.push_back(5);
  for (int pixel = 1; pixel < 1024 * 600; ++pixel) {
    big.push_back(193);
    big.push_back(static_cast<std::uint8_t>(rng()));
  }
  files.push_back(big);
  files.push_back(
      testsupport::MakePcx(7, 5, testsupport::RandomPixels(rng, 7, 5), testsupport::RandomPalette(rng), 8));
  files.push_back(Bytes(files.back().begin(), files.back().begin() + 140));
  files.push_back(testsupport::PcxHeaderBytes(2, 2, 0));
  Bytes shifted = Concat(testsupport::PcxHeaderBytes(6, 4, 0), {9, 8, 7, 6, 5, 4, 3, 2, 1, 195, 0});
  samples::PutU16(shifted, 4, 3);  // a 4 x 3 window from column 3, row 2
  samples::PutU16(shifted, 6, 2);
  files.push_back(shifted);
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string path = dir / ("f" + std::to_string(i) + ".pcx");
    testsupport::WriteBytes(path, files[i]);
    PcxImage from_file, from_memory;
    ASSERT_EQ(ReadPcxImage(path.c_str(), from_file), PcxStatus::Ok);
    ASSERT_EQ(DecodePcx(files[i].data(), files[i].size(), from_memory), PcxStatus::Ok);
    EXPECT_EQ(from_file.image.width, from_memory.image.width);
    EXPECT_EQ(from_file.image.height, from_memory.image.height);
    EXPECT_EQ(PixelsOf(from_file), PixelsOf(from_memory));
    EXPECT_EQ(0, std::memcmp(from_file.palette.bytes, from_memory.palette.bytes, 768));
    EXPECT_EQ(PixelsOf(from_file), literal::ReadFile(path.c_str()).pixels);
  }
}

// Big streams of each kind of token mix, read from memory and from a file
// (whose reader feeds the decoder in 64 KiB pieces of 256 KiB blocks), against
// the plain decoder: long stretches of literals, runs of every count (those
// above 16 take a different store), zero counts, and streams that end
// before the image is full or run on past it, and the photograph's mix of
// literals and short runs. Unpadded images take the decoder's bulk paths
// (the vector paths, 64 stream bytes at a time with AVX-512 or 16 with
// SSSE3, where the processor has them; then four tokens at a time), which
// leave the last few hundred pixels and the last bytes of each piece to the
// byte loop; narrow and padded images do not. Every stream is decoded at
// every instruction level the machine runs.
TEST(PcxDecode, LargeStreamsMatchThePlainDecoder) {
  testsupport::TempFolder dir;
  std::mt19937 rng(21);
  struct Mix {
    const char* name;
    int literal_percent;  // the rest are runs
    int max_count;        // run counts 0..max_count
  };
  const Mix mixes[] = {
      {"literals", 100, 0}, {"mostly_literals", 90, 3}, {"short_runs", 30, 8}, {"any_runs", 50, 63},
      {"long_runs", 0, 63}, {"zero_counts", 50, 1},     {"photo_like", 55, 4},
  };
  struct Shape {
    int width, height, bytes_per_line;
  };
  // Larger images than 65,536 pixels are refused when cut short; the
  // largest one that is not still takes the bulk paths up to its end.
  const Shape shapes[] = {{1024, 1100, 1024}, {5, 9000, 5}, {1021, 1000, 1024}, {256, 256, 256}};
  int file_number = 0;
  for (const Mix& mix : mixes) {
    for (const Shape& shape : shapes) {
      for (const double fill : {0.7, 1.3}) {  // a cut stream, one with more than enough
        SCOPED_TRACE(std::string(mix.name) + " " + std::to_string(shape.width) + " fill " +
                     std::to_string(fill));
        Bytes file = testsupport::PcxHeaderBytes(shape.width - 1, shape.height - 1, shape.bytes_per_line);
        const double wanted = fill * shape.bytes_per_line * shape.height;
        double produced = 0;
        while (produced < wanted) {
          if (static_cast<int>(rng() % 100) < mix.literal_percent) {
            file.push_back(static_cast<std::uint8_t>(rng() % 192));
            produced += 1;
          } else {
            const int count = static_cast<int>(rng() % (mix.max_count + 1));
            file.push_back(static_cast<std::uint8_t>(192 + count));
            file.push_back(static_cast<std::uint8_t>(rng()));
            produced += count;
          }
        }
        const Bytes palette = PaletteBlock();
        if (fill > 1) file.insert(file.end(), palette.begin(), palette.end());
        const literal::Image plain = literal::DecodeMemory(file);
        const std::string path = dir / ("big" + std::to_string(file_number++) + ".pcx");
        testsupport::WriteBytes(path, file);
        for (const InstructionLevel level : RunnableLevels()) {
          SCOPED_TRACE(InstructionLevelName(level));
          UseInstructionLevel(level);
          PcxImage from_memory, from_file;
          const PcxStatus memory_status = DecodePcx(file.data(), file.size(), from_memory);
          const PcxStatus file_status = ReadPcxImage(path.c_str(), from_file);
          UseInstructionLevel(ProcessorLevel());
          const PcxStatus expected = plain.cut_short ? PcxStatus::CutShort : PcxStatus::Ok;
          ASSERT_EQ(memory_status, expected);
          ASSERT_EQ(file_status, expected);
          if (plain.cut_short) continue;
          ASSERT_EQ(PixelsOf(from_memory), plain.pixels);
          ASSERT_EQ(PixelsOf(from_file), plain.pixels);
          EXPECT_EQ(0, std::memcmp(from_file.palette.bytes, plain.palette.bytes, 768));
        }
      }
    }
  }
}

// The vector paths take the stream in windows of up to 64 bytes, each
// starting where the last token before it ended, and find the run bytes
// among the bytes of 192 and above by their parity within each stretch of
// them. A run of each count up to 18 (longer runs are stored apart from the
// rest: from 9 on by the AVX-512 path, from 17 on by the others) and of the
// two longest counts, with a value below and one above 192, is put at each
// offset of the first windows, so that its run byte falls on every position
// (the last one too, where its value lies in the next window), after and
// before literals or after runs of one and two of high values (long
// stretches of high bytes, tokens of two bytes). Every level against the
// plain decoder.
TEST(PcxDecode, EveryRunAtEveryWindowOffset) {
  const int width = 256, height = 4;
  struct Background {
    const char* name;
    std::vector<Bytes> tokens;  // repeated in turn
  };
  const Background backgrounds[] = {
      {"literals", {{7}, {191}, {0}}},
      {"high_runs_of_one_and_two", {{193, 250}, {194, 201}, {193, 192}}},
  };
  for (const Background& background : backgrounds) {
    SCOPED_TRACE(background.name);
    std::vector<int> counts{62, 63};
    for (int count = 0; count <= 18; ++count) counts.push_back(count);
    for (const int count : counts) {
      for (const std::uint8_t value : {std::uint8_t{9}, std::uint8_t{230}}) {
        for (std::size_t offset = 0; offset <= 140; ++offset) {
          Bytes file = testsupport::PcxHeaderBytes(width - 1, height - 1, width);
          const std::size_t stream_start = file.size();
          // An odd offset in front of two-byte tokens takes one literal first.
          if (background.tokens[0].size() == 2 && offset % 2 == 1) file.push_back(3);
          for (std::size_t t = 0; file.size() - stream_start < offset; ++t) {
            const Bytes& token = background.tokens[t % background.tokens.size()];
            file.insert(file.end(), token.begin(), token.end());
          }
          file.push_back(static_cast<std::uint8_t>(192 + count));
          file.push_back(value);
          for (std::size_t t = 0; file.size() - stream_start < 2 * width * height; ++t) {
            const Bytes& token = background.tokens[t % background.tokens.size()];
            file.insert(file.end(), token.begin(), token.end());
          }
          const literal::Image plain = literal::DecodeMemory(file);
          for (const InstructionLevel level : RunnableLevels()) {
            UseInstructionLevel(level);
            PcxImage pcx;
            const PcxStatus status = DecodePcx(file.data(), file.size(), pcx);
            UseInstructionLevel(ProcessorLevel());
            ASSERT_EQ(status, PcxStatus::Ok);
            ASSERT_EQ(PixelsOf(pcx), plain.pixels)
                << "count " << count << ", value " << int{value} << ", offset " << offset << ", "
                << InstructionLevelName(level);
          }
        }
      }
    }
  }
}

TEST(PcxRead, Failures) {
  testsupport::TempFolder dir;
  const std::string tiny = dir / "tiny.pcx";
  testsupport::WriteBytes(tiny, {10, 5, 1, 8, 0, 0, 0, 0, 3, 0, 3});  // no room for Ymax
  const std::string short_header = dir / "short.pcx";
  const Bytes header = testsupport::PcxHeaderBytes(3, 3, 0);
  testsupport::WriteBytes(short_header, Bytes(header.begin(), header.end() - 1));
  struct Case {
    std::string path;
    PcxStatus status;
  };
  const Case cases[] = {
      {dir / "missing.pcx", PcxStatus::CannotOpen},
      {dir.path().string(), PcxStatus::CannotOpen},
      {tiny, PcxStatus::InvalidSize},
      {short_header, PcxStatus::InvalidSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PcxImage pcx;
    EXPECT_EQ(ReadPcxImage(c.path.c_str(), pcx), c.status);
    EXPECT_EQ(pcx.image.pixels, nullptr);
  }
}

}  // namespace
