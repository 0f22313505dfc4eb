#include "pcxconv/finder.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pcxconv/cpu.h"

#if defined(PCXCONV_AVX2)
#include <immintrin.h>
#endif

#if defined(PCXCONV_AVX512)
// What EngineUsesAvx512() checks for, for every function of that path.
#define FINDER_AVX512 "avx2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2"
// GCC's headers start several AVX-512 intrinsics from a register left
// undefined on purpose (every lane is then written), which
// -Wuninitialized and -Wmaybe-uninitialized report once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

std::uint8_t NearestPaletteIndex(const Palette& palette, int red, int green, int blue) {
  int best_distance = 99999;
  int best = 0;
  for (int i = 0; i < 256; ++i) {
    const int d = std::abs(palette.red(i) - red) + std::abs(palette.green(i) - green) +
                  std::abs(palette.blue(i) - blue);
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return static_cast<std::uint8_t>(best);
}

namespace {

// Fills a list of `count` entries up to a multiple of eight with copies of
// its last entry.
inline void PadToEight(std::uint32_t* list, int count) {
  for (int i = count; i % 8 != 0; ++i) list[i] = list[count - 1];
}

}  // namespace

NearestColorFinder::NearestColorFinder(const Palette& palette, std::size_t first_pool) : palette_(palette) {
  lanes_ = EngineUsesAvx512() ? 16 : EngineUsesAvx2() ? 8 : 0;
  // Colours seen so far, in an open-addressed table of twice the palette's
  // size: each colour with bit 24 set, 0 for a free slot.
  std::uint32_t seen[512] = {};
  for (int i = 0; i < 256; ++i) {
    const std::uint32_t colour = std::uint32_t(palette.red(i)) | std::uint32_t(palette.green(i)) << 8 |
                                 std::uint32_t(palette.blue(i)) << 16;
    std::uint32_t slot = (colour * 2654435761u) >> 23;
    while (seen[slot] != 0 && seen[slot] != (colour | 1u << 24)) slot = (slot + 1) & 511;
    if (seen[slot] == 0) {
      seen[slot] = colour | 1u << 24;
      distinct_[distinct_count_++] = std::uint32_t(i) | colour << 8;
    }
  }
  PadToEight(distinct_, distinct_count_);
  pool_ = AllocateBlock<std::uint32_t>(first_pool);
  pool_size_ = pool_ ? first_pool : 0;
  bool ok = pool_ != nullptr;
  for (int t = 0; t < TIERS; ++t) {
    const std::size_t cubes = std::size_t{1} << (3 * (8 - CUBE_BITS[t]));
    tiers_[t].at = AllocateBlock<std::uint32_t>(cubes);
    ok = ok && tiers_[t].at;
    if (tiers_[t].at) std::fill(tiers_[t].at.get(), tiers_[t].at.get() + cubes, UNBUILT);
  }
  if (!ok) tiers_[FINE].at.reset();  // every query scans the whole palette
}

bool NearestColorFinder::MakeRoom(std::size_t entries) {
  if (pool_size_ - used_ >= entries) return true;
  // Every list of every cube takes about 1.5 million entries, so the pool
  // never grows past 4 million and its starts fit in 24 bits.
  const std::size_t size = std::max(2 * pool_size_, used_ + entries);
  Block<std::uint32_t> larger = AllocateBlock<std::uint32_t>(size);
  if (!larger) return false;
  std::memcpy(larger.get(), pool_.get(), used_ * sizeof(std::uint32_t));
  pool_ = std::move(larger);
  pool_size_ = size;
  return true;
}

namespace {

// Distance from v to the nearest and to the farthest value of [lo, hi].
inline int NearAxis(int v, int lo, int hi) { return v < lo ? lo - v : (v > hi ? v - hi : 0); }
inline int FarAxis(int v, int lo, int hi) { return std::max(v - lo, hi - v); }

inline int Channel(std::uint32_t packed, int shift) { return int((packed >> shift) & 0xff); }

// A colour in the layout of the packed entries: red, green and blue in bytes
// 1 to 3, byte 0 (the index) 0.
constexpr std::uint32_t EntryColour(int red, int green, int blue) {
  return std::uint32_t(red) << 8 | std::uint32_t(green) << 16 | std::uint32_t(blue) << 24;
}

// The entries of `in` (n of them, packed, in index order, followed by copies
// of the last one up to a multiple of eight) that can be nearest to some
// colour of the cube of side `side` from (r0, g0, b0), copied to `out` in
// the same order and followed by copies of the last one up to a multiple of
// eight. Returns the count (at least 1), or -1 when more than `cap` are
// left. `out` must have room for cap + 16 entries.
//
// An entry whose nearest possible distance to the cube exceeds the farthest
// distance of some other entry is strictly farther from every colour of the
// cube than that entry, so it can never be chosen, not even on a tie. The
// entries left keep their index order, so the lowest index still wins ties.
// When `in` is the list of a larger cube holding this one, the result is
// the same as from the whole palette: an entry missing from `in` is never
// nearest in the larger cube, and the entry with the smallest farthest
// distance to this cube is in `in` (its nearest distance to the larger cube
// is at most that farthest distance, which is at most the larger cube's
// bound).
#if defined(__SSE2__)

// Per 32-bit lane of packed entries whose index byte is 0: the sum of the
// three colour bytes.
inline __m128i ColourByteSum(__m128i bytes) {
  const __m128i pairs = _mm_add_epi16(_mm_and_si128(bytes, _mm_set1_epi32(0x00ff00ff)),
                                      _mm_srli_epi16(bytes, 8));  // red, green + blue
  return _mm_madd_epi16(pairs, _mm_set1_epi16(1));
}

int Prune(const std::uint32_t* in, int n, int r0, int g0, int b0, int side, std::uint32_t* out, int cap) {
  const int r1 = r0 + side - 1, g1 = g0 + side - 1, b1 = b0 + side - 1;
  const __m128i lo = _mm_set1_epi32(static_cast<int>(EntryColour(r0, g0, b0)));
  const __m128i hi = _mm_set1_epi32(static_cast<int>(EntryColour(r1, g1, b1)));
  const __m128i colour_bytes = _mm_set1_epi32(static_cast<int>(0xffffff00u));
  // Four entries at a time; the copies of the last entry that fill up the
  // last group change no bound and are never kept.
  const int groups = (n + 3) / 4;
  auto group = [&](int g) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * g)); };
  // Per axis the farthest distance is the larger of the two one-sided
  // differences, the nearest the one that is not 0 (or 0 inside).
  alignas(16) std::uint32_t closest[256];
  __m128i bound = _mm_set1_epi32(0x7fff);
  for (int g = 0; g < groups; ++g) {
    const __m128i e = group(g);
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

#else

int Prune(const std::uint32_t* in, int n, int r0, int g0, int b0, int side, std::uint32_t* out, int cap) {
  const int r1 = r0 + side - 1, g1 = g0 + side - 1, b1 = b0 + side - 1;
  int bound = 99999;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t e = in[i];
    const int r = Channel(e, 8), g = Channel(e, 16), b = Channel(e, 24);
    bound = std::min(bound, FarAxis(r, r0, r1) + FarAxis(g, g0, g1) + FarAxis(b, b0, b1));
  }
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t e = in[i];
    const int r = Channel(e, 8), g = Channel(e, 16), b = Channel(e, 24);
    if (NearAxis(r, r0, r1) + NearAxis(g, g0, g1) + NearAxis(b, b0, b1) > bound) continue;
    if (count == cap) return -1;
    out[count++] = e;
  }
  PadToEight(out, count);
  return count;
}

