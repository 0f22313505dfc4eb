// The PNG reader on any bytes: from memory, from a stream and whole, and
// with libspng alone (not the quick way through plain 8-bit images), also
// once the chunks' CRCs are made right, the same verdict, sides and pixels;
// what each kind of image may hold; and, where libspng alone decodes the
// same file to RGB, the same colours. With transparency kept: both ways the
// same verdict, info (palette alpha, grey key) and rows, through PngSource
// too and again after its Rewind; the files read and their colours those of
// the reading that drops it; and where libspng alone decodes the file to
// RGBA with its tRNS applied, the same colours and alpha.
#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/common.h"
#include "png/png_codec.h"
#include "png/png_source.h"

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
         std::memcmp(a.palette.bytes, b.palette.bytes, PALETTE_BYTES) == 0 &&
         std::memcmp(a.palette_alpha, b.palette_alpha, sizeof a.palette_alpha) == 0 &&
         a.grey_key == b.grey_key;
}

bool Opaque(const PngInfo& info) {
  for (const std::uint8_t alpha : info.palette_alpha) {
    if (alpha != 255) return false;
  }
  return info.grey_key == -1;
}

// `kept`: read with Alpha::Keep.
void CheckKind(const Read& read, bool kept) {
  const PngInfo& info = read.info;
  const bool alpha_channel = info.colour_type == 4 || info.colour_type == 6;
  if (!kept) FUZZ_CHECK(Opaque(info));
  if (info.pixels != PngPixels::Indices) {
    for (const std::uint8_t alpha : info.palette_alpha) FUZZ_CHECK(alpha == 255);
  }
  if (info.pixels != PngPixels::Grey) FUZZ_CHECK(info.grey_key == -1);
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
      FUZZ_CHECK(info.grey_key == -1 || (info.grey_key >= 0 && info.grey_key <= 255 &&
                                         static_cast<unsigned>(info.grey_key) % step == 0));
      break;
    }
    case PngPixels::Rgb:
      FUZZ_CHECK(info.colour_type != 3 && (info.colour_type != 0 || info.bit_depth == 16));
      FUZZ_CHECK(!kept || !alpha_channel);
      break;
    case PngPixels::Rgba:
      FUZZ_CHECK(kept && info.colour_type != 3 && (info.colour_type != 0 || info.bit_depth == 16));
      if (!alpha_channel) {
        // Keyed: alpha only 0 or 255, and 0 for pixels of one colour.
        const std::uint8_t* key = nullptr;
        for (std::size_t p = 0; 4 * p < read.pixels.size(); ++p) {
          const std::uint8_t* pixel = &read.pixels[4 * p];
          FUZZ_CHECK(pixel[3] == 0 || pixel[3] == 255);
          if (pixel[3] == 0 && key == nullptr) key = pixel;
          if (pixel[3] == 0) FUZZ_CHECK(std::memcmp(pixel, key, 3) == 0);
          if (info.bit_depth == 8 && key != nullptr)
            FUZZ_CHECK(pixel[3] == 0 || std::memcmp(pixel, key, 3) != 0);
        }
      }
      if (info.colour_type == 4) {
        for (std::size_t p = 0; 4 * p < read.pixels.size(); ++p) {
          FUZZ_CHECK(read.pixels[4 * p] == read.pixels[4 * p + 1] &&
                     read.pixels[4 * p] == read.pixels[4 * p + 2]);
        }
      }
      break;
  }
}

// Whether a tRNS chunk comes before a PLTE chunk among the chunks that fit
// in the file: the one order by which transparency kept refuses a file that
// is read when it is dropped (the tRNS then unseen).
bool TrnsBeforePlte(const std::uint8_t* data, std::size_t size) {
  bool trns = false;
  for (std::size_t at = 8; size >= 12 && at <= size - 12;) {
    const std::uint32_t length = std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
                                 std::uint32_t{data[at + 2]} << 8 | data[at + 3];
    const std::uint8_t* type = data + at + 4;
    if (std::memcmp(type, "tRNS", 4) == 0) trns = true;
    if (std::memcmp(type, "PLTE", 4) == 0 && trns) return true;
    if (length > size - at - 12) break;
    at += 12 + std::size_t{length};
  }
  return false;
}

