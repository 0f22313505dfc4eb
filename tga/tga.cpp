#include "tga/tga.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "blocks/block.h"
#include "files/stream.h"
#include "threads/handoff.h"

namespace {

constexpr std::size_t HEADER_BYTES = sizeof(TgaHeader);
// The most pixels one run-length packet gives: a 1-byte header whose low 7
// bits are the count less one.
constexpr std::uint32_t PACKET_PIXELS = 128;
constexpr std::uint8_t PACKET_RUN = 0x80;
// A stream is read through a buffer of this many bytes.
constexpr std::size_t STREAM_BUFFER_BYTES = std::size_t{64} << 10;

// How the pixels of the file become pixels of ImageInfo::pixels.
enum class Pixel {
  Index8,       // the index                       -> Indices
  Grey8,        // the grey                        -> Grey
  Grey16,       // grey, a byte that is not alpha  -> Grey
  GreyAlpha16,  // grey, alpha                     -> Rgba
  Rgb15,        // 16 bits little-endian, xRRRRRGGGGGBBBBB -> Rgb
  Rgba16,       // the same, the top bit alpha     -> Rgba
  Rgb24,        // blue, green, red                -> Rgb
  Rgb32,        // blue, green, red, spare         -> Rgb
  Rgba32,       // blue, green, red, alpha         -> Rgba
};

// Bytes of a pixel in the file, and as delivered.
constexpr std::size_t InBytes(Pixel pixel) {
  switch (pixel) {
    case Pixel::Index8:
    case Pixel::Grey8:
      return 1;
    case Pixel::Grey16:
    case Pixel::GreyAlpha16:
    case Pixel::Rgb15:
    case Pixel::Rgba16:
      return 2;
    case Pixel::Rgb24:
      return 3;
    case Pixel::Rgb32:
    case Pixel::Rgba32:
      return 4;
  }
  return 0;
}
constexpr std::size_t OutBytes(Pixel pixel) {
  switch (pixel) {
    case Pixel::Index8:
    case Pixel::Grey8:
    case Pixel::Grey16:
      return 1;
    case Pixel::Rgb15:
    case Pixel::Rgb24:
    case Pixel::Rgb32:
      return 3;
    case Pixel::GreyAlpha16:
    case Pixel::Rgba16:
    case Pixel::Rgba32:
      return 4;
  }
  return 0;
}

std::uint8_t Widen5(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }

// `count` bytes (1 to PACKET_PIXELS) from `in` to `out`, exactly, in a few
// moves of fixed size, the last of each size overlapping the one before:
// for so few bytes a call of the library's memcpy costs more than the copy.
void CopyShort(std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
  if (count >= 16) {
    for (std::size_t i = 0; i + 16 < count; i += 16) std::memcpy(out + i, in + i, 16);
    std::memcpy(out + count - 16, in + count - 16, 16);
  } else if (count >= 8) {
    std::memcpy(out, in, 8);
    std::memcpy(out + count - 8, in + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(out, in, 4);
    std::memcpy(out + count - 4, in + count - 4, 4);
  } else if (count >= 2) {
    std::memcpy(out, in, 2);
    std::memcpy(out + count - 2, in + count - 2, 2);
  } else {
    out[0] = in[0];
  }
}

// `count` bytes (1 to PACKET_PIXELS) of `value`, the same way.
void FillShort(std::uint8_t* out, std::uint8_t value, std::size_t count) {
  std::uint8_t same[16];
  std::memset(same, value, sizeof same);
  if (count >= 16) {
    for (std::size_t i = 0; i + 16 < count; i += 16) std::memcpy(out + i, same, 16);
    std::memcpy(out + count - 16, same, 16);
  } else if (count >= 8) {
    std::memcpy(out, same, 8);
    std::memcpy(out + count - 8, same, 8);
  } else if (count >= 4) {
    std::memcpy(out, same, 4);
    std::memcpy(out + count - 4, same, 4);
  } else if (count >= 2) {
    std::memcpy(out, same, 2);
    std::memcpy(out + count - 2, same, 2);
  } else {
    out[0] = value;
  }
}

// `count` pixels of the file at `in` as pixels of the image at `out`.
template <Pixel P>
void ConvertPixels(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  if constexpr (P == Pixel::Index8 || P == Pixel::Grey8) {
    if (count - 1 < PACKET_PIXELS) {
      CopyShort(out, in, count);
    } else {
      std::memcpy(out, in, count);
    }
  } else if constexpr (P == Pixel::Grey16) {
    for (std::size_t i = 0; i < count; ++i) out[i] = in[2 * i];
  } else if constexpr (P == Pixel::GreyAlpha16) {
    for (std::size_t i = 0; i < count; ++i, in += 2, out += 4) {
      out[0] = out[1] = out[2] = in[0];
      out[3] = in[1];
    }
  } else if constexpr (P == Pixel::Rgb15 || P == Pixel::Rgba16) {
    for (std::size_t i = 0; i < count; ++i, in += 2) {
      const unsigned v = unsigned{in[0]} | unsigned{in[1]} << 8;
      *out++ = Widen5((v >> 10) & 31);
      *out++ = Widen5((v >> 5) & 31);
      *out++ = Widen5(v & 31);
      if constexpr (P == Pixel::Rgba16) *out++ = (v & 0x8000) != 0 ? 255 : 0;
    }
  } else {
    static_assert(P == Pixel::Rgb24 || P == Pixel::Rgb32 || P == Pixel::Rgba32);
    for (std::size_t i = 0; i < count; ++i, in += InBytes(P), out += OutBytes(P)) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      if constexpr (P == Pixel::Rgba32) out[3] = in[3];
    }
  }
}

void Convert(Pixel pixel, const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  switch (pixel) {
    case Pixel::Index8:
    case Pixel::Grey8:
      return ConvertPixels<Pixel::Index8>(in, count, out);
    case Pixel::Grey16:
      return ConvertPixels<Pixel::Grey16>(in, count, out);
    case Pixel::GreyAlpha16:
      return ConvertPixels<Pixel::GreyAlpha16>(in, count, out);
    case Pixel::Rgb15:
      return ConvertPixels<Pixel::Rgb15>(in, count, out);
    case Pixel::Rgba16:
      return ConvertPixels<Pixel::Rgba16>(in, count, out);
    case Pixel::Rgb24:
      return ConvertPixels<Pixel::Rgb24>(in, count, out);
    case Pixel::Rgb32:
      return ConvertPixels<Pixel::Rgb32>(in, count, out);
    case Pixel::Rgba32:
      return ConvertPixels<Pixel::Rgba32>(in, count, out);
  }
}

// `count` pixels (1 to PACKET_PIXELS) of `value`, of OUT_BYTES each (4
// bytes of `value` are read whatever OUT_BYTES is).
template <std::size_t OUT_BYTES>
void FillPixels(std::uint8_t* out, const std::uint8_t* value, std::size_t count) {
  if constexpr (OUT_BYTES == 1) {
    FillShort(out, value[0], count);
  } else if constexpr (OUT_BYTES == 3) {
    // Four bytes at a time, the last byte of each store overwritten by the
    // next one.
    for (std::size_t i = 0; i + 1 < count; ++i) std::memcpy(out + 3 * i, value, 4);
    std::memcpy(out + 3 * (count - 1), value, 3);
  } else {
    static_assert(OUT_BYTES == 4);
    for (std::size_t i = 0; i < count; ++i) std::memcpy(out + 4 * i, value, 4);
  }
}

// The bytes of the file, in memory or in a stream of a length known at
// Start.
class ByteSource {
 public:
  void SetMemory(const std::uint8_t* data, std::size_t size) {
    data_ = data;
    size_ = size;
  }
  void SetStream(std::FILE* stream, std::uint64_t size) {
    stream_ = stream;
    size_ = size;
  }
  bool in_memory() const { return stream_ == nullptr; }
  const std::uint8_t* data() const { return data_; }
  std::uint64_t size() const { return size_; }

