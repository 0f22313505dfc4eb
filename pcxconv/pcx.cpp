#include "pcxconv/pcx.h"

#include <sys/stat.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/stream.h"
#include "pcxconv/simd/kernels.h"
#include "threads/handoff.h"

namespace {

// Largest block for reading the encoded pixel data from a file: small
// enough to stay in the processor's second-level cache between the copy from
// the system and the decoding.
constexpr std::size_t READ_BLOCK = std::size_t{256} << 10;

// The run-length decoder, fed the encoded stream in pieces of any size.
// It walks the stream's rows of `stride` bytes (BytesPerLine when the rows
// are padded, else the width) and keeps the first `width` bytes of each.
class RunDecoder {
 public:
  RunDecoder(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t stride)
      : state_{pixels, 0, height}, width_(width), height_(height), stride_(stride),
        decode_runs_(EngineKernelsInUse().decode_runs) {}

  bool full() const { return state_.rows_left == 0; }
  std::uint32_t rows_complete() const { return height_ - state_.rows_left; }

  // Decodes the next `size` bytes of the stream. Stops at once when the
  // image is full; the rest of the piece is ignored.
  void Feed(const std::uint8_t* data, std::size_t size) {
    // The position lives in a local copy while decoding: stores of pixels
    // through a byte pointer would otherwise force it back to memory.
    Position at = state_;
    const std::uint8_t* p = data;
    const std::uint8_t* const end = data + size;
    if (pending_run_ >= 0 && p != end) {
      Put(at, *p++, static_cast<std::uint32_t>(pending_run_));
      pending_run_ = -1;
    }
    if (stride_ == width_) {
      // Rows without padding follow one another in the pixel block, so the
      // output is one straight line; runs cross rows freely.
      std::uint8_t* const start = at.row + at.col;
      std::uint8_t* const out_end = at.row + std::size_t{at.rows_left} * width_;
      std::uint8_t* const out = decode_runs_(p, end, start, out_end);
      const std::size_t col = std::size_t{at.col} + std::size_t(out - start);
      const std::size_t rows = col / width_;
      at.row += rows * width_;
      at.col = static_cast<std::uint32_t>(col - rows * width_);
      at.rows_left -= static_cast<std::uint32_t>(rows);
    }
    if (stride_ == width_ && width_ >= 8) {
      // Rows without padding, so every column is stored. Away from a row's
      // end, a literal byte or a run of up to 8 is one 8-byte store of its
      // value: bytes past the run are overwritten by the pixels that follow.
      const std::uint32_t last_wide_col = width_ - 8;
      while (at.rows_left != 0 && end - p >= 2) {
        const std::uint32_t b = p[0];
        if (at.col <= last_wide_col) {
          const std::uint32_t is_run = b >= 192;
          const std::uint32_t count = is_run ? b - 192 : 1;
          const std::uint64_t value = is_run ? p[1] : b;
          if (count <= 8) {
            const std::uint64_t word = value * 0x0101010101010101u;
            std::memcpy(at.row + at.col, &word, sizeof word);
            at.col += count;
            p += 1 + is_run;
            if (at.col == stride_) NextRow(at);
            continue;
          }
          Put(at, p[1], count);
          p += 2;
        } else if (b < 192) {
          at.row[at.col] = static_cast<std::uint8_t>(b);
          ++p;
          if (++at.col == stride_) NextRow(at);
        } else {
          Put(at, p[1], b - 192);
          p += 2;
        }
      }
    }
    while (p != end && at.rows_left != 0) {
      const std::uint8_t b = *p++;
      if (b < 192) {
        if (at.col < width_) at.row[at.col] = b;
        if (++at.col == stride_) NextRow(at);
      } else if (p == end) {
        pending_run_ = b - 192;  // its value is the first byte of the next piece
      } else {
        Put(at, *p++, b - 192u);
      }
    }
    state_ = at;
  }

  // The end of the stream. Every further fetch reads as 255, a run byte of
  // count 63 whose value is 255 again, so the pixels still missing (those of
  // a run waiting for its value among them) all become 255. Returns whether
  // any pixel of the image was missing; the padding of the last row does not
  // count.
  bool Finish() {
    Position& at = state_;
    if (at.rows_left == 0) return false;
    const bool missing = at.rows_left > 1 || at.col < width_;
    if (at.col < width_) std::memset(at.row + at.col, 255, width_ - at.col);
    std::memset(at.row + width_, 255, std::size_t{at.rows_left - 1} * width_);
    at.rows_left = 0;
    return missing;
  }

 private:
  struct Position {
    std::uint8_t* row;        // first pixel of the current row
    std::uint32_t col;        // column within the stream's row of `stride_`
    std::uint32_t rows_left;  // rows not yet complete
  };