// The colours of `read` (Drop) and `kept` (Keep) of one file are the same,
// pixel for pixel; `kept` adds only alpha.
void CheckSameColours(const Read& read, const Read& kept) {
  FUZZ_CHECK(read.info.width == kept.info.width && read.info.height == kept.info.height &&
             read.info.colour_type == kept.info.colour_type && read.info.bit_depth == kept.info.bit_depth &&
             read.info.interlaced == kept.info.interlaced &&
             read.info.palette_entries == kept.info.palette_entries &&
             std::memcmp(read.info.palette.bytes, kept.info.palette.bytes, PALETTE_BYTES) == 0);
  if (kept.info.pixels != PngPixels::Rgba) {
    FUZZ_CHECK(kept.info.pixels == read.info.pixels);
    FUZZ_CHECK(kept.pixels == read.pixels);
    return;
  }
  FUZZ_CHECK(read.info.pixels == PngPixels::Rgb);
  FUZZ_CHECK(kept.pixels.size() / 4 * 3 == read.pixels.size());
  for (std::size_t p = 0; 3 * p < read.pixels.size(); ++p) {
    FUZZ_CHECK(std::memcmp(&read.pixels[3 * p], &kept.pixels[4 * p], 3) == 0);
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

// libspng alone, on the whole file, to `format` (RGB8, or RGBA8 or GA8 with
// tRNS applied): true when it decodes it.
bool SpngDecode(const std::uint8_t* data, std::size_t size, int format, std::vector<std::uint8_t>& out) {
  std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(0));
  FUZZ_CHECK(ctx != nullptr);
  spng_set_chunk_limits(ctx.get(), 1 << 20, 1 << 22);
  if (spng_set_png_buffer(ctx.get(), data, size) != 0) return false;
  std::size_t bytes = 0;
  if (spng_decoded_image_size(ctx.get(), format, &bytes) != 0) return false;
  out.resize(bytes);
  return spng_decode_image(ctx.get(), out.data(), out.size(), format,
                           format == SPNG_FMT_RGB8 ? 0 : SPNG_DECODE_TRNS) == 0;
}

// Every row of `source`, one pass; empty when a row fails.
std::vector<std::uint8_t> SourceRows(PngSource& source) {
  const ImageInfo& info = source.info();
  std::vector<std::uint8_t> rows(info.row_bytes() * info.height);
  for (std::uint32_t y = 0; y < info.height; ++y) {
    if (source.ReadRow(rows.data() + info.row_bytes() * y) != ImageStatus::Ok) return {};
  }
  return rows;
}

// Transparency kept, both ways, and through PngSource with a second pass;
// held against `read`, the same bytes read with transparency dropped.
void CheckKept(const std::uint8_t* data, std::size_t size, const Read& read) {
  PngReader quick(PngReader::Alpha::Keep), streamed(PngReader::Way::Streamed, PngReader::Alpha::Keep);
  bool skip = false, skip_streamed = false;
  const Read kept = ReadRows(quick, quick.Start(data, size), skip);
  const Read kept_streamed = ReadRows(streamed, streamed.Start(data, size), skip_streamed);
  FUZZ_CHECK(kept.status == kept_streamed.status);
  FUZZ_CHECK(kept.status == PngStatus::Invalid || SameInfo(kept.info, kept_streamed.info));
  FUZZ_CHECK(kept.pixels == kept_streamed.pixels);
  if (skip) return;
  if (kept.status == PngStatus::Ok) CheckKind(kept, true);

  // Keep reads what Drop reads, but a file with a PLTE after a tRNS.
  if (kept.status == PngStatus::Ok) FUZZ_CHECK(read.status == PngStatus::Ok);
  if (read.status == PngStatus::Ok && kept.status != PngStatus::Ok) {
    FUZZ_CHECK(kept.status == PngStatus::Invalid && TrnsBeforePlte(data, size));
  }
  if (read.status == PngStatus::Ok && kept.status == PngStatus::Ok) CheckSameColours(read, kept);

  // The source of the conversions: the same info and rows, twice over.
  if (kept.status != PngStatus::Ok) return;
  PngSource source;
  FUZZ_CHECK(source.Start(data, size) == ImageStatus::Ok);
  FUZZ_CHECK(SameInfo(source.png_info(), kept.info));
  FUZZ_CHECK(source.info().row_bytes() == kept.info.row_bytes());
  FUZZ_CHECK(SourceRows(source) == kept.pixels);
  FUZZ_CHECK(source.Rewind() == ImageStatus::Ok);
  FUZZ_CHECK(SourceRows(source) == kept.pixels);

  // libspng alone, its tRNS applied, where it decodes the file: the same
  // colours and alpha. A grey image of up to 8 bits to grey and alpha: to
  // RGBA, libspng 0.7.3 compares the key with the samples without first
  // dropping the key's bits above the depth (as it does everywhere else).
  const PngInfo& info = kept.info;
  const bool grey = info.pixels == PngPixels::Grey;
  const std::size_t channels = grey ? 2 : 4;
  std::vector<std::uint8_t> decoded;
  if (!SpngDecode(data, size, grey ? SPNG_FMT_GA8 : SPNG_FMT_RGBA8, decoded)) return;
  const std::size_t pixel_count = std::size_t{info.width} * info.height;
  FUZZ_CHECK(decoded.size() == channels * pixel_count);
  for (std::size_t p = 0; p < pixel_count; ++p) {
    std::uint8_t expected[4];
    switch (info.pixels) {
      case PngPixels::Indices: {
        const int index = kept.pixels[p];
        for (int c = 0; c < 3; ++c) {
          expected[c] = index < info.palette_entries ? info.palette.bytes[3 * index + c] : 0;
        }
        expected[3] = info.palette_alpha[index];
        break;
      }
      case PngPixels::Grey:
        expected[0] = kept.pixels[p];
        expected[1] = kept.pixels[p] == info.grey_key ? 0 : 255;
        break;
      case PngPixels::Rgb:
        std::memcpy(expected, &kept.pixels[3 * p], 3);
        expected[3] = 255;
        break;
      case PngPixels::Rgba:
        std::memcpy(expected, &kept.pixels[4 * p], 4);
        break;
    }
    FUZZ_CHECK(std::memcmp(expected, &decoded[channels * p], channels) == 0);
  }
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
    CheckKind(read, false);
  }

  // The same through libspng alone, row by row: where the quick way took
  // the file, it must have read what libspng reads.
  PngReader libspng(PngReader::Way::Streamed);
  bool skip_libspng = false;
  const Read spng_read = ReadRows(libspng, libspng.Start(data, size), skip_libspng);
  FUZZ_CHECK(spng_read.status == read.status);
  FUZZ_CHECK(read.status == PngStatus::Invalid || SameInfo(spng_read.info, read.info));
  FUZZ_CHECK(spng_read.pixels == read.pixels);
  CheckKept(data, size, read);
  {
    const std::vector<std::uint8_t> repaired = WithCrcsRepaired(data, size);
    PngReader quick, streamed(PngReader::Way::Streamed);
    bool skip_quick = false, skip_streamed = false;
    const Read a = ReadRows(quick, quick.Start(repaired.data(), repaired.size()), skip_quick);
    const Read b = ReadRows(streamed, streamed.Start(repaired.data(), repaired.size()), skip_streamed);
    FUZZ_CHECK(a.status == b.status);
    FUZZ_CHECK(a.status == PngStatus::Invalid || SameInfo(a.info, b.info));
    FUZZ_CHECK(a.pixels == b.pixels);
    if (!skip_quick) CheckKept(repaired.data(), repaired.size(), a);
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
  if (!SpngDecode(data, size, SPNG_FMT_RGB8, rgb)) return 0;
  const std::size_t pixel_count = std::size_t{read.info.width} * read.info.height;
  FUZZ_CHECK(rgb.size() == 3 * pixel_count);
  for (std::size_t p = 0; p < pixel_count; ++p) {
    std::uint8_t expected[3] = {};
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
      case PngPixels::Rgba:  // never with transparency dropped (CheckKind)
        break;
    }
    FUZZ_CHECK(std::memcmp(expected, &rgb[3 * p], 3) == 0);
  }
  return 0;
}