#endif

#if defined(PCXCONV_AVX2)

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

__attribute__((target("avx2"), always_inline)) inline CubeDistances DistancesToCube(__m256i e, __m256i lo,
                                                                                    __m256i hi) {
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
__attribute__((target("avx2"), always_inline)) inline __m256i MinOfLanes(__m256i v) {
  v = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
  v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm256_min_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
}

// The lanes of `e` that `keep` names, moved to the front in order, the rest
// filled with the last of them.
__attribute__((target("avx2"), always_inline)) inline __m256i KeptFirst(__m256i e, unsigned keep) {
  const __m256i lanes =
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&KEEP_TABLE.lanes[keep])));
  return _mm256_permutevar8x32_epi32(e, lanes);
}

// Lanes whose nearest distance is within `bound`, as eight bits.
__attribute__((target("avx2"), always_inline)) inline unsigned WithinBound(__m256i nearest, __m256i bound) {
  const __m256i beyond = _mm256_cmpgt_epi32(nearest, bound);
  return ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(beyond))) & 0xffu;
}

// Prune with AVX2, eight entries at a time, without a branch on which are
// kept: each group's kept entries are moved to the front of its register
// and the whole register is stored at the end of the list.
__attribute__((target("avx2,popcnt"))) int PruneEights(const std::uint32_t* in, int n, int r0, int g0, int b0,
                                                       int side, std::uint32_t* out, int cap) {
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
    return std::popcount(keep);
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

#endif

#if defined(PCXCONV_AVX512)

// Per lane of sixteen packed entries (index, red, green, blue bytes): the
// sum of the three colour bytes, the index byte weighed 0.
__attribute__((target(FINDER_AVX512), always_inline)) inline __m512i ColourSums(__m512i bytes) {
  return _mm512_madd_epi16(_mm512_maddubs_epi16(bytes, _mm512_set1_epi32(0x01010100)), _mm512_set1_epi16(1));
}

// Per lane of sixteen packed entries: the farthest and the nearest distance
// to the cube from `lo` to `hi`, as DistancesToCube.
__attribute__((target(FINDER_AVX512), always_inline)) inline __m512i FarthestInCube(__m512i e, __m512i lo,
                                                                                    __m512i hi) {
  return ColourSums(_mm512_max_epu8(_mm512_subs_epu8(e, lo), _mm512_subs_epu8(hi, e)));
}
__attribute__((target(FINDER_AVX512), always_inline)) inline __m512i NearestInCube(__m512i e, __m512i lo,
                                                                                   __m512i hi) {
  return ColourSums(_mm512_or_si512(_mm512_subs_epu8(lo, e), _mm512_subs_epu8(e, hi)));
}

// The smallest of sixteen lanes, in every lane.
__attribute__((target(FINDER_AVX512), always_inline)) inline __m512i MinOfSixteen(__m512i v) {
  v = _mm512_min_epu32(v, _mm512_shuffle_i32x4(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm512_min_epu32(v, _mm512_shuffle_i32x4(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
  v = _mm512_min_epu32(v, _mm512_shuffle_epi32(v, _MM_PERM_BADC));
  return _mm512_min_epu32(v, _mm512_shuffle_epi32(v, _MM_PERM_CDAB));
}

// Prune with AVX-512 for the eight cubes of side `side` that make up the
// cube of side 2 * side from (r0, g0, b0), from that cube's list `in` of
// n <= 16 * GROUPS entries (GROUPS 1 or 2): cube k (its red, green and
// blue halves in bits 2, 1 and 0 of k) gets the list Prune gives it,
// stored at `out` after the lists of the cubes before it, each list
// starting at a multiple of eight entries from `out` and filled up to it
// with copies of its last entry. The counts (1 to n) go to counts[k].
// `out` must have room for 8 * n + 16 entries, `in` be readable for n.
// The eight are independent, so the processor works on several at a time.
template <int GROUPS>
__attribute__((target(FINDER_AVX512))) void PruneEightCubes(const std::uint32_t* in, int n, int r0, int g0,
                                                            int b0, int side, std::uint32_t* out,
                                                            int counts[8]) {
  static_assert(GROUPS == 1 || GROUPS == 2);
  const std::uint32_t valid = n >= 32 ? 0xffffffffu : (1u << n) - 1;
  const __mmask16 valid0 = static_cast<__mmask16>(valid), valid1 = static_cast<__mmask16>(valid >> 16);
  // Lanes past n hold copies of the first entry: they change no bound.
  const __m512i first = _mm512_set1_epi32(static_cast<int>(in[0]));
  const __m512i e0 = _mm512_mask_loadu_epi32(first, valid0, in);
  const __m512i e1 = GROUPS == 2 ? _mm512_mask_loadu_epi32(first, valid1, in + 16) : first;
  const std::uint32_t origin = EntryColour(r0, g0, b0);
  const std::uint32_t span = std::uint32_t(side - 1) * 0x01010100u;  // no byte carries into the next
  const std::uint32_t step = std::uint32_t(side);
  std::size_t at = 0;
  for (int k = 0; k < 8; ++k) {
    const std::uint32_t lo =
        origin + (((k >> 2) & 1) * step << 8 | ((k >> 1) & 1) * step << 16 | (k & 1) * step << 24);
    const __m512i low = _mm512_set1_epi32(static_cast<int>(lo));
    const __m512i high = _mm512_set1_epi32(static_cast<int>(lo + span));
    __m512i farthest = FarthestInCube(e0, low, high);
    if constexpr (GROUPS == 2) farthest = _mm512_min_epu32(farthest, FarthestInCube(e1, low, high));
    const __m512i bound = MinOfSixteen(farthest);
    const __mmask16 keep0 = _mm512_mask_cmple_epu32_mask(valid0, NearestInCube(e0, low, high), bound);
    __mmask16 keep1 = 0;
    if constexpr (GROUPS == 2)
      keep1 = _mm512_mask_cmple_epu32_mask(valid1, NearestInCube(e1, low, high), bound);
    const std::uint32_t keep = std::uint32_t(keep0) | std::uint32_t(keep1) << 16;
    // The kept entries in front, then copies of the last of them.
    const __m512i last = _mm512_set1_epi32(static_cast<int>(in[31 - std::countl_zero(keep)]));
    _mm512_storeu_si512(out + at, _mm512_mask_compress_epi32(last, keep0, e0));
    if constexpr (GROUPS == 2) {
      const int count0 = std::popcount(static_cast<unsigned>(keep0));
      _mm512_storeu_si512(out + at + count0, _mm512_mask_compress_epi32(last, keep1, e1));
    }
    const int count = std::popcount(keep);
    counts[k] = count;
    at += static_cast<std::size_t>((count + 7) & ~7);
  }
}

// Prune with AVX-512, sixteen entries at a time: the kept entries of each
// group are compressed to the front of a register, which is stored whole at
// the end of the list. Entries past n are never loaded (masked loads).
__attribute__((target(FINDER_AVX512))) int PruneSixteens(const std::uint32_t* in, int n, int r0, int g0,
                                                         int b0, int side, std::uint32_t* out, int cap) {
  const int r1 = r0 + side - 1, g1 = g0 + side - 1, b1 = b0 + side - 1;
  const __m512i lo = _mm512_set1_epi32(static_cast<int>(EntryColour(r0, g0, b0)));
  const __m512i hi = _mm512_set1_epi32(static_cast<int>(EntryColour(r1, g1, b1)));
  // Lanes past n hold copies of the first entry: they change no bound.
  const __m512i first = _mm512_set1_epi32(static_cast<int>(in[0]));
  if (n <= 16) {
    // One group, the common case for the smaller cubes: no loop.
    const __mmask16 valid = static_cast<__mmask16>((1u << n) - 1);
    const __m512i e = _mm512_mask_loadu_epi32(first, valid, in);
    const __m512i bound = MinOfSixteen(FarthestInCube(e, lo, hi));
    const __mmask16 keep = _mm512_mask_cmple_epu32_mask(valid, NearestInCube(e, lo, hi), bound);
    const int count = std::popcount(static_cast<unsigned>(keep));
    // The kept entries in front, the rest of the sixteen copies of the last.
    const __m512i last =
        _mm512_set1_epi32(static_cast<int>(in[31 - std::countl_zero(static_cast<std::uint32_t>(keep))]));
    _mm512_storeu_si512(out, _mm512_mask_compress_epi32(last, keep, e));
    return count <= cap ? count : -1;
  }
  const int groups = (n + 15) / 16;
  alignas(64) std::uint32_t closest[256];
  __m512i bound = _mm512_set1_epi32(0x7fff);
  for (int g = 0; g < groups; ++g) {
    const int left = n - 16 * g;
    const __mmask16 valid = left >= 16 ? __mmask16(0xffff) : static_cast<__mmask16>((1u << left) - 1);
    const __m512i e = _mm512_mask_loadu_epi32(first, valid, in + 16 * g);
    bound = _mm512_min_epu32(bound, FarthestInCube(e, lo, hi));
    _mm512_store_si512(closest + 16 * g, NearestInCube(e, lo, hi));
  }
  bound = MinOfSixteen(bound);
  int count = 0;
  for (int g = 0; g < groups; ++g) {
    const int left = n - 16 * g;
    const __mmask16 valid = left >= 16 ? __mmask16(0xffff) : static_cast<__mmask16>((1u << left) - 1);
    const __mmask16 keep = _mm512_mask_cmple_epu32_mask(valid, _mm512_load_si512(closest + 16 * g), bound);
    const __m512i e = _mm512_maskz_loadu_epi32(valid, in + 16 * g);
    _mm512_storeu_si512(out + count, _mm512_maskz_compress_epi32(keep, e));
    count += std::popcount(static_cast<unsigned>(keep));
    if (count > cap) return -1;
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + count),
                      _mm256_set1_epi32(static_cast<int>(out[count - 1])));
  return count;
}

#endif

}  // namespace

std::uint32_t NearestColorFinder::Build(int tier, int cube) {
  const int bits = CUBE_BITS[tier];
  const int axis_bits = 8 - bits;
  const int mask = (1 << axis_bits) - 1;
  const int r0 = (cube >> (2 * axis_bits)) << bits;
  const int g0 = ((cube >> axis_bits) & mask) << bits;
  const int b0 = (cube & mask) << bits;
  std::uint32_t up_at = FULL_SCAN;
  if (tier > 0) {
    const int up_bits = CUBE_BITS[tier - 1];
    const int up_axis = 8 - up_bits;
    const int up = ((r0 >> up_bits) << (2 * up_axis)) | ((g0 >> up_bits) << up_axis) | (b0 >> up_bits);
    up_at = tiers_[tier - 1].at[up];
    if (up_at == UNBUILT) up_at = Build(tier - 1, up);
  }
  Tier& here = tiers_[tier];
  // Room for eight lists from a larger cube's list of at most 32 entries,
  // or for one list of up to 256, and the sixteen entries that may be
  // written past either; without it, the cube is searched by the full scan.
  constexpr std::size_t BUILD_ROOM = std::max(8 * 32, 256) + 16;
  if (!MakeRoom(BUILD_ROOM)) {
    here.at[cube] = FULL_SCAN;
    return FULL_SCAN;
  }
  const std::uint32_t* parent = distinct_;
  int parent_count = distinct_count_;
  if (up_at != FULL_SCAN) {
    parent = pool_.get() + (up_at >> 8);
    parent_count = static_cast<int>(up_at & 0xff);
    if (parent_count == 0) parent_count = 256;  // a list of 256 entries
  }
  std::uint32_t* list = pool_.get() + used_;
  int count;
#if defined(PCXCONV_AVX512)
  if (lanes_ == 16 && tier > 0 && parent_count <= 32) {
    // A short list of the larger cube: the lists of all eight cubes in it
    // at once, as independent work is cheaper than one list after another.
    // None of them is built yet (a larger cube's cubes are built together
    // or one by one, always the same way for one palette).
    const int family = ~((2 << bits) - 1);
    const int fr = r0 & family, fg = g0 & family, fb = b0 & family;
    int counts[8];
    if (parent_count <= 16) {
      PruneEightCubes<1>(parent, parent_count, fr, fg, fb, 1 << bits, list, counts);
    } else {
      PruneEightCubes<2>(parent, parent_count, fr, fg, fb, 1 << bits, list, counts);
    }
    for (int k = 0; k < 8; ++k) {
      const int one = (((fr >> bits) + ((k >> 2) & 1)) << (2 * axis_bits)) |
                      (((fg >> bits) + ((k >> 1) & 1)) << axis_bits) | ((fb >> bits) + (k & 1));
      here.at[one] = static_cast<std::uint32_t>(used_ << 8) | static_cast<std::uint32_t>(counts[k]);
      used_ += static_cast<std::size_t>((counts[k] + 7) & ~7);
    }
    return here.at[cube];
  }
  if (lanes_ == 16) {
    count = PruneSixteens(parent, parent_count, r0, g0, b0, 1 << bits, list, SLOTS[tier]);
  } else
#endif
#if defined(PCXCONV_AVX2)
      if (lanes_ == 8) {
    count = PruneEights(parent, parent_count, r0, g0, b0, 1 << bits, list, SLOTS[tier]);
  } else
#endif
  {
    count = Prune(parent, parent_count, r0, g0, b0, 1 << bits, list, SLOTS[tier]);
  }
  std::uint32_t at = FULL_SCAN;
  if (count > 0) {
    at = static_cast<std::uint32_t>(used_ << 8) | static_cast<std::uint32_t>(count & 0xff);
    used_ += static_cast<std::size_t>((count + 7) & ~7);
  }
  here.at[cube] = at;
  return at;
}

void NearestColorFinder::FindAll(const std::uint32_t* colours, std::size_t count, std::uint8_t* out) {
  std::size_t done = 0;
#if defined(PCXCONV_AVX512)
  if (lanes_ == 16 && tiers_[FINE].at) done = FindSixteens(colours, count, out);
#endif
#if defined(PCXCONV_AVX2)
  if (lanes_ >= 8 && tiers_[FINE].at) done += FindEights(colours + done, count - done, out + done);
#endif
  for (std::size_t i = done; i < count; ++i) {
    const std::uint32_t c = colours[i];
    out[i] = Find(int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff));
  }
}

#if defined(PCXCONV_AVX2)

// One entry for each of eight lanes against the lanes' queries.
__attribute__((target("avx2"), always_inline)) inline __m256i CompareEntry(__m256i e, __m256i query,
                                                                           __m256i best) {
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
__attribute__((target("avx2"), always_inline)) inline __m256i CompareFour(const std::uint32_t* const lists[8],
                                                                          __m256i query, __m256i best) {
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

// Eight colours at a time, one lane each. Cubes without a list yet get
// theirs first; then every lane whose cube has a list of at most eight
// entries (nearly all) compares its entries as Find does: four, or eight
// when some lane's list is longer than four (lists are filled up with
// copies of their last entry). Lanes whose cube has a longer list or none
// (the full scan) are done by Find afterwards.
__attribute__((target("avx2"))) std::size_t NearestColorFinder::FindEights(const std::uint32_t* colours,
                                                                           std::size_t count,
                                                                           std::uint8_t* out) {
  const std::uint32_t* at_table = tiers_[FINE].at.get();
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
      at[j] = at_table[cells[j]];
      if (at[j] == UNBUILT) at[j] = Build(FINE, static_cast<int>(cells[j]));
    }
    // The lists' places once every list is built (building may move the
    // pool).
    const std::uint32_t* const pool = pool_.get();
    const std::uint32_t* lists[8];
    unsigned others = 0;
    std::uint32_t longest = 0;
    for (int j = 0; j < 8; ++j) {
      const std::uint32_t length = at[j] & 0xff;
      const bool other = at[j] == FULL_SCAN || length > 8;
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
      const std::uint32_t one = colours[j];
      out[j] = Find(int(one & 0xff), int((one >> 8) & 0xff), int((one >> 16) & 0xff));
    }
  }
  return i;
}

#endif

#if defined(PCXCONV_AVX512)

// One entry for each of sixteen lanes against the lanes' queries (packed as
// entries are, index byte 0): keys of distance * 256 + index, the smaller
// kept in `best`. The index byte's difference is the index itself, weighed
// 0 in the distance.
__attribute__((target(FINDER_AVX512), always_inline)) inline __m512i CompareEntry16(__m512i e, __m512i query,
                                                                                    __m512i best) {
  const __m512i diff = _mm512_or_si512(_mm512_subs_epu8(e, query), _mm512_subs_epu8(query, e));
  const __m512i key = _mm512_ternarylogic_epi32(_mm512_slli_epi32(ColourSums(diff), 8), e,
                                                _mm512_set1_epi32(0xff), 0xf8);  // a | (b & c)
  return _mm512_min_epu32(best, key);
}

// The index of the 8^3 cube of each of sixteen colours packed red | green
// << 8 | blue << 16: (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3.
__attribute__((target(FINDER_AVX512), always_inline)) inline __m512i CubeOfColour(__m512i c) {
  return _mm512_or_si512(_mm512_or_si512(_mm512_and_si512(_mm512_slli_epi32(c, 7), _mm512_set1_epi32(0x7c00)),
                                         _mm512_and_si512(_mm512_srli_epi32(c, 6), _mm512_set1_epi32(0x3e0))),
                         _mm512_srli_epi32(c, 19));
}

// Entries from to from + 3 of the lists of lanes j, j + 4, j + 8 and
// j + 12, in the four 128-bit blocks of a register.
__attribute__((target(FINDER_AVX512), always_inline)) inline __m512i FourListsOfFour(
    const std::uint32_t* pool, const std::uint32_t* starts, int from, int j) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pool + starts[j] + from));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pool + starts[j + 4] + from));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pool + starts[j + 8] + from));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pool + starts[j + 12] + from));
  return _mm512_inserti32x4(_mm512_inserti32x4(_mm512_inserti32x4(_mm512_castsi128_si512(a), b, 1), c, 2), d,
                            3);
}

