#include <spng.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "files/file.h"
#include "files/stream.h"
#include "messages/messages.h"
#include "png/chunks.h"
#include "png/png_codec.h"
#include "png/whole_image.h"

namespace {

// libspng keeps the ancillary chunks that it is given (text, profiles, Exif)
// in memory, decompressed. None reach it here (see ChunkFilter), so these
// limits only bound what a change there would let through.
constexpr std::size_t CHUNK_SIZE_LIMIT = std::size_t{1} << 20;
constexpr std::size_t CHUNK_CACHE_LIMIT = std::size_t{4} << 20;

constexpr std::size_t SIGNATURE_BYTES = sizeof(PngSignatureRecord);
constexpr std::size_t CHUNK_HEADER_BYTES = sizeof(ChunkHeaderRecord);
// The keyword of the tEXt chunk that names the software that wrote a file.
constexpr char SOFTWARE_KEYWORD[] = "Software";

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// The bytes of a PNG in order, from memory or from a stream.
class ByteSource {
 public:
  void SetMemory(const std::uint8_t* data, std::size_t size) {
    data_ = data;
    size_ = size;
  }
  void SetStream(std::FILE* stream) { stream_ = stream; }

  // Marks where the source stands, for Rewind(), with the bytes left from
  // there in `left` (for a stream, to the end of its file). False when the
  // source cannot be read again from here (a stream that does not seek).
  bool Mark(std::uint64_t& left) {
    if (stream_ == nullptr) {
      mark_ = at_;
      left = size_ - at_;
      return true;
    }
    std::uint64_t length = 0;
    if (!StreamPosition(stream_, mark_) || !StreamLength(stream_, length) || length < mark_) return false;
    left = length - mark_;
    return true;
  }

  // Back to the mark; false when a stream cannot seek there.
  bool Rewind() {
    if (stream_ == nullptr) {
      at_ = static_cast<std::size_t>(mark_);
      return true;
    }
    return SeekStream(stream_, mark_);
  }

  // Copies the next `size` bytes to `dest`; false when they run out or
  // cannot be read.
  bool Read(std::uint8_t* dest, std::size_t size) {
    if (stream_ != nullptr) return std::fread(dest, 1, size, stream_) == size;
    if (size > size_ - at_) return false;
    std::memcpy(dest, data_ + at_, size);
    at_ += size;
    return true;
  }

  // Passes over the next `size` bytes; false when they run out.
  bool Skip(std::uint64_t size) {
    if (stream_ == nullptr) {
      if (size > size_ - at_) return false;
      at_ += static_cast<std::size_t>(size);
      return true;
    }
    // Read rather than sought over: a stream need not be seekable, and the
    // bytes read are never more than the file holds.
    std::uint8_t scratch[16384];
    while (size > 0) {
      const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof scratch));
      if (std::fread(scratch, 1, part, stream_) != part) return false;
      size -= part;
    }
    return true;
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
  std::FILE* stream_ = nullptr;
  std::uint64_t mark_ = 0;
};

// The file as libspng is given it: the signature and every chunk, except
// the ancillary chunks after the first chunk (IsSkippedChunk): tRNS alone
// is passed on where transparency is kept. libspng would keep text,
// profiles and Exif in memory, decompressed, for each one: skipped here, a
// flood of them or a compressed one that inflates to gigabytes costs only
// the reading of its bytes. A chunk counts as ancillary by the PNG rule (a
// lower-case first letter) when its type is four letters and its length is
// valid; anything else is passed on for libspng to judge. The first chunk is
// always passed on, so that libspng still requires it to be IHDR. A tRNS
// chunk costs libspng no more than its bytes, and it ignores each one that
// is misplaced or malformed.
//
// One rule of libspng's depends on the chunks it sees: the IDAT chunks must
// follow one another. An IDAT after a skipped chunk that came after IDAT
// chunks is therefore refused here. So is a second PLTE, which the PNG
// standard forbids and libspng 0.7.3 lets pass: which of two palettes an
// image means cannot be known.
class ChunkFilter {
 public:
  ChunkFilter(ByteSource& source, bool read_trns) : source_(&source), read_trns_(read_trns) {}

