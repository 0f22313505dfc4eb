#include "bmp/bmp.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "blocks/block.h"
#include "files/stream.h"
#include "threads/handoff.h"

namespace {

// Rows of the stream read at once (at least one row).
constexpr std::size_t WINDOW_BYTES = std::size_t{256} << 10;
// RLE codes read from a stream at once; the longest code (a literal of 255
// indices of 8 bits and its pad) is far shorter.
constexpr std::size_t CODE_BUFFER_BYTES = std::size_t{64} << 10;
constexpr std::size_t LONGEST_RLE_CODE = 2 + 256;

constexpr std::uint64_t FILE_HEADER_BYTES = sizeof(BmpFileHeader);
// Where the masks that follow a 40-byte header lie, and where those of the
// larger headers lie too.
constexpr std::uint64_t MASKS_OFFSET = FILE_HEADER_BYTES + BMP_INFO_HEADER;

// A channel of fewer than 8 bits widened to 8 by repeating its bits from
// the top: entry [w][v] for a value v of w bits (w from 1 to 8).
struct WidenTable {
  std::uint8_t value[9][256];
};
constexpr WidenTable MakeWidenTable() {
  WidenTable table = {};
  for (unsigned width = 1; width <= 8; ++width) {
    for (unsigned v = 0; v < (1u << width); ++v) {
      unsigned wide = v << (8 - width);
      for (unsigned shift = width; shift < 8; shift *= 2) wide |= wide >> shift;
      table.value[width][v] = static_cast<std::uint8_t>(wide);
    }
  }
  return table;
}
constexpr WidenTable WIDEN = MakeWidenTable();
static_assert(WIDEN.value[5][0x11] == ((0x11 << 3) | (0x11 >> 2)) &&
              WIDEN.value[6][0x2d] == ((0x2d << 2) | (0x2d >> 4)));
static_assert(WIDEN.value[1][1] == 255 && WIDEN.value[3][5] == 0xb6 && WIDEN.value[8][0x5a] == 0x5a);

// One channel of a pixel of colour: its value of at most 8 bits is
// (pixel >> shift) & ((1 << width) - 1), a mask wider than 8 bits cut to
// its top 8. Width 0: always 0.
struct Channel {
  unsigned shift = 0;
  unsigned width = 0;
  bool whole_byte = false;  // exactly the 8 bits of one byte of the pixel

  static Channel Of(std::uint32_t mask) {
    Channel channel;
    if (mask == 0) return channel;
    channel.shift = static_cast<unsigned>(std::countr_zero(mask));
    channel.width = static_cast<unsigned>(std::popcount(mask));
    channel.whole_byte = channel.width == 8 && channel.shift % 8 == 0;
    if (channel.width > 8) {
      channel.shift += channel.width - 8;
      channel.width = 8;
    }
    return channel;
  }
  std::uint8_t From(std::uint32_t pixel) const {
    if (width == 0) return 0;
    return WIDEN.value[width][(pixel >> shift) & ((1u << width) - 1)];
  }
};

// A mask that the format allows: one run of bits inside the pixel.
bool SoundMask(std::uint32_t mask, unsigned bits) {
  if (bits < 32 && (mask >> bits) != 0) return false;
  if (mask == 0) return true;
  const std::uint32_t run = mask >> std::countr_zero(mask);
  return (run & (run + 1)) == 0;
}

// The bytes of the file, from memory or from a seekable stream.
class Input {
 public:
  void SetMemory(const std::uint8_t* data, std::size_t size) {
    data_ = data;
    length_ = size;
  }
  // False when the stream cannot be sought to its start or its length is
  // not known.
  bool SetStream(std::FILE* stream) {
    stream_ = stream;
    at_ = 0;
    return SeekStream(stream, 0) && StreamLength(stream, length_);
  }

  std::uint64_t length() const { return length_; }
  bool in_memory() const { return stream_ == nullptr; }
  // In memory: the byte at `offset`, which is inside the file.
  const std::uint8_t* InPlace(std::uint64_t offset) const { return data_ + offset; }

  // Copies the `size` bytes at `offset` to `dest`; false when they are not
  // all in the file or cannot be read.
  bool Read(std::uint64_t offset, std::uint8_t* dest, std::size_t size) {
    if (offset > length_ || size > length_ - offset) return false;
    if (stream_ == nullptr) {
      if (size != 0) std::memcpy(dest, data_ + offset, size);
      return true;
    }
    if (at_ != offset && !SeekStream(stream_, offset)) {
      at_ = UNKNOWN;
      return false;
    }
    if (std::fread(dest, 1, size, stream_) != size) {
      at_ = UNKNOWN;
      return false;
    }
    at_ = offset + size;
    return true;
  }