  // Copies up to `count` bytes from `offset` of a stream, as many as it
  // gives: fewer where the file ends early or cannot be read.
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* dest, std::size_t count) const {
    assert(!in_memory());
    if (offset > size_ || !SeekStream(stream_, offset)) return 0;
    return std::fread(dest, 1, static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset)),
                      stream_);
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::FILE* stream_ = nullptr;
  std::uint64_t size_ = 0;
};

// Reads forward through the bytes from a position up to a limit: in place
// from memory; from a stream through a buffer that holds a window of the
// file, read again when a read passes its end or starts before it, never
// past the limit. A window stays valid across Seek(), so rows that share
// bytes read them once.
class Cursor {
 public:
  void Set(const ByteSource* source, std::uint8_t* buffer, std::size_t capacity) {
    source_ = source;
    buffer_ = buffer;
    capacity_ = capacity;
    window_bytes_ = 0;
  }

  void Seek(std::uint64_t at, std::uint64_t limit) {
    at_ = at;
    limit_ = std::min(limit, source_->size());
  }
  std::uint64_t position() const { return at_; }

  // The bytes from the position on that can be had at once, up to the
  // limit, without moving: `available` of them. From a stream, the window
  // is read again from the position when it holds fewer than `want` (at
  // most the buffer's capacity) and the limit allows more. Fewer than
  // `want` only near the limit, or where the stream cannot be read.
  const std::uint8_t* Window(std::size_t want, std::size_t& available) {
    if (at_ >= limit_) {
      available = 0;
      return source_->in_memory() ? source_->data() : buffer_;
    }
    const std::uint64_t to_limit = limit_ - at_;
    if (source_->in_memory()) {
      available = static_cast<std::size_t>(to_limit);
      return source_->data() + static_cast<std::size_t>(at_);
    }
    assert(want <= capacity_);
    std::uint64_t held = 0;
    if (at_ >= window_at_ && at_ - window_at_ < window_bytes_) held = window_at_ + window_bytes_ - at_;
    if (held < want && held < to_limit) {
      // Going back (rows stored from the bottom, read from the top), the
      // window read is the one that ends at the limit, so that the rows
      // before share it; otherwise the one that starts here.
      std::uint64_t from = at_;
      if (at_ < window_at_ && to_limit < capacity_)
        from = at_ - std::min<std::uint64_t>(at_, capacity_ - to_limit);
      window_at_ = from;
      window_bytes_ = source_->ReadAt(
          from, buffer_, static_cast<std::size_t>(std::min<std::uint64_t>(capacity_, limit_ - from)));
      held = at_ - window_at_ < window_bytes_ ? window_at_ + window_bytes_ - at_ : 0;
    }
    available = static_cast<std::size_t>(std::min(held, to_limit));
    return buffer_ + static_cast<std::size_t>(at_ - window_at_);
  }

