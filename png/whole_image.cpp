#include "png/whole_image.h"

#include <libdeflate.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "png/chunks.h"

namespace {

static_assert(WHOLE_IMAGE_HEAD_BYTES ==
              sizeof(PngSignatureRecord) + sizeof(ChunkHeaderRecord) + sizeof(IhdrRecord) + CHUNK_CRC_BYTES);

constexpr std::uint8_t COLOUR_TYPE_GREY = 0;
constexpr std::uint8_t COLOUR_TYPE_INDEXED = 3;

bool IsType(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// Whether the CRC after a chunk's data is that of its type and data.
bool CrcMatches(const std::uint8_t* chunk, std::uint32_t length) {
  const std::uint8_t* type = chunk + offsetof(ChunkHeaderRecord, type);
  const std::uint32_t crc = libdeflate_crc32(0, type, 4 + std::size_t{length});
  return crc == PngBigEndian32(chunk + sizeof(ChunkHeaderRecord) + length);
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the filters of rows of one byte a pixel, in place: each row is its
// filter type and `width` bytes, `stride` = width + 1 apart. False at a
// filter type past 4.
bool Unfilter(std::uint8_t* rows, std::uint32_t width, std::uint32_t height, std::size_t stride) {
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = rows + std::size_t{y} * stride;
    const std::uint8_t filter = row[0];
    std::uint8_t* x = row + 1;
    // The row above, or none (zeros) for the first.
    const std::uint8_t* up = y > 0 ? x - stride : nullptr;
    switch (filter) {
      case 0:
        break;
      case 1:
        for (std::uint32_t i = 1; i < width; ++i) x[i] = static_cast<std::uint8_t>(x[i] + x[i - 1]);
        break;
      case 2:
        if (up) {
          for (std::uint32_t i = 0; i < width; ++i) x[i] = static_cast<std::uint8_t>(x[i] + up[i]);
        }
        break;
      case 3:
        if (up) {
          x[0] = static_cast<std::uint8_t>(x[0] + (up[0] >> 1));
          for (std::uint32_t i = 1; i < width; ++i) {
            x[i] = static_cast<std::uint8_t>(x[i] + ((x[i - 1] + up[i]) >> 1));
          }
        } else {
          for (std::uint32_t i = 1; i < width; ++i) x[i] = static_cast<std::uint8_t>(x[i] + (x[i - 1] >> 1));
        }
        break;
      case 4:
        if (up) {
          // Paeth of (left, up, up-left); at the first pixel left and
          // up-left are 0, so it is up.
          x[0] = static_cast<std::uint8_t>(x[0] + up[0]);
          for (std::uint32_t i = 1; i < width; ++i) {
            x[i] = static_cast<std::uint8_t>(x[i] + Paeth(x[i - 1], up[i], up[i - 1]));
          }
        } else {
          // With no row above, Paeth is the left neighbour (Sub).
          for (std::uint32_t i = 1; i < width; ++i) x[i] = static_cast<std::uint8_t>(x[i] + x[i - 1]);
        }
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

WholeImageHead ReadWholeImageHead(const std::uint8_t* head) {
  WholeImageHead result;
  const std::uint8_t* chunk = head + sizeof(PngSignatureRecord);
  if (std::memcmp(head, PNG_SIGNATURE, sizeof PNG_SIGNATURE) != 0 ||
      PngBigEndian32(chunk) != sizeof(IhdrRecord) ||
      !IsType(chunk + offsetof(ChunkHeaderRecord, type), "IHDR") || !CrcMatches(chunk, sizeof(IhdrRecord))) {
    return result;
  }
  IhdrRecord ihdr;
  std::memcpy(&ihdr, chunk + sizeof(ChunkHeaderRecord), sizeof ihdr);
  const std::uint32_t width = PngBigEndian32(ihdr.width), height = PngBigEndian32(ihdr.height);
  result.eligible = width >= 1 && width <= PNG_MAX_SIDE && height >= 1 && height <= PNG_MAX_SIDE &&
                    ihdr.bit_depth == 8 &&
                    (ihdr.colour_type == COLOUR_TYPE_INDEXED || ihdr.colour_type == COLOUR_TYPE_GREY) &&
                    ihdr.compression == 0 && ihdr.filter == 0 && ihdr.interlace == 0 &&
                    (std::uint64_t{width} + 1) * height <= WHOLE_IMAGE_MAX_BYTES;
  if (!result.eligible) return result;
  result.width = width;
  result.height = height;
  // The colour type is read again from the file by DecodeWholeImage.
  return result;
}

std::uint64_t WholeImageFileLimit(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t rows = (std::uint64_t{width} + 1) * height;
  // Stored blocks add 5 bytes in 65535, and zlib's wrapper 6; the rest is
  // room for the chunks' own bytes and small ancillary chunks.
  return rows + rows / 1024 + (std::uint64_t{64} << 10);
}

bool DecodeWholeImage(std::uint8_t* file, std::size_t size, PngReader::Alpha alpha, WholeImage& out) {
  if (size < WHOLE_IMAGE_HEAD_BYTES) return false;
  const WholeImageHead head = ReadWholeImageHead(file);
  if (!head.eligible) return false;
  PngInfo info;
  info.width = head.width;
  info.height = head.height;
  info.colour_type =
      file[sizeof(PngSignatureRecord) + sizeof(ChunkHeaderRecord) + offsetof(IhdrRecord, colour_type)];
  info.bit_depth = 8;
  info.interlaced = false;
  const bool indexed = info.colour_type == COLOUR_TYPE_INDEXED;
  info.pixels = indexed ? PngPixels::Indices : PngPixels::Grey;

  // The chunks after IHDR, up to IEND. The data of the IDAT chunks are moved
  // together to the front of the file's bytes as they come (each one lies
  // after the last, so nothing is overwritten before it is moved).
  enum class Idat { NotYet, Going, Ended } idat = Idat::NotYet;
  const bool keep_alpha = alpha == PngReader::Alpha::Keep;
  bool palette = false;
  bool trns = false;
  std::size_t gathered = 0;
  std::size_t at = WHOLE_IMAGE_HEAD_BYTES;
  for (;;) {
    if (size - at < sizeof(ChunkHeaderRecord) + CHUNK_CRC_BYTES) return false;
    std::uint8_t* chunk = file + at;
    const std::uint32_t length = PngBigEndian32(chunk);
    const std::uint8_t* type = chunk + offsetof(ChunkHeaderRecord, type);
    if (length > MAX_CHUNK_LENGTH || length > size - at - sizeof(ChunkHeaderRecord) - CHUNK_CRC_BYTES)
      return false;
    std::uint8_t* data = chunk + sizeof(ChunkHeaderRecord);
    at += sizeof(ChunkHeaderRecord) + length + CHUNK_CRC_BYTES;
    const bool is_idat = IsType(type, "IDAT");
    if (idat == Idat::Going && !is_idat) idat = Idat::Ended;
    if (IsSkippedChunk(type, length, keep_alpha)) continue;
    if (!CrcMatches(chunk, length)) return false;
    if (is_idat) {
      if (idat == Idat::Ended || (indexed && !palette)) return false;
      idat = Idat::Going;
      std::memmove(file + gathered, data, length);
      gathered += length;
    } else if (IsType(type, "PLTE")) {
      if (!indexed || palette || idat != Idat::NotYet || length == 0 || length % 3 != 0 || length > 768) {
        return false;
      }
      palette = true;
      info.palette_entries = static_cast<int>(length / 3);
      std::memcpy(info.palette.bytes, data, length);
    } else if (IsTrnsChunk(type)) {
      // Only the plainly sound one: libspng ignores the others, and decides.
      if (trns || idat != Idat::NotYet) return false;
      if (indexed) {
        if (!palette || length == 0 || length > static_cast<std::uint32_t>(info.palette_entries))
          return false;
        std::memcpy(info.palette_alpha, data, length);
      } else {
        if (length != 2) return false;
        info.grey_key = PngGreyKey(static_cast<std::uint16_t>(data[0] << 8 | data[1]), 8);
      }
      trns = true;
    } else if (IsType(type, "IEND")) {
      if (idat == Idat::NotYet || length != 0) return false;
      break;
    } else {
      return false;  // any other critical chunk: libspng's to judge
    }
  }

  const std::size_t stride = std::size_t{info.width} + 1;
  const std::size_t bytes = stride * info.height;
  // Deflate makes at most 1032 bytes of one (a match of 258 bytes in two
  // bits): data too few for the rows are given up before the rows' memory
  // is taken.
  if (bytes / MAX_DEFLATE_RATIO > gathered) return false;
  Block<std::uint8_t> rows = AllocateBlock<std::uint8_t>(bytes);
  const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(
      libdeflate_alloc_decompressor());
  if (!rows || !inflater) return false;
  std::size_t used = 0, made = 0;
  if (libdeflate_zlib_decompress_ex(inflater.get(), file, gathered, rows.get(), bytes, &used, &made) !=
          LIBDEFLATE_SUCCESS ||
      used != gathered || made != bytes) {
    return false;
  }
  if (!Unfilter(rows.get(), info.width, info.height, stride)) return false;
  out.info = info;
  out.rows = std::move(rows);
  out.stride = stride;
  return true;
}