  // Whether a read ever found the end of the file. libspng reads nothing
  // past IEND, so a sound file never does; and libspng 0.7.3 takes the end
  // of the file inside the CRC of IEND for a damaged CRC that it may ignore
  // (its SPNG_IO_EOF is -SPNG_CRC_DISCARD), so the reader asks here.
  bool ran_out() const { return ran_out_; }

  // libspng's read callback: exactly `size` bytes into `dest`; 0, or
  // SPNG_IO_EOF when the file ends first, SPNG_IO_ERROR for a misplaced IDAT.
  int Read(std::uint8_t* dest, std::size_t size) {
    const int result = Fill(dest, size);
    if (result == SPNG_IO_EOF) ran_out_ = true;
    if (result == 0 && head_at_ < sizeof head_) {
      const std::size_t part = std::min(size, sizeof head_ - head_at_);
      std::memcpy(head_ + head_at_, dest, part);
      head_at_ += part;
    }
    return result;
  }

  // The sides that the IHDR chunk declares, once its first 8 bytes have
  // been handed to libspng; false before. libspng refuses sides whose rows
  // would not fit its sizes before it gives them out, and the reader still
  // names them.
  bool DeclaredSides(std::uint32_t& width, std::uint32_t& height) const {
    if (head_at_ < sizeof head_ || std::memcmp(head_ + 12, "IHDR", 4) != 0) return false;
    width = PngBigEndian32(head_ + 16);
    height = PngBigEndian32(head_ + 20);
    return true;
  }

 private:
  enum class IdatRun { NotYet, Going, Ended };

  int Fill(std::uint8_t* dest, std::size_t size) {
    while (size > 0) {
      if (header_at_ < CHUNK_HEADER_BYTES) {
        const std::size_t part = std::min(size, CHUNK_HEADER_BYTES - header_at_);
        std::memcpy(dest, header_ + header_at_, part);
        header_at_ += part;
        dest += part;
        size -= part;
        continue;
      }
      if (pass_left_ > 0) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(size, pass_left_));
        if (!source_->Read(dest, part)) return SPNG_IO_EOF;
        pass_left_ -= part;
        dest += part;
        size -= part;
        continue;
      }
      // The next chunk starts here.
      std::uint8_t header[CHUNK_HEADER_BYTES];
      if (!source_->Read(header, sizeof header)) return SPNG_IO_EOF;
      const std::uint32_t length = PngBigEndian32(header);
      const std::uint8_t* type = header + 4;
      const bool idat = std::memcmp(type, "IDAT", 4) == 0;
      const bool ancillary = chunks_passed_ > 0 && IsSkippedChunk(type, length, read_trns_);
      if (idat_run_ == IdatRun::Going && !idat) idat_run_ = IdatRun::Ended;
      if (ancillary) {
        if (!source_->Skip(std::uint64_t{length} + CHUNK_CRC_BYTES)) return SPNG_IO_EOF;
        continue;
      }
      if (idat) {
        if (idat_run_ == IdatRun::Ended) return SPNG_IO_ERROR;
        idat_run_ = IdatRun::Going;
      }
      if (std::memcmp(type, "PLTE", 4) == 0) {
        if (palette_seen_) return SPNG_IO_ERROR;
        palette_seen_ = true;
      }
      ++chunks_passed_;
      std::memcpy(header_, header, sizeof header);
      header_at_ = 0;
      pass_left_ = std::uint64_t{length} + CHUNK_CRC_BYTES;
    }
    return 0;
  }

  ByteSource* source_;
  bool read_trns_;
  std::uint8_t header_[CHUNK_HEADER_BYTES] = {};
  std::size_t header_at_ = CHUNK_HEADER_BYTES;  // header bytes handed out
  std::uint64_t pass_left_ = SIGNATURE_BYTES;   // bytes still to pass on as they are
  int chunks_passed_ = 0;
  IdatRun idat_run_ = IdatRun::NotYet;
  bool palette_seen_ = false;
  // The first bytes handed out: signature, IHDR's length and type, sides.
  std::uint8_t head_[SIGNATURE_BYTES + CHUNK_HEADER_BYTES + 8] = {};
  std::size_t head_at_ = 0;
  bool ran_out_ = false;
};

