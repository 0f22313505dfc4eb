// Nearest palette entries. Part of the engine's face; programs include
// pcxconv/engine.h.
//
// The rule that NearestPaletteIndex and every lookup and pruning kernel of
// every instruction level (pcxconv/simd/) keep:
//   - distance: the sum of the absolute differences of red, green and blue,
//     |R - r| + |G - g| + |B - b|, unweighted and unsquared (0 to 765);
//   - ties: among entries at the same distance the lowest index wins.
// The kernels keep both at once by comparing keys distance * 256 + index:
// the smallest key is the nearest entry and, among equally near ones, the
// lowest index. Pruning a list for a cube of colours keeps every entry that
// can be nearest to some colour of the cube, ties included (it drops only an
// entry whose nearest possible distance to the cube exceeds another entry's
// farthest), and keeps the entries in index order. Each kernel's comment
// names the steps that do this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "formats/image.h"
#include "pcxconv/simd/kernels.h"

// The palette entry nearest to (red, green, blue), each 0..255, by the rule
// above. Scans all 256.
std::uint8_t NearestPaletteIndex(const Palette& palette, int red, int green, int blue);

// An exact, faster NearestPaletteIndex. Colour space is cut into 8^3 cubes;
// for each cube that a query falls in, the entries that can be nearest to
// some colour of the cube are listed once (in index order, later duplicates
// of a colour left out), and the query scans only that list, usually two or
// three entries. A cube with more than 32 candidates (possible with tightly
// clustered palettes) is searched by the full scan. A cube's list is pruned
// from the list of the 16^3 cube around it, that one from the list of the
// 32^3 cube around it, and so on up to cubes of 64^3, so building lists is
// cheap; each list is built when a query first needs it (at the levels with
// a family prune, where the larger cube's list is short, together with the
// lists of the other seven cubes in it, as eight independent prunings cost
// little more than one). Lists are filled up to a multiple of eight with
// copies of their last entry, which changes no answer, so that they can be
// read eight (or four) entries at a time. Gives exactly
// NearestPaletteIndex's result for every colour, at every level.
class NearestColorFinder {
 public:
  // The first size of the block that holds the lists, in entries (2 MiB):
  // about five times what an image of any size usually needs. It grows
  // when needed.
  static constexpr std::size_t FIRST_POOL = std::size_t{1} << 19;

  // A cube's entry: UNBUILT, FULL_SCAN, or its list's start in the pool
  // shifted left by 8 with the list's length in the low 8 bits (0 for a list
  // of 256). A list's entries are packed index | red << 8 | green << 16 |
  // blue << 24.
  static constexpr std::uint32_t UNBUILT = 0xffffffffu;
  static constexpr std::uint32_t FULL_SCAN = 0xfffffffeu;

  // Uses the kernels in use when it is made (simd/kernels.h).
  explicit NearestColorFinder(const Palette& palette, std::size_t first_pool = FIRST_POOL);

  // Find for each of `count` colours, packed red | green << 8 | blue << 16,
  // into out[0..count).
  void FindAll(const std::uint32_t* colours, std::size_t count, std::uint8_t* out) {
    if (!tiers_[FINE]) {
      for (std::size_t i = 0; i < count; ++i) out[i] = FullScan(colours[i]);
      return;
    }
    kernels_.find_many(*this, colours, count, out);
  }

  // The palette it finds entries of.
  const Palette& palette() const { return palette_; }

  // True when memory ran out as it was made: every query scans the whole
  // palette (the answers are the same, only slower).
  bool full_scan_only() const { return !tiers_[FINE]; }

  // The nearest entry to one colour.
  std::uint8_t Find(int red, int green, int blue) {
    const std::uint32_t colour = std::uint32_t(red) | std::uint32_t(green) << 8 | std::uint32_t(blue) << 16;
    return tiers_[FINE] ? kernels_.find_one(*this, colour) : FullScan(colour);
  }