  // Moves past `count` of the bytes that Window() gave.
  void Advance(std::size_t count) { at_ += count; }

  // The next `count` bytes, or null when they pass the limit or cannot be
  // read. From a stream, `count` is at most the buffer's capacity.
  const std::uint8_t* Take(std::size_t count) {
    std::size_t available = 0;
    const std::uint8_t* bytes = Window(count, available);
    if (available < count) return nullptr;
    at_ += count;
    return bytes;
  }

  // Passes over `count` bytes without reading them; false when they pass
  // the limit.
  bool Skip(std::uint64_t count) {
    if (at_ > limit_ || count > limit_ - at_) return false;
    at_ += count;
    return true;
  }

 private:
  const ByteSource* source_ = nullptr;
  std::uint8_t* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  std::uint64_t at_ = 0;
  std::uint64_t limit_ = 0;
  std::uint64_t window_at_ = 0;
  std::size_t window_bytes_ = 0;
};

// Where file row r of run-length data starts: the offset of the packet
// holding its first pixel, and how many of that packet's pixels belong to
// the rows before.
struct RowStart {
  std::uint64_t offset;
  std::uint32_t skip;  // 0 to 127
  std::uint32_t unused;
};

// The run-length packet being decoded.
struct Packet {
  std::uint32_t left = 0;  // pixels still to give
  bool run = false;
  std::uint8_t value[4] = {};  // a run's pixel, converted
};

// The most bytes a run-length packet of pixels of `in_bytes` takes: its
// header and PACKET_PIXELS pixels.
constexpr std::size_t MostPacketBytes(std::size_t in_bytes) { return 1 + PACKET_PIXELS * in_bytes; }

// How many bytes the wide moves of 1-byte pixels (in DecodePackets) read
// past a packet's bytes, and write past its pixels, at most.
constexpr std::size_t WIDE = 16;