int ReadThroughFilter(spng_ctx*, void* user, void* dest, std::size_t length) {
  return static_cast<ChunkFilter*>(user)->Read(static_cast<std::uint8_t*>(dest), length);
}

PngStatus StatusOf(int error) {
  switch (error) {
    case SPNG_EMEM:
    case SPNG_EOVERFLOW:  // sizes beyond the address space (32-bit builds)
    case SPNG_ECHUNK_LIMITS:
    case SPNG_EZLIB_INIT:
      return PngStatus::OutOfMemory;
    default:
      return PngStatus::Invalid;
  }
}

// Indices of 1, 2 or 4 bits, packed from the most significant bit of each
// byte, one per byte.
void UnpackIndices(const std::uint8_t* packed, std::uint8_t* out, std::uint32_t width, int depth) {
  const std::uint32_t per_byte = 8u / static_cast<std::uint32_t>(depth);
  const unsigned mask = (1u << depth) - 1;
  for (std::uint32_t x = 0; x < width; ++x) {
    const unsigned shift = 8u - static_cast<unsigned>(depth) * (x % per_byte + 1);
    out[x] = static_cast<std::uint8_t>((packed[x / per_byte] >> shift) & mask);
  }
}

}  // namespace

PngInfo::PngInfo() { std::memset(palette_alpha, 255, sizeof palette_alpha); }

std::size_t PngInfo::bytes_per_pixel() const {
  switch (pixels) {
    case PngPixels::Indices:
    case PngPixels::Grey:
      return 1;
    case PngPixels::Rgb:
      return 3;
    case PngPixels::Rgba:
      return 4;
  }
  return 1;
}

std::string PngFailureMessage(PngStatus status, const char* path, const PngInfo& info) {
  switch (status) {
    case PngStatus::Ok:
      break;
    case PngStatus::Invalid:
      return InvalidInputText(".png", path);
    case PngStatus::TooLarge:
      return SidesTooLargeText(path, static_cast<unsigned>(info.width), static_cast<unsigned>(info.height));
    case PngStatus::OutOfMemory:
      return OutOfMemoryText(path);
  }
  return "";
}

struct PngReader::State {
  State(Way way, Alpha kept)
      : whole_images(way == Way::Quickest), alpha(kept), filter(source, kept == Alpha::Keep) {}

  // The bytes of the file from where the reader started, where the source
  // can tell.
  std::uint64_t file_bytes = 0;
  bool file_bytes_known = false;
  bool whole_images;  // the quick way (whole_image.h) where it can go
  Alpha alpha;
  WholeImage whole;  // the image it decoded, when it took the file
  ByteSource source;
  ChunkFilter filter;
  FilePtr file;  // when the reader opened the file itself
  Context context;
  PngStatus failed = PngStatus::Ok;
  bool started = false;
  std::uint32_t next_row = 0;
  // Bytes of a row as libspng decodes it: packed for indices of fewer than
  // 8 bits, which are unpacked from `packed` (one row) or `image`.
  std::size_t decoded_row_bytes = 0;
  Block<std::uint8_t> packed;
  // The whole image of an interlaced file, decoded at the first row.
  Block<std::uint8_t> image;
};

PngReader::PngReader(Way way, Alpha alpha) : state_(std::make_unique<State>(way, alpha)) {}
PngReader::~PngReader() = default;

