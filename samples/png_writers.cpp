#include "samples/png_writers.h"

#include <spng.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace samples {

namespace {

// Lets unique_ptr free the libspng context on every early return of EncodePng.
struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// Appends the high byte first, as PNG and zlib store their integers: 0x01020304 becomes 01 02 03
// 04. The shift is signed so that the loop can end below zero.
void PutBigEndian32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Raw deflate data (no zlib header or checksum) of `count` zeros.
Bytes RawDeflateZeros(std::size_t count, int flush) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  const Bytes zeros(count, 0);
  // One deflate call must hold the whole result, so the buffer starts at zlib's bound, with spare
  // room for the marker a flush adds, and is cut to the bytes used afterwards.
  Bytes out(deflateBound(&z, static_cast<uLong>(count)) + 64);
  z.next_in = const_cast<Bytef*>(zeros.data());
  z.avail_in = static_cast<uInt>(count);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, flush);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

// Types 0 and 3 share the default with unlisted values, so this rejects nothing; EncodePng leaves
// that to spng_set_ihdr.
int PngChannels(int colour_type) {
  switch (colour_type) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

Bytes EncodePng(const PngShape& shape, const std::vector<std::uint16_t>& samples, const Bytes& palette) {
  const std::size_t channels = static_cast<std::size_t>(PngChannels(shape.colour_type));
  const std::size_t per_row = channels * shape.width;
  const std::size_t row_bytes =
      shape.bit_depth == 16 ? 2 * per_row : (per_row * static_cast<std::size_t>(shape.bit_depth) + 7) / 8;
  if (samples.size() != per_row * shape.height) return {};
  // The image in libspng's SPNG_FMT_PNG layout: samples below 8 bits
  // packed from the most significant bit, 16-bit samples in host order.
  Bytes image(row_bytes * shape.height, 0);
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    std::uint8_t* row = image.data() + row_bytes * y;
    for (std::size_t i = 0; i < per_row; ++i) {
      const std::uint16_t v = samples[per_row * y + i];
      if (shape.bit_depth == 16) {
        std::memcpy(row + 2 * i, &v, 2);
      } else if (shape.bit_depth == 8) {
        row[i] = static_cast<std::uint8_t>(v);
      } else {
        const std::size_t bit = i * static_cast<std::size_t>(shape.bit_depth);
        row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - shape.bit_depth - static_cast<int>(bit % 8)));
      }
    }
  }

  std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return {};
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = shape.width;
  ihdr.height = shape.height;
  ihdr.bit_depth = static_cast<std::uint8_t>(shape.bit_depth);
  ihdr.color_type = static_cast<std::uint8_t>(shape.colour_type);
  ihdr.interlace_method = shape.interlaced ? 1 : 0;
  if (spng_set_ihdr(ctx.get(), &ihdr) != 0) return {};
  if (!palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(palette.size() / 3);
    for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
      plte.entries[i].red = palette[3 * i];
      plte.entries[i].green = palette[3 * i + 1];
      plte.entries[i].blue = palette[3 * i + 2];
      plte.entries[i].alpha = 255;
    }
    if (spng_set_plte(ctx.get(), &plte) != 0) return {};
  }
  if (spng_encode_image(ctx.get(), image.data(), image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0)
    return {};
  std::size_t size = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(ctx.get(), &size, &error);
  if (buffer == nullptr || error != 0) return {};
  Bytes png(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
  std::free(buffer);
  return png;
}

std::vector<PngChunk> SplitPngChunks(const Bytes& png) {
  std::vector<PngChunk> chunks;
  std::size_t at = 8;
  // The first test keeps the unsigned subtraction from wrapping when the input is shorter than the
  // signature. The 12 bytes are a chunk's length, type and CRC, the least it can occupy.
  while (png.size() >= at && png.size() - at >= 12) {
    const std::uint32_t length = std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
                                 std::uint32_t{png[at + 2]} << 8 | png[at + 3];
    // Comparing with the bytes left, rather than adding `length` to `at`, cannot overflow. The
    // chunk's CRC must fit too, though its value is not checked.
    if (png.size() - at - 12 < length) break;
    PngChunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(png.data() + at + 4), 4);
    chunk.data.assign(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  return chunks;
}

Bytes JoinPngChunks(const std::vector<PngChunk>& chunks) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const PngChunk& chunk : chunks) {
    PutBigEndian32(png, static_cast<std::uint32_t>(chunk.data.size()));
    // The CRC covers type and data but not the length, so its start is noted after the length is
    // written.
    const std::size_t type_at = png.size();
    png.insert(png.end(), chunk.type.begin(), chunk.type.end());
    png.insert(png.end(), chunk.data.begin(), chunk.data.end());
    uLong crc = crc32(0, png.data() + type_at, static_cast<uInt>(png.size() - type_at));
    PutBigEndian32(png, static_cast<std::uint32_t>(crc));
  }
  return png;
}

