#include "pcxconv/mip.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "pcxconv/handoff.h"
#include "pcxconv/pages.h"

namespace {

struct Sum3 {
  std::uint64_t r, g, b;
};

// Sums of up to 4^6 colours fit 21 bits per component (255 * 4096 < 2^21),
// so for levels 1 to PACKED_LEVELS a block's three sums travel as one
// 64-bit word: red in bits 0..20, green in 21..41, blue in 42..62, and a
// sum of such words adds each component on its own.
constexpr int PACKED_LEVELS = 6;
constexpr int LANE_BITS = 21;
constexpr std::uint64_t LANE_MASK = (std::uint64_t{1} << LANE_BITS) - 1;

inline std::uint64_t Lane(std::uint64_t packed, int lane) {
  return (packed >> (LANE_BITS * lane)) & LANE_MASK;
}

inline Sum3 Widen(std::uint64_t packed) { return Sum3{Lane(packed, 0), Lane(packed, 1), Lane(packed, 2)}; }

// Works down the chain row by row. Level k is seen on an extended grid of
// ceil(W / 2^k) x ceil(H / 2^k) blocks, where the last column and row of
// blocks may be cut by the image's edge; block (x, y) of level k is made of
// blocks (2x .. 2x + 1, 2y .. 2y + 1) of level k - 1, so its sums are the sums
// of those. A finished row of level k is turned into indices (the blocks that
// belong to the level) and added into the row of level k + 1 it belongs to.
class ChainBuilder {
 public:
  ChainBuilder(const IndexedImage& image, const Palette& palette, const M8ChainLayout& layout,
               std::span<IndexedImage> levels, const RowCounter* rows_ready)
      : image_(image), palette_(palette), level_count_(layout.count), out_width_(layout.width),
        out_height_(layout.height), levels_(levels), rows_ready_(rows_ready), finder_(palette) {}

  bool Run() {
    const std::uint32_t width = static_cast<std::uint32_t>(image_.width);
    const std::uint32_t height = static_cast<std::uint32_t>(image_.height);
    for (int k = 1; k < level_count_; ++k) {
      ext_width_[k] = static_cast<std::uint32_t>((std::uint64_t{width} + (1u << k) - 1) >> k);
      ext_height_[k] = static_cast<std::uint32_t>((std::uint64_t{height} + (1u << k) - 1) >> k);
      levels_[k].width = static_cast<std::int32_t>(out_width_[k]);
      levels_[k].height = static_cast<std::int32_t>(out_height_[k]);
      levels_[k].pixels.reset(new (std::nothrow) std::uint8_t[levels_[k].pixel_count()]);
      if (!levels_[k].pixels) return false;
      PrepareLargeBlock(levels_[k].pixels.get(), levels_[k].pixel_count());
      if (k <= PACKED_LEVELS) {
        packed_[k].reset(new (std::nothrow) std::uint64_t[ext_width_[k]]);
        if (!packed_[k]) return false;
      } else {
        wide_[k].reset(new (std::nothrow) Sum3[ext_width_[k]]);
        if (!wide_[k]) return false;
      }
    }
    if (level_count_ < 2) return true;
    colours_.reset(new (std::nothrow) std::uint32_t[ext_width_[1]]);
    if (!colours_) return false;

    std::uint64_t colour[256];
    for (int i = 0; i < 256; ++i) {
      colour[i] = std::uint64_t(palette_.red(i)) | std::uint64_t(palette_.green(i)) << LANE_BITS |
                  std::uint64_t(palette_.blue(i)) << (2 * LANE_BITS);
    }
    std::uint64_t* row = packed_[1].get();
    const std::uint32_t pairs = width / 2;
    for (std::uint32_t y = 0; y < ext_height_[1]; ++y) {
      const std::uint8_t* top = image_.pixels.get() + std::size_t{2 * y} * width;
      const std::uint8_t* bottom = 2 * y + 1 < height ? top + width : nullptr;
      WaitForRows(std::min(2 * y + 2, height));
      if (bottom) {
        for (std::uint32_t x = 0; x < pairs; ++x) {
          row[x] = colour[top[2 * x]] + colour[top[2 * x + 1]] + colour[bottom[2 * x]] +
                   colour[bottom[2 * x + 1]];
        }
        if (width & 1) row[pairs] = colour[top[width - 1]] + colour[bottom[width - 1]];
      } else {
        for (std::uint32_t x = 0; x < pairs; ++x) row[x] = colour[top[2 * x]] + colour[top[2 * x + 1]];
        if (width & 1) row[pairs] = colour[top[width - 1]];
      }
      EmitPacked(1, y, row);
    }
    return true;
  }

 private:
  void WaitForRows(std::uint32_t needed) const {
    if (rows_ready_) rows_ready_->WaitFor(needed);
  }

  // Pixels in block x of row y of level k: side * side inside the image,
  // fewer at a cut edge.
  std::uint64_t BlockRows(int level, std::uint32_t y) const {
    const std::uint64_t side = std::uint64_t{1} << level;
    return std::min(side, static_cast<std::uint64_t>(image_.height) - y * side);
  }
  std::uint64_t BlockCols(int level, std::uint32_t x) const {
    const std::uint64_t side = std::uint64_t{1} << level;
    return std::min(side, static_cast<std::uint64_t>(image_.width) - x * side);
  }