  // Whether the stream's file still has the length it had at the start.
  bool Unchanged() const {
    std::uint64_t now = 0;
    return stream_ == nullptr || (StreamLength(stream_, now) && now == length_);
  }

 private:
  static constexpr std::uint64_t UNKNOWN = ~std::uint64_t{0};

  const std::uint8_t* data_ = nullptr;
  std::FILE* stream_ = nullptr;
  std::uint64_t length_ = 0;
  std::uint64_t at_ = UNKNOWN;  // where the stream stands
};

// RLE codes read one after another from an offset of the file: in place
// from memory, through a buffer from a stream.
class CodeReader {
 public:
  explicit CodeReader(Input& input) : input_(&input) {}

  // False when the buffer of a stream cannot be had.
  bool Prepare() {
    if (input_->in_memory() || buffer_) return true;
    buffer_ = AllocateBlock<std::uint8_t>(CODE_BUFFER_BYTES);
    return buffer_ != nullptr;
  }

  void Seek(std::uint64_t offset) {
    if (input_->in_memory()) {
      const std::uint64_t start = std::min(offset, input_->length());
      at_ = input_->InPlace(start);
      end_ = input_->InPlace(input_->length());
      end_offset_ = input_->length();
    } else {
      at_ = end_ = buffer_.get();
      end_offset_ = offset;
    }
  }

  // The file offset of the next byte.
  std::uint64_t offset() const { return end_offset_ - static_cast<std::uint64_t>(end_ - at_); }

  // The next `size` bytes (at most LONGEST_RLE_CODE), or null when the file
  // ends first or cannot be read.
  const std::uint8_t* Take(std::size_t size) {
    assert(size <= LONGEST_RLE_CODE);
    if (static_cast<std::size_t>(end_ - at_) < size && !Refill(size)) return nullptr;
    const std::uint8_t* bytes = at_;
    at_ += size;
    return bytes;
  }

 private:
  bool Refill(std::size_t size) {
    if (input_->in_memory()) return false;
    const std::size_t kept = static_cast<std::size_t>(end_ - at_);
    std::memmove(buffer_.get(), at_, kept);
    at_ = buffer_.get();
    end_ = at_ + kept;
    const std::uint64_t left = input_->length() - std::min(end_offset_, input_->length());
    const std::size_t part =
        static_cast<std::size_t>(std::min<std::uint64_t>(CODE_BUFFER_BYTES - kept, left));
    if (kept + part < size || !input_->Read(end_offset_, buffer_.get() + kept, part)) return false;
    end_ += part;
    end_offset_ += part;
    return true;
  }

