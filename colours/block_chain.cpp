#include "colours/block_chain.h"

#include <cassert>

#include "blocks/block.h"
#include "colours/entries.h"
#include "colours/linear.h"

// The sums of one level's row of blocks, and where level 0's columns and
// rows fall in it.
struct BlockChain::Level {
  int k = 0;
  std::uint32_t width = 0, height = 0;  // the level's sides
  bool whole_columns = true;            // blocks of 2^k columns, else one of all
  bool whole_rows = true;
  std::uint64_t block_pixels = 0;  // pixels of a block inside the image
  // Per block of the row: red, green, blue (values, or light in 2^24ths)
  // and the opaque pixels.
  Block<std::uint64_t> sums;
};

BlockChain::BlockChain(const M8ChainLayout& layout, std::span<IndexedImage> levels, EntryMatcher& matcher,
                       Rule rule)
    : layout_(layout), levels_(levels), matcher_(&matcher), rule_(rule) {
  assert(levels.size() >= static_cast<std::size_t>(layout.count));
}

BlockChain::BlockChain(const M8ChainLayout& layout, AverageSink& sink, Rule rule)
    : layout_(layout), sink_(&sink), rule_(rule) {}

BlockChain::~BlockChain() = default;

bool BlockChain::Start() {
  const std::uint32_t width0 = layout_.width[0], height0 = layout_.height[0];
  sums_.clear();
  sums_.reserve(static_cast<std::size_t>(layout_.count));
  for (int k = 1; k < layout_.count; ++k) {
    Level level;
    level.k = k;
    level.width = layout_.width[k];
    level.height = layout_.height[k];
    level.whole_columns = (width0 >> k) != 0;
    level.whole_rows = (height0 >> k) != 0;
    const std::uint64_t columns = level.whole_columns ? std::uint64_t{1} << k : width0;
    const std::uint64_t rows = level.whole_rows ? std::uint64_t{1} << k : height0;
    level.block_pixels = columns * rows;
    level.sums = AllocateBlock<std::uint64_t>(4 * std::size_t{level.width});
    bool ok = level.sums != nullptr;
    if (matcher_ != nullptr) {
      IndexedImage& image = levels_[static_cast<std::size_t>(k)];
      image.width = static_cast<std::int32_t>(layout_.width[k]);
      image.height = static_cast<std::int32_t>(layout_.height[k]);
      image.pixels = AllocateBlock<std::uint8_t>(image.pixel_count());
      ok = ok && image.pixels != nullptr;
    }
    if (!ok) {
      if (matcher_ != nullptr) {
        for (int j = 1; j < layout_.count; ++j) levels_[static_cast<std::size_t>(j)] = IndexedImage{};
      }
      sums_.clear();
      return false;
    }
    for (std::size_t i = 0; i < 4 * std::size_t{level.width}; ++i) level.sums[i] = 0;
    sums_.push_back(std::move(level));
  }
  next_ = 0;
  return true;
}

void BlockChain::AddRow(const std::uint8_t* rgb, const std::uint8_t* opaque) {
  const std::uint32_t y = next_++;
  const std::uint32_t width0 = layout_.width[0];
  for (Level& level : sums_) {
    // The level's row this row falls in, if any.
    std::uint32_t row = 0;
    if (level.whole_rows) {
      row = y >> level.k;
      if (row >= level.height) continue;
    }
    std::uint64_t* sums = level.sums.get();
    const std::uint32_t columns = level.whole_columns ? level.width << level.k : width0;
    for (std::uint32_t x = 0; x < columns; ++x) {
      if (opaque && !opaque[x]) continue;
      std::uint64_t* block = sums + 4 * std::size_t{level.whole_columns ? x >> level.k : 0};
      const std::uint8_t* c = rgb + 3 * std::size_t{x};
      if (rule_.linear) {
        block[0] += SRGB_TO_LINEAR[c[0]];
        block[1] += SRGB_TO_LINEAR[c[1]];
        block[2] += SRGB_TO_LINEAR[c[2]];
      } else {
        block[0] += c[0];
        block[1] += c[1];
        block[2] += c[2];
      }
      block[3] += 1;
    }
    const bool last =
        level.whole_rows ? ((y + 1) & ((std::uint32_t{1} << level.k) - 1)) == 0 : y + 1 == layout_.height[0];
    if (last) Finish(level, row);
  }
}

void BlockChain::Finish(Level& level, std::uint32_t row) {
  std::uint8_t* out = matcher_ == nullptr ? nullptr
                                          : levels_[static_cast<std::size_t>(level.k)].pixels.get() +
                                                std::size_t{row} * level.width;
  std::uint64_t* sums = level.sums.get();
  for (std::uint32_t x = 0; x < level.width; ++x) {
    std::uint64_t* block = sums + 4 * std::size_t{x};
    const std::uint64_t opaque = block[3];
    if (2 * opaque < level.block_pixels) {
      // Only with N: without it every pixel of a block counts.
      if (out) out[x] = static_cast<std::uint8_t>(rule_.transparent);
    } else {
      int average[3];
      for (int c = 0; c < 3; ++c) {
        average[c] = rule_.linear ? LinearToSrgb(block[c], opaque) : static_cast<int>(block[c] / opaque);
      }
      if (out) {
        out[x] = matcher_->Find(average[0], average[1], average[2]);
      } else {
        sink_->Add(level.k, static_cast<std::uint32_t>(average[0]) |
                                static_cast<std::uint32_t>(average[1]) << 8 |
                                static_cast<std::uint32_t>(average[2]) << 16);
      }
    }
    block[0] = block[1] = block[2] = block[3] = 0;
  }
}
