// The AVX-512 kernels (F, BW, VL, VBMI and VBMI2): the run decoder's
// windows of 64 stream bytes, lists pruned and colours looked up sixteen at
// a time, and the chain's first levels summed in planes of 16-bit lanes.
#include "pcxconv/simd/levels.h"

#if defined(PCXCONV_HAS_AVX512)

#include <immintrin.h>

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "pcxconv/finder.h"
#include "pcxconv/simd/common.h"
#include "pcxconv/simd/kernels.h"

using simd_detail::EntryColour;

// ---- The run decoder ----

namespace {

// The byte positions that DecodeRunsAvx512 gathers: for slot s of a group of 64,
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

// A byte permutation across the register. GCC's own form of the plain
// permutation merges into an undefined register and then warns that it may
// be used uninitialized; the zero-masked form with every lane kept is the
// same instruction.
PCXCONV_AVX512_INLINE __m512i PermuteBytes(__m512i index, __m512i bytes) {
  return _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, index, bytes);
}

// Output room that one window of DecodeRunsAvx512 may write to: four groups of
// at most 64 bytes and a long run, each written by a full 64-byte store.
constexpr std::size_t SLOT_WINDOW_ROOM = 5 * 64;

}  // namespace

// The run decoder (simd/kernels.h), 64 stream bytes at a time with no
// branch per token. The run bytes are found as in DecodeRunsSsse3. Each stream byte gets four output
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
// SLOT_WINDOW_ROOM output bytes are left, then hands over to
// DecodeRunsSsse3.
PCXCONV_AVX512 std::uint8_t* DecodeRunsAvx512(const std::uint8_t*& stream, const std::uint8_t* end,
                                              std::uint8_t* out, std::uint8_t* const out_end) {
  assert(stream <= end && out <= out_end);
  const std::uint8_t* p = stream;  // local, as in DecodeRunsSsse3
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
  return DecodeRunsSsse3(stream, end, out, out_end);
}

// ---- The colour finder ----

