#include "pcxconv/finder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

std::uint8_t NearestPaletteIndex(const Palette& palette, int red, int green, int blue) {
  // The rule of finder.h written out: only a strictly smaller distance
  // replaces the best, so the lowest index wins ties.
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

NearestColorFinder::NearestColorFinder(const Palette& palette, std::size_t first_pool)
    : palette_(palette), kernels_(EngineKernelsInUse()) {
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
  // Filled up to a multiple of eight with copies of the last, as every list.
  for (int i = distinct_count_; i % 8 != 0; ++i) distinct_[i] = distinct_[distinct_count_ - 1];
  pool_ = AllocateBlock<std::uint32_t>(first_pool);
  pool_size_ = pool_ ? first_pool : 0;
  bool ok = pool_ != nullptr;
  for (int t = 0; t < TIERS; ++t) {
    const std::size_t cubes = std::size_t{1} << (3 * (8 - CUBE_BITS[t]));
    tiers_[t] = AllocateBlock<std::uint32_t>(cubes);
    ok = ok && tiers_[t];
    if (tiers_[t]) std::fill(tiers_[t].get(), tiers_[t].get() + cubes, UNBUILT);
  }
  if (!ok) tiers_[FINE].reset();  // every query scans the whole palette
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
    up_at = tiers_[tier - 1][static_cast<std::size_t>(up)];
    if (up_at == UNBUILT) up_at = Build(tier - 1, up);
  }
  std::uint32_t* const here = tiers_[tier].get();
  // Room for eight lists from a larger cube's list of at most 32 entries,
  // or for one list of up to 256, and the sixteen entries that may be
  // written past either; without it, the cube is searched by the full scan.
  constexpr std::size_t BUILD_ROOM = std::max(8 * 32, 256) + 16;
  if (!MakeRoom(BUILD_ROOM)) {
    here[cube] = FULL_SCAN;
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
  if (kernels_.prune_family && tier > 0 && parent_count <= 32) {
    // A short list of the larger cube: the lists of all eight cubes in it
    // at once, as independent work is cheaper than one list after another.
    // None of them is built yet (a larger cube's cubes are built together
    // or one by one, always the same way for one palette).
    const int family = ~((2 << bits) - 1);
    const int fr = r0 & family, fg = g0 & family, fb = b0 & family;
    int counts[8];
    kernels_.prune_family(parent, parent_count, fr, fg, fb, 1 << bits, list, counts);
    for (int k = 0; k < 8; ++k) {
      const int one = (((fr >> bits) + ((k >> 2) & 1)) << (2 * axis_bits)) |
                      (((fg >> bits) + ((k >> 1) & 1)) << axis_bits) | ((fb >> bits) + (k & 1));
      here[one] = static_cast<std::uint32_t>(used_ << 8) | static_cast<std::uint32_t>(counts[k]);
      used_ += static_cast<std::size_t>((counts[k] + 7) & ~7);
    }
    return here[cube];
  }
  const int count = kernels_.prune(parent, parent_count, r0, g0, b0, 1 << bits, list, SLOTS[tier]);
  std::uint32_t at = FULL_SCAN;
  if (count > 0) {
    at = static_cast<std::uint32_t>(used_ << 8) | static_cast<std::uint32_t>(count & 0xff);
    used_ += static_cast<std::size_t>((count + 7) & ~7);
  }
  here[cube] = at;
  return at;
}

// The palette is the entry's own copy: the finder refers to it.
struct FinderCache::Entry {
  explicit Entry(const Palette& colours) : palette(colours), finder(palette) {}
  Palette palette;
  NearestColorFinder finder;
};

FinderCache::FinderCache() = default;
FinderCache::~FinderCache() = default;

NearestColorFinder* FinderCache::For(const Palette& palette) {
  int found = 0;
  while (found < KEPT && entries_[found] &&
         std::memcmp(entries_[found]->palette.bytes, palette.bytes, sizeof palette.bytes) != 0) {
    ++found;
  }
  if (found == KEPT || !entries_[found] || entries_[found]->finder.full_scan_only()) {
    // A new finder in the slot found, or in the last one (the least
    // recently used) when every slot holds another palette's.
    if (found == KEPT) found = KEPT - 1;
    entries_[found].reset();  // its memory first, for the new one
    entries_[found].reset(new (std::nothrow) Entry(palette));
    if (!entries_[found]) {
      for (int i = found; i + 1 < KEPT; ++i) entries_[i] = std::move(entries_[i + 1]);
      return nullptr;
    }
  }
  // To the front, the others moved back one place in their order.
  std::unique_ptr<Entry> used = std::move(entries_[found]);
  for (int i = found; i > 0; --i) entries_[i] = std::move(entries_[i - 1]);
  entries_[0] = std::move(used);
  return &entries_[0]->finder;
}
