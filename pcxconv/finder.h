// Nearest palette entries by the sum of absolute component differences.
// Part of the engine's face; programs include pcxconv/engine.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "formats/image.h"

// The palette entry nearest to (red, green, blue), each 0..255, by the sum
// of absolute differences; the lowest index among equals. Scans all 256.
std::uint8_t NearestPaletteIndex(const Palette& palette, int red, int green, int blue);

// An exact, faster NearestPaletteIndex. Colour space is cut into 8^3 cubes;
// for each cube that a query falls in, the entries that can be nearest to
// some colour of the cube are listed once (in index order, later duplicates
// of a colour left out), and the query scans only that list, usually two or
// three entries. A cube with more than 32 candidates (possible with tightly
// clustered palettes) is searched by the full scan. A cube's list is pruned
// from the list of the 16^3 cube around it, that one from the list of the
// 32^3 cube around it, and so on up to cubes of 64^3, so building lists is
// cheap; each list is built when a query first needs it (with AVX-512,
// where the larger cube's list is short, together with the lists of the
// other seven cubes in it, as eight independent prunings cost little more
// than one). Lists are filled
// up to a multiple of eight with copies of their last entry, which changes
// no answer, so that they can be read eight (or four) entries at a time.
// Gives exactly NearestPaletteIndex's result for every colour.
class NearestColorFinder {
 public:
  // The first size of the block that holds the lists, in entries (2 MiB):
  // about five times what an image of any size usually needs. It grows
  // when needed.
  static constexpr std::size_t FIRST_POOL = std::size_t{1} << 19;

  explicit NearestColorFinder(const Palette& palette, std::size_t first_pool = FIRST_POOL);

  // Find for each of `count` colours, packed red | green << 8 | blue << 16,
  // into out[0..count). Where the processor has AVX-512, sixteen colours
  // are looked up at a time, with AVX2 eight.
  void FindAll(const std::uint32_t* colours, std::size_t count, std::uint8_t* out);

  std::uint8_t Find(int red, int green, int blue) {
    const int cell = ((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3);
    std::uint32_t at = tiers_[FINE].at ? tiers_[FINE].at[cell] : FULL_SCAN;
    if (at == UNBUILT) at = Build(FINE, cell);
    if (at == FULL_SCAN) return NearestPaletteIndex(palette_, red, green, blue);
    // Keys of distance * 256 + index: the smallest key is the nearest entry,
    // and among equally near ones the lowest index. Lists are read in groups
    // of four.
    const std::uint32_t* list = pool_.get() + (at >> 8);
    const int count = static_cast<int>(at & 0xff);
#if defined(__SSE2__)
    // The four entries' bytes (index, red, green, blue) against the query's
    // (0, red, green, blue): absolute differences by saturating subtraction
    // both ways, the index byte masked off, the three differences added.
    const __m128i query = _mm_set1_epi32(
        static_cast<int>(std::uint32_t(red) << 8 | std::uint32_t(green) << 16 | std::uint32_t(blue) << 24));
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
#else
    std::uint32_t best = 0xffffffffu;
    for (int i = 0; i < count; i += 4) {
      for (int j = i; j < i + 4; ++j) {
        const std::uint32_t e = list[j];
        const std::uint32_t d = std::uint32_t(Abs(int((e >> 8) & 0xff) - red) +
                                              Abs(int((e >> 16) & 0xff) - green) + Abs(int(e >> 24) - blue));
        best = std::min(best, d << 8 | (e & 0xff));
      }
    }
    return static_cast<std::uint8_t>(best & 0xff);
#endif
  }

 private:
  // Cubes of side 64, 32, 16 and 8: tier t has cubes of side
  // 2^CUBE_BITS[t], lists of at most SLOTS[t] entries.
  static constexpr int TIERS = 4;
  static constexpr int FINE = TIERS - 1;
  static constexpr int CUBE_BITS[TIERS] = {6, 5, 4, 3};
  static constexpr int SLOTS[TIERS] = {256, 256, 64, 32};
  // Per cube: UNBUILT, FULL_SCAN, or its list's start in the pool shifted
  // left by 8 with the list's length in the low 8 bits.
  static constexpr std::uint32_t UNBUILT = 0xffffffffu;
  static constexpr std::uint32_t FULL_SCAN = 0xfffffffeu;

  struct Tier {
    Block<std::uint32_t> at;  // per cube
  };

  static int Abs(int v) { return v < 0 ? -v : v; }

#if defined(__SSE2__)
  // Lane by lane the smaller of two sets of keys (all below 2^31).
  static __m128i MinKeys(__m128i a, __m128i b) {
    const __m128i less = _mm_cmplt_epi32(b, a);
    return _mm_or_si128(_mm_and_si128(less, b), _mm_andnot_si128(less, a));
  }
#endif

  // Lists the candidates of cube `cube` of tier `tier` (building its
  // parents' lists as needed) and returns its entry. The pool may move.
  std::uint32_t Build(int tier, int cube);

  // Room for `entries` more entries at the pool's end, moving the pool to a
  // larger block if needed; false when there is no memory for one.
  bool MakeRoom(std::size_t entries);

  // FindAll with AVX2, eight colours at a time; returns how many colours it
  // has done (a multiple of eight).
  std::size_t FindEights(const std::uint32_t* colours, std::size_t count, std::uint8_t* out);
  // FindAll with AVX-512, sixteen colours at a time; returns how many colours
  // it has done (a multiple of sixteen).
  std::size_t FindSixteens(const std::uint32_t* colours, std::size_t count, std::uint8_t* out);

  const Palette& palette_;
  // Entries worth searching at all: the first of each distinct colour, packed
  // as index | red << 8 | green << 16 | blue << 24, in index order.
  std::uint32_t distinct_[256];
  int distinct_count_ = 0;
  // The widest vectors the processor has and the engine may use, read once:
  // 16 (AVX-512), 8 (AVX2) or 0.
  int lanes_ = 0;
  Tier tiers_[TIERS];
  // Every tier's lists one after another, in the order they were built, so
  // only the pages that the queries need are ever touched.
  Block<std::uint32_t> pool_;
  std::size_t pool_size_ = 0;  // entries
  std::size_t used_ = 0;
};