namespace {

// GCC's headers start these AVX-512 intrinsics from a register left
// undefined on purpose (every lane is then written), which
// -Wmaybe-uninitialized reports once they are inlined. The finder uses them
// only through these wrappers, where the warning is off.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
PCXCONV_AVX512_INLINE __m512i MinU32(__m512i a, __m512i b) { return _mm512_min_epu32(a, b); }
template <unsigned N>
PCXCONV_AVX512_INLINE __m512i ShiftLeft32(__m512i v) {
  return _mm512_slli_epi32(v, N);
}
template <unsigned N>
PCXCONV_AVX512_INLINE __m512i ShiftRight32(__m512i v) {
  return _mm512_srli_epi32(v, N);
}
template <_MM_PERM_ENUM ORDER>
PCXCONV_AVX512_INLINE __m512i Shuffle32(__m512i v) {
  return _mm512_shuffle_epi32(v, ORDER);
}
// The four 128-bit blocks of `v` in the order ORDER gives.
template <int ORDER>
PCXCONV_AVX512_INLINE __m512i ShuffleBlocks(__m512i v) {
  return _mm512_shuffle_i32x4(v, v, ORDER);
}
PCXCONV_AVX512_INLINE __m512i UnpackLow32(__m512i a, __m512i b) { return _mm512_unpacklo_epi32(a, b); }
PCXCONV_AVX512_INLINE __m512i UnpackHigh32(__m512i a, __m512i b) { return _mm512_unpackhi_epi32(a, b); }
PCXCONV_AVX512_INLINE __m512i UnpackLow64(__m512i a, __m512i b) { return _mm512_unpacklo_epi64(a, b); }
PCXCONV_AVX512_INLINE __m512i UnpackHigh64(__m512i a, __m512i b) { return _mm512_unpackhi_epi64(a, b); }
// The low byte of each 32-bit lane.
PCXCONV_AVX512_INLINE __m128i LowBytes(__m512i v) { return _mm512_cvtepi32_epi8(v); }
PCXCONV_AVX512_INLINE __m512i Gather32(__m512i index, const std::uint32_t* base) {
  return _mm512_i32gather_epi32(index, base, 4);
}
#pragma GCC diagnostic pop

// Per lane of sixteen packed entries (index, red, green, blue bytes): the
// sum of the three colour bytes, the index byte weighed 0.
PCXCONV_AVX512_INLINE __m512i ColourSums(__m512i bytes) {
  return _mm512_madd_epi16(_mm512_maddubs_epi16(bytes, _mm512_set1_epi32(0x01010100)), _mm512_set1_epi16(1));
}

// Per lane of sixteen packed entries: the farthest and the nearest distance
// to the cube from `lo` to `hi`, as DistancesToCube.
PCXCONV_AVX512_INLINE __m512i FarthestInCube(__m512i e, __m512i lo, __m512i hi) {
  return ColourSums(_mm512_max_epu8(_mm512_subs_epu8(e, lo), _mm512_subs_epu8(hi, e)));
}
PCXCONV_AVX512_INLINE __m512i NearestInCube(__m512i e, __m512i lo, __m512i hi) {
  return ColourSums(_mm512_or_si512(_mm512_subs_epu8(lo, e), _mm512_subs_epu8(e, hi)));
}

// The smallest of sixteen lanes, in every lane.
PCXCONV_AVX512_INLINE __m512i MinOfSixteen(__m512i v) {
  v = MinU32(v, ShuffleBlocks<_MM_SHUFFLE(1, 0, 3, 2)>(v));
  v = MinU32(v, ShuffleBlocks<_MM_SHUFFLE(2, 3, 0, 1)>(v));
  v = MinU32(v, Shuffle32<_MM_PERM_BADC>(v));
  return MinU32(v, Shuffle32<_MM_PERM_CDAB>(v));
}

// PruneFamilyAvx512 for a list of n <= 16 * GROUPS entries (GROUPS 1 or
// 2). The eight are independent, so the processor works on several at a
// time. The rule of finder.h as in PruneAvx512.
template <int GROUPS>
PCXCONV_AVX512_INLINE void PruneFamily(const std::uint32_t* in, int n, int r0, int g0, int b0, int side,
                                       std::uint32_t* out, int counts[8]) {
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
    if constexpr (GROUPS == 2) farthest = MinU32(farthest, FarthestInCube(e1, low, high));
    const __m512i bound = MinOfSixteen(farthest);
    const __mmask16 keep0 = _mm512_mask_cmple_epu32_mask(valid0, NearestInCube(e0, low, high), bound);
    __mmask16 keep1 = 0;
    if constexpr (GROUPS == 2)
      keep1 = _mm512_mask_cmple_epu32_mask(valid1, NearestInCube(e1, low, high), bound);
    const std::uint32_t keep = std::uint32_t(keep0) | std::uint32_t(keep1) << 16;
    // The kept entries in front, then copies of the last of them.
    const int last_entry = static_cast<int>(in[31 - std::countl_zero(keep)]);
    const __m512i last = _mm512_set1_epi32(last_entry);
    _mm512_storeu_si512(out + at, _mm512_mask_compress_epi32(last, keep0, e0));
    if constexpr (GROUPS == 2) {
      // The second group's kept entries behind the first's, and eight more
      // copies of the last: with few kept in front and many behind, the
      // list's filling reaches past the sixteen of the second store.
      const int count0 = std::popcount(static_cast<unsigned>(keep0));
      _mm512_storeu_si512(out + at + count0, _mm512_mask_compress_epi32(last, keep1, e1));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at + count0 + 16), _mm256_set1_epi32(last_entry));
    }
    const int count = std::popcount(keep);
    counts[k] = count;
    at += static_cast<std::size_t>((count + 7) & ~7);
  }
}

}  // namespace

// The family prune (simd/kernels.h).
PCXCONV_AVX512 void PruneFamilyAvx512(const std::uint32_t* in, int n, int r0, int g0, int b0, int side,
                                      std::uint32_t* out, int counts[8]) {
  assert(simd_detail::ValidPrune(n, side) && n <= 32 && side <= 32);
  if (n <= 16) {
    PruneFamily<1>(in, n, r0, g0, b0, side, out, counts);
  } else {
    PruneFamily<2>(in, n, r0, g0, b0, side, out, counts);
  }
}