  Input* input_;
  Block<std::uint8_t> buffer_;
  const std::uint8_t* at_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t end_offset_ = 0;  // the file offset of end_
};

// How the codes of an RLE row ended.
struct RleExit {
  enum Kind { EndOfLine, EndOfImage, Down } kind = EndOfLine;
  std::uint32_t x = 0;   // Down: the column in the row it lands in
  std::uint32_t dy = 0;  // Down: rows down, at least 1
};

// Decodes the codes of one row from column `x` up to the code that leaves
// it, into `row` (`width` indices) unless it is null; the pixels of the
// row from `x` that no run or literal gives are 0, and those that runs and
// literals give past its end are dropped. False when the codes run out or
// a delta would leave the row.
bool DecodeRleRow(CodeReader& codes, bool rle4, std::uint32_t width, std::uint32_t x, std::uint8_t* row,
                  RleExit& exit) {
  auto zero = [&](std::uint32_t from, std::uint32_t to) {
    if (row != nullptr && to > from) std::memset(row + from, 0, to - from);
  };
  for (;;) {
    const std::uint8_t* code = codes.Take(2);
    if (code == nullptr) return false;
    const std::uint32_t count = code[0];
    const std::uint8_t value = code[1];
    if (count > 0) {
      // A run: one index, or two alternating ones (the high nibble first).
      const std::uint32_t kept = std::min(count, width - x);
      if (row != nullptr) {
        if (!rle4) {
          std::memset(row + x, value, kept);
        } else {
          const std::uint8_t pair[2] = {static_cast<std::uint8_t>(value >> 4),
                                        static_cast<std::uint8_t>(value & 15)};
          for (std::uint32_t i = 0; i < kept; ++i) row[x + i] = pair[i & 1];
        }
      }
      x += kept;
      continue;
    }
    switch (value) {
      case BMP_RLE_END_OF_LINE:
      case BMP_RLE_END_OF_IMAGE:
        zero(x, width);
        exit.kind = value == BMP_RLE_END_OF_LINE ? RleExit::EndOfLine : RleExit::EndOfImage;
        return true;
      case BMP_RLE_DELTA: {
        const std::uint8_t* move = codes.Take(2);
        if (move == nullptr || move[0] > width - x) return false;
        if (move[1] == 0) {
          zero(x, x + move[0]);
          x += move[0];
          continue;
        }
        zero(x, width);
        exit.kind = RleExit::Down;
        exit.x = x + move[0];
        exit.dy = move[1];
        return true;
      }
      default: {
        // A literal of `value` indices, its bytes padded to an even count.
        const std::uint32_t literal = value;
        const std::size_t bytes = rle4 ? (literal + 1) / 2 : literal;
        const std::uint8_t* data = codes.Take((bytes + 1) & ~std::size_t{1});
        if (data == nullptr) return false;
        const std::uint32_t kept = std::min(literal, width - x);
        if (row != nullptr) {
          if (!rle4) {
            std::memcpy(row + x, data, kept);
          } else {
            for (std::uint32_t i = 0; i < kept; ++i) {
              row[x + i] = static_cast<std::uint8_t>(i & 1 ? data[i / 2] & 15 : data[i / 2] >> 4);
            }
          }
        }
        x += kept;
        continue;
      }
    }
  }
}

// Decodes the codes of a whole image, stored row after stored row (0 the
// first in the file). For each row whose codes start at the reader's
// offset, `start(y, x)` is told, and returns where its `width` indices go
// (null: nowhere); the pixels before column x are 0. Each row that no code
// reaches, after a delta over it or the end of the image, goes to
// `skipped(y)`. Returns false when the codes run out, a delta leaves its
// row or the image, or the codes end without an end of image; `done` is then the stored
// rows that were complete.
template <typename Start, typename Skipped>
bool DecodeRleImage(CodeReader& codes, bool rle4, std::uint32_t width, std::uint32_t height, Start start,
                    Skipped skipped, std::uint32_t& done) {
  std::uint32_t y = 0, x = 0;
  done = 0;
  while (y < height) {
    std::uint8_t* row = start(y, x);
    if (row != nullptr) std::memset(row, 0, x);
    RleExit exit;
    if (!DecodeRleRow(codes, rle4, width, x, row, exit)) return false;
    done = y + 1;
    x = 0;
    if (exit.kind == RleExit::EndOfImage) {
      for (++y; y < height; ++y) skipped(y);
      done = height;
      return true;
    }
    if (exit.kind == RleExit::Down) {
      if (exit.dy >= height - y) return false;
      for (std::uint32_t over = 1; over < exit.dy; ++over) skipped(y + over);
      y += exit.dy - 1;
      done = y + 1;
      x = exit.x;
    }
    ++y;
  }
  // After the end of the last row, only the end of the image.
  const std::uint8_t* code = codes.Take(2);
  return code != nullptr && code[0] == 0 && code[1] == BMP_RLE_END_OF_IMAGE;
}

// Where the codes of an RLE row start, in the file's order of rows: at
// `offset`, giving pixels from column `x` (those before it are 0); or a
// row left all 0 by a delta over it or an end of the image before it.
struct RleRow {
  std::uint64_t offset;
  std::uint32_t x;
  std::uint32_t codes;  // 0: all zero
};
static_assert(sizeof(RleRow) == 16);

// Indices of 1, 2 or 4 bits, packed from the most significant bit of each
// byte, one per byte.
void UnpackIndices(const std::uint8_t* packed, std::uint8_t* out, std::uint32_t width, unsigned bits) {
  if (bits == 8) {
    std::memcpy(out, packed, width);
    return;
  }
  const std::uint32_t per_byte = 8 / bits;
  const unsigned mask = (1u << bits) - 1;
  for (std::uint32_t x = 0; x < width; ++x) {
    const unsigned shift = 8 - bits * (x % per_byte + 1);
    out[x] = static_cast<std::uint8_t>((packed[x / per_byte] >> shift) & mask);
  }
}

}  // namespace