// `count` pixels of run-length data from the cursor into `out`, going on in
// `packet` and opening the next packets as needed. `image_left`: the pixels
// of the image from the first of these on (at least `count`). False when
// the bytes cannot be read or a packet runs past the last pixel of the
// image. The cursor and `packet` are left where the next pixel goes on.
//
// While a packet's most bytes and WIDE more lie in the bytes at hand, the
// packets are decoded in a loop whose one check is that the packet's pixels
// end inside `out` (WIDE - 1 pixels before its end for 1-byte pixels),
// their state in locals. The packets near the end of the data, of a
// stream's window or of `out` are decoded one at a time, every step
// checked; the one that crosses the end of `out` leaves its rest in
// `packet`.
template <Pixel P>
bool DecodePackets(Cursor& cursor, Packet& packet, std::uint8_t* out, std::uint32_t count,
                   std::uint64_t image_left) {
  constexpr std::size_t IN_BYTES = InBytes(P);
  constexpr std::size_t OUT_BYTES = OutBytes(P);
  constexpr std::size_t ZONE = MostPacketBytes(IN_BYTES) + WIDE;
  assert(count <= image_left);
  const std::uint64_t beyond = image_left - count;  // pixels of the image after `out`'s
  std::size_t available = 0;
  const std::uint8_t* start = cursor.Window(ZONE, available);
  const std::uint8_t* p = start;
  const std::uint8_t* end = start + available;
  if (packet.left > 0 && count > 0) {
    const std::uint32_t n = std::min(count, packet.left);
    if (packet.run) {
      FillPixels<OUT_BYTES>(out, packet.value, n);
    } else {
      if (available < n * IN_BYTES) return false;
      ConvertPixels<P>(p, n, out);
      p += n * IN_BYTES;
    }
    out += n * OUT_BYTES;
    count -= n;
    packet.left -= n;
  }
  while (count > 0) {
    if (static_cast<std::size_t>(end - p) < ZONE) {
      cursor.Advance(static_cast<std::size_t>(p - start));
      start = p = cursor.Window(ZONE, available);
      end = p + available;
    }
    if (static_cast<std::size_t>(end - p) >= ZONE) {
      if constexpr (IN_BYTES == 1 && OUT_BYTES == 1) {
        // A run and a raw packet alike: WIDE bytes at a time, from a run's
        // value repeated or from the packet's bytes (and what follows them),
        // the bytes past its pixels written over by the next packets.
        do {
          const std::uint32_t n = (p[0] & 0x7Fu) + 1;
          if (n + (WIDE - 1) > count) break;
          const bool run = (p[0] & PACKET_RUN) != 0;
          std::uint8_t same[WIDE];
          std::memset(same, p[1], WIDE);
          std::memcpy(out, run ? same : p + 1, WIDE);
          for (std::size_t i = WIDE; i < n; i += WIDE) std::memcpy(out + i, run ? same : p + 1 + i, WIDE);
          p += run ? 2 : 1 + n;
          out += n;
          count -= n;
        } while (static_cast<std::size_t>(end - p) >= ZONE);
      } else {
        do {
          const std::uint32_t n = (p[0] & 0x7Fu) + 1;
          if (n > count) break;
          if ((p[0] & PACKET_RUN) != 0) {
            std::uint8_t value[4] = {};
            ConvertPixels<P>(p + 1, 1, value);
            FillPixels<OUT_BYTES>(out, value, n);
            p += 1 + IN_BYTES;
          } else {
            ConvertPixels<P>(p + 1, n, out);
            p += 1 + n * IN_BYTES;
          }
          out += n * OUT_BYTES;
          count -= n;
        } while (count > 0 && static_cast<std::size_t>(end - p) >= ZONE);
      }
      if (count == 0) break;
      if (static_cast<std::size_t>(end - p) < ZONE) continue;
    }
    // One packet, every step checked.
    const auto held = static_cast<std::size_t>(end - p);
    if (held == 0) return false;
    const std::uint32_t n = (p[0] & 0x7Fu) + 1;
    const bool run = (p[0] & PACKET_RUN) != 0;
    if (held < 1 + (run ? IN_BYTES : n * IN_BYTES)) return false;
    if (n > count && n - count > beyond) return false;
    const std::uint32_t given = std::min(n, count);
    ++p;
    if (run) {
      ConvertPixels<P>(p, 1, packet.value);
      FillPixels<OUT_BYTES>(out, packet.value, given);
      p += IN_BYTES;
    } else {
      ConvertPixels<P>(p, given, out);
      p += given * IN_BYTES;
    }
    out += given * OUT_BYTES;
    count -= given;
    packet.left = n - given;
    packet.run = run;
  }
  cursor.Advance(static_cast<std::size_t>(p - start));
  return true;
}

using DecodeFunction = bool (*)(Cursor&, Packet&, std::uint8_t*, std::uint32_t, std::uint64_t);

DecodeFunction DecoderOf(Pixel pixel) {
  switch (pixel) {
    case Pixel::Index8:
    case Pixel::Grey8:
      return &DecodePackets<Pixel::Index8>;
    case Pixel::Grey16:
      return &DecodePackets<Pixel::Grey16>;
    case Pixel::GreyAlpha16:
      return &DecodePackets<Pixel::GreyAlpha16>;
    case Pixel::Rgb15:
      return &DecodePackets<Pixel::Rgb15>;
    case Pixel::Rgba16:
      return &DecodePackets<Pixel::Rgba16>;
    case Pixel::Rgb24:
      return &DecodePackets<Pixel::Rgb24>;
    case Pixel::Rgb32:
      return &DecodePackets<Pixel::Rgb32>;
    case Pixel::Rgba32:
      return &DecodePackets<Pixel::Rgba32>;
  }
  return nullptr;
}

// The bytes of a run-length packet of pixels of IN_BYTES, from its header.
// The next packet's place waits on this: found in as few steps as can be,
// without a branch (a raw packet's header is its count less one, below
// 128; a run's has the top bit).
template <std::size_t IN_BYTES>
std::size_t PacketBytes(std::size_t head) {
  return 1 + IN_BYTES + ((head * IN_BYTES) & ((head >> 7) - 1));
}