// The prune kernel (simd/kernels.h), sixteen entries at a time: the kept
// entries of each group are compressed to the front of a register, which is
// stored whole at the end of the list. Entries past n are never loaded
// (masked loads). The rule of finder.h as in PruneSse2: FarthestInCube and
// NearestInCube give each entry's distances, MinOfSixteen the bound, an
// unsigned "at most" the entries kept, and the compress keeps their order.
PCXCONV_AVX512 int PruneAvx512(const std::uint32_t* in, int n, int r0, int g0, int b0, int side,
                               std::uint32_t* out, int cap) {
  assert(simd_detail::ValidPrune(n, side));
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
    bound = MinU32(bound, FarthestInCube(e, lo, hi));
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

namespace {

// One entry for each of sixteen lanes against the lanes' queries (packed as
// entries are, index byte 0): keys of distance * 256 + index, the smaller
// kept in `best`. The index byte's difference is the index itself, weighed
// 0 in the distance.
PCXCONV_AVX512_INLINE __m512i CompareEntry16(__m512i e, __m512i query, __m512i best) {
  const __m512i diff = _mm512_or_si512(_mm512_subs_epu8(e, query), _mm512_subs_epu8(query, e));
  const __m512i key = _mm512_ternarylogic_epi32(ShiftLeft32<8>(ColourSums(diff)), e, _mm512_set1_epi32(0xff),
                                                0xf8);  // a | (b & c)
  return MinU32(best, key);
}

// The index of the 8^3 cube of each of sixteen colours packed red | green
// << 8 | blue << 16: (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3.
PCXCONV_AVX512_INLINE __m512i CubeOfColour(__m512i c) {
  return _mm512_or_si512(_mm512_or_si512(_mm512_and_si512(ShiftLeft32<7>(c), _mm512_set1_epi32(0x7c00)),
                                         _mm512_and_si512(ShiftRight32<6>(c), _mm512_set1_epi32(0x3e0))),
                         ShiftRight32<19>(c));
}

// Entries from to from + 3 of the lists of lanes j, j + 4, j + 8 and
// j + 12, in the four 128-bit blocks of a register.
PCXCONV_AVX512_INLINE __m512i FourListsOfFour(const std::uint32_t* pool, const std::uint32_t* starts,
                                              int from, int j) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pool + starts[j] + from));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pool + starts[j + 4] + from));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pool + starts[j + 8] + from));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pool + starts[j + 12] + from));
  return _mm512_inserti32x4(_mm512_inserti32x4(_mm512_inserti32x4(_mm512_castsi128_si512(a), b, 1), c, 2), d,
                            3);
}

// Four entries for each of sixteen lanes: lane j's entries `from` to
// from + 3 of the list at pool + starts[j], against lane j's query.
PCXCONV_AVX512_INLINE __m512i CompareFour16(const std::uint32_t* pool, const std::uint32_t* starts, int from,
                                            __m512i query, __m512i best) {
  // Lanes j, j + 4, j + 8 and j + 12 share a register; a transposition of
  // each 128-bit block makes register k hold entry k of every lane.
  const __m512i row0 = FourListsOfFour(pool, starts, from, 0);
  const __m512i row1 = FourListsOfFour(pool, starts, from, 1);
  const __m512i row2 = FourListsOfFour(pool, starts, from, 2);
  const __m512i row3 = FourListsOfFour(pool, starts, from, 3);
  const __m512i t0 = UnpackLow32(row0, row1);
  const __m512i t1 = UnpackHigh32(row0, row1);
  const __m512i t2 = UnpackLow32(row2, row3);
  const __m512i t3 = UnpackHigh32(row2, row3);
  best = CompareEntry16(UnpackLow64(t0, t2), query, best);
  best = CompareEntry16(UnpackHigh64(t0, t2), query, best);
  best = CompareEntry16(UnpackLow64(t1, t3), query, best);
  return CompareEntry16(UnpackHigh64(t1, t3), query, best);
}

}  // namespace

