#include "pcxconv/pcx.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "formats/file.h"

namespace {

// Block size for reading the encoded pixel data from a file.
constexpr std::size_t READ_BLOCK = std::size_t{1} << 20;

// The run-length decoder, fed the encoded stream in pieces of any size.
// It walks the stream's rows of `stride` bytes (BytesPerLine when the rows
// are padded, else the width) and keeps the first `width` bytes of each.
class RunDecoder {
 public:
  RunDecoder(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
             std::uint32_t stride)
      : row_(pixels), width_(width), stride_(stride), rows_left_(height) {}

  bool full() const { return rows_left_ == 0; }

  // Decodes the next `size` bytes of the stream. Stops at once when the
  // image is full; the rest of the piece is ignored.
  void Feed(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* p = data;
    const std::uint8_t* const end = data + size;
    if (pending_run_ >= 0 && p != end) {
      Put(*p++, static_cast<std::uint32_t>(pending_run_));
      pending_run_ = -1;
    }
    while (p != end && rows_left_ != 0) {
      const std::uint8_t b = *p++;
      if (b < 192) {
        if (col_ < width_) row_[col_] = b;
        if (++col_ == stride_) NextRow();
      } else if (p == end) {
        pending_run_ = b - 192;  // its value is the first byte of the next piece
      } else {
        Put(*p++, b - 192u);
      }
    }
  }

  // The end of the stream. Every further fetch reads as 255, a run byte of
  // count 63 whose value is 255 again, so the pixels still missing (those of
  // a run waiting for its value among them) all become 255.
  void Finish() {
    if (rows_left_ == 0) return;
    if (col_ < width_) std::memset(row_ + col_, 255, width_ - col_);
    std::memset(row_ + width_, 255, std::size_t{rows_left_ - 1} * width_);
    rows_left_ = 0;
  }

 private:
  void NextRow() {
    col_ = 0;
    row_ += width_;
    --rows_left_;
  }

  void Put(std::uint8_t value, std::uint32_t count) {
    while (count != 0 && rows_left_ != 0) {
      const std::uint32_t take = std::min(count, stride_ - col_);
      if (col_ < width_) std::memset(row_ + col_, value, std::min(take, width_ - col_));
      col_ += take;
      count -= take;
      if (col_ == stride_) NextRow();
    }
  }

  std::uint8_t* row_;
  std::uint32_t width_;
  std::uint32_t stride_;
  std::uint32_t rows_left_;
  std::uint32_t col_ = 0;
  int pending_run_ = -1;
};

// Checks the size that the first `available` header bytes give and allocates
// the pixel block. `stride` receives the row length of the encoded stream.
PcxStatus PrepareImage(const std::uint8_t* head, std::size_t available,
                       std::uint64_t max_pixels, PcxImage& out, std::uint32_t& stride) {
  if (available < PCX_SIZE_FIELDS_END) return PcxStatus::kInvalidSize;
  PcxHeader header;
  std::memset(&header, 0, sizeof header);
  std::memcpy(&header, head, std::min(available, sizeof header));
  const std::int32_t width = std::int32_t{header.xmax} + 1;
  const std::int32_t height = std::int32_t{header.ymax} + 1;
  if (width <= 0 || height <= 0) return PcxStatus::kInvalidSize;
  const std::uint64_t count = std::uint64_t(width) * std::uint64_t(height);
  if (count > max_pixels) return PcxStatus::kTooLarge;
  std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[count]);
  if (!pixels) return PcxStatus::kOutOfMemory;

  const bool has_bytes_per_line = available >= offsetof(PcxHeader, bytes_per_line) + 2;
  stride = static_cast<std::uint32_t>(width);
  if (has_bytes_per_line && header.bytes_per_line > width) stride = header.bytes_per_line;

  out.image.width = width;
  out.image.height = height;
  out.image.pixels = std::move(pixels);
  return PcxStatus::kOk;
}

// The palette from the last `tail_size` bytes of a file (at most 768); a
// shorter tail is preceded by zeros.
void SetPaletteFromTail(Palette& palette, const std::uint8_t* tail, std::size_t tail_size) {
  std::memset(palette.bytes, 0, sizeof palette.bytes);
  std::memcpy(palette.bytes + (PALETTE_BYTES - tail_size), tail, tail_size);
}

}  // namespace

PcxStatus DecodePcx(const std::uint8_t* data, std::size_t size, PcxImage& out,
                    std::uint64_t max_pixels) {
  out = PcxImage{};
  std::uint32_t stride = 0;
  const PcxStatus status = PrepareImage(data, size, max_pixels, out, stride);
  if (status != PcxStatus::kOk) return status;

  RunDecoder decoder(out.image.pixels.get(), static_cast<std::uint32_t>(out.image.width),
                     static_cast<std::uint32_t>(out.image.height), stride);
  if (size > PCX_HEADER_SIZE) decoder.Feed(data + PCX_HEADER_SIZE, size - PCX_HEADER_SIZE);
  decoder.Finish();

  const std::size_t tail = std::min(size, PALETTE_BYTES);
  SetPaletteFromTail(out.palette, data + (size - tail), tail);
  return PcxStatus::kOk;
}

PcxStatus ReadPcxImage(const char* path, PcxImage& out, std::uint64_t max_pixels) {
  out = PcxImage{};
  FilePtr file(std::fopen(path, "rb"));
  if (!file) return PcxStatus::kCannotOpen;

  // A folder opens for reading on some systems; only regular files count.
#if defined(_WIN32)
  struct _stat64 st;
  if (_fstat64(_fileno(file.get()), &st) != 0 || (st.st_mode & _S_IFREG) == 0) {
    return PcxStatus::kCannotOpen;
  }
#else
  struct stat st;
  if (fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) return PcxStatus::kCannotOpen;
#endif
  const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);

  std::uint8_t head[PCX_HEADER_SIZE];
  const std::size_t head_size = std::fread(head, 1, sizeof head, file.get());
  PcxImage result;
  std::uint32_t stride = 0;
  PcxStatus status = PrepareImage(head, head_size, max_pixels, result, stride);
  if (status != PcxStatus::kOk) return status;

  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[READ_BLOCK]);
  if (!block) return PcxStatus::kOutOfMemory;

  RunDecoder decoder(result.image.pixels.get(), static_cast<std::uint32_t>(result.image.width),
                     static_cast<std::uint32_t>(result.image.height), stride);
  if (head_size == PCX_HEADER_SIZE) {
    while (!decoder.full()) {
      const std::size_t got = std::fread(block.get(), 1, READ_BLOCK, file.get());
      decoder.Feed(block.get(), got);
      if (got < READ_BLOCK) break;
    }
  }
  decoder.Finish();

  // The palette: the last 768 bytes that the file holds.
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, PALETTE_BYTES));
  std::size_t tail_read = 0;
  if (std::fseek(file.get(), static_cast<long>(file_size - tail), SEEK_SET) == 0) {
    tail_read = std::fread(block.get(), 1, tail, file.get());
  }
  std::memset(block.get() + tail_read, 0, tail - tail_read);
  SetPaletteFromTail(result.palette, block.get(), tail);

  out = std::move(result);
  return PcxStatus::kOk;
}