// Passes over the packets of run-length data of `pixels` pixels of
// IN_BYTES from the cursor on, reading only their headers: true when each
// lies whole before the limit and the last ends on the last pixel (none
// runs past it). With INDEX, also keeps in `rows` where each row of
// `width` pixels starts. The cursor is left just past the last packet.
template <std::size_t IN_BYTES, bool INDEX>
bool ScanPackets(Cursor& cursor, std::uint64_t pixels, std::uint32_t width, RowStart* rows) {
  constexpr std::size_t MOST = MostPacketBytes(IN_BYTES);
  std::uint64_t done = 0;       // pixels before the packet
  std::uint64_t row_pixel = 0;  // the first pixel of the next row to start
  std::uint32_t row = 0;
  while (done < pixels) {
    const std::uint64_t base = cursor.position();
    std::size_t available = 0;
    const std::uint8_t* const start = cursor.Window(MOST, available);
    const std::uint8_t* p = start;
    // Passes over the packet at p of `bytes` bytes.
    auto pass = [&](std::size_t bytes) {
      const std::uint32_t n = (p[0] & 0x7Fu) + 1;
      if constexpr (INDEX) {
        for (; row_pixel < done + n && row_pixel < pixels; row_pixel += width) {
          rows[row++] = RowStart{base + static_cast<std::uint64_t>(p - start),
                                 static_cast<std::uint32_t>(row_pixel - done), 0};
        }
      }
      done += n;
      p += bytes;
    };
    if (available >= MOST) {
      // Every packet that starts up to `last` lies whole in the window.
      const std::uint8_t* const last = start + (available - MOST);
      do {
        pass(PacketBytes<IN_BYTES>(p[0]));
      } while (p <= last && done < pixels);
    } else {
      if (available == 0) return false;
      const std::size_t bytes = PacketBytes<IN_BYTES>(p[0]);
      if (bytes > available) return false;
      pass(bytes);
    }
    cursor.Advance(static_cast<std::size_t>(p - start));
  }
  return done == pixels;
}

using ScanFunction = bool (*)(Cursor&, std::uint64_t, std::uint32_t, RowStart*);

// The scan of packets of `in_bytes` pixels (1 to 4), keeping rows or not.
ScanFunction ScannerOf(std::size_t in_bytes, bool index) {
  switch (in_bytes) {
    case 1:
      return index ? &ScanPackets<1, true> : &ScanPackets<1, false>;
    case 2:
      return index ? &ScanPackets<2, true> : &ScanPackets<2, false>;
    case 3:
      return index ? &ScanPackets<3, true> : &ScanPackets<3, false>;
    default:
      assert(in_bytes == 4);
      return index ? &ScanPackets<4, true> : &ScanPackets<4, false>;
  }
}

void ReverseRow(std::uint8_t* row, std::uint32_t width, std::size_t bytes) {
  if (width < 2) return;
  for (std::size_t i = 0, j = width - 1; i < j; ++i, --j) {
    std::swap_ranges(row + i * bytes, row + (i + 1) * bytes, row + j * bytes);
  }
}

}  // namespace

bool HasTgaFooter(const std::uint8_t* tail, std::size_t size) {
  if (size < sizeof(TgaFooter)) return false;
  const std::uint8_t* footer = tail + (size - sizeof(TgaFooter));
  return std::memcmp(footer + offsetof(TgaFooter, signature), TGA_FOOTER_SIGNATURE,
                     sizeof TGA_FOOTER_SIGNATURE) == 0;
}

struct TgaReader::State {
  ByteSource source;
  FilePtr file;  // when the reader opened the file itself
  Block<std::uint8_t> buffer;
  Cursor cursor;
  bool started = false;
  ImageStatus failed = ImageStatus::Ok;
  char unsupported[64] = {};

  Pixel pixel = Pixel::Rgb24;
  std::size_t in_bytes = 0;   // bytes of a pixel in the file
  std::size_t out_bytes = 0;  // bytes of a pixel delivered
  bool run_length = false;
  bool top_down = false;
  bool right_to_left = false;
  std::uint64_t data_offset = 0;
  std::uint64_t data_end = 0;  // just past the image data
  // Run-length data: the decoding of its kind of pixel, and where each
  // file row starts (one per row, filled by the first ReadRow that needs
  // them: rows read in the file's order, and ReadAll, never do).
  DecodeFunction decode = nullptr;
  Block<RowStart> rows;
  bool rows_found = false;

  std::uint32_t next_row = 0;  // of this pass, from the top
  // Run-length data: the file row at whose start the cursor and `packet`
  // stand after the last decoded row, so that rows read in the file's order
  // go on from there.
  std::uint32_t cursor_row = UINT32_MAX;
  Packet packet;

  // Opens the packet at the cursor, its first `skip` pixels passed over.
  // `image_left`: the pixels of the image from the packet's first pixel
  // given out. False when it cannot be read or runs past the image.
  bool Open(std::uint32_t skip, std::uint64_t image_left) {
    const std::uint8_t* head = cursor.Take(1);
    if (head == nullptr) return false;
    const std::uint32_t count = (*head & 0x7Fu) + 1;
    if (skip >= count || count - skip > image_left) return false;
    packet.run = (*head & PACKET_RUN) != 0;
    if (packet.run) {
      const std::uint8_t* value = cursor.Take(in_bytes);
      if (value == nullptr) return false;
      Convert(pixel, value, 1, packet.value);
    } else if (!cursor.Skip(std::uint64_t{skip} * in_bytes)) {
      return false;
    }
    packet.left = count - skip;
    return true;
  }

