// The SSE2 kernels: the x86-64 baseline, so no target attribute is needed.
// The single lookup here also serves the wider levels for the colours that
// their groups leave over.
#include "pcxconv/simd/levels.h"

#if defined(PCXCONV_HAS_SSE2)

#include <emmintrin.h>

#include <cassert>

#include "pcxconv/finder.h"
#include "pcxconv/simd/common.h"
#include "pcxconv/simd/kernels.h"

using simd_detail::EntryColour;
using simd_detail::PadToEight;

namespace {

// Lane by lane the smaller of two sets of keys (all below 2^31).
inline __m128i MinKeys(__m128i a, __m128i b) {
  const __m128i less = _mm_cmplt_epi32(b, a);
  return _mm_or_si128(_mm_and_si128(less, b), _mm_andnot_si128(less, a));
}

// Per 32-bit lane of packed entries whose index byte is 0: the sum of the
// three colour bytes.
inline __m128i ColourByteSum(__m128i bytes) {
  const __m128i pairs = _mm_add_epi16(_mm_and_si128(bytes, _mm_set1_epi32(0x00ff00ff)),
                                      _mm_srli_epi16(bytes, 8));  // red, green + blue
  return _mm_madd_epi16(pairs, _mm_set1_epi16(1));
}

// One colour against a list of `count` entries, read four at a time (the
// list is filled up to a multiple of eight). The rule of finder.h: the
// entries' bytes (index, red, green, blue) against the query's (0, red,
// green, blue) give the absolute differences by saturating subtraction both
// ways; with the index byte masked off, the three are added into the
// distance; keys distance << 8 | index, and their smallest, give the lowest
// index among the nearest.
inline std::uint8_t NearestInList(const std::uint32_t* list, int count, std::uint32_t colour) {
  const __m128i query = _mm_set1_epi32(static_cast<int>(simd_detail::QueryOf(colour)));
  const __m128i colour_bytes = _mm_set1_epi32(static_cast<int>(0xffffff00u));
  const __m128i odd_bytes = _mm_set1_epi32(0x00ff00ff);
  const __m128i index_byte = _mm_set1_epi32(0xff);
  __m128i best = _mm_set1_epi32(0x7fffffff);
  for (int i = 0; i < count; i += 4) {
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + i));
    const __m128i diff =
        _mm_and_si128(_mm_or_si128(_mm_subs_epu8(e, query), _mm_subs_epu8(query, e)), colour_bytes);
    const __m128i shifted = _mm_srli_epi32(diff, 8);  // red, green, blue, 0
    const __m128i pairs = _mm_add_epi16(_mm_and_si128(shifted, odd_bytes), _mm_srli_epi16(shifted, 8));
    const __m128i distance = _mm_madd_epi16(pairs, _mm_set1_epi16(1));
    best = MinKeys(best, _mm_or_si128(_mm_slli_epi32(distance, 8), _mm_and_si128(e, index_byte)));
  }
  best = MinKeys(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
  best = MinKeys(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<std::uint8_t>(_mm_cvtsi128_si32(best) & 0xff);
}

}  // namespace

// The rule of finder.h, as PrunePlain: per axis the farthest distance is the
// larger of the two one-sided differences (saturating subtraction both
// ways), the nearest the one that is not 0 (or 0 inside); the bound is the
// smallest farthest sum; only entries whose nearest sum exceeds it are
// dropped, and the others are written in their order.
int PruneSse2(const std::uint32_t* in, int n, int r0, int g0, int b0, int side, std::uint32_t* out, int cap) {
  assert(simd_detail::ValidPrune(n, side));
  const int r1 = r0 + side - 1, g1 = g0 + side - 1, b1 = b0 + side - 1;
  const __m128i lo = _mm_set1_epi32(static_cast<int>(EntryColour(r0, g0, b0)));
  const __m128i hi = _mm_set1_epi32(static_cast<int>(EntryColour(r1, g1, b1)));
  const __m128i colour_bytes = _mm_set1_epi32(static_cast<int>(0xffffff00u));
  // Four entries at a time; the copies of the last entry that fill up the
  // last group change no bound and are never kept.
  const int groups = (n + 3) / 4;
  alignas(16) std::uint32_t closest[256];
  __m128i bound = _mm_set1_epi32(0x7fff);
  for (int g = 0; g < groups; ++g) {
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * g));
    const __m128i below = _mm_subs_epu8(lo, e), above = _mm_subs_epu8(e, hi);
    const __m128i farthest = _mm_max_epu8(_mm_subs_epu8(e, lo), _mm_subs_epu8(hi, e));
    bound = _mm_min_epi16(bound, ColourByteSum(_mm_and_si128(farthest, colour_bytes)));
    _mm_store_si128(reinterpret_cast<__m128i*>(closest + 4 * g),
                    ColourByteSum(_mm_and_si128(_mm_or_si128(below, above), colour_bytes)));
  }
  bound = _mm_min_epi16(bound, _mm_shuffle_epi32(bound, _MM_SHUFFLE(1, 0, 3, 2)));
  bound = _mm_min_epi16(bound, _mm_shuffle_epi32(bound, _MM_SHUFFLE(2, 3, 0, 1)));
  // Every entry is written at the end of the list, which moves on past the
  // ones kept: no branch on which are.
  int count = 0;
  for (int g = 0; g < groups; ++g) {
    const __m128i beyond =
        _mm_cmpgt_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(closest + 4 * g)), bound);
    unsigned keep = ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(beyond))) & 0xfu;
    if (4 * g + 4 > n) keep &= (1u << (n - 4 * g)) - 1;
    for (int j = 0; j < 4; ++j) {
      out[count] = in[4 * g + j];
      count += static_cast<int>((keep >> j) & 1u);
    }
    if (count > cap) return -1;
  }
  PadToEight(out, count);
  return count;
}

std::uint8_t FindOneSse2(NearestColorFinder& finder, std::uint32_t colour) {
  const std::uint32_t at = finder.CubeEntry(NearestColorFinder::CubeOf(colour));
  if (at == NearestColorFinder::FULL_SCAN) return finder.FullScan(colour);
  return NearestInList(finder.pool() + (at >> 8), static_cast<int>(at & 0xff), colour);
}

void FindManySse2(NearestColorFinder& finder, const std::uint32_t* colours, std::size_t count,
                  std::uint8_t* out) {
  assert(finder.cube_entries() != nullptr);
  for (std::size_t i = 0; i < count; ++i) out[i] = FindOneSse2(finder, colours[i]);
}

#endif