struct BmpReader::State {
  Input input;
  bool started = false;
  ImageStatus failed = ImageStatus::Ok;
  std::uint32_t next_row = 0;  // of the pass, from the top

  // The layout of the pixels.
  unsigned bits = 0;
  bool rle = false;
  bool rle4 = false;
  bool top_down = false;
  std::uint64_t pixel_offset = 0;
  std::size_t stride = 0;  // bytes of a stored row, uncompressed
  // Colour: the channels of a pixel of bits / 8 bytes, little-endian.
  Channel red, green, blue, alpha;
  bool has_alpha = false;
  bool whole_bytes = false;  // every channel one whole byte

  // Uncompressed rows of a stream: `window_rows` stored rows from
  // `window_first` (in the file's order), of the `window_capacity` that fit.
  Block<std::uint8_t> window;
  std::uint32_t window_capacity = 0;
  std::uint32_t window_first = 0;
  std::uint32_t window_rows = 0;

  // RLE: the codes, and for ReadRow where each stored row's codes start.
  CodeReader codes{input};
  Block<RleRow> rle_rows;

  // The stored row `row` (0 the first in the file): in place from memory,
  // else through the window, loaded towards later rows or, `backwards`,
  // towards earlier ones. Null when it cannot be read.
  const std::uint8_t* StoredRow(std::uint32_t row, bool backwards, std::uint32_t height) {
    if (input.in_memory()) return input.InPlace(pixel_offset + std::uint64_t{row} * stride);
    if (row < window_first || row - window_first >= window_rows) {
      std::uint32_t first = row;
      if (backwards) first = row + 1 > window_capacity ? row + 1 - window_capacity : 0;
      const std::uint32_t rows = std::min(window_capacity, height - first);
      window_rows = 0;
      if (!input.Read(pixel_offset + std::uint64_t{first} * stride, window.get(),
                      std::size_t{rows} * stride)) {
        return nullptr;
      }
      window_first = first;
      window_rows = rows;
    }
    return window.get() + std::size_t{row - window_first} * stride;
  }

  // One stored row of colour into red, green, blue (and alpha) bytes.
  void ConvertColour(const std::uint8_t* stored, std::uint8_t* out, std::uint32_t width) const {
    const unsigned bytes = bits / 8;
    const std::size_t channels = has_alpha ? 4 : 3;
    if (whole_bytes) {
      const unsigned r = red.shift / 8, g = green.shift / 8, b = blue.shift / 8, a = alpha.shift / 8;
      for (std::uint32_t x = 0; x < width; ++x, stored += bytes, out += channels) {
        out[0] = stored[r];
        out[1] = stored[g];
        out[2] = stored[b];
        if (has_alpha) out[3] = stored[a];
      }
      return;
    }
    for (std::uint32_t x = 0; x < width; ++x, stored += bytes, out += channels) {
      std::uint32_t pixel = 0;
      for (unsigned i = 0; i < bytes; ++i) pixel |= std::uint32_t{stored[i]} << (8 * i);
      out[0] = red.From(pixel);
      out[1] = green.From(pixel);
      out[2] = blue.From(pixel);
      if (has_alpha) out[3] = alpha.From(pixel);
    }
  }

  void Convert(const std::uint8_t* stored, std::uint8_t* out, std::uint32_t width) const {
    if (bits <= 8) {
      UnpackIndices(stored, out, width, bits);
    } else {
      ConvertColour(stored, out, width);
    }
  }
};

BmpReader::BmpReader() : state_(std::make_unique<State>()) {}
BmpReader::~BmpReader() = default;

ImageStatus BmpReader::Fail(ImageStatus status) {
  State& s = *state_;
  s.failed = status;
  s.window.reset();
  s.rle_rows.reset();
  return status;
}

ImageStatus BmpReader::Refuse(const char* variant) {
  unsupported_ = variant;
  return Fail(ImageStatus::Unsupported);
}

ImageStatus BmpReader::Start(const std::uint8_t* data, std::size_t size) {
  assert(!state_->started);
  state_->started = true;
  state_->input.SetMemory(data, size);
  return Begin();
}

ImageStatus BmpReader::Start(std::FILE* stream) {
  assert(!state_->started);
  state_->started = true;
  if (!state_->input.SetStream(stream)) return Fail(ImageStatus::Invalid);
  return Begin();
}

