// The PNG reader on any bytes: from memory, from a stream and whole, and
// with libspng alone (not the quick way through plain 8-bit images), also
// once the chunks' CRCs are made right, the same verdict, sides and pixels; what each kind of image may hold;
// and, where libspng alone decodes the same file to RGB, the same colours.
#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/common.h"
#include "png/png_codec.h"

namespace {

struct Read {
  PngStatus status = PngStatus::Invalid;
  PngInfo info;
  std::vector<std::uint8_t> pixels;
};

// Row by row, as far as it goes. `skip` is set for an image too large to
// decode here (only its start is checked).
Read ReadRows(PngReader& reader, PngStatus started, bool& skip) {
  Read read;
  read.info = reader.info();
  read.status = started;
  skip = started == PngStatus::Ok &&
         std::uint64_t{read.info.width} * std::uint64_t{read.info.height} > fuzz::MAX_PIXELS;
  if (started != PngStatus::Ok || skip) return read;
  const std::size_t row_bytes = read.info.row_bytes();
  read.pixels.resize(row_bytes * read.info.height);
  for (std::uint32_t y = 0; y < read.info.height; ++y) {
    read.status = reader.ReadRow(read.pixels.data() + row_bytes * y);
    if (read.status != PngStatus::Ok) {
      FUZZ_CHECK(reader.ReadRow(read.pixels.data()) == read.status);  // failures stay
      read.pixels.clear();
      break;
    }
  }
  return read;
}

bool SameInfo(const PngInfo& a, const PngInfo& b) {
  return a.width == b.width && a.height == b.height && a.colour_type == b.colour_type &&
         a.bit_depth == b.bit_depth && a.interlaced == b.interlaced && a.pixels == b.pixels &&
         a.palette_entries == b.palette_entries &&
         std::memcmp(a.palette.bytes, b.palette.bytes, PALETTE_BYTES) == 0;
}

void CheckKind(const Read& read) {
  const PngInfo& info = read.info;
  switch (info.pixels) {
    case PngPixels::Indices: {
      FUZZ_CHECK(info.colour_type == 3);
      FUZZ_CHECK(info.palette_entries >= 1 &&
                 info.palette_entries <= (1 << std::min<int>(info.bit_depth, 8)));
      for (std::size_t i = std::size_t(3) * static_cast<std::size_t>(info.palette_entries); i < PALETTE_BYTES;
           ++i) {
        FUZZ_CHECK(info.palette.bytes[i] == 0);
      }
      for (const std::uint8_t index : read.pixels) FUZZ_CHECK(index < (1u << info.bit_depth));
      break;
    }
    case PngPixels::Grey: {
      FUZZ_CHECK(info.colour_type == 0 && info.bit_depth <= 8);
      const unsigned step = 255u / ((1u << info.bit_depth) - 1);
      for (const std::uint8_t grey : read.pixels) FUZZ_CHECK(grey % step == 0);
      break;
    }
    case PngPixels::Rgb:
      FUZZ_CHECK(info.colour_type != 3 && (info.colour_type != 0 || info.bit_depth == 16));
      break;
  }
}

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// The input with the CRC of every chunk that fits in it made right, so that
// the mutations of the chunks' data reach the checks behind the CRCs (the
// compressed stream, the filters, the order of the chunks) in both ways.
std::vector<std::uint8_t> WithCrcsRepaired(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> file(data, data + size);
  std::size_t at = 8;
  while (size - std::min(size, at) >= 12) {
    const std::uint32_t length = std::uint32_t{file[at]} << 24 | std::uint32_t{file[at + 1]} << 16 |
                                 std::uint32_t{file[at + 2]} << 8 | file[at + 3];
    if (length > size - at - 12) break;
    const std::uint32_t crc = libdeflate_crc32(0, &file[at + 4], 4 + std::size_t{length});
    for (int i = 0; i < 4; ++i) file[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += 12 + std::size_t{length};
  }
  return file;
}

// libspng alone, on the whole file, to RGB: true when it decodes it.
bool SpngRgb(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& rgb) {
  std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(0));
  FUZZ_CHECK(ctx != nullptr);
  spng_set_chunk_limits(ctx.get(), 1 << 20, 1 << 22);
  if (spng_set_png_buffer(ctx.get(), data, size) != 0) return false;
  std::size_t bytes = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &bytes) != 0) return false;
  rgb.resize(bytes);
  return spng_decode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bool skip = false;
  PngReader from_memory;
  const Read read = ReadRows(from_memory, from_memory.Start(data, size), skip);
  if (read.status == PngStatus::TooLarge) {
    FUZZ_CHECK(read.info.width > PNG_MAX_SIDE || read.info.height > PNG_MAX_SIDE);
  }
  if (skip) return 0;
  if (read.status == PngStatus::Ok) {
    FUZZ_CHECK(read.info.width >= 1 && read.info.width <= PNG_MAX_SIDE);
    FUZZ_CHECK(read.info.height >= 1 && read.info.height <= PNG_MAX_SIDE);
    CheckKind(read);
  }

  // The same through libspng alone, row by row: where the quick way took
  // the file, it must have read what libspng reads.
  PngReader libspng(PngReader::Way::Streamed);
  bool skip_libspng = false;
  const Read spng_read = ReadRows(libspng, libspng.Start(data, size), skip_libspng);
  FUZZ_CHECK(spng_read.status == read.status);
  FUZZ_CHECK(read.status == PngStatus::Invalid || SameInfo(spng_read.info, read.info));
  FUZZ_CHECK(spng_read.pixels == read.pixels);
  {
    const std::vector<std::uint8_t> repaired = WithCrcsRepaired(data, size);
    PngReader quick, streamed(PngReader::Way::Streamed);
    bool skip_quick = false, skip_streamed = false;
    const Read a = ReadRows(quick, quick.Start(repaired.data(), repaired.size()), skip_quick);
    const Read b = ReadRows(streamed, streamed.Start(repaired.data(), repaired.size()), skip_streamed);
    FUZZ_CHECK(a.status == b.status);
    FUZZ_CHECK(a.status == PngStatus::Invalid || SameInfo(a.info, b.info));
    FUZZ_CHECK(a.pixels == b.pixels);
  }

  // The same from a stream, and whole.
  FilePtr stream = fuzz::StreamOf(data, size);
  PngReader from_stream;
  bool skip_stream = false;
  const Read streamed = ReadRows(from_stream, from_stream.Start(stream.get()), skip_stream);
  FUZZ_CHECK(streamed.status == read.status);
  FUZZ_CHECK(read.status == PngStatus::Invalid || SameInfo(streamed.info, read.info));
  FUZZ_CHECK(streamed.pixels == read.pixels);
  PngImage whole;
  FUZZ_CHECK(DecodePng(data, size, whole) == read.status);
  FUZZ_CHECK((whole.pixels != nullptr) == (read.status == PngStatus::Ok));
  if (read.status != PngStatus::Ok) return 0;
  FUZZ_CHECK(SameInfo(whole.info, read.info));
  FUZZ_CHECK(std::memcmp(whole.pixels.get(), read.pixels.data(), read.pixels.size()) == 0);

  // libspng on its own sees the ancillary chunks too and checks less at the
  // end of the file: where it decodes the file as well, its colours are
  // the reader's, an index past the PLTE entries black.
  std::vector<std::uint8_t> rgb;
  if (!SpngRgb(data, size, rgb)) return 0;
  const std::size_t pixel_count = std::size_t{read.info.width} * read.info.height;
  FUZZ_CHECK(rgb.size() == 3 * pixel_count);
  for (std::size_t p = 0; p < pixel_count; ++p) {
    std::uint8_t expected[3];
    switch (read.info.pixels) {
      case PngPixels::Indices: {
        const int index = read.pixels[p];
        for (int c = 0; c < 3; ++c) {
          expected[c] = index < read.info.palette_entries ? read.info.palette.bytes[3 * index + c] : 0;
        }
        break;
      }
      case PngPixels::Grey:
        expected[0] = expected[1] = expected[2] = read.pixels[p];
        break;
      case PngPixels::Rgb:
        std::memcpy(expected, &read.pixels[3 * p], 3);
        break;
    }
    FUZZ_CHECK(std::memcmp(expected, &rgb[3 * p], 3) == 0);
  }
  return 0;
}
