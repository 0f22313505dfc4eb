// The AVX2 kernels: lists pruned and colours looked up eight at a time,
// and the packed sums of the chain averaged and paired a register at a time.
#include "pcxconv/simd/levels.h"

#if defined(PCXCONV_HAS_AVX2)

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "pcxconv/finder.h"
#include "pcxconv/simd/common.h"
#include "pcxconv/simd/kernels.h"

using simd_detail::EntryColour;

namespace {

// For each 8-bit mask of entries to keep: their positions in order, the
// rest filled with the last of them, as the lane indices of a permutation.
struct KeepTable {
  std::uint64_t lanes[256];
};

constexpr KeepTable MakeKeepTable() {
  KeepTable table{};
  for (unsigned keep = 0; keep < 256; ++keep) {
    std::uint64_t lanes = 0;
    unsigned at = 0, last = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if (keep & (1u << i)) {
        lanes |= std::uint64_t{i} << (8 * at++);
        last = i;
      }
    }
    for (; at < 8; ++at) lanes |= std::uint64_t{last} << (8 * at);
    table.lanes[keep] = lanes;
  }
  return table;
}

constexpr KeepTable KEEP_TABLE = MakeKeepTable();

// Per lane of eight packed entries: the farthest and the nearest distance
// to the cube from `lo` to `hi` (packed likewise), each the sum over the
// three axes. Per axis the farthest distance is the larger of the two
// one-sided differences, the nearest the one that is not 0 (or 0 inside).
struct CubeDistances {
  __m256i farthest, nearest;
};

PCXCONV_AVX2_INLINE CubeDistances DistancesToCube(__m256i e, __m256i lo, __m256i hi) {
  const __m256i colour_bytes = _mm256_set1_epi32(static_cast<int>(0xffffff00u));
  const __m256i ones8 = _mm256_set1_epi8(1);
  const __m256i ones16 = _mm256_set1_epi16(1);
  const __m256i farthest =
      _mm256_and_si256(_mm256_max_epu8(_mm256_subs_epu8(e, lo), _mm256_subs_epu8(hi, e)), colour_bytes);
  const __m256i nearest =
      _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(lo, e), _mm256_subs_epu8(e, hi)), colour_bytes);
  return {_mm256_madd_epi16(_mm256_maddubs_epi16(farthest, ones8), ones16),
          _mm256_madd_epi16(_mm256_maddubs_epi16(nearest, ones8), ones16)};
}

// The smallest of eight lanes, in every lane.
PCXCONV_AVX2_INLINE __m256i MinOfLanes(__m256i v) {
  v = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
  v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm256_min_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
}

// The lanes of `e` that `keep` names, moved to the front in order, the rest
// filled with the last of them.
PCXCONV_AVX2_INLINE __m256i KeptFirst(__m256i e, unsigned keep) {
  const __m256i lanes =
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&KEEP_TABLE.lanes[keep])));
  return _mm256_permutevar8x32_epi32(e, lanes);
}

// Lanes whose nearest distance is within `bound`, as eight bits.
PCXCONV_AVX2_INLINE unsigned WithinBound(__m256i nearest, __m256i bound) {
  const __m256i beyond = _mm256_cmpgt_epi32(nearest, bound);
  return ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(beyond))) & 0xffu;
}

}  // namespace