ImageStatus BmpReader::Begin() {
  State& s = *state_;
  Input& input = s.input;
  BmpFileHeader file;
  std::uint32_t header_size = 0;
  if (!input.Read(0, reinterpret_cast<std::uint8_t*>(&file), sizeof file) || file.type[0] != 'B' ||
      file.type[1] != 'M' ||
      !input.Read(FILE_HEADER_BYTES, reinterpret_cast<std::uint8_t*>(&header_size), 4)) {
    return Fail(ImageStatus::Invalid);
  }

  // The header, into the largest one with the rest zero.
  BmpV5Header header = {};
  std::int64_t width = 0;
  std::int64_t height = 0;
  unsigned planes = 0;
  switch (header_size) {
    case BMP_CORE_HEADER: {
      BmpCoreHeader core;
      if (!input.Read(FILE_HEADER_BYTES, reinterpret_cast<std::uint8_t*>(&core), sizeof core)) {
        return Fail(ImageStatus::Invalid);
      }
      width = core.width;
      height = core.height;
      planes = core.planes;
      header.info.bit_count = core.bit_count;
      header.info.compression = BMP_RGB;
      break;
    }
    case BMP_INFO_HEADER:
    case BMP_INFO_RGB_MASKS_HEADER:
    case BMP_INFO_MASKS_HEADER:
    case BMP_V4_HEADER:
    case BMP_V5_HEADER:
      if (!input.Read(FILE_HEADER_BYTES, reinterpret_cast<std::uint8_t*>(&header), header_size)) {
        return Fail(ImageStatus::Invalid);
      }
      width = header.info.width;
      height = header.info.height;
      planes = header.info.planes;
      break;
    default:
      // OS/2 2.x headers are 16 to 64 bytes long, as much of the whole
      // 64-byte header as the writer gave.
      if (header_size >= 16 && header_size <= 64) return Refuse("an OS/2 2.x bitmap");
      return Fail(ImageStatus::Invalid);
  }
  const bool core = header_size == BMP_CORE_HEADER;
  const unsigned bits = header.info.bit_count;
  const std::uint32_t compression = header.info.compression;
  if (planes != 1 || width <= 0 || height == 0) return Fail(ImageStatus::Invalid);

  // The kind of pixels.
  switch (compression) {
    case BMP_JPEG:
      return Refuse("a bitmap holding a JPEG image");
    case BMP_PNG:
      return Refuse("a bitmap holding a PNG image");
    case BMP_CMYK:
    case BMP_CMYKRLE8:
    case BMP_CMYKRLE4:
      return Refuse("CMYK");
    case BMP_RGB:
      if (bits == 2) return Refuse("2 bits per pixel");
      if (bits == 64) return Refuse("64 bits per pixel");
      if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && (core || (bits != 16 && bits != 32))) {
        return Fail(ImageStatus::Invalid);
      }
      break;
    case BMP_RLE8:
    case BMP_RLE4:
      // Compressed rows are always stored bottom-up.
      if (bits != (compression == BMP_RLE8 ? 8u : 4u) || height < 0) return Fail(ImageStatus::Invalid);
      break;
    case BMP_BITFIELDS:
    case BMP_ALPHABITFIELDS:
      if (bits != 16 && bits != 24 && bits != 32) return Fail(ImageStatus::Invalid);
      break;
    default:
      return Fail(ImageStatus::Invalid);
  }
  s.bits = bits;
  s.rle = compression == BMP_RLE8 || compression == BMP_RLE4;
  s.rle4 = compression == BMP_RLE4;
  s.top_down = height < 0;
  const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
  info_.width = static_cast<std::uint32_t>(std::min<std::int64_t>(width, UINT32_MAX));
  info_.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, UINT32_MAX));

  // The masks, in the header or right after a smaller one, and then the
  // colour table.
  std::uint64_t table_offset = FILE_HEADER_BYTES + header_size;
  if (bits > 8) {
    std::uint32_t masks[4] = {};
    if (compression == BMP_RGB) {
      if (bits == 16) {
        masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
      } else {
        masks[0] = 0xff0000, masks[1] = 0x00ff00, masks[2] = 0x0000ff;
      }
    } else {
      const bool with_alpha = compression == BMP_ALPHABITFIELDS || header_size >= BMP_INFO_MASKS_HEADER;
      const std::uint64_t masks_end = MASKS_OFFSET + (compression == BMP_ALPHABITFIELDS ? 16 : 12);
      table_offset = std::max(table_offset, masks_end);
      if (!input.Read(MASKS_OFFSET, reinterpret_cast<std::uint8_t*>(masks),
                      static_cast<std::size_t>(masks_end - MASKS_OFFSET))) {
        return Fail(ImageStatus::Invalid);
      }
      if (with_alpha && compression == BMP_BITFIELDS) masks[3] = header.alpha_mask;
      for (const std::uint32_t mask : masks) {
        if (!SoundMask(mask, bits)) return Fail(ImageStatus::Invalid);
      }
    }
    s.red = Channel::Of(masks[0]);
    s.green = Channel::Of(masks[1]);
    s.blue = Channel::Of(masks[2]);
    s.alpha = Channel::Of(masks[3]);
    s.has_alpha = masks[3] != 0;
    s.whole_bytes =
        s.red.whole_byte && s.green.whole_byte && s.blue.whole_byte && (!s.has_alpha || s.alpha.whole_byte);
    info_.pixels = s.has_alpha ? ImagePixels::Rgba : ImagePixels::Rgb;
  } else {
    const std::uint32_t reachable = 1u << bits;
    const std::uint32_t entries = header.info.colours_used == 0 ? reachable : header.info.colours_used;
    if (entries > reachable) return Fail(ImageStatus::Invalid);
    const std::size_t entry_bytes = core ? sizeof(BmpTriple) : sizeof(BmpQuad);
    std::uint8_t table[256 * sizeof(BmpQuad)];
    if (file.pixel_offset < table_offset + entries * entry_bytes ||
        !input.Read(table_offset, table, entries * entry_bytes)) {
      return Fail(ImageStatus::Invalid);
    }
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::uint8_t* entry = table + i * entry_bytes;
      info_.palette.bytes[3 * i] = entry[offsetof(BmpQuad, red)];
      info_.palette.bytes[3 * i + 1] = entry[offsetof(BmpQuad, green)];
      info_.palette.bytes[3 * i + 2] = entry[offsetof(BmpQuad, blue)];
    }
    info_.pixels = ImagePixels::Indices;
    info_.palette_entries = static_cast<int>(entries);
  }
  if (file.pixel_offset < table_offset) return Fail(ImageStatus::Invalid);

  if (static_cast<std::uint64_t>(width) > IMAGE_MAX_SIDE || rows > IMAGE_MAX_SIDE) {
    return Fail(ImageStatus::TooLarge);
  }

  // The file must hold the pixel data it claims before anything is taken
  // for them.
  s.pixel_offset = file.pixel_offset;
  const std::uint64_t length = input.length();
  if (s.pixel_offset > length) return Fail(ImageStatus::Invalid);
  const std::uint64_t data_bytes = length - s.pixel_offset;
  if (s.rle) {
    const std::uint64_t pixels = info_.width * std::uint64_t{info_.height};
    if (data_bytes < 2 ||
        (pixels > BMP_RLE_SKIP_IMAGE_PIXELS && data_bytes < BmpRleLeastBytes(info_.width, info_.height))) {
      return Fail(ImageStatus::Invalid);
    }
    if (!s.codes.Prepare()) return Fail(ImageStatus::OutOfMemory);
    return ImageStatus::Ok;
  }
  const std::uint64_t stride = (std::uint64_t{info_.width} * bits + 31) / 32 * 4;
  if (data_bytes / info_.height < stride) return Fail(ImageStatus::Invalid);
  s.stride = static_cast<std::size_t>(stride);
  if (!input.in_memory()) {
    s.window_capacity =
        static_cast<std::uint32_t>(std::clamp<std::uint64_t>(WINDOW_BYTES / stride, 1, info_.height));
    s.window = AllocateBlock<std::uint8_t>(std::size_t{s.window_capacity} * s.stride);
    if (!s.window) return Fail(ImageStatus::OutOfMemory);
  }
  return ImageStatus::Ok;
}

