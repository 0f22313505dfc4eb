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

// An exact, faster NearestPaletteIndex. Colour space is cut into 16^3 cubes;
// for each cube that a query falls in, the entries that can be nearest to
// some colour of the cube are listed once (in index order, later duplicates
// of a colour left out), and the query scans only that list. Gives exactly
// NearestPaletteIndex's result for every colour.
class NearestColorFinder {
 public:
  explicit NearestColorFinder(const Palette& palette);

  std::uint8_t Find(int red, int green, int blue);

 private:
  static constexpr int CELL_BITS = 4;
  static constexpr int CELLS_PER_AXIS = 256 >> CELL_BITS;
  static constexpr int CELL_COUNT = CELLS_PER_AXIS * CELLS_PER_AXIS * CELLS_PER_AXIS;

  void BuildCell(int cell);

  const Palette& palette_;
  // Entries worth searching at all: the first of each distinct colour, packed
  // as index | red << 8 | green << 16 | blue << 24, in index order.
  std::uint32_t distinct_[256];
  int distinct_count_ = 0;
  // Candidates of cell c: pool_[c * 256 ...], cell_count_[c] of them; a
  // count of -1 marks a cell not built yet. Without a pool every query scans
  // the whole palette.
  std::unique_ptr<std::uint32_t[]> pool_;
  std::unique_ptr<std::int16_t[]> cell_count_;
};

// Computes levels 1 to level_count - 1 of the M8 chain of `image` (the sizes
// that FillM8LevelTable gives, level_count from it) into levels[1..]:
// exactly ReduceMipLevel's bytes where that level has pixels, and for a level
// with a side raised to 1 the partial-block averages described above.
// Sums of each level are built from those of the level before, row by row,
// so level 0 is read once; the memory taken beyond the results is a few rows
// of sums and the colour finder's table (4 MiB). levels[0] is left alone.
// Returns false, with every level empty, when an allocation fails.
bool BuildMipChain(const IndexedImage& image, const Palette& palette, int level_count,
                   IndexedImage* levels);
