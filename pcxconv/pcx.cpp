#include "pcxconv/pcx.h"

#include <sys/stat.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "pcxconv/cpu.h"

#if defined(PCXCONV_SSSE3)
#include <immintrin.h>
#endif

#include "files/stream.h"
#include "threads/handoff.h"

namespace {

// Largest block for reading the encoded pixel data from a file: small
// enough to stay in the processor's second-level cache between the copy from
// the system and the decoding.
constexpr std::size_t READ_BLOCK = std::size_t{256} << 10;

#if defined(PCXCONV_SSSE3)

// For each 8-bit mask of bytes to drop from 8: the positions of the bytes
// kept, in order (a byte shuffle), and how many there are.
struct PackTable {
  std::array<std::uint64_t, 256> shuffle{};
  std::array<std::uint8_t, 256> kept{};
};

constexpr PackTable MakePackTable() {
  PackTable table;
  for (unsigned drop = 0; drop < 256; ++drop) {
    std::uint64_t shuffle = 0;
    unsigned kept = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if (drop & (1u << i)) continue;
      shuffle |= std::uint64_t{i} << (8 * kept);
      ++kept;
    }
    table.shuffle[drop] = shuffle;
    table.kept[drop] = static_cast<std::uint8_t>(kept);
  }
  return table;
}

constexpr PackTable PACK_TABLE = MakePackTable();

// Output room that one window of DecodeWindows may write to: 16 literals,
// or up to eight runs of at most 63 each, and 64 bytes of the last store.
constexpr std::size_t WINDOW_ROOM = 16 + 8 * 63 + 64;

// Decoding 16 stream bytes at a time. Which bytes are run bytes follows from
// the bytes of 192 and above alone: every stretch of them starts a token
// (the byte before it is a literal or a run's value), so within a stretch
// the run bytes are those at an even distance from its start, and each run
// byte's value is the byte after it. In a photograph most tokens are
// literals, runs of one (a colour index of 192 or above can only be stored
// as the run byte 193 and itself) and runs of two: in a stretch of those, a
// run of one loses its run byte, a run of two has its run byte replaced by
// its value (two bytes in, two out), and the bytes left are packed together
// by a shuffle. A run of another count (0, or 3 to 63) between such
// stretches is stored as 16 or 64 copies of its value, of which the next
// stretch overwrites all but `count`. A run byte in the last position ends
// the window before it. Goes on while at least 16 input bytes and
// WINDOW_ROOM output bytes are left. Advances `stream`; returns the output
// position.
__attribute__((target("ssse3"))) std::uint8_t* DecodeWindows(const std::uint8_t*& stream,
                                                             const std::uint8_t* end, std::uint8_t* out,
                                                             std::uint8_t* const out_end) {
  // A local position: through the reference, every byte stored would make
  // the compiler write it back and read it again.
  const std::uint8_t* p = stream;
  const __m128i run_bits = _mm_set1_epi8(static_cast<char>(0xc0));
  const __m128i run_of_one = _mm_set1_epi8(static_cast<char>(0xc1));
  const __m128i run_of_two = _mm_set1_epi8(static_cast<char>(0xc2));
  const __m128i zero = _mm_setzero_si128();
  // A 16-bit mask to bytes: each byte takes its half's mask byte and tests
  // its own bit.
  const __m128i mask_halves = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
  const __m128i bit_of_byte = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  while (end - p >= 16 && static_cast<std::size_t>(out_end - out) >= WINDOW_ROOM) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned high =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, run_bits), run_bits)));
    const unsigned ones = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, run_of_one)));
    const unsigned twos_anywhere =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, run_of_two)));
    // Stretches of high bytes: those that start at an even position are
    // carried away by adding their start bits.
    const unsigned starts = high & ~(high << 1);
    const unsigned from_even = high & ~(high + (starts & 0x5555u));
    const unsigned from_odd = high & ~from_even;
    const unsigned run_bytes = ((from_even & 0x5555u) | (from_odd & 0xaaaau)) & 0xffffu;
    const unsigned length = 16u - (run_bytes >> 15);
    const unsigned in_window = (1u << length) - 1u;
    const unsigned twos = run_bytes & twos_anywhere & in_window;
    unsigned other_runs = run_bytes & ~ones & ~twos & in_window;
    // The run bytes of runs of two replaced by their values.
    const __m128i two_mask = _mm_cmpeq_epi8(
        _mm_and_si128(_mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(twos)), mask_halves), bit_of_byte),
        bit_of_byte);
    const __m128i doubled =
        _mm_or_si128(_mm_andnot_si128(two_mask, bytes), _mm_and_si128(two_mask, _mm_srli_si128(bytes, 1)));
    const __m128i upper = _mm_srli_si128(doubled, 8);
    unsigned from = 0;
    for (;;) {
      const unsigned to = other_runs ? static_cast<unsigned>(std::countr_zero(other_runs)) : length;
      // Bytes from..to - 1, without the run bytes of runs of one.
      const unsigned drop = (run_bytes & ~twos) | ((1u << from) - 1u) | ~((1u << to) - 1u);
      const unsigned lo = drop & 0xffu, hi = (drop >> 8) & 0xffu;
      _mm_storel_epi64(
          reinterpret_cast<__m128i*>(out),
          _mm_shuffle_epi8(doubled,
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&PACK_TABLE.shuffle[lo]))));
      out += PACK_TABLE.kept[lo];
      _mm_storel_epi64(
          reinterpret_cast<__m128i*>(out),
          _mm_shuffle_epi8(upper,
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&PACK_TABLE.shuffle[hi]))));
      out += PACK_TABLE.kept[hi];
      if (other_runs == 0) break;
      const unsigned count = p[to] - 192u;
      const __m128i value = _mm_shuffle_epi8(_mm_cvtsi32_si128(p[to + 1]), zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), value);
      if (count > 16) {
        for (int i = 1; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), value);
      }
      out += count;
      from = to + 2;
      other_runs &= other_runs - 1;
    }
    p += length;
  }
  stream = p;
  return out;
}