// The prune kernel (simd/kernels.h), eight entries at a time, without a
// branch on which are kept: each group's kept entries are moved to the
// front of its register and the whole register is stored at the end of the
// list. The rule of finder.h as in PruneSse2: DistancesToCube gives each
// entry's farthest and nearest distance, MinOfLanes the bound, WithinBound
// the entries kept (a nearest distance equal to the bound stays), and
// KeptFirst keeps their order.
PCXCONV_AVX2 int PruneAvx2(const std::uint32_t* in, int n, int r0, int g0, int b0, int side,
                           std::uint32_t* out, int cap) {
  assert(simd_detail::ValidPrune(n, side));
  const int r1 = r0 + side - 1, g1 = g0 + side - 1, b1 = b0 + side - 1;
  const __m256i lo = _mm256_set1_epi32(static_cast<int>(EntryColour(r0, g0, b0)));
  const __m256i hi = _mm256_set1_epi32(static_cast<int>(EntryColour(r1, g1, b1)));
  if (n <= 8) {
    // One group, the common case for the smallest cubes: no loop, and the
    // permutation fills the rest of the eight with copies of the last kept.
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const CubeDistances d = DistancesToCube(e, lo, hi);
    const unsigned keep = WithinBound(d.nearest, MinOfLanes(d.farthest)) & ((1u << n) - 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), KeptFirst(e, keep));
    const int count = std::popcount(keep);
    return count <= cap ? count : -1;
  }
  const int groups = (n + 7) / 8;
  alignas(32) std::uint32_t closest[256];
  __m256i bound = _mm256_set1_epi32(0x7fff);
  for (int g = 0; g < groups; ++g) {
    const CubeDistances d =
        DistancesToCube(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 8 * g)), lo, hi);
    bound = _mm256_min_epi32(bound, d.farthest);
    _mm256_store_si256(reinterpret_cast<__m256i*>(closest + 8 * g), d.nearest);
  }
  bound = MinOfLanes(bound);
  int count = 0;
  for (int g = 0; g < groups; ++g) {
    unsigned keep = WithinBound(_mm256_load_si256(reinterpret_cast<const __m256i*>(closest + 8 * g)), bound);
    if (8 * g + 8 > n) keep &= (1u << (n - 8 * g)) - 1;
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 8 * g));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + count), KeptFirst(e, keep));
    count += std::popcount(keep);
    if (count > cap) return -1;
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + count),
                      _mm256_set1_epi32(static_cast<int>(out[count - 1])));
  return count;
}

namespace {

// One entry for each of eight lanes against the lanes' queries. The rule of
// finder.h: absolute differences of the colour bytes by saturating
// subtraction both ways, summed into the distance; keys distance << 8 |
// index, the smaller (unsigned) kept in `best`.
PCXCONV_AVX2_INLINE __m256i CompareEntry(__m256i e, __m256i query, __m256i best) {
  const __m256i diff =
      _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(e, query), _mm256_subs_epu8(query, e)),
                       _mm256_set1_epi32(static_cast<int>(0xffffff00u)));
  const __m256i distance =
      _mm256_madd_epi16(_mm256_maddubs_epi16(diff, _mm256_set1_epi8(1)), _mm256_set1_epi16(1));
  return _mm256_min_epu32(
      best, _mm256_or_si256(_mm256_slli_epi32(distance, 8), _mm256_and_si256(e, _mm256_set1_epi32(0xff))));
}