PngStatus PngReader::Fail(PngStatus status) {
  state_->failed = status;
  state_->context.reset();
  state_->packed.reset();
  state_->image.reset();
  state_->whole.rows.reset();
  return status;
}

PngStatus PngReader::Start(const std::uint8_t* data, std::size_t size) {
  assert(!state_->started);
  state_->source.SetMemory(data, size);
  return Begin();
}

PngStatus PngReader::Start(std::FILE* stream) {
  assert(!state_->started);
  state_->source.SetStream(stream);
  return Begin();
}

PngStatus PngReader::StartFile(const char* path) {
  assert(!state_->started);
  state_->file.reset(std::fopen(path, "rb"));
  if (!state_->file) {
    state_->started = true;
    return Fail(PngStatus::Invalid);
  }
  state_->source.SetStream(state_->file.get());
  return Begin();
}

PngReader::WholeImageTry PngReader::TryWholeImage() {
  State& s = *state_;
  const std::uint64_t left = s.file_bytes;
  if (!s.whole_images || !s.file_bytes_known || left < WHOLE_IMAGE_HEAD_BYTES) return WholeImageTry::NotTaken;
  std::uint8_t head[WHOLE_IMAGE_HEAD_BYTES];
  if (s.source.Read(head, sizeof head)) {
    const WholeImageHead whole = ReadWholeImageHead(head);
    if (whole.eligible && left <= WholeImageFileLimit(whole.width, whole.height)) {
      const auto bytes = static_cast<std::size_t>(left);
      Block<std::uint8_t> file = AllocateBlock<std::uint8_t>(bytes);
      if (file) {
        std::memcpy(file.get(), head, sizeof head);
        if (s.source.Read(file.get() + sizeof head, bytes - sizeof head) &&
            DecodeWholeImage(file.get(), bytes, s.alpha, s.whole)) {
          info_ = s.whole.info;
          return WholeImageTry::Taken;
        }
      }
    }
  }
  // libspng reads the file from the start.
  return s.source.Rewind() ? WholeImageTry::NotTaken : WholeImageTry::Failed;
}