  // `count` pixels of uncompressed data into `out`.
  bool DecodeRaw(std::uint8_t* out, std::uint32_t count) {
    const auto most = static_cast<std::uint32_t>(STREAM_BUFFER_BYTES / in_bytes);
    while (count > 0) {
      const std::uint32_t n = std::min(count, most);
      const std::uint8_t* in = cursor.Take(n * in_bytes);
      if (in == nullptr) return false;
      Convert(pixel, in, n, out);
      out += n * out_bytes;
      count -= n;
    }
    return true;
  }

  // File row `r` of a width x height image into `out`, in the file's order.
  bool DecodeFileRow(std::uint32_t r, std::uint32_t width, std::uint32_t height, std::uint8_t* out) {
    const std::uint64_t row_pixels = width;
    if (!run_length) {
      const std::uint64_t at = data_offset + r * row_pixels * in_bytes;
      cursor.Seek(at, at + row_pixels * in_bytes);
      return DecodeRaw(out, width);
    }
    // Rows read in the file's order go on from the cursor, or start at the
    // first packet; any other row starts where the index of rows says,
    // found by the first such row.
    const bool in_order = cursor_row == r || r == 0;
    if (!in_order && !rows_found) {
      cursor_row = UINT32_MAX;
      cursor.Seek(data_offset, data_end);
      if (!ScannerOf(in_bytes, true)(cursor, row_pixels * height, width, rows.get())) return false;
      rows_found = true;
    }
    // A row read out of order ends inside the packet where the next row
    // starts (or just before it): one packet's bytes past that start at
    // most, which is all a stream needs to read for it.
    const std::uint64_t limit =
        !in_order && r + 1 < height ? rows[r + 1].offset + MostPacketBytes(in_bytes) : data_end;
    const std::uint64_t image_left = (std::uint64_t{height} - r) * row_pixels;
    if (cursor_row == r) {
      cursor.Seek(cursor.position(), limit);
    } else if (r == 0) {
      cursor.Seek(data_offset, limit);
      packet.left = 0;
    } else {
      cursor.Seek(rows[r].offset, limit);
      packet.left = 0;
      if (!Open(rows[r].skip, image_left)) return false;
    }
    cursor_row = UINT32_MAX;
    if (!decode(cursor, packet, out, width, image_left)) return false;
    cursor_row = r + 1;
    return true;
  }
};

TgaReader::TgaReader() : state_(std::make_unique<State>()) {}
TgaReader::~TgaReader() = default;

const char* TgaReader::unsupported() const {
  return state_->failed == ImageStatus::Unsupported ? state_->unsupported : nullptr;
}

ImageStatus TgaReader::Fail(ImageStatus status) {
  State& s = *state_;
  s.failed = status;
  s.rows.reset();
  s.buffer.reset();
  s.cursor.Set(&s.source, nullptr, 0);
  return status;
}

ImageStatus TgaReader::Refuse(const char* variant) {
  std::snprintf(state_->unsupported, sizeof state_->unsupported, "%s", variant);
  return Fail(ImageStatus::Unsupported);
}

ImageStatus TgaReader::Start(const std::uint8_t* data, std::size_t size) {
  assert(!state_->started);
  state_->source.SetMemory(data, size);
  return Begin();
}

ImageStatus TgaReader::Start(std::FILE* stream) {
  assert(!state_->started);
  std::uint64_t length = 0;
  // A stream on memory has no file to ask; its end tells.
  if (!StreamLength(stream, length) &&
      (std::fseek(stream, 0, SEEK_END) != 0 || !StreamPosition(stream, length))) {
    state_->started = true;
    return Fail(ImageStatus::Invalid);
  }
  state_->source.SetStream(stream, length);
  return Begin();
}

ImageStatus TgaReader::StartFile(const char* path) {
  assert(!state_->started);
  state_->file.reset(std::fopen(path, "rb"));
  if (!state_->file) {
    state_->started = true;
    return Fail(ImageStatus::Invalid);
  }
  return Start(state_->file.get());
}