#endif

#if defined(PCXCONV_AVX512)

// The byte positions that DecodeSlots gathers: for slot s of a group of 64,
// the stream byte s / 4 of the group's 16, and the slot's number within its
// stream byte, s % 4.
struct SlotTables {
  alignas(64) std::array<std::uint8_t, 4 * 64> byte_of_slot{};
  alignas(64) std::array<std::uint8_t, 64> slot_in_byte{};
  alignas(64) std::array<std::uint8_t, 64> next_byte{};
  alignas(64) std::array<std::uint8_t, 64> previous_byte{};
};

constexpr SlotTables MakeSlotTables() {
  SlotTables tables;
  for (unsigned s = 0; s < 4 * 64; ++s) tables.byte_of_slot[s] = static_cast<std::uint8_t>(s / 4);
  for (unsigned i = 0; i < 64; ++i) {
    tables.slot_in_byte[i] = static_cast<std::uint8_t>(i % 4);
    tables.next_byte[i] = static_cast<std::uint8_t>((i + 1) % 64);
    tables.previous_byte[i] = static_cast<std::uint8_t>((i + 63) % 64);
  }
  return tables;
}

constexpr SlotTables SLOT_TABLES = MakeSlotTables();

#define PCXCONV_AVX512_TARGET "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,popcnt"

// A byte permutation across the register. GCC's own form of the plain
// permutation merges into an undefined register and then warns that it may
// be used uninitialized; the zero-masked form with every lane kept is the
// same instruction.
__attribute__((target(PCXCONV_AVX512_TARGET), always_inline)) inline __m512i PermuteBytes(__m512i index,
                                                                                          __m512i bytes) {
  return _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, index, bytes);
}

// Output room that one window of DecodeSlots may write to: four groups of
// at most 64 bytes and a long run, each written by a full 64-byte store.
constexpr std::size_t SLOT_WINDOW_ROOM = 5 * 64;