PngStatus PngReader::Begin() {
  State& s = *state_;
  s.started = true;
  s.file_bytes_known = s.source.Mark(s.file_bytes);
  switch (TryWholeImage()) {
    case WholeImageTry::Taken:
      return PngStatus::Ok;
    case WholeImageTry::Failed:
      return Fail(PngStatus::Invalid);
    case WholeImageTry::NotTaken:
      break;
  }
  s.context.reset(spng_ctx_new(0));
  if (!s.context) return Fail(PngStatus::OutOfMemory);
  spng_ctx* ctx = s.context.get();
  if (spng_set_chunk_limits(ctx, CHUNK_SIZE_LIMIT, CHUNK_CACHE_LIMIT) != 0 ||
      spng_set_png_stream(ctx, ReadThroughFilter, &s.filter) != 0) {
    return Fail(PngStatus::OutOfMemory);
  }

  spng_ihdr ihdr;
  int error = spng_get_ihdr(ctx, &ihdr);
  if (error == SPNG_EOVERFLOW && s.filter.DeclaredSides(info_.width, info_.height) &&
      (info_.width > PNG_MAX_SIDE || info_.height > PNG_MAX_SIDE)) {
    // Rows longer than libspng's sizes hold: too large, not out of memory.
    return Fail(PngStatus::TooLarge);
  }
  if (error != 0) return Fail(StatusOf(error));
  info_.width = ihdr.width;
  info_.height = ihdr.height;
  info_.colour_type = ihdr.color_type;
  info_.bit_depth = ihdr.bit_depth;
  info_.interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
  const bool keep_alpha = s.alpha == Alpha::Keep;
  int format = SPNG_FMT_RGB8;
  s.decoded_row_bytes = std::size_t{3} * ihdr.width;
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    info_.pixels = PngPixels::Indices;
    format = SPNG_FMT_PNG;  // the indices as stored, packed below 8 bits
    s.decoded_row_bytes = (std::size_t{ihdr.width} * ihdr.bit_depth + 7) / 8;
  } else if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr.bit_depth <= 8) {
    info_.pixels = PngPixels::Grey;
    format = SPNG_FMT_G8;  // unpacked and scaled to 8 bits
    s.decoded_row_bytes = ihdr.width;
  } else if (keep_alpha && (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                            ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA)) {
    info_.pixels = PngPixels::Rgba;
    format = SPNG_FMT_RGBA8;  // 16-bit samples by their high byte, grey as red, green and blue
    s.decoded_row_bytes = std::size_t{4} * ihdr.width;
  } else {
    info_.pixels = PngPixels::Rgb;
  }
  if (info_.pixels == PngPixels::Indices) {
    // Reads every chunk up to the image data; an indexed image without PLTE
    // fails here. Before the sides are checked, so that the palette of an
    // image too large to read can still be had.
    spng_plte plte;
    error = spng_get_plte(ctx, &plte);
    if (error != 0) return Fail(StatusOf(error));
    info_.palette_entries = static_cast<int>(plte.n_entries);
    for (std::uint32_t i = 0; i < plte.n_entries && i < 256; ++i) {
      info_.palette.bytes[3 * i] = plte.entries[i].red;
      info_.palette.bytes[3 * i + 1] = plte.entries[i].green;
      info_.palette.bytes[3 * i + 2] = plte.entries[i].blue;
    }
    // The chunks before the image data are read by now: tRNS too.
    if (keep_alpha) {
      spng_trns trns;
      error = spng_get_trns(ctx, &trns);
      if (error != 0 && error != SPNG_ECHUNKAVAIL) return Fail(StatusOf(error));
      // libspng keeps no more bytes than the PLTE has entries.
      if (error == 0)
        std::memcpy(info_.palette_alpha, trns.type3_alpha, std::min<std::size_t>(trns.n_type3_entries, 256));
    }
  }
  if (ihdr.width > PNG_MAX_SIDE || ihdr.height > PNG_MAX_SIDE) return Fail(PngStatus::TooLarge);
  // Deflate makes at most 1032 bytes of one: a file too short to hold its
  // image's data even so is cut short, refused before any memory is taken
  // for the image (a few bytes could otherwise claim gigabytes).
  const std::uint64_t channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                                 : ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                 : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                                                                                      : 1;
  const std::uint64_t data_bytes = std::uint64_t{ihdr.width} * ihdr.height * channels * ihdr.bit_depth / 8;
  if (s.file_bytes_known && data_bytes / MAX_DEFLATE_RATIO > s.file_bytes) return Fail(PngStatus::Invalid);

  // The key of a grey or RGB image: read here, after the sides, as libspng
  // reads the chunks up to the image data only now for these images. The
  // grey of up to 8 bits is reported; 16-bit grey and RGB become RGBA, alpha
  // 0 where libspng finds the key (it compares the samples at full
  // precision, a key below 16 bits without the bits above the depth).
  int flags = SPNG_DECODE_PROGRESSIVE;
  if (keep_alpha &&
      (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR)) {
    spng_trns trns;
    error = spng_get_trns(ctx, &trns);
    if (error != 0 && error != SPNG_ECHUNKAVAIL) return Fail(StatusOf(error));
    if (error == 0 && info_.pixels == PngPixels::Grey) {
      info_.grey_key = PngGreyKey(trns.gray, ihdr.bit_depth);
    } else if (error == 0) {
      info_.pixels = PngPixels::Rgba;
      format = SPNG_FMT_RGBA8;
      flags |= SPNG_DECODE_TRNS;
      s.decoded_row_bytes = std::size_t{4} * ihdr.width;
    }
  }

  error = spng_decode_image(ctx, nullptr, 0, format, flags);
  if (error != 0) return Fail(StatusOf(error));

  if (info_.interlaced) {
    const std::uint64_t bytes = std::uint64_t{s.decoded_row_bytes} * info_.height;
    if (bytes > SIZE_MAX) return Fail(PngStatus::OutOfMemory);
    s.image = AllocateBlock<std::uint8_t>(static_cast<std::size_t>(bytes));
    if (!s.image) return Fail(PngStatus::OutOfMemory);
    // Packed indices of later passes are added to their bytes bit by bit.
    std::memset(s.image.get(), 0, static_cast<std::size_t>(bytes));
  } else if (info_.pixels == PngPixels::Indices && info_.bit_depth < 8) {
    s.packed = AllocateBlock<std::uint8_t>(s.decoded_row_bytes);
    if (!s.packed) return Fail(PngStatus::OutOfMemory);
  }
  return PngStatus::Ok;
}

