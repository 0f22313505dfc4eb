// The BMP reader on any bytes: every row from memory, a second pass after
// Rewind() giving the same rows, ReadAll() giving the same pixels (and
// failing where the rows fail, with zeros and the row count at the height),
// and the same from a stream; failures that stay failures; and what the
// header says the image is: alpha only from a mask, indices that their
// bits can reach, a palette black past its entries.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bmp/bmp.h"
#include "fuzz/common.h"
#include "threads/handoff.h"

namespace {

struct Read {
  ImageStatus status = ImageStatus::Invalid;
  ImageInfo info;
  std::vector<std::uint8_t> pixels;
};

// Every row as far as it goes; `skip` for an image too large to decode here.
Read ReadRows(BmpReader& reader, ImageStatus started, bool& skip) {
  Read read;
  read.status = started;
  read.info = reader.info();
  skip = started == ImageStatus::Ok &&
         std::uint64_t{read.info.width} * std::uint64_t{read.info.height} > fuzz::MAX_PIXELS;
  if (started != ImageStatus::Ok || skip) return read;
  const std::size_t row_bytes = read.info.row_bytes();
  read.pixels.resize(row_bytes * read.info.height);
  for (std::uint32_t y = 0; y < read.info.height; ++y) {
    read.status = reader.ReadRow(read.pixels.data() + row_bytes * y);
    if (read.status != ImageStatus::Ok) {
      FUZZ_CHECK(reader.ReadRow(read.pixels.data()) == read.status);  // failures stay
      FUZZ_CHECK(reader.Rewind() == read.status);
      read.pixels.clear();
      break;
    }
  }
  return read;
}

bool SameInfo(const ImageInfo& a, const ImageInfo& b) {
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels &&
         a.palette_entries == b.palette_entries &&
         std::memcmp(a.palette.bytes, b.palette.bytes, PALETTE_BYTES) == 0;
}

// A whole pass into a block, checked against the rows. A pass that fails
// writes every byte all the same (zeros where rows could not be decoded):
// it is made over two different fills, which must not show.
void CheckReadAll(BmpReader& reader, const Read& rows, const std::uint8_t* data = nullptr,
                  std::size_t size = 0) {
  std::vector<std::uint8_t> whole(rows.info.row_bytes() * rows.info.height + 1, 0xA5);
  RowCounter counter;
  FUZZ_CHECK(reader.ReadAll(whole.data(), &counter) == rows.status);
  FUZZ_CHECK(counter.WaitFor(0) == rows.info.height);
  FUZZ_CHECK(whole.back() == 0xA5);
  whole.pop_back();
  if (rows.status == ImageStatus::Ok) {
    FUZZ_CHECK(whole == rows.pixels);
  } else if (data != nullptr) {
    BmpReader other;
    FUZZ_CHECK(other.Start(data, size) == ImageStatus::Ok);
    std::vector<std::uint8_t> again(whole.size(), 0x5A);
    FUZZ_CHECK(other.ReadAll(again.data(), nullptr) == rows.status);
    FUZZ_CHECK(again == whole);
  }
}

std::uint32_t Little(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BmpReader reader;
  bool skip = false;
  const ImageStatus started = reader.Start(data, size);
  const Read read = ReadRows(reader, started, skip);
  FUZZ_CHECK(reader.kind() == ImageKind::Bmp);
  FUZZ_CHECK((reader.unsupported() != nullptr) == (started == ImageStatus::Unsupported));
  FUZZ_CHECK(started != ImageStatus::OutOfMemory && started != ImageStatus::CutShort);
  if (started == ImageStatus::TooLarge) {
    FUZZ_CHECK(read.info.width > IMAGE_MAX_SIDE || read.info.height > IMAGE_MAX_SIDE);
  }
  if (skip) return 0;

  if (read.status == ImageStatus::Ok) {
    const ImageInfo& info = read.info;
    FUZZ_CHECK(size >= 26 && data[0] == 'B' && data[1] == 'M');
    FUZZ_CHECK(info.width >= 1 && info.width <= IMAGE_MAX_SIDE && info.height >= 1 &&
               info.height <= IMAGE_MAX_SIDE);
    const std::uint32_t header = Little(data + 14, 4);
    const unsigned bits = Little(data + (header == 12 ? 24 : 28), 2);
    const std::uint32_t compression = header == 12 ? 0 : Little(data + 30, 4);
    if (info.pixels == ImagePixels::Indices) {
      FUZZ_CHECK(bits == 1 || bits == 4 || bits == 8);
      FUZZ_CHECK(info.palette_entries >= 1 && info.palette_entries <= (1 << bits));
      for (std::size_t i = 3 * static_cast<std::size_t>(info.palette_entries); i < PALETTE_BYTES; ++i) {
        FUZZ_CHECK(info.palette.bytes[i] == 0);
      }
      for (const std::uint8_t index : read.pixels) FUZZ_CHECK(index < (1u << bits));
      FUZZ_CHECK(!info.palette_has_alpha());
    } else {
      FUZZ_CHECK(bits == 16 || bits == 24 || bits == 32);
      FUZZ_CHECK(info.palette_entries == 0);
      // Alpha only from a mask.
      if (info.pixels == ImagePixels::Rgba) FUZZ_CHECK(compression == 3 || compression == 6);
    }

    // A second pass, then a whole one.
    FUZZ_CHECK(reader.Rewind() == ImageStatus::Ok);
    bool again_skip = false;
    const Read second = ReadRows(reader, ImageStatus::Ok, again_skip);
    FUZZ_CHECK(second.status == ImageStatus::Ok && second.pixels == read.pixels);
    FUZZ_CHECK(reader.Rewind() == ImageStatus::Ok);
    CheckReadAll(reader, read);
  }
  // A whole pass on a reader of its own, with no rows read before.
  if (started == ImageStatus::Ok) {
    BmpReader whole;
    FUZZ_CHECK(whole.Start(data, size) == ImageStatus::Ok);
    CheckReadAll(whole, read, data, size);
  }

  // The same from a stream.
  FilePtr stream = fuzz::StreamOf(data, size);
  BmpReader from_stream;
  bool stream_skip = false;
  const Read streamed = ReadRows(from_stream, from_stream.Start(stream.get()), stream_skip);
  FUZZ_CHECK(streamed.status == read.status);
  FUZZ_CHECK(read.status == ImageStatus::Invalid || SameInfo(streamed.info, read.info));
  FUZZ_CHECK(streamed.pixels == read.pixels);
  if (streamed.status == ImageStatus::Ok) {
    FUZZ_CHECK(from_stream.Rewind() == ImageStatus::Ok);
    CheckReadAll(from_stream, read);
  }
  return 0;
}
