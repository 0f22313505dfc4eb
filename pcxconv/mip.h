// Mip levels of palettised images, computed in colour space.
//
// Level k (k >= 1) shrinks level 0 by 2^k in each direction. Pixel (x, y) of
// level k stands for the 2^k x 2^k block of level 0 whose top-left pixel is
// (x * 2^k, y * 2^k): the red, green and blue of the palette colours of its
// pixels are averaged, each component rounded down, and the palette entry
// nearest to that colour becomes the pixel. Nearest means the smallest sum of
// absolute component differences; among equally near entries the lowest
// index wins. Every level is computed from level 0, never from the level
// before it (the fast path below reuses sums, which gives the same result).
//
// Odd sizes: level k has (W >> k) x (H >> k) pixels; the last W mod 2^k
// columns and H mod 2^k rows belong to no block. When one of W >> k and
// H >> k is 0 the M8 chain still holds the level with that side raised to 1
// (see FillM8LevelTable); BuildMipChain then averages the part of each block
// that lies inside the image, which for the raised side is the whole image.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "formats/image.h"
#include "formats/m8.h"

// The palette entry nearest to (red, green, blue), each 0..255, by the sum
// of absolute differences; the lowest index among equals. Scans all 256.
std::uint8_t NearestPaletteIndex(const Palette& palette, int red, int green, int blue);

// The index standing for the `side` x `side` block of `image` whose top-left
// pixel is (left, top): the nearest entry to the block's average colour, each
// component rounded down. The block must lie inside the image.
std::uint8_t AverageBlockIndex(const IndexedImage& image, const Palette& palette, int left,
                               int top, int side);

// Level `level` (1..15) of `image`: (W >> level) x (H >> level) indices, one
// AverageBlockIndex per pixel, rows top first. An image narrower or lower
// than 2^level gives an empty result (width or height 0, no pixels); a
// failed allocation gives the right sizes with no pixels.
IndexedImage ReduceMipLevel(const IndexedImage& image, const Palette& palette, int level);

// An exact, faster NearestPaletteIndex. Colour space is cut into 8^3 cubes;
// for each cube that a query falls in, the entries that can be nearest to
// some colour of the cube are listed once (in index order, later duplicates
// of a colour left out), and the query scans only that list, usually two or
// three entries. A cube with more than CELL_SLOTS candidates (possible with
// tightly clustered palettes) is searched by the full scan. A cube's list is
// pruned from the list of the 16^3 cube around it (or from the whole
// palette when that one is too long), so building it is cheap. Gives exactly
// NearestPaletteIndex's result for every colour.
class NearestColorFinder {
 public:
  explicit NearestColorFinder(const Palette& palette);

  std::uint8_t Find(int red, int green, int blue) {
    const int cell = ((red >> CELL_BITS) << (2 * AXIS_BITS)) | ((green >> CELL_BITS) << AXIS_BITS) |
                     (blue >> CELL_BITS);
    int count = cell_count_ ? cell_count_[cell] : FULL_SCAN;
    if (count == UNBUILT) count = BuildCell(cell);
    if (count == FULL_SCAN) return NearestPaletteIndex(palette_, red, green, blue);
    // Keys of distance * 256 + index: the smallest key is the nearest entry,
    // and among equally near ones the lowest index. Lists come in groups of
    // four (padded with repeats of their last entry), so the loop rarely
    // branches the wrong way.
    const std::uint32_t* list = pool_.get() + std::size_t(cell) * CELL_SLOTS;
    std::uint32_t best = 0xffffffffu;
    for (int i = 0; i < count; i += 4) {
      for (int j = i; j < i + 4; ++j) {
        const std::uint32_t e = list[j];
        const std::uint32_t d = std::uint32_t(Abs(int((e >> 8) & 0xff) - red) +
                                              Abs(int((e >> 16) & 0xff) - green) +
                                              Abs(int(e >> 24) - blue));
        best = std::min(best, d << 8 | (e & 0xff));
      }
    }
    return static_cast<std::uint8_t>(best & 0xff);
  }

 private:
  static constexpr int COARSE_BITS = 4;
  static constexpr int COARSE_AXIS_BITS = 8 - COARSE_BITS;
  static constexpr int COARSE_COUNT = 1 << (3 * COARSE_AXIS_BITS);
  static constexpr int COARSE_SLOTS = 64;
  static constexpr int CELL_BITS = 3;
  static constexpr int AXIS_BITS = 8 - CELL_BITS;
  static constexpr int CELL_COUNT = 1 << (3 * AXIS_BITS);
  static constexpr int CELL_SLOTS = 32;
  // Counts of coarse and 8^3 cubes.
  static constexpr int UNBUILT = -1;
  static constexpr int FULL_SCAN = -2;

  static int Abs(int v) { return v < 0 ? -v : v; }

  // Lists the candidates of 8^3 cube `cell`; returns their count (a
  // multiple of four) or FULL_SCAN.
  int BuildCell(int cell);
  // The same for 16^3 cube `coarse` (count not padded).
  int BuildCoarse(int coarse);

  const Palette& palette_;
  // Entries worth searching at all: the first of each distinct colour, packed
  // as index | red << 8 | green << 16 | blue << 24, in index order.
  std::uint32_t distinct_[256];
  int distinct_count_ = 0;
  std::unique_ptr<std::uint32_t[]> coarse_pool_;
  std::unique_ptr<std::int16_t[]> coarse_count_;
  // Candidates of cell c: pool_[c * CELL_SLOTS ...], cell_count_[c] of them.
  std::unique_ptr<std::uint32_t[]> pool_;
  std::unique_ptr<std::int8_t[]> cell_count_;
};

// Computes levels 1 to level_count - 1 of the M8 chain of `image` (the sizes
// that FillM8LevelTable gives, level_count from it) into levels[1..]:
// exactly ReduceMipLevel's bytes where that level has pixels, and for a level
// with a side raised to 1 the partial-block averages described above.
// Sums of each level are built from those of the level before, row by row,
// so level 0 is read once; the memory taken beyond the results is a few rows
// of sums and the colour finder's tables (about 6 MiB, filled as needed).
// levels[0] is left alone.
// Returns false, with every level empty, when an allocation fails.
//
// With `rows_ready`, level 0 may still be arriving: rows are read only once
// the counter (set by another thread with release order) says that they are
// complete, and the builder sleeps on the counter until they are. The result
// does not depend on how the rows arrive.
bool BuildMipChain(const IndexedImage& image, const Palette& palette, int level_count,
                   IndexedImage* levels,
                   const std::atomic<std::uint32_t>* rows_ready = nullptr);