  void NextRow(Position& at) const {
    at.col = 0;
    at.row += width_;
    --at.rows_left;
  }

  void Put(Position& at, std::uint8_t value, std::uint32_t count) const {
    while (count != 0 && at.rows_left != 0) {
      const std::uint32_t take = std::min(count, stride_ - at.col);
      if (at.col < width_) {
        const std::uint32_t stored = std::min(take, width_ - at.col);
        if (stored <= 16) {
          for (std::uint32_t i = 0; i < stored; ++i) at.row[at.col + i] = value;
        } else {
          std::memset(at.row + at.col, value, stored);
        }
      }
      at.col += take;
      count -= take;
      if (at.col == stride_) NextRow(at);
    }
  }

  Position state_;
  const std::uint32_t width_;
  const std::uint32_t height_;
  const std::uint32_t stride_;
  const DecodeRunsKernel decode_runs_;
  int pending_run_ = -1;
};

// Whether an image of `width` x `height` pixels is refused when its data
// end before its last pixel.
bool RefusedWhenCutShort(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{width} * height > PCX_SHORT_IMAGE_PIXELS;
}

// Checks the first `available` bytes of a file of `file_size` bytes as a
// header, in the order of the rules in pcx.h, and allocates the pixel block.
// `stride` receives the row length of the encoded stream.
PcxStatus PrepareImage(const std::uint8_t* head, std::size_t available, std::uint64_t file_size,
                       std::uint64_t max_pixels, PcxImage& out, std::uint32_t& stride) {
  if (available < sizeof(PcxHeader)) return PcxStatus::InvalidSize;
  PcxHeader header;
  std::memcpy(&header, head, sizeof header);
  if (header.manufacturer != PCX_MANUFACTURER || header.encoding != PCX_ENCODING_RLE ||
      header.bits_per_pixel != PCX_BITS_PER_PIXEL || header.planes != PCX_PLANES) {
    return PcxStatus::Not256Colour;
  }
  if (header.xmin < 0 || header.ymin < 0) return PcxStatus::InvalidSize;
  // With both starts at 0 or above, each side is at most 32767 + 1.
  const std::int32_t width = std::int32_t{header.xmax} - header.xmin + 1;
  const std::int32_t height = std::int32_t{header.ymax} - header.ymin + 1;
  if (width <= 0 || height <= 0) return PcxStatus::InvalidSize;
  std::uint32_t row = static_cast<std::uint32_t>(width);
  if (header.bytes_per_line > width) row = header.bytes_per_line;
  // The stream holds the image's last pixel once it has reached the width
  // of the last row; that row's padding may be missing.
  const std::uint64_t last_pixel = std::uint64_t{row} * std::uint64_t(height - 1) + std::uint64_t(width);
  const std::uint64_t data_bytes = file_size > PCX_HEADER_SIZE ? file_size - PCX_HEADER_SIZE : 0;
  if (RefusedWhenCutShort(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)) &&
      !PcxDataCanHold(data_bytes, last_pixel)) {
    out.image.width = width;  // for the message
    out.image.height = height;
    return PcxStatus::CutShort;
  }
  // At most 32768 x 32768: 2^30 bytes fit a 32-bit size_t too.
  const std::uint64_t count = std::uint64_t(width) * std::uint64_t(height);
  if (count > max_pixels) return PcxStatus::TooLarge;
  Block<std::uint8_t> pixels = AllocateBlock<std::uint8_t>(static_cast<std::size_t>(count));
  if (!pixels) return PcxStatus::OutOfMemory;

  stride = row;

  out.image.width = width;
  out.image.height = height;
  out.image.pixels = std::move(pixels);
  return PcxStatus::Ok;
}

// The palette from the last `tail_size` bytes of a file (at most 768); a
// shorter tail is preceded by zeros.
void SetPaletteFromTail(Palette& palette, const std::uint8_t* tail, std::size_t tail_size) {
  std::memset(palette.bytes, 0, sizeof palette.bytes);
  std::memcpy(palette.bytes + (PALETTE_BYTES - tail_size), tail, tail_size);
}

}  // namespace

bool PcxDataCanHold(std::uint64_t data_bytes, std::uint64_t stream_pixels) {
  const std::uint64_t pairs = data_bytes / 2;
  // Enough pairs for the pixels whatever the last byte: no product needed
  // (it could pass 2^64 for a length near it).
  if (pairs >= (stream_pixels + 62) / 63) return true;
  return 63 * pairs + data_bytes % 2 >= stream_pixels;
}

