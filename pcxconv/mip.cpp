#include "pcxconv/mip.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "pcxconv/simd/kernels.h"
#include "threads/handoff.h"

namespace {

struct Sum3 {
  std::uint64_t r, g, b;
};

inline std::uint64_t Lane(std::uint64_t packed, int lane) {
  return (packed >> (LANE_BITS * lane)) & LANE_MASK;
}

// The sums of one row of a level's blocks, in the layout of the level: 16-bit
// planes (levels 1 to PLANAR_LEVELS, where the kernels have them), packed
// 21-bit lanes (up to PACKED_LEVELS), or three wide sums per block beyond.
// The layouts are those of simd/kernels.h; a row of planes holds zeros past
// its blocks (see Planes).
struct SumRow {
  enum class Layout { Planes, Packed, Wide };
  Layout layout = Layout::Packed;
  Planes planes = {};
  std::uint64_t* packed = nullptr;
  Sum3* wide = nullptr;

  // The sums of block x, in any layout.
  Sum3 At(std::uint32_t x) const {
    switch (layout) {
      case Layout::Planes:
        return {planes.channel[0][x], planes.channel[1][x], planes.channel[2][x]};
      case Layout::Packed:
        return {Lane(packed[x], 0), Lane(packed[x], 1), Lane(packed[x], 2)};
      case Layout::Wide:
        break;
    }
    return wide[x];
  }
};

// Works down the chain row by row. Level k is seen on an extended grid of
// ceil(W / 2^k) x ceil(H / 2^k) blocks, where the last column and row of
// blocks may be cut by the image's edge; block (x, y) of level k is made of
// blocks (2x .. 2x + 1, 2y .. 2y + 1) of level k - 1, so its sums are the sums
// of those. Level 1's rows are summed from pairs of level 0's rows, which
// come either as indices into a palette of colours or as red, green, blue
// bytes (AddRows); a finished row of level k is turned into indices (the
// blocks that belong to the level) and added into the row of level k + 1 it
// belongs to (Emit). Each level keeps its row in the layout of SumRow that
// suits the size of its sums; rows of colours are summed packed from level
// 1 on. The indices are `finder`'s nearest entries.
class ChainBuilder {
 public:
  ChainBuilder(const M8ChainLayout& layout, std::span<IndexedImage> levels, NearestColorFinder& finder,
               const Palette* colours)
      : width_(layout.width[0]), height_(layout.height[0]), level_count_(layout.count),
        out_width_(layout.width), out_height_(layout.height), levels_(levels), kernels_(EngineKernelsInUse()),
        finder_(finder), indexed_(colours != nullptr) {
    if (colours == nullptr) return;
    // Each palette entry's colour in the layouts of level 1's sums.
    for (int i = 0; i < 256; ++i) {
      tables_[0][i] = colours->red(i);
      tables_[1][i] = colours->green(i);
      tables_[2][i] = colours->blue(i);
      colour_[i] = PackSums(colours->red(i), colours->green(i), colours->blue(i));
    }
  }

  // Rows 2y (`top`) and 2y + 1 (`bottom`, null where the image ends after
  // `top`) of level 0 make row y of level 1, for y = 0, 1, ... in turn.
  // `ahead`, unless null, is the next pair of rows of indices, fetched into
  // the cache meanwhile.
  void AddRows(std::uint32_t y, const std::uint8_t* top, const std::uint8_t* bottom,
               const std::uint8_t* ahead = nullptr) {
    assert(y < ext_height_[1]);
    const SumRow& row = rows_[1];
    if (!indexed_) {
      kernels_.sum_rgb_packed(top, bottom, width_, row.packed);
    } else if (row.layout == SumRow::Layout::Planes) {
      kernels_.sum_planes(top, bottom, ahead, width_, tables_, row.planes);
    } else {
      kernels_.sum_packed(top, bottom, width_, colour_, row.packed);
    }
    Emit(1, y);
  }

