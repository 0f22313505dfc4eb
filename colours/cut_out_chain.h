// The smaller levels of a cut-out texture (a texture with a transparent
// index N), built as level 0's rows come.
//
// Level k >= 1 covers level 0 in the blocks of the chain's rule
// (pcxconv/mip.h): 2^k x 2^k pixels, or for a side raised to 1 the whole
// of that side; the last columns and rows that fill no whole block belong
// to none. Each pixel of level k:
//   - is N when fewer than half of its block's pixels are opaque
//     (2 x opaque < all);
//   - is otherwise the average of the opaque pixels' own colours, each
//     component rounded down, mapped to the nearest entry other than N by
//     the chain's rule (EntryMatcher).
// A transparent pixel's colour never enters an average.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "formats/image.h"
#include "formats/m8.h"

class EntryMatcher;

class CutOutChain {
 public:
  // Levels 1 to layout.count - 1 into levels[1..]; `matcher` finds entries
  // other than `transparent`.
  CutOutChain(const M8ChainLayout& layout, std::span<IndexedImage> levels, EntryMatcher& matcher,
              std::uint8_t transparent);
  ~CutOutChain();
  CutOutChain(const CutOutChain&) = delete;
  CutOutChain& operator=(const CutOutChain&) = delete;

  // Allocates the levels and a row of sums for each. False when memory
  // runs out: every level is then empty.
  bool Start();

  // Row y of level 0, for y = 0, 1, ... in turn: `rgb` (3 x width bytes)
  // the pixels' own colours, `opaque` (width bytes) 1 for an opaque pixel,
  // 0 for a transparent one. Only after Start().
  void AddRow(const std::uint8_t* rgb, const std::uint8_t* opaque);

 private:
  struct Level;
  void Finish(Level& level, std::uint32_t row);

  M8ChainLayout layout_;
  std::span<IndexedImage> levels_;
  EntryMatcher& matcher_;
  std::uint8_t transparent_;
  std::vector<Level> sums_;
  std::uint32_t next_ = 0;
};
