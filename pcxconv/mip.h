// Mip levels of palettised images, computed in colour space.
//
// Level k (k >= 1) shrinks level 0 by 2^k in each direction. Pixel (x, y) of
// level k stands for the 2^k x 2^k block of level 0 whose top-left pixel is
// (x * 2^k, y * 2^k): the red, green and blue of the palette colours of its
// pixels are averaged, each component rounded down, and the palette entry
// nearest to that colour becomes the pixel. Nearest means the smallest sum of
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
// With `finder`, the nearest entries come from that finder, which must be
// one for `palette` and is used by this call alone until it returns (a
// driver keeps one across the images of a palette: FinderCache); without
// it, the builder makes its own. The levels are the same either way.
//
// With `rows_ready`, level 0 may still be arriving: rows are read only once
// the counter (raised by another thread) says that they are complete, and
// the builder sleeps on the counter until they are; the other thread must
// raise it to the height in the end. The result does not depend on how the
// rows arrive.
bool BuildMipChain(const IndexedImage& image, const Palette& palette, const M8ChainLayout& layout,
                   std::span<IndexedImage> levels, const RowCounter* rows_ready = nullptr,
                   NearestColorFinder* finder = nullptr);
