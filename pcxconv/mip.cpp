#include "pcxconv/mip.h"

#include <algorithm>
#include <cstdlib>
#include <new>

std::uint8_t NearestPaletteIndex(const Palette& palette, int red, int green, int blue) {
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

std::uint8_t AverageBlockIndex(const IndexedImage& image, const Palette& palette, int left,
                               int top, int side) {
  // Sums reach 255 * 4^15 < 2^38 for the largest block.
  std::uint64_t red = 0, green = 0, blue = 0;
  const std::size_t width = static_cast<std::size_t>(image.width);
  for (int row = 0; row < side; ++row) {
    const std::uint8_t* p = image.pixels.get() + (static_cast<std::size_t>(top) + row) * width +
                            static_cast<std::size_t>(left);
    for (int col = 0; col < side; ++col) {
      red += palette.red(p[col]);
      green += palette.green(p[col]);
      blue += palette.blue(p[col]);
    }
  }
  const std::uint64_t count = std::uint64_t(side) * std::uint64_t(side);
  return NearestPaletteIndex(palette, static_cast<int>(red / count),
                             static_cast<int>(green / count), static_cast<int>(blue / count));
}

IndexedImage ReduceMipLevel(const IndexedImage& image, const Palette& palette, int level) {
  IndexedImage result;
  const int side = 1 << level;
  result.width = image.width >> level;
  result.height = image.height >> level;
  if (result.width == 0 || result.height == 0) return result;
  result.pixels.reset(new (std::nothrow) std::uint8_t[result.pixel_count()]);
  if (!result.pixels) return result;
  std::uint8_t* out = result.pixels.get();
  for (int y = 0; y < result.height; ++y) {
    for (int x = 0; x < result.width; ++x) {
      *out++ = AverageBlockIndex(image, palette, x * side, y * side, side);
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// NearestColorFinder

NearestColorFinder::NearestColorFinder(const Palette& palette) : palette_(palette) {
  for (int i = 0; i < 256; ++i) {
    bool seen = false;
    for (int j = 0; j < i && !seen; ++j) {
      seen = palette.red(j) == palette.red(i) && palette.green(j) == palette.green(i) &&
             palette.blue(j) == palette.blue(i);
    }
    if (!seen) {
      distinct_[distinct_count_++] = std::uint32_t(i) | std::uint32_t(palette.red(i)) << 8 |
                                     std::uint32_t(palette.green(i)) << 16 |
                                     std::uint32_t(palette.blue(i)) << 24;
    }
  }
  pool_.reset(new (std::nothrow) std::uint32_t[std::size_t{CELL_COUNT} * CELL_SLOTS]);
  cell_count_.reset(new (std::nothrow) std::int8_t[CELL_COUNT]);
  if (!pool_ || !cell_count_) {
    pool_.reset();
    return;
  }
  std::fill(cell_count_.get(), cell_count_.get() + CELL_COUNT, UNBUILT);
}

namespace {

// Distance from v to the nearest and to the farthest value of [lo, hi].
inline int NearAxis(int v, int lo, int hi) { return v < lo ? lo - v : (v > hi ? v - hi : 0); }
inline int FarAxis(int v, int lo, int hi) { return std::max(v - lo, hi - v); }

inline int Channel(std::uint32_t packed, int shift) { return int((packed >> shift) & 0xff); }

}  // namespace

// An entry whose nearest possible distance to the cube exceeds the farthest
// distance of some other entry is strictly farther from every colour of the
// cube than that entry, so it can never be chosen, not even on a tie. The
// entries left keep their index order, so the lowest index still wins ties.
int NearestColorFinder::BuildCell(int cell) {
  constexpr int SIDE = 1 << CELL_BITS;
  constexpr int MASK = (1 << AXIS_BITS) - 1;
  const int lo_r = (cell >> (2 * AXIS_BITS)) * SIDE;
  const int lo_g = ((cell >> AXIS_BITS) & MASK) * SIDE;
  const int lo_b = (cell & MASK) * SIDE;
  const int hi_r = lo_r + SIDE - 1, hi_g = lo_g + SIDE - 1, hi_b = lo_b + SIDE - 1;

  int near[256];
  int bound = 99999;
  for (int i = 0; i < distinct_count_; ++i) {
    const std::uint32_t e = distinct_[i];
    const int r = Channel(e, 8), g = Channel(e, 16), b = Channel(e, 24);
    near[i] = NearAxis(r, lo_r, hi_r) + NearAxis(g, lo_g, hi_g) + NearAxis(b, lo_b, hi_b);
    bound = std::min(bound, FarAxis(r, lo_r, hi_r) + FarAxis(g, lo_g, hi_g) + FarAxis(b, lo_b, hi_b));
  }
  std::uint32_t* list = pool_.get() + std::size_t(cell) * CELL_SLOTS;
  int count = 0;
  for (int i = 0; i < distinct_count_; ++i) {
    if (near[i] > bound) continue;
    if (count == CELL_SLOTS) {
      count = FULL_SCAN;
      break;
    }
    list[count++] = distinct_[i];
  }
  if (count > 0) {
    while (count % 4 != 0) {
      list[count] = list[count - 1];
      ++count;
    }
  }
  cell_count_[cell] = static_cast<std::int8_t>(count);
  return count;
}

// ---------------------------------------------------------------------------
// BuildMipChain

namespace {

struct Sum3 {
  std::uint64_t r, g, b;
};

// Works down the chain row by row. Level k is seen on an extended grid of
// ceil(W / 2^k) x ceil(H / 2^k) blocks, where the last column and row of
// blocks may be cut by the image's edge; block (x, y) of level k is made of
// blocks (2x .. 2x + 1, 2y .. 2y + 1) of level k - 1, so its sums are the sums
// of those. A finished row of level k is turned into indices (the blocks that
// belong to the level) and added into the row of level k + 1 it belongs to.
class ChainBuilder {
 public:
  ChainBuilder(const IndexedImage& image, const Palette& palette, int level_count,
               IndexedImage* levels, const std::atomic<std::uint32_t>* rows_ready)
      : image_(image), palette_(palette), level_count_(level_count), levels_(levels),
        rows_ready_(rows_ready), finder_(palette) {}

  bool Run() {
    const std::uint32_t width = static_cast<std::uint32_t>(image_.width);
    const std::uint32_t height = static_cast<std::uint32_t>(image_.height);
    for (int k = 1; k < level_count_; ++k) {
      out_width_[k] = std::max<std::uint32_t>(width >> k, 1);
      out_height_[k] = std::max<std::uint32_t>(height >> k, 1);
      ext_width_[k] = static_cast<std::uint32_t>((std::uint64_t{width} + (1u << k) - 1) >> k);
      ext_height_[k] = static_cast<std::uint32_t>((std::uint64_t{height} + (1u << k) - 1) >> k);
      levels_[k].width = static_cast<std::int32_t>(out_width_[k]);
      levels_[k].height = static_cast<std::int32_t>(out_height_[k]);
      levels_[k].pixels.reset(new (std::nothrow) std::uint8_t[levels_[k].pixel_count()]);
      sums_[k].reset(new (std::nothrow) Sum3[ext_width_[k]]);
      if (!levels_[k].pixels || !sums_[k]) return false;
    }
    if (level_count_ < 2) return true;

    std::uint32_t packed[256];
    for (int i = 0; i < 256; ++i) {
      packed[i] = std::uint32_t(palette_.red(i)) | std::uint32_t(palette_.green(i)) << 10 |
                  std::uint32_t(palette_.blue(i)) << 20;
    }
    Sum3* row = sums_[1].get();
    const std::uint32_t pairs = width / 2;
    for (std::uint32_t y = 0; y < ext_height_[1]; ++y) {
      const std::uint8_t* top = image_.pixels.get() + std::size_t{2 * y} * width;
      const std::uint8_t* bottom = 2 * y + 1 < height ? top + width : nullptr;
      WaitForRows(std::min(2 * y + 2, height));
      // Four colours of up to 255 fit a 10-bit lane each.
      if (bottom) {
        for (std::uint32_t x = 0; x < pairs; ++x) {
          Unpack(row[x], packed[top[2 * x]] + packed[top[2 * x + 1]] + packed[bottom[2 * x]] +
                             packed[bottom[2 * x + 1]]);
        }
        if (width & 1) Unpack(row[pairs], packed[top[width - 1]] + packed[bottom[width - 1]]);
      } else {
        for (std::uint32_t x = 0; x < pairs; ++x) {
          Unpack(row[x], packed[top[2 * x]] + packed[top[2 * x + 1]]);
        }
        if (width & 1) Unpack(row[pairs], packed[top[width - 1]]);
      }
      Emit(1, y, row);
    }
    return true;
  }

 private:
  void WaitForRows(std::uint32_t needed) const {
    if (!rows_ready_) return;
    std::uint32_t ready;
    while ((ready = rows_ready_->load(std::memory_order_acquire)) < needed) {
      rows_ready_->wait(ready, std::memory_order_acquire);
    }
  }

  static void Unpack(Sum3& s, std::uint32_t v) {
    s.r = v & 0x3ff;
    s.g = (v >> 10) & 0x3ff;
    s.b = v >> 20;
  }

  // Row y of level k's extended grid is complete in `row`.
  void Emit(int level, std::uint32_t y, const Sum3* row) {
    const std::uint64_t side = std::uint64_t{1} << level;
    const std::uint64_t width = static_cast<std::uint64_t>(image_.width);
    const std::uint64_t height = static_cast<std::uint64_t>(image_.height);
    if (y < out_height_[level]) {
      std::uint8_t* out = levels_[level].pixels.get() + std::size_t{y} * out_width_[level];
      const std::uint64_t rows = std::min(side, height - y * side);
      const std::uint32_t n = out_width_[level];
      const int shift = 2 * level;
      for (std::uint32_t x = 0; x < n; ++x) {
        const std::uint64_t cols = std::min(side, width - x * side);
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
    Sum3* target = sums_[next].get();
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
    if (!first || y + 1 == ext_height_[level]) Emit(next, y >> 1, target);
  }

  const IndexedImage& image_;
  const Palette& palette_;
  const int level_count_;
  IndexedImage* levels_;
  const std::atomic<std::uint32_t>* rows_ready_;
  NearestColorFinder finder_;
  std::uint32_t out_width_[M8_MIP_LEVELS] = {};
  std::uint32_t out_height_[M8_MIP_LEVELS] = {};
  std::uint32_t ext_width_[M8_MIP_LEVELS] = {};
  std::uint32_t ext_height_[M8_MIP_LEVELS] = {};
  // sums_[k]: the row of level k being gathered (for k = 1, the row at hand).
  std::unique_ptr<Sum3[]> sums_[M8_MIP_LEVELS];
};

}  // namespace

bool BuildMipChain(const IndexedImage& image, const Palette& palette, int level_count,
                   IndexedImage* levels, const std::atomic<std::uint32_t>* rows_ready) {
  level_count = std::min(level_count, M8_MIP_LEVELS);
  ChainBuilder builder(image, palette, level_count, levels, rows_ready);
  if (builder.Run()) return true;
  for (int k = 1; k < level_count; ++k) levels[k] = IndexedImage{};
  return false;
}
