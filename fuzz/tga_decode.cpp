// The TGA reader on any bytes: from memory every row, a second pass after
// Rewind giving the same rows, ReadAll giving the same pixels (with and
// without a row counter); from a stream the same verdict, info and rows;
// what each kind of image may hold; run-length data of 1-byte pixels
// against a plain decoding, a pixel at a time; and the footer test on any
// tail.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/common.h"
#include "tga/tga.h"
#include "threads/handoff.h"

namespace {

struct Read {
  ImageStatus start = ImageStatus::Invalid;
  ImageStatus status = ImageStatus::Invalid;
  std::vector<std::uint8_t> rows;
};

Read ReadRows(TgaReader& reader, ImageStatus start) {
  Read read;
  read.start = read.status = start;
  if (start != ImageStatus::Ok) return read;
  const ImageInfo& info = reader.info();
  const std::size_t row_bytes = info.row_bytes();
  read.rows.resize(row_bytes * info.height);
  for (std::uint32_t y = 0; y < info.height; ++y) {
    read.status = reader.ReadRow(read.rows.data() + row_bytes * y);
    if (read.status != ImageStatus::Ok) {
      FUZZ_CHECK(reader.ReadRow(read.rows.data()) == read.status);  // failures stay
      FUZZ_CHECK(reader.Rewind() == read.status);
      read.rows.clear();
      return read;
    }
  }
  FUZZ_CHECK(reader.ReadRow(read.rows.data()) == ImageStatus::Invalid);  // past the last row
  return read;
}

bool SameInfo(const ImageInfo& a, const ImageInfo& b) {
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels &&
         a.palette_entries == b.palette_entries && a.grey_key == b.grey_key &&
         std::memcmp(a.palette.bytes, b.palette.bytes, PALETTE_BYTES) == 0 &&
         std::memcmp(a.palette_alpha, b.palette_alpha, sizeof a.palette_alpha) == 0;
}

void CheckKind(const TgaReader& reader) {
  const ImageInfo& info = reader.info();
  const TgaHeader& header = reader.header();
  FUZZ_CHECK(info.width == header.width && info.height == header.height);
  FUZZ_CHECK(info.width >= 1 && info.height >= 1);
  FUZZ_CHECK(info.grey_key == -1);
  if (info.pixels != ImagePixels::Indices) {
    FUZZ_CHECK(info.palette_entries == 0 && !info.palette_has_alpha());
    return;
  }
  FUZZ_CHECK((header.image_type & 7) == 1 && header.pixel_depth == 8);
  FUZZ_CHECK(info.palette_entries == header.first_entry_index + header.color_map_length);
  FUZZ_CHECK(info.palette_entries >= 1 && info.palette_entries <= 256);
  for (int i = 0; i < 256; ++i) {
    if (i >= header.first_entry_index && i < info.palette_entries) continue;
    FUZZ_CHECK(info.palette.red(i) == 0 && info.palette.green(i) == 0 && info.palette.blue(i) == 0);
    FUZZ_CHECK(info.palette_alpha[i] == 255);
  }
}

// Run-length data of 1-byte pixels (colour-mapped or grey of 8 bits)
// decoded a pixel at a time, as rows from the top; empty when the packets
// end early or the last runs past the last pixel.
std::vector<std::uint8_t> PlainRunLength8(const std::uint8_t* data, std::size_t size, const TgaHeader& h) {
  std::size_t at = sizeof(TgaHeader) + h.id_length;
  if (h.color_map_type == 1) at += std::size_t{h.color_map_length} * ((h.color_map_entry_size + 7u) / 8);
  const std::size_t pixels = std::size_t{h.width} * h.height;
  std::vector<std::uint8_t> stored;
  while (stored.size() < pixels) {
    if (at >= size) return {};
    const std::uint8_t head = data[at++];
    const std::size_t count = (head & 0x7Fu) + 1;
    const bool run = (head & 0x80) != 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t from = run ? at : at + i;
      if (from >= size) return {};
      stored.push_back(data[from]);
    }
    at += run ? 1 : count;
  }
  if (stored.size() != pixels) return {};
  std::vector<std::uint8_t> rows;
  rows.reserve(pixels);
  const bool top_down = (h.image_descriptor & TGA_TOP_TO_BOTTOM) != 0;
  const bool right_to_left = (h.image_descriptor & TGA_RIGHT_TO_LEFT) != 0;
  for (std::size_t y = 0; y < h.height; ++y) {
    const std::size_t row = top_down ? y : h.height - 1 - y;
    for (std::size_t x = 0; x < h.width; ++x)
      rows.push_back(stored[row * h.width + (right_to_left ? h.width - 1 - x : x)]);
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)HasTgaFooter(data, size);
  TgaReader from_memory;
  const ImageStatus start = from_memory.Start(data, size);
  FUZZ_CHECK(start == ImageStatus::Ok || start == ImageStatus::Invalid || start == ImageStatus::Unsupported ||
             start == ImageStatus::OutOfMemory);
  FUZZ_CHECK((start == ImageStatus::Unsupported) == (from_memory.unsupported() != nullptr));
  if (start == ImageStatus::Ok &&
      std::uint64_t{from_memory.info().width} * from_memory.info().height > fuzz::MAX_PIXELS) {
    return 0;
  }
  const Read read = ReadRows(from_memory, start);
  if (start == ImageStatus::Ok) {
    // From memory everything was checked at Start.
    FUZZ_CHECK(read.status == ImageStatus::Ok);
    CheckKind(from_memory);
    const TgaHeader& header = from_memory.header();
    if ((header.image_type == 9 || header.image_type == 11) && header.pixel_depth == 8)
      FUZZ_CHECK(PlainRunLength8(data, size, header) == read.rows);
    FUZZ_CHECK(from_memory.Rewind() == ImageStatus::Ok);
    const Read again = ReadRows(from_memory, ImageStatus::Ok);
    FUZZ_CHECK(again.status == ImageStatus::Ok && again.rows == read.rows);
    std::vector<std::uint8_t> whole(read.rows.size() + 1, 0xEE);
    RowCounter counter;
    FUZZ_CHECK(from_memory.ReadAll(whole.data(), &counter) == ImageStatus::Ok);
    FUZZ_CHECK(counter.WaitFor(from_memory.info().height) == from_memory.info().height);
    FUZZ_CHECK(whole.back() == 0xEE);
    whole.pop_back();
    FUZZ_CHECK(whole == read.rows);
  }

  // The same from a stream, row by row and whole.
  FilePtr stream = fuzz::StreamOf(data, size);
  TgaReader from_stream;
  const Read streamed = ReadRows(from_stream, from_stream.Start(stream.get()));
  FUZZ_CHECK(streamed.start == start);
  if (start == ImageStatus::Invalid) return 0;
  FUZZ_CHECK(SameInfo(from_stream.info(), from_memory.info()));
  if (start != ImageStatus::Ok) {
    FUZZ_CHECK(std::strcmp(from_stream.unsupported(), from_memory.unsupported()) == 0);
    return 0;
  }
  FUZZ_CHECK(streamed.status == ImageStatus::Ok && streamed.rows == read.rows);
  TgaReader whole_stream;
  FilePtr again = fuzz::StreamOf(data, size);
  FUZZ_CHECK(whole_stream.Start(again.get()) == ImageStatus::Ok);
  std::vector<std::uint8_t> whole(read.rows.size());
  FUZZ_CHECK(whole_stream.ReadAll(whole.data(), nullptr) == ImageStatus::Ok);
  FUZZ_CHECK(whole == read.rows);
  return 0;
}
