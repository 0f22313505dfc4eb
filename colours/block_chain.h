// The smaller levels summed straight from level 0's rows, as they come, for
// what the engine's chain (pcxconv/mip.h) does not do: cut-out textures (a
// transparent index N), averages in linear light (colours/linear.h), and
// the averages themselves, for the making of a palette.
//
// Level k >= 1 covers level 0 in the blocks of the chain's rule
// (pcxconv/mip.h): 2^k x 2^k pixels, or for a side raised to 1 the whole
// of that side; the last columns and rows that fill no whole block belong
// to none. Each pixel of level k:
//   - with N, is N when fewer than half of its block's pixels are opaque
//     (2 x opaque < all);
//   - is otherwise the average of the opaque pixels' own colours (without
//     N, of all the pixels): each component rounded down, or in linear
//     light each value decoded, the block averaged and the average encoded
//     back to the nearest 8-bit value (LinearToSrgb);
//   - that average mapped to the nearest entry (other than N) by the
//     chain's rule (EntryMatcher).
// A transparent pixel's colour never enters an average. Without N and
// without linear light, the levels are those of BuildMipChain.
//
// With an AverageSink in place of the matcher, no level is made: the
// average of each block that is not N goes to the sink, each level's row
// once the rows of level 0 it covers are in, so that a palette can be made
// for the levels before they are mapped. Memory: a row of sums per level
// (32 bytes a block), and the levels when they are made.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "formats/image.h"
#include "formats/m8.h"

class EntryMatcher;

// Takes the averages of a chain that maps none.
class AverageSink {
 public:
  virtual ~AverageSink() = default;
  // One block's average, packed red | green << 8 | blue << 16, of level
  // `level`.
  virtual void Add(int level, std::uint32_t colour) = 0;
};

class BlockChain {
 public:
  // How the blocks are averaged: the cut-out index N (-1 for none: every
  // pixel counts), and whether in linear light.
  struct Rule {
    int transparent = -1;
    bool linear = false;
  };

  // Levels 1 to layout.count - 1 into levels[1..]; `matcher` finds entries
  // (other than N).
  BlockChain(const M8ChainLayout& layout, std::span<IndexedImage> levels, EntryMatcher& matcher, Rule rule);
  // The averages alone, into `sink`.
  BlockChain(const M8ChainLayout& layout, AverageSink& sink, Rule rule);
  ~BlockChain();
  BlockChain(const BlockChain&) = delete;
  BlockChain& operator=(const BlockChain&) = delete;

  // Allocates the levels (unless averages alone) and a row of sums for
  // each. False when memory runs out: every level is then empty.
  bool Start();

  // Row y of level 0, for y = 0, 1, ... in turn: `rgb` (3 x width bytes)
  // the pixels' own colours, `opaque` (width bytes) 1 for an opaque pixel,
  // 0 for a transparent one, or null when every pixel is opaque (always
  // null without N). Only after Start().
  void AddRow(const std::uint8_t* rgb, const std::uint8_t* opaque);

 private:
  struct Level;
  void Finish(Level& level, std::uint32_t row);

  M8ChainLayout layout_;
  std::span<IndexedImage> levels_;
  EntryMatcher* matcher_ = nullptr;
  AverageSink* sink_ = nullptr;
  Rule rule_;
  std::vector<Level> sums_;
  std::uint32_t next_ = 0;
};