ImageStatus TgaReader::Begin() {
  State& s = *state_;
  s.started = true;
  if (!s.source.in_memory()) {
    s.buffer = AllocateBlock<std::uint8_t>(STREAM_BUFFER_BYTES);
    if (!s.buffer) return Fail(ImageStatus::OutOfMemory);
  }
  s.cursor.Set(&s.source, s.buffer.get(), s.buffer ? STREAM_BUFFER_BYTES : 0);
  s.cursor.Seek(0, HEADER_BYTES);
  const std::uint8_t* head = s.cursor.Take(HEADER_BYTES);
  if (head == nullptr) return Fail(ImageStatus::Invalid);
  std::memcpy(&header_, head, HEADER_BYTES);
  const TgaHeader& h = header_;
  info_.width = h.width;
  info_.height = h.height;

  const unsigned attribute_bits = h.image_descriptor & TGA_ATTRIBUTE_BITS;
  if (h.color_map_type > 1) return Fail(ImageStatus::Invalid);
  switch (h.image_type) {
    case TGA_TYPE_COLOUR_MAPPED:
    case TGA_TYPE_COLOUR_MAPPED + TGA_TYPE_RUN_LENGTH:
      if (h.color_map_type != 1) return Fail(ImageStatus::Invalid);
      if (h.pixel_depth != 8) {
        if (h.pixel_depth == 0 || h.pixel_depth > 16) return Fail(ImageStatus::Invalid);
        std::snprintf(s.unsupported, sizeof s.unsupported, "colour-mapped with %u-bit indices",
                      unsigned{h.pixel_depth});
        return Fail(ImageStatus::Unsupported);
      }
      if (h.color_map_entry_size != 15 && h.color_map_entry_size != 16 && h.color_map_entry_size != 24 &&
          h.color_map_entry_size != 32) {
        return Fail(ImageStatus::Invalid);
      }
      if (h.color_map_length == 0 || unsigned{h.first_entry_index} + h.color_map_length > 256) {
        return Fail(ImageStatus::Invalid);
      }
      s.pixel = Pixel::Index8;
      info_.pixels = ImagePixels::Indices;
      break;
    case TGA_TYPE_TRUE_COLOUR:
    case TGA_TYPE_TRUE_COLOUR + TGA_TYPE_RUN_LENGTH:
      switch (h.pixel_depth) {
        case 15:
          s.pixel = Pixel::Rgb15;
          break;
        case 16:
          s.pixel = attribute_bits == 1 ? Pixel::Rgba16 : Pixel::Rgb15;
          break;
        case 24:
          s.pixel = Pixel::Rgb24;
          break;
        case 32:
          s.pixel = attribute_bits == 8 ? Pixel::Rgba32 : Pixel::Rgb32;
          break;
        default:
          return Fail(ImageStatus::Invalid);
      }
      info_.pixels =
          s.pixel == Pixel::Rgba16 || s.pixel == Pixel::Rgba32 ? ImagePixels::Rgba : ImagePixels::Rgb;
      break;
    case TGA_TYPE_GREY:
    case TGA_TYPE_GREY + TGA_TYPE_RUN_LENGTH:
      if (h.pixel_depth == 8) {
        s.pixel = Pixel::Grey8;
      } else if (h.pixel_depth == 16) {
        s.pixel = attribute_bits == 8 ? Pixel::GreyAlpha16 : Pixel::Grey16;
      } else {
        return Fail(ImageStatus::Invalid);
      }
      info_.pixels = s.pixel == Pixel::GreyAlpha16 ? ImagePixels::Rgba : ImagePixels::Grey;
      break;
    case 0:
      return Refuse("image type 0, which holds no image");
    case 32:
      return Refuse("colour-mapped with Huffman and delta compression");
    case 33:
      return Refuse("colour-mapped with quadtree compression");
    default:
      return Fail(ImageStatus::Invalid);
  }
  if ((h.image_descriptor & TGA_INTERLEAVING) != 0) return Refuse("interleaved rows");
  if (h.width == 0 || h.height == 0) return Fail(ImageStatus::Invalid);
  s.run_length = (h.image_type & TGA_TYPE_RUN_LENGTH) != 0;
  s.top_down = (h.image_descriptor & TGA_TOP_TO_BOTTOM) != 0;
  s.right_to_left = (h.image_descriptor & TGA_RIGHT_TO_LEFT) != 0;
  s.in_bytes = (std::size_t{h.pixel_depth} + 7) / 8;
  s.out_bytes = info_.bytes_per_pixel();

  // The ID, the colour map, then the image data. Every size here is far
  // below 2^64.
  const std::uint64_t map_at = HEADER_BYTES + std::uint64_t{h.id_length};
  const std::uint64_t entry_bytes = (std::uint64_t{h.color_map_entry_size} + 7) / 8;
  const std::uint64_t map_bytes = h.color_map_type == 1 ? h.color_map_length * entry_bytes : 0;
  s.data_offset = map_at + map_bytes;
  const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
  const std::uint64_t least_data =
      s.run_length ? (pixels + PACKET_PIXELS - 1) / PACKET_PIXELS * (1 + s.in_bytes) : pixels * s.in_bytes;
  const std::uint64_t size = s.source.size();
  if (s.data_offset > size || size - s.data_offset < least_data) return Fail(ImageStatus::Invalid);

  if (info_.pixels == ImagePixels::Indices) {
    s.cursor.Seek(map_at, s.data_offset);
    for (unsigned i = 0; i < h.color_map_length; ++i) {
      const std::uint8_t* e = s.cursor.Take(static_cast<std::size_t>(entry_bytes));
      if (e == nullptr) return Fail(ImageStatus::Invalid);
      const unsigned index = h.first_entry_index + i;
      std::uint8_t* rgb = info_.palette.bytes + 3 * index;
      if (entry_bytes == 2) {
        const unsigned v = unsigned{e[0]} | unsigned{e[1]} << 8;
        rgb[0] = Widen5((v >> 10) & 31);
        rgb[1] = Widen5((v >> 5) & 31);
        rgb[2] = Widen5(v & 31);
        if (h.color_map_entry_size == 16 && attribute_bits == 1) {
          info_.palette_alpha[index] = (v & 0x8000) != 0 ? 255 : 0;
        }
      } else {
        rgb[0] = e[2];
        rgb[1] = e[1];
        rgb[2] = e[0];
        if (entry_bytes == 4) info_.palette_alpha[index] = e[3];
      }
    }
    info_.palette_entries = h.first_entry_index + h.color_map_length;
  }

  if (!s.run_length) {
    s.data_end = s.data_offset + pixels * s.in_bytes;
    return ImageStatus::Ok;
  }
  // One pass over the packets' headers: each checked, so that from memory
  // no read can fail after Start. The index of rows is taken now (it is
  // small: 16 bytes a row) and filled when rows are first read out of the
  // file's order.
  s.rows = AllocateBlock<RowStart>(h.height);
  if (!s.rows) return Fail(ImageStatus::OutOfMemory);
  s.decode = DecoderOf(s.pixel);
  s.cursor.Seek(s.data_offset, size);
  if (!ScannerOf(s.in_bytes, false)(s.cursor, pixels, h.width, nullptr)) return Fail(ImageStatus::Invalid);
  s.data_end = s.cursor.position();
  return ImageStatus::Ok;
}