ImageStatus BmpReader::ReadRow(std::uint8_t* row) {
  State& s = *state_;
  assert(s.started);
  if (s.failed != ImageStatus::Ok) return s.failed;
  if (s.next_row >= info_.height) return Fail(ImageStatus::Invalid);
  const std::uint32_t width = info_.width;
  const std::uint32_t height = info_.height;
  const std::uint32_t stored = s.top_down ? s.next_row : height - 1 - s.next_row;

  if (s.rle) {
    if (!s.rle_rows) {
      // One pass over every code, which checks them all, to find where each
      // row's codes start.
      s.rle_rows = AllocateBlock<RleRow>(height);
      if (!s.rle_rows) return Fail(ImageStatus::OutOfMemory);
      RleRow* rows = s.rle_rows.get();
      s.codes.Seek(s.pixel_offset);
      std::uint32_t done = 0;
      const bool sound = DecodeRleImage(
          s.codes, s.rle4, width, height,
          [&](std::uint32_t y, std::uint32_t x) -> std::uint8_t* {
            rows[y] = RleRow{s.codes.offset(), x, 1};
            return nullptr;
          },
          [&](std::uint32_t y) {
            rows[y] = RleRow{0, 0, 0};
          },
          done);
      if (!sound) return Fail(ImageStatus::Invalid);
    }
    const RleRow& at = s.rle_rows[stored];
    if (at.codes == 0) {
      std::memset(row, 0, width);
    } else {
      std::memset(row, 0, at.x);
      s.codes.Seek(at.offset);
      RleExit exit;
      if (!DecodeRleRow(s.codes, s.rle4, width, at.x, row, exit)) return Fail(ImageStatus::Invalid);
      // The codes must still meet the next row where they did.
      if (stored + 1 < height) {
        const RleRow& next = s.rle_rows[stored + 1];
        const bool codes_next =
            exit.kind == RleExit::EndOfLine || (exit.kind == RleExit::Down && exit.dy == 1);
        const std::uint32_t next_x = exit.kind == RleExit::Down ? exit.x : 0;
        if (codes_next ? next.codes == 0 || next.offset != s.codes.offset() || next.x != next_x
                       : next.codes != 0) {
          return Fail(ImageStatus::Invalid);
        }
      }
    }
  } else {
    const std::uint8_t* data = s.StoredRow(stored, !s.top_down, height);
    if (data == nullptr) return Fail(ImageStatus::Invalid);
    s.Convert(data, row, width);
  }
  ++s.next_row;
  return ImageStatus::Ok;
}