PngStatus PngReader::DecodeInterlaced() {
  State& s = *state_;
  spng_ctx* ctx = s.context.get();
  // Each pass adds its pixels to the rows it touches, in an order of
  // libspng's. The last row of a pass may come back as 0 or as SPNG_EOI.
  for (;;) {
    spng_row_info row;
    int error = spng_get_row_info(ctx, &row);
    if (error == SPNG_EOI) return PngStatus::Ok;
    if (error != 0) return StatusOf(error);
    if (row.row_num >= info_.height) return PngStatus::Invalid;
    error = spng_decode_row(ctx, s.image.get() + std::size_t{row.row_num} * s.decoded_row_bytes,
                            s.decoded_row_bytes);
    if (error == SPNG_EOI) return PngStatus::Ok;
    if (error != 0) return StatusOf(error);
  }
}

PngStatus PngReader::Finish() {
  // The chunks after the image data, up to IEND.
  const int error = spng_decode_chunks(state_->context.get());
  if (error != 0) return Fail(StatusOf(error));
  if (state_->filter.ran_out()) return Fail(PngStatus::Invalid);
  state_->context.reset();
  state_->image.reset();
  state_->packed.reset();
  return PngStatus::Ok;
}

PngStatus PngReader::ReadRow(std::uint8_t* row) {
  State& s = *state_;
  assert(s.started);
  if (s.failed != PngStatus::Ok) return s.failed;
  if (s.next_row >= info_.height) return Fail(PngStatus::Invalid);
  const bool last = s.next_row + 1 == info_.height;
  if (s.whole.rows) {
    std::memcpy(row, s.whole.rows.get() + std::size_t{s.next_row} * s.whole.stride + 1, info_.width);
    ++s.next_row;
    if (last) s.whole.rows.reset();
    return PngStatus::Ok;
  }
  const bool unpack = info_.pixels == PngPixels::Indices && info_.bit_depth < 8;

  const std::uint8_t* decoded = row;
  if (info_.interlaced) {
    if (s.next_row == 0) {
      const PngStatus status = DecodeInterlaced();
      if (status != PngStatus::Ok) return Fail(status);
    }
    decoded = s.image.get() + std::size_t{s.next_row} * s.decoded_row_bytes;
    if (!unpack) std::memcpy(row, decoded, s.decoded_row_bytes);
  } else {
    std::uint8_t* target = unpack ? s.packed.get() : row;
    const int error = spng_decode_row(s.context.get(), target, s.decoded_row_bytes);
    // Every row but the last gives 0; the last gives SPNG_EOI.
    if (error != (last ? SPNG_EOI : 0))
      return Fail(error == 0 || error == SPNG_EOI ? PngStatus::Invalid : StatusOf(error));
    decoded = target;
  }
  if (unpack) UnpackIndices(decoded, row, info_.width, info_.bit_depth);
  ++s.next_row;
  return last ? Finish() : PngStatus::Ok;
}