  // Row y of packed level k's extended grid is complete in `row`.
  void EmitPacked(int level, std::uint32_t y, const std::uint64_t* row) {
    if (y < out_height_[level]) {
      std::uint8_t* out = levels_[level].pixels.get() + std::size_t{y} * out_width_[level];
      const std::uint32_t n = out_width_[level];
      const std::uint64_t rows = BlockRows(level, y);
      const int shift = 2 * level;
      // Full blocks: each component's sum shifted down by 2 * level; what
      // stays below bit 8 is the average.
      const std::uint32_t full = rows == (std::uint64_t{1} << level)
                                     ? static_cast<std::uint32_t>(image_.width) >> level
                                     : 0;
      std::uint32_t* colours = colours_.get();
      for (std::uint32_t x = 0; x < full; ++x) {
        const std::uint64_t v = row[x] >> shift;
        colours[x] = static_cast<std::uint32_t>((v & 0xff) | ((v >> (LANE_BITS - 8)) & 0xff00) |
                                                ((v >> (2 * LANE_BITS - 16)) & 0xff0000));
      }
      finder_.FindAll(colours, full, out);
      for (std::uint32_t x = full; x < n; ++x) {
        const std::uint64_t count = rows * BlockCols(level, x);
        const std::uint64_t v = row[x];
        out[x] = finder_.Find(int(Lane(v, 0) / count), int(Lane(v, 1) / count),
                              int(Lane(v, 2) / count));
      }
    }
    const int next = level + 1;
    if (next >= level_count_) return;
    const std::uint32_t from = ext_width_[level];
    const std::uint32_t to = ext_width_[next];
    const bool first = (y & 1) == 0;
    const bool last = !first || y + 1 == ext_height_[level];
    if (next <= PACKED_LEVELS) {
      std::uint64_t* target = packed_[next].get();
      const std::uint32_t whole = from / 2;
      if (first) {
        for (std::uint32_t x = 0; x < whole; ++x) target[x] = row[2 * x] + row[2 * x + 1];
      } else {
        for (std::uint32_t x = 0; x < whole; ++x) target[x] += row[2 * x] + row[2 * x + 1];
      }
      if (whole < to) target[whole] = (first ? 0 : target[whole]) + row[2 * whole];
      if (last) EmitPacked(next, y >> 1, target);
    } else {
      Sum3* target = wide_[next].get();
      for (std::uint32_t x = 0; x < to; ++x) {
        std::uint64_t s = row[2 * x];
        if (2 * x + 1 < from) s += row[2 * x + 1];
        const Sum3 w = Widen(s);
        if (first) {
          target[x] = w;
        } else {
          target[x].r += w.r;
          target[x].g += w.g;
          target[x].b += w.b;
        }
      }
      if (last) EmitWide(next, y >> 1, target);
    }
  }

  // Row y of wide level k's extended grid is complete in `row`.
  void EmitWide(int level, std::uint32_t y, const Sum3* row) {
    if (y < out_height_[level]) {
      std::uint8_t* out = levels_[level].pixels.get() + std::size_t{y} * out_width_[level];
      const std::uint64_t rows = BlockRows(level, y);
      const std::uint32_t n = out_width_[level];
      const std::uint64_t side = std::uint64_t{1} << level;
      const int shift = 2 * level;
      for (std::uint32_t x = 0; x < n; ++x) {
        const std::uint64_t cols = BlockCols(level, x);
        const Sum3& s = row[x];
        if (rows == side && cols == side) {
          out[x] = finder_.Find(int(s.r >> shift), int(s.g >> shift), int(s.b >> shift));
        } else {
          const std::uint64_t count = rows * cols;
          out[x] = finder_.Find(int(s.r / count), int(s.g / count), int(s.b / count));
        }
      }
    }
    const int next = level + 1;
    if (next >= level_count_) return;
    Sum3* target = wide_[next].get();
    const std::uint32_t from = ext_width_[level];
    const bool first = (y & 1) == 0;
    for (std::uint32_t x = 0; x < ext_width_[next]; ++x) {
      Sum3 s = row[2 * x];
      if (2 * x + 1 < from) {
        s.r += row[2 * x + 1].r;
        s.g += row[2 * x + 1].g;
        s.b += row[2 * x + 1].b;
      }
      if (first) {
        target[x] = s;
      } else {
        target[x].r += s.r;
        target[x].g += s.g;
        target[x].b += s.b;
      }
    }
    if (!first || y + 1 == ext_height_[level]) EmitWide(next, y >> 1, target);
  }

  const IndexedImage& image_;
  const Palette& palette_;
  const int level_count_;
  // Sides of the levels, from the chain's layout.
  const std::uint32_t* out_width_;
  const std::uint32_t* out_height_;
  std::span<IndexedImage> levels_;
  const RowCounter* rows_ready_;
  NearestColorFinder finder_;
  std::uint32_t ext_width_[M8_MIP_LEVELS] = {};
  std::uint32_t ext_height_[M8_MIP_LEVELS] = {};
  // The row of level k being gathered (for k = 1, the row at hand): packed
  // sums up to PACKED_LEVELS, three wide sums beyond.
  std::unique_ptr<std::uint64_t[]> packed_[M8_MIP_LEVELS];
  std::unique_ptr<Sum3[]> wide_[M8_MIP_LEVELS];
  // The averages of a row's whole blocks, for the colour finder.
  std::unique_ptr<std::uint32_t[]> colours_;
};

}  // namespace

bool BuildMipChain(const IndexedImage& image, const Palette& palette, const M8ChainLayout& layout,
                   std::span<IndexedImage> levels, const RowCounter* rows_ready) {
  assert(layout.count >= 1 && layout.count <= M8_MIP_LEVELS);
  assert(levels.size() >= static_cast<std::size_t>(layout.count));
  assert(layout.width[0] == static_cast<std::uint32_t>(image.width) &&
         layout.height[0] == static_cast<std::uint32_t>(image.height));
  ChainBuilder builder(image, palette, layout, levels, rows_ready);
  if (builder.Run()) return true;
  for (int k = 1; k < layout.count; ++k) levels[k] = IndexedImage{};
  return false;
}