// Sixteen colours at a time, one lane each, as FindManyAvx2: the cubes'
// entries are gathered (the lists themselves are loaded four entries at a
// time and transposed, which is faster than gathering them); cubes without
// a list get theirs first; lanes whose list has at most eight entries
// compare four, or eight when some lane's list is longer than four; the
// others are done by FindOneSse2 afterwards, and the colours past the last
// group of sixteen by FindManyAvx2.
PCXCONV_AVX512 void FindManyAvx512(NearestColorFinder& finder, const std::uint32_t* colours,
                                   std::size_t count, std::uint8_t* out) {
  assert(finder.cube_entries() != nullptr);
  const std::uint32_t* at_table = finder.cube_entries();
  const std::uint32_t* pool = finder.pool();
  if (count < 16) return FindManyAvx2(finder, colours, count, out);
  // The next group's cubes' entries are gathered while this group is
  // looked up, so their latency is hidden. Those read before this group's
  // new lists were built can only say UNBUILT where there is a list now,
  // and such lanes are read again below.
  __m512i c = _mm512_loadu_si512(colours);
  __m512i cell = CubeOfColour(c);
  __m512i next_at = Gather32(cell, at_table);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m512i at = next_at;
    const std::size_t next = i + 32 <= count ? i + 16 : i;  // the last group reads itself again
    const __m512i next_c = _mm512_loadu_si512(colours + next);
    const __m512i next_cell = CubeOfColour(next_c);
    next_at = Gather32(next_cell, at_table);
    const __mmask16 unbuilt =
        _mm512_cmpeq_epi32_mask(at, _mm512_set1_epi32(static_cast<int>(NearestColorFinder::UNBUILT)));
    if (unbuilt != 0) {
      alignas(64) std::uint32_t cells[16];
      _mm512_store_si512(cells, cell);
      for (unsigned left = unbuilt; left != 0; left &= left - 1) {
        const int one = static_cast<int>(cells[std::countr_zero(left)]);
        finder.CubeEntry(one);  // built unless lanes share a cube
      }
      at = _mm512_mask_i32gather_epi32(at, unbuilt, cell, at_table, 4);
      pool = finder.pool();  // building may have moved it
    }
    // A list's length is in the low byte (FULL_SCAN's is 254).
    const __m512i length = _mm512_and_si512(at, _mm512_set1_epi32(0xff));
    const __mmask16 others = _mm512_cmpgt_epu32_mask(length, _mm512_set1_epi32(8));
    const __m512i start = _mm512_maskz_srli_epi32(static_cast<__mmask16>(~others), at, 8);
    const __m512i query = ShiftLeft32<8>(c);  // as entries are packed
    __m512i best = _mm512_set1_epi32(-1);
    alignas(64) std::uint32_t starts[16];
    _mm512_store_si512(starts, start);
    best = CompareFour16(pool, starts, 0, query, best);
    if (_mm512_mask_cmpgt_epu32_mask(static_cast<__mmask16>(~others), length, _mm512_set1_epi32(4)) != 0) {
      best = CompareFour16(pool, starts, 4, query, best);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), LowBytes(best));
    for (unsigned left = others; left != 0; left &= left - 1) {
      const std::size_t j = i + static_cast<std::size_t>(std::countr_zero(left));
      out[j] = FindOneSse2(finder, colours[j]);
    }
    c = next_c;
    cell = next_cell;
  }
  FindManyAvx2(finder, colours + i, count - i, out + i);
}

// ---- The chain's planes ----

namespace {

// One channel of the palette: 256 bytes in four registers.
struct ByteTable {
  __m512i part[4];
};

// One channel of 64 pixels: the table's byte for each index, or 0 where
// neither `low` nor `high` is set, added in horizontal pairs into 16-bit
// lanes. Bit 7 of an index chooses between the table's first two registers
// and its last two; `low` and `high` are the lanes to take from each.
PCXCONV_AVX512_INLINE __m512i ChannelPairs(__m512i index, __mmask64 low, __mmask64 high,
                                           const ByteTable& table) {
  const __m512i bytes =
      _mm512_or_si512(_mm512_maskz_permutex2var_epi8(low, table.part[0], index, table.part[1]),
                      _mm512_maskz_permutex2var_epi8(high, table.part[2], index, table.part[3]));
  return _mm512_maddubs_epi16(bytes, _mm512_set1_epi8(1));
}

// One row's share of 32 blocks of level 1: the 64 pixels from `pixels`
// that `in_image` names (the rest are not read and count as 0), each
// channel looked up and added in horizontal pairs, added to `sum`.
PCXCONV_AVX512_INLINE void AddRowPairs(const std::uint8_t* pixels, __mmask64 in_image, const ByteTable& red,
                                       const ByteTable& green, const ByteTable& blue, __m512i (&sum)[3]) {
  const __m512i index = _mm512_maskz_loadu_epi8(in_image, pixels);
  const __mmask64 high_bit = _mm512_movepi8_mask(index);
  const __mmask64 low = _kandn_mask64(high_bit, in_image);
  const __mmask64 high = _kand_mask64(high_bit, in_image);
  sum[0] = _mm512_add_epi16(sum[0], ChannelPairs(index, low, high, red));
  sum[1] = _mm512_add_epi16(sum[1], ChannelPairs(index, low, high, green));
  sum[2] = _mm512_add_epi16(sum[2], ChannelPairs(index, low, high, blue));
}

}  // namespace