// Decoding 64 stream bytes at a time with no branch per token. The run
// bytes are found as in DecodeWindows. Each stream byte gets four output
// slots holding one value: a literal its own value, a run byte and the
// byte after it both the run's value. A literal keeps one slot; a run of
// count c keeps min(c, 4) slots of its run byte and the remaining c - 4
// (if any) of its value byte, so that every run of up to 8 fits in its
// eight slots. Each group of 16 stream bytes spreads into 64 slots, and a
// byte compress of the slots kept gives the group's output in order. A run
// of more than 8 (rare in a photograph) ends the window: it is stored after
// the groups as 64 copies of its value, of which the next window keeps
// `count`; a window without one stores 64 bytes there too and keeps none.
// A run byte in the last position ends the window before it. Goes on while
// more than 64 input bytes (a long run's value may be the 65th) and
// SLOT_WINDOW_ROOM output bytes are left. Advances `stream`; returns the
// output position.
__attribute__((target(PCXCONV_AVX512_TARGET))) std::uint8_t* DecodeSlots(const std::uint8_t*& stream,
                                                                         const std::uint8_t* end,
                                                                         std::uint8_t* out,
                                                                         std::uint8_t* const out_end) {
  const std::uint8_t* p = stream;  // local, as in DecodeWindows
  const __m512i run_byte_min = _mm512_set1_epi8(static_cast<char>(192));
  const __m512i longest_short_run = _mm512_set1_epi8(static_cast<char>(192 + 8));
  const __m512i four = _mm512_set1_epi8(4);
  const __m512i one = _mm512_set1_epi8(1);
  const __m512i next_byte = _mm512_load_si512(SLOT_TABLES.next_byte.data());
  const __m512i previous_byte = _mm512_load_si512(SLOT_TABLES.previous_byte.data());
  const __m512i slot_in_byte = _mm512_load_si512(SLOT_TABLES.slot_in_byte.data());
  __m512i byte_of_slot[4];
  for (int g = 0; g < 4; ++g) byte_of_slot[g] = _mm512_load_si512(SLOT_TABLES.byte_of_slot.data() + 64 * g);
  constexpr std::uint64_t EVEN = 0x5555555555555555u;
  while (end - p > 64 && static_cast<std::size_t>(out_end - out) >= SLOT_WINDOW_ROOM) {
    const __m512i bytes = _mm512_loadu_si512(p);
    const std::uint64_t high = _mm512_cmpge_epu8_mask(bytes, run_byte_min);
    const std::uint64_t starts = high & ~(high << 1);
    const std::uint64_t from_even = high & ~(high + (starts & EVEN));
    const std::uint64_t from_odd = high & ~from_even;
    const std::uint64_t run_bytes = (from_even & EVEN) | (from_odd & ~EVEN);
    // Where the window stops: at the first long run, which is stored after
    // the groups, or before a run byte whose value lies beyond the window.
    const std::uint64_t long_runs = run_bytes & _mm512_cmpgt_epu8_mask(bytes, longest_short_run);
    const std::uint64_t stops = long_runs | (run_bytes & (std::uint64_t{1} << 63));
    const std::uint64_t first_stop = stops & (0 - stops);
    const std::uint64_t in_window = first_stop - 1;  // all 64 bits when there is no stop
    const unsigned stop = static_cast<unsigned>(std::countr_zero(first_stop));  // 64 for none
    const bool long_stop = (long_runs & first_stop) != 0;
    const unsigned long_at = long_stop ? stop : 0;
    const unsigned long_count = long_stop ? p[long_at] - 192u : 0;
    const __m512i long_value = _mm512_set1_epi8(static_cast<char>(p[long_at + 1]));
    const std::uint64_t values = run_bytes << 1;
    // The value of each stream byte's slots, and how many of them are kept.
    const __m512i slot_value = _mm512_mask_blend_epi8(run_bytes, bytes, PermuteBytes(next_byte, bytes));
    const __m512i count = _mm512_sub_epi8(bytes, run_byte_min);
    __m512i kept = _mm512_mask_min_epu8(one, run_bytes, count, four);
    kept = _mm512_mask_subs_epu8(kept, values, PermuteBytes(previous_byte, count), four);
    kept = _mm512_maskz_mov_epi8(in_window, kept);
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
      const __m512i slots = PermuteBytes(byte_of_slot[g], slot_value);
      const std::uint64_t keep = _mm512_cmpgt_epu8_mask(PermuteBytes(byte_of_slot[g], kept), slot_in_byte);
      _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, slots));
      out += std::popcount(keep);
    }
    _mm512_storeu_si512(out, long_value);
    out += long_count;
    p += stop + (long_stop ? 2 : 0);
  }
  stream = p;
  return out;
}

