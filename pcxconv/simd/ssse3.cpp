// The SSSE3 kernels: the run decoder's windows of 16 stream bytes, packed
// with byte shuffles.
#include "pcxconv/simd/levels.h"

#if defined(PCXCONV_HAS_SSSE3)

#include <immintrin.h>

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "pcxconv/simd/kernels.h"

namespace {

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

// Output room that one window may write to: 16 literals, or up to eight
// runs of at most 63 each, and 64 bytes of the last store.
constexpr std::size_t WINDOW_ROOM = 16 + 8 * 63 + 64;

}  // namespace

// The run decoder (simd/kernels.h), 16 stream bytes at a time. Which bytes
// are run bytes follows from the bytes of 192 and above alone: every stretch of them starts a token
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
// WINDOW_ROOM output bytes are left, then hands over to DecodeRunsPlain.
PCXCONV_SSSE3 std::uint8_t* DecodeRunsSsse3(const std::uint8_t*& stream, const std::uint8_t* end,
                                            std::uint8_t* out, std::uint8_t* const out_end) {
  assert(stream <= end && out <= out_end);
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
  return DecodeRunsPlain(stream, end, out, out_end);
}

#endif