// Four entries for each of sixteen lanes: lane j's entries `from` to
// from + 3 of the list at pool + starts[j], against lane j's query.
__attribute__((target(FINDER_AVX512), always_inline)) inline __m512i CompareFour16(
    const std::uint32_t* pool, const std::uint32_t* starts, int from, __m512i query, __m512i best) {
  // Lanes j, j + 4, j + 8 and j + 12 share a register; a transposition of
  // each 128-bit block makes register k hold entry k of every lane.
  const __m512i row0 = FourListsOfFour(pool, starts, from, 0);
  const __m512i row1 = FourListsOfFour(pool, starts, from, 1);
  const __m512i row2 = FourListsOfFour(pool, starts, from, 2);
  const __m512i row3 = FourListsOfFour(pool, starts, from, 3);
  const __m512i t0 = _mm512_unpacklo_epi32(row0, row1);
  const __m512i t1 = _mm512_unpackhi_epi32(row0, row1);
  const __m512i t2 = _mm512_unpacklo_epi32(row2, row3);
  const __m512i t3 = _mm512_unpackhi_epi32(row2, row3);
  best = CompareEntry16(_mm512_unpacklo_epi64(t0, t2), query, best);
  best = CompareEntry16(_mm512_unpackhi_epi64(t0, t2), query, best);
  best = CompareEntry16(_mm512_unpacklo_epi64(t1, t3), query, best);
  return CompareEntry16(_mm512_unpackhi_epi64(t1, t3), query, best);
}