  // Rows of level 1, the number of row pairs of level 0.
  std::uint32_t row_pairs() const { return ext_height_[1]; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  // The levels' pixels, each level's row of sums in its layout and room for
  // a row's colours; false when memory runs out.
  bool Allocate() {
    const std::uint32_t width = width_;
    const std::uint32_t height = height_;
    const int planar_levels = indexed_ && kernels_.sum_planes ? std::min(PLANAR_LEVELS, level_count_ - 1) : 0;
    for (int k = 1; k < level_count_; ++k) {
      ext_width_[k] = static_cast<std::uint32_t>((std::uint64_t{width} + (1u << k) - 1) >> k);
      ext_height_[k] = static_cast<std::uint32_t>((std::uint64_t{height} + (1u << k) - 1) >> k);
      IndexedImage& level = levels_[static_cast<std::size_t>(k)];
      level.width = static_cast<std::int32_t>(out_width_[k]);
      level.height = static_cast<std::int32_t>(out_height_[k]);
      level.pixels = AllocateBlock<std::uint8_t>(level.pixel_count());
      if (!level.pixels) return false;
      SumRow& row = rows_[k];
      if (k <= planar_levels) {
        row.layout = SumRow::Layout::Planes;
        // Three planes from a 64-byte boundary; every lane starts at 0.
        const std::size_t stride = (std::size_t{ext_width_[k]} + PLANE_ALIGN - 1) / PLANE_ALIGN * PLANE_ALIGN;
        const std::size_t lanes = 3 * stride + 32;
        planes_block_[k] = AllocateBlock<std::uint16_t>(lanes);
        if (!planes_block_[k]) return false;
        std::fill(planes_block_[k].get(), planes_block_[k].get() + lanes, std::uint16_t{0});
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(planes_block_[k].get());
        std::uint16_t* base = planes_block_[k].get() + ((64 - at % 64) % 64) / 2;
        for (std::size_t c = 0; c < 3; ++c) row.planes.channel[c] = base + c * stride;
      } else if (k <= PACKED_LEVELS) {
        row.layout = SumRow::Layout::Packed;
        packed_block_[k] = AllocateBlock<std::uint64_t>(ext_width_[k]);
        row.packed = packed_block_[k].get();
        if (!row.packed) return false;
      } else {
        row.layout = SumRow::Layout::Wide;
        wide_block_[k] = AllocateBlock<Sum3>(ext_width_[k]);
        row.wide = wide_block_[k].get();
        if (!row.wide) return false;
      }
    }
    if (level_count_ < 2) return true;
    // Room for whole registers of colours past a row's blocks.
    colours_ = AllocateBlock<std::uint32_t>(std::size_t{ext_width_[1]} + 32);
    return colours_ != nullptr;
  }

 private:
  // Pixels in block x of row y of level k: side * side inside the image,
  // fewer at a cut edge.
  std::uint64_t BlockRows(int level, std::uint32_t y) const {
    const std::uint64_t side = std::uint64_t{1} << level;
    return std::min(side, static_cast<std::uint64_t>(height_) - y * side);
  }
  std::uint64_t BlockCols(int level, std::uint32_t x) const {
    const std::uint64_t side = std::uint64_t{1} << level;
    return std::min(side, static_cast<std::uint64_t>(width_) - x * side);
  }

  // Row y of level k's extended grid is complete in its row of sums: its
  // blocks become the level's indices, and its sums go into the next
  // level's row, which is emitted in turn once complete.
  void Emit(int level, std::uint32_t y) {
    const SumRow& row = rows_[level];
    if (y < out_height_[level]) {
      std::uint8_t* out =
          levels_[static_cast<std::size_t>(level)].pixels.get() + std::size_t{y} * out_width_[level];
      const std::uint32_t n = out_width_[level];
      const std::uint64_t rows = BlockRows(level, y);
      // Whole blocks: each sum shifted down by 2 * level is the average.
      const std::uint32_t full = rows == (std::uint64_t{1} << level) ? width_ >> level : 0;
      WholeAverages(row, full, 2 * level);
      finder_.FindAll(colours_.get(), full, out);
      // Blocks cut by the image's edge, of a level with a side raised to 1.
      for (std::uint32_t x = full; x < n; ++x) {
        const std::uint64_t count = rows * BlockCols(level, x);
        const Sum3 s = row.At(x);
        out[x] = finder_.Find(int(s.r / count), int(s.g / count), int(s.b / count));
      }
    }
    const int next = level + 1;
    if (next >= level_count_) return;
    const bool first = (y & 1) == 0;
    AddPairs(level, first);
    if (!first || y + 1 == ext_height_[level]) Emit(next, y >> 1);
  }

  // The averages of a row's first `count` blocks, whole ones, into colours_.
  void WholeAverages(const SumRow& row, std::uint32_t count, int shift) {
    std::uint32_t* colours = colours_.get();
    switch (row.layout) {
      case SumRow::Layout::Planes:
        kernels_.plane_averages(row.planes, count, shift, colours);
        return;
      case SumRow::Layout::Packed:
        kernels_.packed_averages(row.packed, count, shift, colours);
        return;
      case SumRow::Layout::Wide:
        for (std::uint32_t x = 0; x < count; ++x) {
          const Sum3& s = row.wide[x];
          colours[x] =
              static_cast<std::uint32_t>((s.r >> shift) | (s.g >> shift) << 8 | (s.b >> shift) << 16);
        }
        return;
    }
  }

  // The sums of row `level` in pairs into (`first`) or onto the row of the
  // next level. A block of the extended grid whose right neighbour lies
  // past the image takes it as 0.
  void AddPairs(int level, bool first) {
    const SumRow& from = rows_[level];
    const SumRow& to = rows_[level + 1];
    const std::uint32_t from_count = ext_width_[level];
    const std::uint32_t to_count = ext_width_[level + 1];
    if (from.layout == SumRow::Layout::Planes && to.layout == SumRow::Layout::Planes) {
      kernels_.add_plane_pairs(from.planes, to.planes, to_count, first);
    } else if (from.layout == SumRow::Layout::Planes) {
      // Lanes past the row are 0, so a cut block's missing neighbour adds
      // nothing.
      const std::uint16_t* red = from.planes.channel[0];
      const std::uint16_t* green = from.planes.channel[1];
      const std::uint16_t* blue = from.planes.channel[2];
      std::uint64_t* target = to.packed;
      for (std::uint32_t x = 0; x < to_count; ++x) {
        const std::uint64_t s = PackSums(std::uint64_t{red[2 * x]} + red[2 * x + 1],
                                         std::uint64_t{green[2 * x]} + green[2 * x + 1],
                                         std::uint64_t{blue[2 * x]} + blue[2 * x + 1]);
        target[x] = first ? s : target[x] + s;
      }
    } else if (to.layout == SumRow::Layout::Packed) {
      const std::uint32_t whole = from_count / 2;
      kernels_.add_packed_pairs(from.packed, whole, first, to.packed);
      if (whole < to_count) to.packed[whole] = (first ? 0 : to.packed[whole]) + from.packed[2 * whole];
    } else {
      for (std::uint32_t x = 0; x < to_count; ++x) {
        Sum3 s = from.At(2 * x);
        if (2 * x + 1 < from_count) {
          const Sum3 right = from.At(2 * x + 1);
          s.r += right.r;
          s.g += right.g;
          s.b += right.b;
        }
        Sum3& target = to.wide[x];
        if (first) {
          target = s;
        } else {
          target.r += s.r;
          target.g += s.g;
          target.b += s.b;
        }
      }
    }
  }

  const std::uint32_t width_;
  const std::uint32_t height_;
  const int level_count_;
  // Sides of the levels, from the chain's layout.
  const std::uint32_t* out_width_;
  const std::uint32_t* out_height_;
  std::span<IndexedImage> levels_;
  const EngineKernels& kernels_;
  NearestColorFinder& finder_;
  // Rows of indices (with their colours' tables below), or of colours.
  const bool indexed_;
  alignas(64) std::uint8_t tables_[3][256] = {};
  std::uint64_t colour_[256] = {};
  std::uint32_t ext_width_[M8_MIP_LEVELS] = {};
  std::uint32_t ext_height_[M8_MIP_LEVELS] = {};
  // The row of level k being gathered (for k = 1, the row at hand), and the
  // block that holds it.
  SumRow rows_[M8_MIP_LEVELS];
  Block<std::uint16_t> planes_block_[PLANAR_LEVELS + 1];
  Block<std::uint64_t> packed_block_[M8_MIP_LEVELS];
  Block<Sum3> wide_block_[M8_MIP_LEVELS];
  // The averages of a row's whole blocks, for the colour finder.
  Block<std::uint32_t> colours_;
};

// Level 0 of an indexed image: its rows in pairs, once they are complete.
bool BuildChain(ChainBuilder& builder, const IndexedImage& image, const RowCounter* rows_ready) {
  if (!builder.Allocate()) return false;
  const std::uint32_t width = builder.width();
  const std::uint32_t height = builder.height();
  for (std::uint32_t y = 0; y < builder.row_pairs(); ++y) {
    const std::uint8_t* top = image.pixels.get() + std::size_t{2 * y} * width;
    const std::uint8_t* bottom = 2 * y + 1 < height ? top + width : nullptr;
    const std::uint32_t ready = rows_ready ? rows_ready->WaitFor(std::min(2 * y + 2, height)) : height;
    const std::uint8_t* ahead = 2 * y + 4 <= ready ? top + 2 * std::size_t{width} : nullptr;
    builder.AddRows(y, top, bottom, ahead);
  }
  return true;
}

void CheckChain(const IndexedImage& image, const M8ChainLayout& layout, std::span<IndexedImage> levels) {
  assert(layout.count >= 1 && layout.count <= M8_MIP_LEVELS);
  assert(levels.size() >= static_cast<std::size_t>(layout.count));
  assert(layout.width[0] == static_cast<std::uint32_t>(image.width) &&
         layout.height[0] == static_cast<std::uint32_t>(image.height));
  (void)image, (void)layout, (void)levels;
}

void ClearLevels(const M8ChainLayout& layout, std::span<IndexedImage> levels) {
  for (int k = 1; k < layout.count; ++k) levels[static_cast<std::size_t>(k)] = IndexedImage{};
}

}  // namespace

bool BuildMipChain(const IndexedImage& image, const Palette& palette, const M8ChainLayout& layout,
                   std::span<IndexedImage> levels, const RowCounter* rows_ready) {
  NearestColorFinder finder(palette);
  return BuildMipChain(image, palette, finder, layout, levels, rows_ready);
}

bool BuildMipChain(const IndexedImage& image, const Palette& colours, NearestColorFinder& finder,
                   const M8ChainLayout& layout, std::span<IndexedImage> levels,
                   const RowCounter* rows_ready) {
  CheckChain(image, layout, levels);
  ChainBuilder builder(layout, levels, finder, &colours);
  if (BuildChain(builder, image, rows_ready)) return true;
  ClearLevels(layout, levels);
  return false;
}

struct MipChainRows::Builder : ChainBuilder {
  using ChainBuilder::ChainBuilder;
};

MipChainRows::MipChainRows(const M8ChainLayout& layout, std::span<IndexedImage> levels,
                           NearestColorFinder& finder, const Palette* colours)
    : layout_(layout), levels_(levels) {
  assert(layout.count >= 1 && layout.count <= M8_MIP_LEVELS);
  assert(levels.size() >= static_cast<std::size_t>(layout.count));
  builder_.reset(new (std::nothrow) Builder(layout, levels, finder, colours));
}

MipChainRows::~MipChainRows() = default;

bool MipChainRows::Start() {
  if (builder_ && builder_->Allocate()) return true;
  builder_.reset();
  ClearLevels(layout_, levels_);
  return false;
}

void MipChainRows::AddRows(const std::uint8_t* top, const std::uint8_t* bottom) {
  assert(builder_ && next_ < builder_->row_pairs());
  assert((bottom == nullptr) == (2 * next_ + 1 == builder_->height()));
  builder_->AddRows(next_++, top, bottom);
}