ImageStatus BmpReader::Rewind() {
  State& s = *state_;
  assert(s.started);
  if (s.failed != ImageStatus::Ok) return s.failed;
  if (!s.input.Unchanged()) return Fail(ImageStatus::Invalid);
  s.next_row = 0;
  return ImageStatus::Ok;
}

ImageStatus BmpReader::ReadAll(std::uint8_t* pixels, RowCounter* rows_ready) {
  State& s = *state_;
  assert(s.started);
  const std::uint32_t width = info_.width;
  const std::uint32_t height = info_.height;
  const std::size_t row_bytes = info_.row_bytes();
  auto place = [&](std::uint32_t stored) {
    return pixels + std::size_t{s.top_down ? stored : height - 1 - stored} * row_bytes;
  };
  // Stored rows from `stored` on could not be decoded: they are zeros.
  auto fail = [&](std::uint32_t stored, ImageStatus status) {
    if (s.failed == ImageStatus::Ok) Fail(status);
    for (std::uint32_t y = stored; y < height; ++y) std::memset(place(y), 0, row_bytes);
    if (rows_ready) rows_ready->Publish(height);
    return s.failed;
  };
  if (s.failed != ImageStatus::Ok) return fail(0, s.failed);
  s.next_row = height;

  if (s.rle) {
    s.codes.Seek(s.pixel_offset);
    std::uint32_t done = 0;
    const bool sound = DecodeRleImage(
        s.codes, s.rle4, width, height, [&](std::uint32_t y, std::uint32_t) { return place(y); },
        [&](std::uint32_t y) { std::memset(place(y), 0, width); }, done);
    if (!sound) return fail(done, ImageStatus::Invalid);
    if (rows_ready) rows_ready->Publish(height);
    return ImageStatus::Ok;
  }

  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* data = s.StoredRow(y, false, height);
    if (data == nullptr) return fail(y, ImageStatus::Invalid);
    s.Convert(data, place(y), width);
    if (rows_ready && s.top_down && y % 16 == 15) rows_ready->Publish(y + 1);
  }
  if (rows_ready) rows_ready->Publish(height);
  return ImageStatus::Ok;
}