namespace {

PngStatus DecodeWhole(PngReader& reader, PngStatus started, PngImage& out) {
  out.info = reader.info();
  out.pixels.reset();
  if (started != PngStatus::Ok) return started;
  const std::uint64_t bytes = std::uint64_t{out.info.row_bytes()} * out.info.height;
  if (bytes > SIZE_MAX) return PngStatus::OutOfMemory;
  Block<std::uint8_t> pixels = AllocateBlock<std::uint8_t>(static_cast<std::size_t>(bytes));
  if (!pixels) return PngStatus::OutOfMemory;
  for (std::uint32_t y = 0; y < out.info.height; ++y) {
    const PngStatus status = reader.ReadRow(pixels.get() + std::size_t{y} * out.info.row_bytes());
    if (status != PngStatus::Ok) return status;
  }
  out.pixels = std::move(pixels);
  return PngStatus::Ok;
}

}  // namespace

PngStatus DecodePng(const std::uint8_t* data, std::size_t size, PngImage& out, PngReader::Alpha alpha) {
  PngReader reader(alpha);
  const PngStatus started = reader.Start(data, size);
  return DecodeWhole(reader, started, out);
}

PngStatus ReadPngFile(const char* path, PngImage& out, PngReader::Alpha alpha) {
  PngReader reader(alpha);
  const PngStatus started = reader.StartFile(path);
  return DecodeWhole(reader, started, out);
}

// ---------------------------------------------------------------------------

struct PngWriter::State {
  Context context;
  Sink sink;
  std::size_t row_bytes = 0;
  std::uint32_t rows_left = 0;
  bool failed = false;
};

namespace {

int WriteToSink(spng_ctx*, void* user, void* data, std::size_t length) {
  const PngWriter::Sink& sink = *static_cast<const PngWriter::Sink*>(user);
  return sink(static_cast<const std::uint8_t*>(data), length) ? 0 : SPNG_IO_ERROR;
}

}  // namespace

PngWriter::PngWriter() : state_(std::make_unique<State>()) {}
PngWriter::~PngWriter() = default;

bool PngWriter::Start(std::uint32_t width, std::uint32_t height, Sink sink, Filter filter,
                      Compression compression, const char* software) {
  return Begin(width, height, nullptr, std::move(sink), filter, compression, software);
}

bool PngWriter::StartIndexed(std::uint32_t width, std::uint32_t height, const Palette& palette, Sink sink,
                             Filter filter, Compression compression, const char* software) {
  return Begin(width, height, &palette, std::move(sink), filter, compression, software);
}