// Sixteen colours at a time, one lane each, as FindEights: the cubes'
// entries are gathered (the lists themselves are loaded four entries at a
// time and transposed, which is faster than gathering them); cubes without
// a list get theirs first; lanes whose list has at most eight entries
// compare four, or eight when some lane's list is longer than four; the
// others are done by Find afterwards.
__attribute__((target(FINDER_AVX512))) std::size_t NearestColorFinder::FindSixteens(
    const std::uint32_t* colours, std::size_t count, std::uint8_t* out) {
  const std::uint32_t* at_table = tiers_[FINE].at.get();
  const std::uint32_t* pool = pool_.get();
  if (count < 16) return 0;
  // The next group's cubes' entries are gathered while this group is
  // looked up, so their latency is hidden. Those read before this group's
  // new lists were built can only say UNBUILT where there is a list now,
  // and such lanes are read again below.
  __m512i c = _mm512_loadu_si512(colours);
  __m512i cell = CubeOfColour(c);
  __m512i next_at = _mm512_i32gather_epi32(cell, at_table, 4);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m512i at = next_at;
    const std::size_t next = i + 32 <= count ? i + 16 : i;  // the last group reads itself again
    const __m512i next_c = _mm512_loadu_si512(colours + next);
    const __m512i next_cell = CubeOfColour(next_c);
    next_at = _mm512_i32gather_epi32(next_cell, at_table, 4);
    const __mmask16 unbuilt = _mm512_cmpeq_epi32_mask(at, _mm512_set1_epi32(static_cast<int>(UNBUILT)));
    if (unbuilt != 0) {
      alignas(64) std::uint32_t cells[16];
      _mm512_store_si512(cells, cell);
      for (unsigned left = unbuilt; left != 0; left &= left - 1) {
        const int one = static_cast<int>(cells[std::countr_zero(left)]);
        if (at_table[one] == UNBUILT) Build(FINE, one);  // lanes may share a cube
      }
      at = _mm512_mask_i32gather_epi32(at, unbuilt, cell, at_table, 4);
      pool = pool_.get();  // building may have moved it
    }
    // A list's length is in the low byte (FULL_SCAN's is 254).
    const __m512i length = _mm512_and_si512(at, _mm512_set1_epi32(0xff));
    const __mmask16 others = _mm512_cmpgt_epu32_mask(length, _mm512_set1_epi32(8));
    const __m512i start = _mm512_maskz_srli_epi32(static_cast<__mmask16>(~others), at, 8);
    const __m512i query = _mm512_slli_epi32(c, 8);  // as entries are packed
    __m512i best = _mm512_set1_epi32(-1);
    alignas(64) std::uint32_t starts[16];
    _mm512_store_si512(starts, start);
    best = CompareFour16(pool, starts, 0, query, best);
    if (_mm512_mask_cmpgt_epu32_mask(static_cast<__mmask16>(~others), length, _mm512_set1_epi32(4)) != 0) {
      best = CompareFour16(pool, starts, 4, query, best);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm512_cvtepi32_epi8(best));
    for (unsigned left = others; left != 0; left &= left - 1) {
      const std::size_t j = i + static_cast<std::size_t>(std::countr_zero(left));
      const std::uint32_t one = colours[j];
      out[j] = Find(int(one & 0xff), int((one >> 8) & 0xff), int((one >> 16) & 0xff));
    }
    c = next_c;
    cell = next_cell;
  }
  return i;
}

#endif