#endif

// The run-length decoder, fed the encoded stream in pieces of any size.
// It walks the stream's rows of `stride` bytes (BytesPerLine when the rows
// are padded, else the width) and keeps the first `width` bytes of each.
class RunDecoder {
 public:
  RunDecoder(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t stride)
      : state_{pixels, 0, height}, width_(width), height_(height), stride_(stride) {}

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
      std::uint8_t* out = start;
      std::uint8_t* const out_end = at.row + std::size_t{at.rows_left} * width_;
#if defined(PCXCONV_AVX512)
      if (EngineUsesAvx512()) {
        out = DecodeSlots(p, end, out, out_end);
      }
#endif
#if defined(PCXCONV_SSSE3)
      if (EngineUsesSsse3()) {
        out = DecodeWindows(p, end, out, out_end);
      }
#endif
      out = DecodeGroups(p, end, out, out_end);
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

  // The bulk of an unpadded image: four tokens at a time from one 8-byte
  // load (four tokens take at most 8 bytes), with no branch on whether a
  // token is a literal or a run. Each token stores 16 bytes of its value
  // and moves on by its count; bytes past a run's end are overwritten by
  // the tokens that follow (or by the slower loops after this one). Goes on
  // only while at least 16 input bytes and 4 * 64 output bytes are left, so
  // no load or store reaches beyond either end. Advances `p`; returns the
  // output position.
  static std::uint8_t* DecodeGroups(const std::uint8_t*& stream, const std::uint8_t* end, std::uint8_t* out,
                                    std::uint8_t* const out_end) {
    const std::uint8_t* p = stream;  // local, as in DecodeWindows
    while (end - p >= 16 && out_end - out >= 4 * 64) {
      std::uint64_t window;
      std::memcpy(&window, p, sizeof window);
      unsigned used = 0;
      for (int token = 0; token < 4; ++token) {
        const std::uint32_t b = static_cast<std::uint32_t>(window >> used) & 0xff;
        const std::uint32_t next = static_cast<std::uint32_t>(window >> (used + 8)) & 0xff;
        const bool is_run = b >= 192;
        const std::uint32_t count = is_run ? b - 192 : 1;
        const std::uint64_t value = is_run ? next : b;
        const std::uint64_t word = value * 0x0101010101010101u;
        if (count <= 16) {
          std::memcpy(out, &word, sizeof word);
          std::memcpy(out + 8, &word, sizeof word);
        } else {
          std::memset(out, static_cast<int>(value), count);
        }
        out += count;
        used += is_run ? 16 : 8;
      }
      p += used / 8;
    }
    stream = p;
    return out;
  }