bool PngWriter::Begin(std::uint32_t width, std::uint32_t height, const Palette* palette, Sink sink,
                      Filter filter, Compression compression, const char* software) {
  assert(width >= 1 && width <= MAX_CHUNK_LENGTH && height >= 1 && height <= MAX_CHUNK_LENGTH);
  State& s = *state_;
  assert(!s.context && !s.failed);
  s.sink = std::move(sink);
  s.row_bytes = std::size_t{palette != nullptr ? 1u : 3u} * width;
  s.rows_left = height;
  s.context.reset(spng_ctx_new(SPNG_CTX_ENCODER));
  spng_ihdr ihdr = {};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = palette != nullptr ? SPNG_COLOR_TYPE_INDEXED : SPNG_COLOR_TYPE_TRUECOLOR;
  // Every entry, used or not: the palette is part of what an indexed image
  // carries back.
  spng_plte plte = {};
  if (palette != nullptr) {
    plte.n_entries = 256;
    for (int i = 0; i < 256; ++i)
      plte.entries[i] = {palette->red(i), palette->green(i), palette->blue(i), 255};
  }
  int filters = SPNG_FILTER_CHOICE_ALL;
  if (filter == Filter::Paeth) filters = SPNG_FILTER_CHOICE_PAETH;
  if (filter == Filter::Up) filters = SPNG_FILTER_CHOICE_UP;
  const int level = compression == Compression::Fastest ? 1 : 6;
  std::string text = software != nullptr ? software : "";
  spng_text maker = {};
  std::memcpy(maker.keyword, SOFTWARE_KEYWORD, sizeof SOFTWARE_KEYWORD);
  maker.type = SPNG_TEXT;
  maker.length = text.size();
  maker.text = text.data();
  if (!s.context || spng_set_png_stream(s.context.get(), WriteToSink, &s.sink) != 0 ||
      (software != nullptr && spng_set_text(s.context.get(), &maker, 1) != 0) ||
      spng_set_option(s.context.get(), SPNG_FILTER_CHOICE, filters) != 0 ||
      spng_set_option(s.context.get(), SPNG_IMG_COMPRESSION_LEVEL, level) != 0 ||
      spng_set_ihdr(s.context.get(), &ihdr) != 0 ||
      (palette != nullptr && spng_set_plte(s.context.get(), &plte) != 0) ||
      spng_encode_image(s.context.get(), nullptr, 0, SPNG_FMT_PNG,
                        SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0) {
    s.failed = true;
    s.context.reset();
    return false;
  }
  return true;
}

bool PngWriter::WriteRow(const std::uint8_t* row) {
  State& s = *state_;
  if (s.failed || !s.context || s.rows_left == 0) {
    s.failed = true;
    s.context.reset();
    return false;
  }
  const bool last = s.rows_left == 1;
  const int error = spng_encode_row(s.context.get(), row, s.row_bytes);
  --s.rows_left;
  // Every row but the last gives 0; the last gives SPNG_EOI, the file
  // finished.
  if (error != (last ? SPNG_EOI : 0)) {
    s.failed = true;
    s.context.reset();
    return false;
  }
  if (last) s.context.reset();
  return true;
}

PngWriter::Sink PngWriter::To(OutputFile& file) {
  return [&file](const std::uint8_t* data, std::size_t size) { return file.Write(data, size); };
}

PngWriter::Sink PngWriter::To(std::FILE* stream) {
  return [stream](const std::uint8_t* data, std::size_t size) {
    return std::fwrite(data, 1, size, stream) == size;
  };
}

PngWriter::Sink PngWriter::To(std::vector<std::uint8_t>& bytes) {
  return [&bytes](const std::uint8_t* data, std::size_t size) {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  };
}

bool PngMadeBy(const char* path, const char* software) {
  const FilePtr file(std::fopen(path, "rb"));
  if (!file) return false;
  // The signature, then chunk after chunk up to the image data: the text
  // is written right after IHDR, so a few chunks are enough to look at.
  std::uint8_t signature[SIGNATURE_BYTES];
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      std::memcmp(signature, PNG_SIGNATURE, sizeof signature) != 0) {
    return false;
  }
  std::string wanted(SOFTWARE_KEYWORD, sizeof SOFTWARE_KEYWORD);  // the keyword and its zero
  wanted += software;
  for (int chunk = 0; chunk < 8; ++chunk) {
    std::uint8_t header[CHUNK_HEADER_BYTES];
    if (std::fread(header, 1, sizeof header, file.get()) != sizeof header) return false;
    const std::uint32_t length = PngBigEndian32(header);
    if (std::memcmp(header + 4, "IDAT", 4) == 0 || length > (1u << 16)) return false;
    std::string data(length, '\0');
    std::uint8_t crc[CHUNK_CRC_BYTES];
    if (std::fread(data.data(), 1, length, file.get()) != length ||
        std::fread(crc, 1, sizeof crc, file.get()) != sizeof crc) {
      return false;
    }
    if (std::memcmp(header + 4, "tEXt", 4) == 0 && data == wanted) return true;
  }
  return false;
}

bool EncodeRgbPng(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, PngWriter::Sink sink) {
  PngWriter writer;
  if (!writer.Start(width, height, std::move(sink))) return false;
  for (std::uint32_t y = 0; y < height; ++y) {
    if (!writer.WriteRow(rgb + std::size_t{3} * width * y)) return false;
  }
  return true;
}