ImageStatus TgaReader::ReadRow(std::uint8_t* row) {
  State& s = *state_;
  if (!s.started) return ImageStatus::Invalid;
  if (s.failed != ImageStatus::Ok) return s.failed;
  if (s.next_row >= info_.height) return ImageStatus::Invalid;
  const std::uint32_t file_row = s.top_down ? s.next_row : info_.height - 1 - s.next_row;
  if (!s.DecodeFileRow(file_row, info_.width, info_.height, row)) return Fail(ImageStatus::Invalid);
  if (s.right_to_left) ReverseRow(row, info_.width, s.out_bytes);
  ++s.next_row;
  return ImageStatus::Ok;
}

ImageStatus TgaReader::Rewind() {
  State& s = *state_;
  if (!s.started) return ImageStatus::Invalid;
  if (s.failed != ImageStatus::Ok) return s.failed;
  s.next_row = 0;
  return ImageStatus::Ok;
}

ImageStatus TgaReader::ReadAll(std::uint8_t* pixels, RowCounter* rows_ready) {
  State& s = *state_;
  const std::uint32_t width = info_.width;
  const std::uint32_t height = info_.height;
  const std::size_t row_bytes = info_.row_bytes();
  ImageStatus status = !s.started ? ImageStatus::Invalid : s.failed;
  std::uint32_t done = 0;  // file rows
  if (status == ImageStatus::Ok) {
    s.cursor.Seek(s.data_offset, s.data_end);
    s.packet.left = 0;
    s.cursor_row = UINT32_MAX;
    for (; done < height; ++done) {
      std::uint8_t* row = pixels + std::size_t{s.top_down ? done : height - 1 - done} * row_bytes;
      const std::uint64_t image_left = std::uint64_t{height - done} * width;
      const bool decoded =
          s.run_length ? s.decode(s.cursor, s.packet, row, width, image_left) : s.DecodeRaw(row, width);
      if (!decoded) {
        status = Fail(ImageStatus::Invalid);
        break;
      }
      if (s.right_to_left) ReverseRow(row, width, s.out_bytes);
      if (rows_ready && s.top_down && (done % 16 == 15 || done + 1 == height)) rows_ready->Publish(done + 1);
    }
    if (status == ImageStatus::Ok) s.next_row = height;
  }
  if (status != ImageStatus::Ok && height > 0) {
    // The rows not decoded: below the done ones when stored from the top,
    // above them otherwise.
    const std::size_t first = s.top_down ? done : 0;
    std::memset(pixels + first * row_bytes, 0, std::size_t{height - done} * row_bytes);
  }
  if (rows_ready) rows_ready->Publish(height);
  return status;
}