  // ---- For the lookup kernels of each level (pcxconv/simd/) ----

  // The 8^3 cube of a colour packed red | green << 8 | blue << 16:
  // (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3.
  static int CubeOf(std::uint32_t colour) {
    return static_cast<int>(((colour & 0xf8) << 7) | ((colour >> 6) & 0x3e0) | ((colour >> 19) & 0x1f));
  }
  // The entries of the 8^3 cubes, by CubeOf.
  const std::uint32_t* cube_entries() const { return tiers_[FINE].get(); }
  // The entry of 8^3 cube `cube`, its list built first if it has none yet.
  std::uint32_t CubeEntry(int cube) {
    const std::uint32_t at = tiers_[FINE][static_cast<std::size_t>(cube)];
    return at == UNBUILT ? Build(FINE, cube) : at;
  }
  // Where the lists are. Building a list may move them: read this only
  // once the lists a lookup needs are built.
  const std::uint32_t* pool() const { return pool_.get(); }
  // NearestPaletteIndex for a packed colour.
  std::uint8_t FullScan(std::uint32_t colour) const {
    return NearestPaletteIndex(palette_, int(colour & 0xff), int((colour >> 8) & 0xff),
                               int((colour >> 16) & 0xff));
  }

 private:
  // Cubes of side 64, 32, 16 and 8: tier t has cubes of side
  // 2^CUBE_BITS[t], lists of at most SLOTS[t] entries.
  static constexpr int TIERS = 4;
  static constexpr int FINE = TIERS - 1;
  static constexpr int CUBE_BITS[TIERS] = {6, 5, 4, 3};
  static constexpr int SLOTS[TIERS] = {256, 256, 64, 32};

  // Lists the candidates of cube `cube` of tier `tier` (building its
  // parents' lists as needed) and returns its entry. The pool may move.
  std::uint32_t Build(int tier, int cube);

  // Room for `entries` more entries at the pool's end, moving the pool to a
  // larger block if needed; false when there is no memory for one.
  bool MakeRoom(std::size_t entries);

  const Palette& palette_;
  const EngineKernels& kernels_;
  // Entries worth searching at all: the first of each distinct colour, packed
  // as index | red << 8 | green << 16 | blue << 24, in index order.
  std::uint32_t distinct_[256];
  int distinct_count_ = 0;
  // Per tier, the entry of each cube; the finest one null when memory ran
  // out (every query then scans the whole palette).
  Block<std::uint32_t> tiers_[TIERS];
  // Every tier's lists one after another, in the order they were built, so
  // only the pages that the queries need are ever touched.
  Block<std::uint32_t> pool_;
  std::size_t pool_size_ = 0;  // entries
  std::size_t used_ = 0;
};

// The finders of the last few palettes that one thread has converted
// images with, so that a run over images that share a palette builds the
// palette's finder once, and the lists that one image's queries built serve
// the next. A finder's answers never depend on what it was asked before, so
// a kept finder gives exactly what a new one gives. Not thread-safe: each
// thread keeps a cache of its own, and a finder from it serves one
// conversion at a time.
class FinderCache {
 public:
  // The most finders kept; the least recently used one goes first. Each
  // holds 2.2 MiB at first, more as its lists fill (at most about 6 MiB).
  static constexpr int KEPT = 4;

  FinderCache();
  FinderCache(const FinderCache&) = delete;
  FinderCache& operator=(const FinderCache&) = delete;
  ~FinderCache();

  // The finder for `palette` (compared byte for byte), made when none is
  // kept for it; it stays valid until the next call. Null when there is no
  // memory for one. A finder that was made without its tables (memory ran
  // out) is made again, so that one short moment does not slow every later
  // image of its palette.
  NearestColorFinder* For(const Palette& palette);

 private:
  struct Entry;
  // Most recently used first; empty slots at the end.
  std::unique_ptr<Entry> entries_[KEPT];
};