// Four entries for each of eight lanes: lane j's four from `lists[j]`,
// compared with lane j's query as Find does (keys of distance * 256 +
// index, the smaller kept in `best`).
PCXCONV_AVX2_INLINE __m256i CompareFour(const std::uint32_t* const lists[8], __m256i query, __m256i best) {
  // Lanes j and j + 4 share a register; a transposition makes register k
  // hold entry k of every lane.
  __m256i rows[4];
  for (int j = 0; j < 4; ++j) {
    rows[j] = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lists[j]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(lists[j + 4])), 1);
  }
  const __m256i t0 = _mm256_unpacklo_epi32(rows[0], rows[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(rows[0], rows[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(rows[2], rows[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(rows[2], rows[3]);
  best = CompareEntry(_mm256_unpacklo_epi64(t0, t2), query, best);
  best = CompareEntry(_mm256_unpackhi_epi64(t0, t2), query, best);
  best = CompareEntry(_mm256_unpacklo_epi64(t1, t3), query, best);
  return CompareEntry(_mm256_unpackhi_epi64(t1, t3), query, best);
}

}  // namespace

// Eight colours at a time, one lane each. Cubes without a list yet get
// theirs first; then every lane whose cube has a list of at most eight
// entries (nearly all) compares its entries as Find does: four, or eight
// when some lane's list is longer than four (lists are filled up with
// copies of their last entry). Lanes whose cube has a longer list or none
// (the full scan) are done by FindOneSse2 afterwards, and so are the
// colours past the last group of eight.
PCXCONV_AVX2 void FindManyAvx2(NearestColorFinder& finder, const std::uint32_t* colours, std::size_t count,
                               std::uint8_t* out) {
  assert(finder.cube_entries() != nullptr);
  const std::uint32_t* const entries = finder.cube_entries();
  // Byte 0 of each 32-bit lane to the low four bytes of its 128-bit half.
  const __m256i low_bytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0,
                                             4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours + i));
    const __m256i cell =
        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(c, 7), _mm256_set1_epi32(0x7c00)),
                                        _mm256_and_si256(_mm256_srli_epi32(c, 6), _mm256_set1_epi32(0x3e0))),
                        _mm256_and_si256(_mm256_srli_epi32(c, 19), _mm256_set1_epi32(0x1f)));
    alignas(32) std::uint32_t cells[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(cells), cell);
    // The cubes' entries and lists are loaded one by one: gathering them is
    // slower on some processors.
    std::uint32_t at[8];
    for (int j = 0; j < 8; ++j) {
      at[j] = entries[cells[j]];
      if (at[j] == NearestColorFinder::UNBUILT) at[j] = finder.CubeEntry(static_cast<int>(cells[j]));
    }
    // The lists' places once every list is built (building may move the
    // pool).
    const std::uint32_t* const pool = finder.pool();
    const std::uint32_t* lists[8];
    unsigned others = 0;
    std::uint32_t longest = 0;
    for (int j = 0; j < 8; ++j) {
      const std::uint32_t length = at[j] & 0xff;
      const bool other = at[j] == NearestColorFinder::FULL_SCAN || length > 8;
      others |= static_cast<unsigned>(other) << j;
      longest = std::max(longest, other ? 0 : length);
      lists[j] = pool + (other ? 0 : at[j] >> 8);
    }
    const __m256i query = _mm256_slli_epi32(c, 8);  // as entries are packed
    __m256i best = CompareFour(lists, query, _mm256_set1_epi32(-1));
    if (longest > 4) {
      for (const std::uint32_t*& list : lists) list += 4;
      best = CompareFour(lists, query, best);
    }
    const __m256i packed = _mm256_shuffle_epi8(best, low_bytes);
    const std::uint32_t low = static_cast<std::uint32_t>(_mm256_extract_epi32(packed, 0));
    const std::uint32_t high = static_cast<std::uint32_t>(_mm256_extract_epi32(packed, 4));
    std::memcpy(out + i, &low, 4);
    std::memcpy(out + i + 4, &high, 4);
    for (; others != 0; others &= others - 1) {
      const std::size_t j = i + static_cast<std::size_t>(std::countr_zero(others));
      out[j] = FindOneSse2(finder, colours[j]);
    }
  }
  for (; i < count; ++i) out[i] = FindOneSse2(finder, colours[i]);
}

namespace {

// Per 64-bit lane of packed sums of whole blocks: the average colour (each
// sum shifted down by `shift`, 2 * level) as red | green << 8 | blue << 16.
PCXCONV_AVX2_INLINE __m256i PackedAverages(__m256i packed, __m128i shift) {
  const __m256i v = _mm256_srl_epi64(packed, shift);
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi64x(0xff)),
                      _mm256_and_si256(_mm256_srli_epi64(v, LANE_BITS - 8), _mm256_set1_epi64x(0xff00))),
      _mm256_and_si256(_mm256_srli_epi64(v, 2 * LANE_BITS - 16), _mm256_set1_epi64x(0xff0000)));
}

}  // namespace

namespace {

// Byte shuffles that gather one channel of 16 pixels of red, green, blue
// bytes from the three 16-byte pieces that hold them: CHANNEL_OF[c][piece]
// takes channel c's bytes of `piece` to their pixel's position, the others
// to 0.
struct ChannelShuffles {
  alignas(16) std::int8_t of[3][3][16];
};

constexpr ChannelShuffles MakeChannelShuffles() {
  ChannelShuffles table{};
  for (int channel = 0; channel < 3; ++channel) {
    for (int piece = 0; piece < 3; ++piece) {
      for (int pixel = 0; pixel < 16; ++pixel) {
        const int byte = 3 * pixel + channel;
        table.of[channel][piece][pixel] = static_cast<std::int8_t>(byte / 16 == piece ? byte % 16 : -128);
      }
    }
  }
  return table;
}

constexpr ChannelShuffles CHANNEL_SHUFFLES = MakeChannelShuffles();

// One channel of 16 pixels from their 48 bytes, added in horizontal pairs:
// the channel's sums of eight blocks' halves, in 16-bit lanes.
PCXCONV_AVX2_INLINE __m128i ChannelPairs(const __m128i (&pieces)[3], int channel) {
  __m128i bytes = _mm_setzero_si128();
  for (int piece = 0; piece < 3; ++piece) {
    const __m128i shuffle =
        _mm_load_si128(reinterpret_cast<const __m128i*>(CHANNEL_SHUFFLES.of[channel][piece]));
    bytes = _mm_or_si128(bytes, _mm_shuffle_epi8(pieces[piece], shuffle));
  }
  return _mm_maddubs_epi16(bytes, _mm_set1_epi8(1));
}

// Four blocks' sums of the three channels (16-bit lanes 0..3) packed.
PCXCONV_AVX2_INLINE __m256i PackFour(__m128i red, __m128i green, __m128i blue) {
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_cvtepu16_epi64(red), _mm256_slli_epi64(_mm256_cvtepu16_epi64(green), LANE_BITS)),
      _mm256_slli_epi64(_mm256_cvtepu16_epi64(blue), 2 * LANE_BITS));
}

}  // namespace