PcxStatus DecodePcx(const std::uint8_t* data, std::size_t size, PcxImage& out, std::uint64_t max_pixels) {
  out = PcxImage{};
  std::uint32_t stride = 0;
  const PcxStatus status = PrepareImage(data, size, size, max_pixels, out, stride);
  if (status != PcxStatus::Ok) return status;

  const auto width = static_cast<std::uint32_t>(out.image.width);
  const auto height = static_cast<std::uint32_t>(out.image.height);
  RunDecoder decoder(out.image.pixels.get(), width, height, stride);
  if (size > PCX_HEADER_SIZE) decoder.Feed(data + PCX_HEADER_SIZE, size - PCX_HEADER_SIZE);
  if (decoder.Finish() && RefusedWhenCutShort(width, height)) {
    out.image.pixels.reset();
    return PcxStatus::CutShort;
  }

  const std::size_t tail = std::min(size, PALETTE_BYTES);
  SetPaletteFromTail(out.palette, data + (size - tail), tail);
  return PcxStatus::Ok;
}

PcxStatus PcxFileReader::Refuse(int error) {
  file_.reset();
  error_ = error;
  return PcxStatus::CannotOpen;
}

PcxStatus PcxFileReader::Open(const char* path, PcxImage& out, std::uint64_t max_pixels) {
  out = PcxImage{};
  error_ = 0;
  // A folder opens for reading on some systems; only regular files count.
#if defined(_WIN32)
  file_.reset(std::fopen(path, "rb"));
  if (!file_) return Refuse(errno);
  struct _stat64 st;
  if (_fstat64(_fileno(file_.get()), &st) != 0) return Refuse(errno);
  if ((st.st_mode & _S_IFREG) == 0) return Refuse((st.st_mode & _S_IFDIR) != 0 ? EISDIR : 0);
#else
  // Opened without blocking, so that a FIFO without a writer is refused
  // instead of waited on for ever.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Refuse(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return Refuse(error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Refuse(S_ISDIR(st.st_mode) ? EISDIR : 0);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file_.reset(::fdopen(fd, "rb"));
  if (!file_) {
    const int error = errno;
    ::close(fd);
    return Refuse(error);
  }
#endif
  const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);

  std::uint8_t head[PCX_HEADER_SIZE];
  const std::size_t head_size = std::fread(head, 1, sizeof head, file_.get());
  if (head_size < sizeof head && std::ferror(file_.get())) error_ = errno != 0 ? errno : EIO;
  PcxImage result;
  PcxStatus status = PrepareImage(head, head_size, file_size, max_pixels, result, stride_);
  if (status == PcxStatus::Ok) {
    // A block no larger than the file (but room for the palette).
    block_size_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(file_size, PALETTE_BYTES, READ_BLOCK));
    block_ = AllocateBlock<std::uint8_t>(block_size_);
    if (!block_) status = PcxStatus::OutOfMemory;
  }
  if (status != PcxStatus::Ok) {
    file_.reset();
    if (status == PcxStatus::CutShort) {
      out.image.width = result.image.width;
      out.image.height = result.image.height;
    }
    return status;
  }

  // The palette first, so that it is known while the pixels come in: the
  // last 768 bytes that the file holds.
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, PALETTE_BYTES));
  std::size_t tail_read = 0;
  if (SeekStream(file_.get(), file_size - tail)) {
    tail_read = std::fread(block_.get(), 1, tail, file_.get());
  }
  std::memset(block_.get() + tail_read, 0, tail - tail_read);
  SetPaletteFromTail(result.palette, block_.get(), tail);

  has_pixel_data_ = SeekStream(file_.get(), PCX_HEADER_SIZE);
  pixels_ = result.image.pixels.get();
  width_ = static_cast<std::uint32_t>(result.image.width);
  height_ = static_cast<std::uint32_t>(result.image.height);
  out = std::move(result);
  return PcxStatus::Ok;
}

PcxStatus PcxFileReader::DecodePixels(RowCounter* rows_done) {
  if (!file_) return PcxStatus::CannotOpen;
  RunDecoder decoder(pixels_, width_, height_, stride_);
  // Pieces small enough for a waiting consumer to start on rows early.
  constexpr std::size_t SLICE = std::size_t{64} << 10;
  while (has_pixel_data_ && !decoder.full()) {
    const std::size_t got = std::fread(block_.get(), 1, block_size_, file_.get());
    if (got < block_size_ && std::ferror(file_.get())) error_ = errno != 0 ? errno : EIO;
    for (std::size_t at = 0; at < got && !decoder.full(); at += SLICE) {
      decoder.Feed(block_.get() + at, std::min(SLICE, got - at));
      if (rows_done) rows_done->Publish(decoder.rows_complete());
    }
    if (got < block_size_) break;
  }
  const bool missing = decoder.Finish();
  if (rows_done) rows_done->Publish(height_);
  file_.reset();
  block_.reset();
  return missing && RefusedWhenCutShort(width_, height_) ? PcxStatus::CutShort : PcxStatus::Ok;
}