Bytes InsertPngChunk(const Bytes& png, const std::string& before, const PngChunk& chunk) {
  std::vector<PngChunk> chunks = SplitPngChunks(png);
  std::size_t at = 0;
  while (at < chunks.size() && chunks[at].type != before) ++at;
  chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(at), chunk);
  return JoinPngChunks(chunks);
}

Bytes IhdrData(std::uint32_t width, std::uint32_t height, int bit_depth, int colour_type, int interlace) {
  Bytes data;
  PutBigEndian32(data, width);
  PutBigEndian32(data, height);
  data.push_back(static_cast<std::uint8_t>(bit_depth));
  data.push_back(static_cast<std::uint8_t>(colour_type));
  data.push_back(0);  // compression: deflate
  data.push_back(0);  // filter method 0
  data.push_back(static_cast<std::uint8_t>(interlace));
  return data;
}

Bytes ZlibCompress(const Bytes& raw, int level) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  // `size` goes in as the capacity and comes back as the compressed length. Even empty input gives
  // a non-empty stream, so an empty result means failure.
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK) return {};
  out.resize(size);
  return out;
}

Bytes ZlibZeros(std::uint64_t count) {
  // Each piece is compressed on its own and ends with a full flush, so it
  // refers to nothing before it and copies of it follow one another.
  constexpr std::size_t PIECE = std::size_t{1} << 20;
  const Bytes piece = RawDeflateZeros(PIECE, Z_FULL_FLUSH);
  // Needed even when the remainder is 0, because only Z_FINISH marks a last block and ends the
  // stream.
  const Bytes tail = RawDeflateZeros(static_cast<std::size_t>(count % PIECE), Z_FINISH);
  const uLong piece_adler = adler32(adler32(0, nullptr, 0), Bytes(PIECE, 0).data(), PIECE);
  uLong adler = adler32(0, nullptr, 0);
  // The two-byte zlib header, declaring deflate with a 32 KiB window to match the -15 window bits
  // of the raw data.
  Bytes out = {0x78, 0xda};
  for (std::uint64_t i = 0; i < count / PIECE; ++i) {
    out.insert(out.end(), piece.begin(), piece.end());
    // Derives the checksum of the joined data from the two checksums and the second length, so the
    // zeros are not read again for each copy. For 2 * PIECE + 5 zeros this runs twice, and the 5
    // are combined after the loop.
    adler = adler32_combine(adler, piece_adler, static_cast<z_off_t>(PIECE));
  }
  out.insert(out.end(), tail.begin(), tail.end());
  const Bytes rest(static_cast<std::size_t>(count % PIECE), 0);
  adler = adler32_combine(adler, adler32(adler32(0, nullptr, 0), rest.data(), static_cast<uInt>(rest.size())),
                          static_cast<z_off_t>(rest.size()));
  PutBigEndian32(out, static_cast<std::uint32_t>(adler));
  return out;
}

}  // namespace samples