// The level-1 sums into planes (simd/kernels.h), 32 blocks (64 pixels of
// each row) at a time. `ahead` is fetched because the processor's own
// prefetching stops at each page, and rows of a large image each start a new
// one.
PCXCONV_AVX512 void SumPlanesAvx512(const std::uint8_t* top, const std::uint8_t* bottom,
                                    const std::uint8_t* ahead, std::uint32_t width,
                                    const std::uint8_t (&tables)[3][256], const Planes& planes) {
  assert(width >= 1 && simd_detail::OnRegisterBoundaries(planes) &&
         reinterpret_cast<std::uintptr_t>(tables) % 64 == 0);
  ByteTable red, green, blue;
  for (int i = 0; i < 4; ++i) {
    red.part[i] = _mm512_load_si512(tables[0] + 64 * i);
    green.part[i] = _mm512_load_si512(tables[1] + 64 * i);
    blue.part[i] = _mm512_load_si512(tables[2] + 64 * i);
  }
  std::uint16_t* const r = planes.channel[0];
  std::uint16_t* const g = planes.channel[1];
  std::uint16_t* const b = planes.channel[2];
  for (std::uint32_t x = 0, lane = 0; x < width; x += 64, lane += 32) {
    const std::uint32_t left = width - x;
    const __mmask64 in_image =
        _cvtu64_mask64(left >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1);
    __m512i sum[3] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    AddRowPairs(top + x, in_image, red, green, blue, sum);
    if (bottom) AddRowPairs(bottom + x, in_image, red, green, blue, sum);
    if (ahead) {
      _mm_prefetch(reinterpret_cast<const char*>(ahead + 2 * x), _MM_HINT_T0);
      if (left > 32) _mm_prefetch(reinterpret_cast<const char*>(ahead + 2 * x + 64), _MM_HINT_T0);
    }
    _mm512_store_si512(r + lane, sum[0]);
    _mm512_store_si512(g + lane, sum[1]);
    _mm512_store_si512(b + lane, sum[2]);
  }
}

namespace {

// Sums of each horizontal pair of blocks, lanes 0..63 of (a, b) to lanes
// 0..31.
PCXCONV_AVX512_INLINE __m512i AddPairs(__m512i a, __m512i b) {
  const __m512i even = _mm512_set_epi16(62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30,
                                        28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  const __m512i odd = _mm512_add_epi16(even, _mm512_set1_epi16(1));
  return _mm512_add_epi16(_mm512_permutex2var_epi16(a, even, b), _mm512_permutex2var_epi16(a, odd, b));
}

}  // namespace

// The pair sums of planes (simd/kernels.h). The lanes past `count` take the
// sums of the zeros past the row of `from`.
PCXCONV_AVX512 void AddPlanePairsAvx512(const Planes& from, const Planes& to, std::uint32_t count,
                                        bool first) {
  assert(simd_detail::OnRegisterBoundaries(from) && simd_detail::OnRegisterBoundaries(to));
  for (int c = 0; c < 3; ++c) {
    const std::uint16_t* in = from.channel[c];
    std::uint16_t* out = to.channel[c];
    for (std::uint32_t lane = 0; lane < count; lane += 32) {
      __m512i s = AddPairs(_mm512_load_si512(in + 2 * lane), _mm512_load_si512(in + 2 * lane + 32));
      if (!first) s = _mm512_add_epi16(s, _mm512_load_si512(out + lane));
      _mm512_store_si512(out + lane, s);
    }
  }
}

// The averages of planes (simd/kernels.h), 32 at a time.
PCXCONV_AVX512 void PlaneAveragesAvx512(const Planes& planes, std::uint32_t count, int shift,
                                        std::uint32_t* colours) {
  assert(shift >= 2 && shift <= 2 * PLANAR_LEVELS && simd_detail::OnRegisterBoundaries(planes));
  const __m128i down = _mm_cvtsi32_si128(shift);
  const __m128i up = _mm_cvtsi32_si128(8 - shift);
  const __m512i high_byte = _mm512_set1_epi16(static_cast<short>(0xff00));
  // 16-bit lanes (red | green << 8) of one register and (blue) of another,
  // interleaved into 32-bit colours.
  const __m512i first_half = _mm512_set_epi16(47, 15, 46, 14, 45, 13, 44, 12, 43, 11, 42, 10, 41, 9, 40, 8,
                                              39, 7, 38, 6, 37, 5, 36, 4, 35, 3, 34, 2, 33, 1, 32, 0);
  const __m512i second_half = _mm512_add_epi16(first_half, _mm512_set1_epi16(16));
  for (std::uint32_t lane = 0; lane < count; lane += 32) {
    const __m512i red = _mm512_srl_epi16(_mm512_load_si512(planes.channel[0] + lane), down);
    const __m512i green = _mm512_sll_epi16(_mm512_load_si512(planes.channel[1] + lane), up);
    const __m512i blue = _mm512_srl_epi16(_mm512_load_si512(planes.channel[2] + lane), down);
    // red | (green & 0xff00)
    const __m512i red_green = _mm512_ternarylogic_epi32(red, green, high_byte, 0xf8);
    _mm512_storeu_si512(colours + lane, _mm512_permutex2var_epi16(red_green, first_half, blue));
    _mm512_storeu_si512(colours + lane + 16, _mm512_permutex2var_epi16(red_green, second_half, blue));
  }
}

#endif