  // The end of the stream. Every further fetch reads as 255, a run byte of
  // count 63 whose value is 255 again, so the pixels still missing (those of
  // a run waiting for its value among them) all become 255.
  void Finish() {
    Position& at = state_;
    if (at.rows_left == 0) return;
    if (at.col < width_) std::memset(at.row + at.col, 255, width_ - at.col);
    std::memset(at.row + width_, 255, std::size_t{at.rows_left - 1} * width_);
    at.rows_left = 0;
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
  int pending_run_ = -1;
};

// Checks the first `available` bytes of the file as a header, in the order
// of the rules in pcx.h, and allocates the pixel block. `stride` receives the
// row length of the encoded stream.
PcxStatus PrepareImage(const std::uint8_t* head, std::size_t available, std::uint64_t max_pixels,
                       PcxImage& out, std::uint32_t& stride) {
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
  const std::uint64_t count = std::uint64_t(width) * std::uint64_t(height);
  if (count > max_pixels) return PcxStatus::TooLarge;
  Block<std::uint8_t> pixels = AllocateBlock<std::uint8_t>(static_cast<std::size_t>(count));
  if (!pixels) return PcxStatus::OutOfMemory;

  stride = static_cast<std::uint32_t>(width);
  if (header.bytes_per_line > width) stride = header.bytes_per_line;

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

PcxStatus DecodePcx(const std::uint8_t* data, std::size_t size, PcxImage& out, std::uint64_t max_pixels) {
  out = PcxImage{};
  std::uint32_t stride = 0;
  const PcxStatus status = PrepareImage(data, size, max_pixels, out, stride);
  if (status != PcxStatus::Ok) return status;

  RunDecoder decoder(out.image.pixels.get(), static_cast<std::uint32_t>(out.image.width),
                     static_cast<std::uint32_t>(out.image.height), stride);
  if (size > PCX_HEADER_SIZE) decoder.Feed(data + PCX_HEADER_SIZE, size - PCX_HEADER_SIZE);
  decoder.Finish();

  const std::size_t tail = std::min(size, PALETTE_BYTES);
  SetPaletteFromTail(out.palette, data + (size - tail), tail);
  return PcxStatus::Ok;
}

PcxStatus PcxFileReader::Open(const char* path, PcxImage& out, std::uint64_t max_pixels) {
  out = PcxImage{};
  // A folder opens for reading on some systems; only regular files count.
#if defined(_WIN32)
  file_.reset(std::fopen(path, "rb"));
  if (!file_) return PcxStatus::CannotOpen;
  struct _stat64 st;
  if (_fstat64(_fileno(file_.get()), &st) != 0 || (st.st_mode & _S_IFREG) == 0) {
    file_.reset();
    return PcxStatus::CannotOpen;
  }
#else
  // Opened without blocking, so that a FIFO without a writer is refused
  // instead of waited on for ever.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return PcxStatus::CannotOpen;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return PcxStatus::CannotOpen;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file_.reset(::fdopen(fd, "rb"));
  if (!file_) {
    ::close(fd);
    return PcxStatus::CannotOpen;
  }
#endif
  const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);

  std::uint8_t head[PCX_HEADER_SIZE];
  const std::size_t head_size = std::fread(head, 1, sizeof head, file_.get());
  PcxImage result;
  PcxStatus status = PrepareImage(head, head_size, max_pixels, result, stride_);
  if (status == PcxStatus::Ok) {
    // A block no larger than the file (but room for the palette).
    block_size_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(file_size, PALETTE_BYTES, READ_BLOCK));
    block_ = AllocateBlock<std::uint8_t>(block_size_);
    if (!block_) status = PcxStatus::OutOfMemory;
  }
  if (status != PcxStatus::Ok) {
    file_.reset();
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

void PcxFileReader::DecodePixels(RowCounter* rows_done) {
  if (!file_) return;
  RunDecoder decoder(pixels_, width_, height_, stride_);
  // Pieces small enough for a waiting consumer to start on rows early.
  constexpr std::size_t SLICE = std::size_t{64} << 10;
  while (has_pixel_data_ && !decoder.full()) {
    const std::size_t got = std::fread(block_.get(), 1, block_size_, file_.get());
    for (std::size_t at = 0; at < got && !decoder.full(); at += SLICE) {
      decoder.Feed(block_.get() + at, std::min(SLICE, got - at));
      if (rows_done) rows_done->Publish(decoder.rows_complete());
    }
    if (got < block_size_) break;
  }
  decoder.Finish();
  if (rows_done) rows_done->Publish(height_);
  file_.reset();
  block_.reset();
}
