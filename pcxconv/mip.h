// Mip levels of palettised textures, computed in colour space.
//
// Level k (k >= 1) shrinks level 0 by 2^k in each direction. Pixel (x, y) of
// level k stands for the 2^k x 2^k block of level 0 whose top-left pixel is
// (x * 2^k, y * 2^k): the red, green and blue of the image's own colours of
// its pixels are averaged, each component rounded down, and the palette entry
// nearest to that colour becomes the pixel. An image's own colours are the
// palette colours of its indices for an indexed image, and the pixels
// themselves for an image of red, green and blue; so the levels of a
// true-colour image are averaged from its original colours, never from a
// level 0 already reduced to the palette. Nearest means the smallest sum of
// absolute component differences; among equally near entries the lowest
// index wins (finder.h). Every level is computed from level 0, never from the
// level before it (the builder reuses sums, which gives the same result).
//
// Odd sizes: level k has (W >> k) x (H >> k) pixels; the last W mod 2^k
// columns and H mod 2^k rows belong to no block. When one of W >> k and
// H >> k is 0 the M8 chain still holds the level with that side raised to 1
// (MipLevelSide, LayOutM8Chain); BuildMipChain then averages the part of each
// block that lies inside the image, which for the raised side is the whole
// image.
//
// Part of the engine's face; programs include pcxconv/engine.h.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "formats/image.h"
#include "formats/m8.h"
#include "pcxconv/finder.h"

class RowCounter;

// Computes levels 1 to layout.count - 1 of the M8 chain of `image` into
// levels[1..], with the sides that `layout` gives: for a level whose blocks
// are whole, the nearest entry to each block's average as described above,
// and for a level with a side raised to 1 the partial-block averages.
// `layout` must be the chain of an image of the image's size, and `levels`
// must hold at least layout.count images; levels[0] is left alone.
// Sums of each level are built from those of the level before, row by row,
// so level 0 is read once; the memory taken beyond the results is a few rows
// of sums and the colour finder's tables (about 2.2 MiB at first, filled as
// needed, the lists' block grown if ever they need more).
// Returns false, with every level empty, when an allocation fails.
//
// With `rows_ready`, level 0 may still be arriving: rows are read only once
// the counter (raised by another thread) says that they are complete, and
// the builder sleeps on the counter until they are; the other thread must
// raise it to the height in the end. The result does not depend on how the
// rows arrive.
bool BuildMipChain(const IndexedImage& image, const Palette& palette, const M8ChainLayout& layout,
                   std::span<IndexedImage> levels, const RowCounter* rows_ready = nullptr);

// The same with the nearest entries found by `finder` (whose palette may be
// another than the colours that the indices stand for): each block averages
// the `colours` of its indices, and the level's pixel is the entry of the
// finder's palette nearest to that. The finder is used by this thread
// alone while the chain is built.
bool BuildMipChain(const IndexedImage& image, const Palette& colours, NearestColorFinder& finder,
                   const M8ChainLayout& layout, std::span<IndexedImage> levels,
                   const RowCounter* rows_ready = nullptr);

// The chain built as level 0 is made, row by row, for an image that is never
// held whole: the rows of a decoder pass through the sums and are done with.
// Level 0 comes in pairs of rows, as indices into `colours` or, with
// `colours` null, as red, green, blue bytes per pixel; the levels are the
// entries of the finder's palette nearest to each block's average (the rule
// above), the same bytes as BuildMipChain gives for the same colours.
//
//   MipChainRows chain(layout, levels, finder, &palette);   // or nullptr
//   if (!chain.Start()) ...;                                 // out of memory
//   for (y = 0; y < height; y += 2) chain.AddRows(row y, row y + 1 or null);
//
// The finder is used by the caller's thread alone, in AddRows; it and the
// palette must outlive the object.
class MipChainRows {
 public:
  MipChainRows(const M8ChainLayout& layout, std::span<IndexedImage> levels, NearestColorFinder& finder,
               const Palette* colours);
  ~MipChainRows();
  MipChainRows(const MipChainRows&) = delete;
  MipChainRows& operator=(const MipChainRows&) = delete;

  // Allocates the levels and the rows of sums (the memory of BuildMipChain
  // beyond the levels: a few rows). False when memory runs out: every level
  // is then empty.
  bool Start();

  // Rows 2y and 2y + 1 of level 0 for y = 0, 1, ... in turn, `width` indices
  // or 3 * width bytes each; `bottom` is null for a last row of its own (an
  // image of odd height), and only then. Rows of level k are done as soon as
  // the rows of level 0 they cover have been added. Only after Start().
  void AddRows(const std::uint8_t* top, const std::uint8_t* bottom);

 private:
  struct Builder;
  M8ChainLayout layout_;
  std::span<IndexedImage> levels_;
  std::unique_ptr<Builder> builder_;
  std::uint32_t next_ = 0;
};