// The level-1 sums of rows of colours (simd/kernels.h), eight blocks (16
// pixels, 48 bytes of each row) at a time, the rest by SumRgbPackedPlain:
// each channel gathered by byte shuffles, added in pairs and rows in 16-bit
// lanes (at most 4 * 255), and packed.
PCXCONV_AVX2 void SumRgbPackedAvx2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t width,
                                   std::uint64_t* row) {
  assert(width >= 1);
  std::uint32_t x = 0;
  for (; 2 * (x + 8) <= width; x += 8) {
    __m128i sums[3];
    const std::uint8_t* rows[2] = {top + 6 * std::size_t{x}, bottom ? bottom + 6 * std::size_t{x} : nullptr};
    for (int c = 0; c < 3; ++c) sums[c] = _mm_setzero_si128();
    for (const std::uint8_t* pixels : rows) {
      if (!pixels) continue;
      const __m128i pieces[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 32))};
      for (int c = 0; c < 3; ++c) sums[c] = _mm_add_epi16(sums[c], ChannelPairs(pieces, c));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), PackFour(sums[0], sums[1], sums[2]));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(row + x + 4),
        PackFour(_mm_srli_si128(sums[0], 8), _mm_srli_si128(sums[1], 8), _mm_srli_si128(sums[2], 8)));
  }
  if (2 * x < width) {
    SumRgbPackedPlain(top + 6 * std::size_t{x}, bottom ? bottom + 6 * std::size_t{x} : nullptr, width - 2 * x,
                      row + x);
  }
}

// The averages kernel of packed rows (simd/kernels.h), eight at a time,
// the rest by PackedAveragesPlain.
PCXCONV_AVX2 void PackedAveragesAvx2(const std::uint64_t* row, std::uint32_t count, int shift,
                                     std::uint32_t* colours) {
  assert(shift >= 2 && shift <= 2 * PACKED_LEVELS);
  const __m128i down = _mm_cvtsi32_si128(shift);
  // Colours 0..3 in the low halves of the 64-bit lanes, 4..7 in the high
  // halves, put in order.
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  std::uint32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i low = PackedAverages(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x)), down);
    const __m256i high =
        PackedAverages(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x + 4)), down);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(colours + x),
        _mm256_permutevar8x32_epi32(_mm256_or_si256(low, _mm256_slli_epi64(high, 32)), order));
  }
  PackedAveragesPlain(row + x, count - x, shift, colours + x);
}

// The pair sums of packed rows (simd/kernels.h), four at a time, the rest
// by AddPackedPairsPlain.
PCXCONV_AVX2 void AddPackedPairsAvx2(const std::uint64_t* row, std::uint32_t count, bool first,
                                     std::uint64_t* target) {
  std::uint32_t x = 0;
  for (; x + 4 <= count; x += 4) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * x + 4));
    // Pairs 0, 2, 1, 3 put in order.
    __m256i s = _mm256_permute4x64_epi64(
        _mm256_add_epi64(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b)), _MM_SHUFFLE(3, 1, 2, 0));
    __m256i* out = reinterpret_cast<__m256i*>(target + x);
    if (!first) s = _mm256_add_epi64(s, _mm256_loadu_si256(out));
    _mm256_storeu_si256(out, s);
  }
  AddPackedPairsPlain(row + 2 * x, count - x, first, target + x);
}

#endif
