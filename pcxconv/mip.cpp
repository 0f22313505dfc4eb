#include "pcxconv/mip.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "pcxconv/cpu.h"
#include "threads/handoff.h"

#if defined(PCXCONV_AVX2)
#include <immintrin.h>
#endif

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

inline std::uint64_t Pack(std::uint64_t r, std::uint64_t g, std::uint64_t b) {
  return r | g << LANE_BITS | b << (2 * LANE_BITS);
}

#if defined(PCXCONV_AVX512)

// With AVX-512, levels 1 to PLANAR_LEVELS keep their sums in planes: the
// red, green and blue sums of a row each in their own array of 16-bit
// lanes (255 * 4^4 = 65280 fits), 32 blocks to a register. A plane holds a
// row of the extended grid followed by zeros up to a multiple of 64 lanes,
// so a block cut by the image's edge and the room past the row need no
// case of their own: lanes past the image add nothing.
constexpr int PLANAR_LEVELS = 4;
static_assert(PLANAR_LEVELS < PACKED_LEVELS, "the level after the planes is packed");
constexpr std::uint32_t PLANE_ALIGN = 64;  // lanes; whole registers of blocks and the pairs they come from

#define PCXCONV_AVX512_TARGET "avx512f,avx512bw,avx512vbmi"

// A row of planes: red, green and blue, each from a 64-byte boundary.
struct Planes {
  std::uint16_t* channel[3];
};

// One channel of the palette: 256 bytes in four registers.
struct ByteTable {
  __m512i part[4];
};

// One channel of 64 pixels: the table's byte for each index, or 0 where
// neither `low` nor `high` is set, added in horizontal pairs into 16-bit
// lanes. Bit 7 of an index chooses between the table's first two registers
// and its last two; `low` and `high` are the lanes to take from each.
__attribute__((target(PCXCONV_AVX512_TARGET), always_inline)) inline __m512i ChannelPairs(
    __m512i index, __mmask64 low, __mmask64 high, const ByteTable& table) {
  const __m512i bytes =
      _mm512_or_si512(_mm512_maskz_permutex2var_epi8(low, table.part[0], index, table.part[1]),
                      _mm512_maskz_permutex2var_epi8(high, table.part[2], index, table.part[3]));
  return _mm512_maddubs_epi16(bytes, _mm512_set1_epi8(1));
}

// One row's share of 32 blocks of level 1: the 64 pixels from `pixels`
// that `in_image` names (the rest are not read and count as 0), each
// channel looked up and added in horizontal pairs, added to `sum`.
__attribute__((target(PCXCONV_AVX512_TARGET), always_inline)) inline void AddRowPairs(
    const std::uint8_t* pixels, __mmask64 in_image, const ByteTable& red, const ByteTable& green,
    const ByteTable& blue, __m512i (&sum)[3]) {
  const __m512i index = _mm512_maskz_loadu_epi8(in_image, pixels);
  const __mmask64 high_bit = _mm512_movepi8_mask(index);
  const __mmask64 low = _kandn_mask64(high_bit, in_image);
  const __mmask64 high = _kand_mask64(high_bit, in_image);
  sum[0] = _mm512_add_epi16(sum[0], ChannelPairs(index, low, high, red));
  sum[1] = _mm512_add_epi16(sum[1], ChannelPairs(index, low, high, green));
  sum[2] = _mm512_add_epi16(sum[2], ChannelPairs(index, low, high, blue));
}

// Row y of level 1 from rows 2y and 2y + 1 of level 0 (`bottom` null where
// the image ends after `top`): per channel the sum of each block's palette
// colours, into the planes, 32 blocks (64 pixels of each row) at a time.
// `tables` holds the palette's red, green and blue bytes, 256 each.
// `ahead`, unless null, is the next row pair (2 * width bytes), fetched into
// the cache meanwhile: the processor's own prefetching stops at each page,
// and rows of a large image each start a new one.
__attribute__((target(PCXCONV_AVX512_TARGET))) void SumLevelOneRow(
    const std::uint8_t* top, const std::uint8_t* bottom, const std::uint8_t* ahead, std::uint32_t width,
    const std::uint8_t (&tables)[3][256], const Planes& planes) {
  ByteTable red, green, blue;
  for (int i = 0; i < 4; ++i) {
    red.part[i] = _mm512_load_si512(tables[0] + 64 * i);
    green.part[i] = _mm512_load_si512(tables[1] + 64 * i);
    blue.part[i] = _mm512_load_si512(tables[2] + 64 * i);
  }
  std::uint16_t* const r = planes.channel[0];
  std::uint16_t* const g = planes.channel[1];
  std::uint16_t* const b = planes.channel[2];
  for (std::uint32_t x = 0, lane = 0; x < width; x += 64, lane += 32) {
    const std::uint32_t left = width - x;
    const __mmask64 in_image =
        _cvtu64_mask64(left >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1);
    __m512i sum[3] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    AddRowPairs(top + x, in_image, red, green, blue, sum);
    if (bottom) AddRowPairs(bottom + x, in_image, red, green, blue, sum);
    if (ahead) {
      _mm_prefetch(reinterpret_cast<const char*>(ahead + 2 * x), _MM_HINT_T0);
      if (left > 32) _mm_prefetch(reinterpret_cast<const char*>(ahead + 2 * x + 64), _MM_HINT_T0);
    }
    _mm512_store_si512(r + lane, sum[0]);
    _mm512_store_si512(g + lane, sum[1]);
    _mm512_store_si512(b + lane, sum[2]);
  }
}

// Sums of each horizontal pair of blocks, lanes 0..63 of (a, b) to lanes
// 0..31.
__attribute__((target(PCXCONV_AVX512_TARGET), always_inline)) inline __m512i AddPairs(__m512i a, __m512i b) {
  const __m512i even = _mm512_set_epi16(62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30,
                                        28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  const __m512i odd = _mm512_add_epi16(even, _mm512_set1_epi16(1));
  return _mm512_add_epi16(_mm512_permutex2var_epi16(a, even, b), _mm512_permutex2var_epi16(a, odd, b));
}

// A row of a level's planes into the row of the next level being gathered:
// lanes 0..count - 1 of `to` become (`first`) or gain the sums of lane
// pairs of `from`, in whole registers (the lanes past `count` take the sums
// of the zeros past the row of `from`).
__attribute__((target(PCXCONV_AVX512_TARGET))) void AddLevelPairs(const Planes& from, const Planes& to,
                                                                  std::uint32_t count, bool first) {
  for (int c = 0; c < 3; ++c) {
    const std::uint16_t* in = from.channel[c];
    std::uint16_t* out = to.channel[c];
    for (std::uint32_t lane = 0; lane < count; lane += 32) {
      __m512i s = AddPairs(_mm512_load_si512(in + 2 * lane), _mm512_load_si512(in + 2 * lane + 32));
      if (!first) s = _mm512_add_epi16(s, _mm512_load_si512(out + lane));
      _mm512_store_si512(out + lane, s);
    }
  }
}

// The averages of blocks 0..count - 1 of a row of planes whose blocks are
// whole (each sum shifted down by `shift`, 2 * level), packed red | green
// << 8 | blue << 16 into colours[0..], 32 at a time.
__attribute__((target(PCXCONV_AVX512_TARGET))) void PackPlaneAverages(const Planes& planes,
                                                                      std::uint32_t count, int shift,
                                                                      std::uint32_t* colours) {
  const __m128i down = _mm_cvtsi32_si128(shift);
  const __m128i up = _mm_cvtsi32_si128(8 - shift);
  const __m512i high_byte = _mm512_set1_epi16(static_cast<short>(0xff00));
  // 16-bit lanes (red | green << 8) of one register and (blue) of another,
  // interleaved into 32-bit colours.
  const __m512i first_half = _mm512_set_epi16(47, 15, 46, 14, 45, 13, 44, 12, 43, 11, 42, 10, 41, 9, 40, 8,
                                              39, 7, 38, 6, 37, 5, 36, 4, 35, 3, 34, 2, 33, 1, 32, 0);
  const __m512i second_half = _mm512_add_epi16(first_half, _mm512_set1_epi16(16));
  for (std::uint32_t lane = 0; lane < count; lane += 32) {
    const __m512i red = _mm512_srl_epi16(_mm512_load_si512(planes.channel[0] + lane), down);
    const __m512i green = _mm512_sll_epi16(_mm512_load_si512(planes.channel[1] + lane), up);
    const __m512i blue = _mm512_srl_epi16(_mm512_load_si512(planes.channel[2] + lane), down);
    // red | (green & 0xff00)
    const __m512i red_green = _mm512_ternarylogic_epi32(red, green, high_byte, 0xf8);
    _mm512_storeu_si512(colours + lane, _mm512_permutex2var_epi16(red_green, first_half, blue));
    _mm512_storeu_si512(colours + lane + 16, _mm512_permutex2var_epi16(red_green, second_half, blue));
  }
}

#endif

#if defined(PCXCONV_AVX2)

// Per 64-bit lane of packed sums of whole blocks: the average colour (each
// sum shifted down by `shift`, 2 * level) as red | green << 8 | blue << 16.
__attribute__((target("avx2"), always_inline)) inline __m256i PackedAverages(__m256i packed, __m128i shift) {
  const __m256i v = _mm256_srl_epi64(packed, shift);
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi64x(0xff)),
                      _mm256_and_si256(_mm256_srli_epi64(v, LANE_BITS - 8), _mm256_set1_epi64x(0xff00))),
      _mm256_and_si256(_mm256_srli_epi64(v, 2 * LANE_BITS - 16), _mm256_set1_epi64x(0xff0000)));
}

// The averages of a packed row's first `count` blocks, whole ones, into
// colours[0..], eight at a time; returns how many are done (a multiple of
// eight).
__attribute__((target("avx2"))) std::uint32_t PackAveragesAvx2(const std::uint64_t* row, std::uint32_t count,
                                                               int shift, std::uint32_t* colours) {
  const __m128i down = _mm_cvtsi32_si128(shift);
  // Colours 0..3 in the low halves of the 64-bit lanes, 4..7 in the high
  // halves, put in order.
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  std::uint32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i low = PackedAverages(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x)), down);
    const __m256i high =
        PackedAverages(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x + 4)), down);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(colours + x),
        _mm256_permutevar8x32_epi32(_mm256_or_si256(low, _mm256_slli_epi64(high, 32)), order));
  }
  return x;
}

// The sums of pairs of a packed row's blocks, row[2x] + row[2x + 1], into
// (`first`) or onto target[x] for the first of `count` targets, four at a
// time; returns how many are done.
__attribute__((target("avx2"))) std::uint32_t AddPackedPairsAvx2(const std::uint64_t* row,
                                                                 std::uint32_t count, bool first,
                                                                 std::uint64_t* target) {
  std::uint32_t x = 0;
  for (; x + 4 <= count; x += 4) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * x + 4));
    // Pairs 0, 2, 1, 3 put in order.
    __m256i s = _mm256_permute4x64_epi64(
        _mm256_add_epi64(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b)), _MM_SHUFFLE(3, 1, 2, 0));
    __m256i* out = reinterpret_cast<__m256i*>(target + x);
    if (!first) s = _mm256_add_epi64(s, _mm256_loadu_si256(out));
    _mm256_storeu_si256(out, s);
  }
  return x;
}

#endif

// Works down the chain row by row. Level k is seen on an extended grid of
// ceil(W / 2^k) x ceil(H / 2^k) blocks, where the last column and row of
// blocks may be cut by the image's edge; block (x, y) of level k is made of
// blocks (2x .. 2x + 1, 2y .. 2y + 1) of level k - 1, so its sums are the sums
// of those. A finished row of level k is turned into indices (the blocks that
// belong to the level) and added into the row of level k + 1 it belongs to.
// With AVX-512 the rows of levels 1 to PLANAR_LEVELS are planes of 16-bit
// sums (RunPlanar, EmitPlanar), the later ones packed or wide as without it.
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
      levels_[k].pixels = AllocateBlock<std::uint8_t>(levels_[k].pixel_count());
      if (!levels_[k].pixels) return false;
      if (k <= PACKED_LEVELS) {
        packed_[k].reset(new (std::nothrow) std::uint64_t[ext_width_[k]]);
        if (!packed_[k]) return false;
      } else {
        wide_[k].reset(new (std::nothrow) Sum3[ext_width_[k]]);
        if (!wide_[k]) return false;
      }
    }
    if (level_count_ < 2) return true;
    // Room for whole registers of colours past a row's blocks.
    colours_.reset(new (std::nothrow) std::uint32_t[ext_width_[1] + 32]);
    if (!colours_) return false;
#if defined(PCXCONV_AVX512)
    if (EngineUsesAvx512()) return RunPlanar();
#endif

    std::uint64_t colour[256];
    for (int i = 0; i < 256; ++i) colour[i] = Pack(palette_.red(i), palette_.green(i), palette_.blue(i));
    std::uint64_t* row = packed_[1].get();
    const std::uint32_t pairs = width / 2;
    for (std::uint32_t y = 0; y < ext_height_[1]; ++y) {
      const std::uint8_t* top = image_.pixels.get() + std::size_t{2 * y} * width;
      const std::uint8_t* bottom = 2 * y + 1 < height ? top + width : nullptr;
      WaitForRows(std::min(2 * y + 2, height));
      if (bottom) {
        for (std::uint32_t x = 0; x < pairs; ++x) {
          row[x] =
              colour[top[2 * x]] + colour[top[2 * x + 1]] + colour[bottom[2 * x]] + colour[bottom[2 * x + 1]];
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
#if defined(PCXCONV_AVX512)
  // Run with levels 1 to planar_levels_ in planes.
  bool RunPlanar() {
    planar_levels_ = std::min(PLANAR_LEVELS, level_count_ - 1);
    for (int k = 1; k <= planar_levels_; ++k) {
      const std::size_t stride = (std::size_t{ext_width_[k]} + PLANE_ALIGN - 1) / PLANE_ALIGN * PLANE_ALIGN;
      // Three planes from a 64-byte boundary; every lane starts at 0.
      planes_block_[k].reset(new (std::nothrow) std::uint16_t[3 * stride + 32]());
      if (!planes_block_[k]) return false;
      const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(planes_block_[k].get());
      std::uint16_t* base = planes_block_[k].get() + ((64 - at % 64) % 64) / 2;
      for (int c = 0; c < 3; ++c) planes_[k].channel[c] = base + c * stride;
    }
    alignas(64) std::uint8_t tables[3][256];
    for (int i = 0; i < 256; ++i) {
      tables[0][i] = palette_.red(i);
      tables[1][i] = palette_.green(i);
      tables[2][i] = palette_.blue(i);
    }
    const std::uint32_t width = static_cast<std::uint32_t>(image_.width);
    const std::uint32_t height = static_cast<std::uint32_t>(image_.height);
    for (std::uint32_t y = 0; y < ext_height_[1]; ++y) {
      const std::uint8_t* top = image_.pixels.get() + std::size_t{2 * y} * width;
      const std::uint8_t* bottom = 2 * y + 1 < height ? top + width : nullptr;
      const std::uint32_t ready = rows_ready_ ? rows_ready_->WaitFor(std::min(2 * y + 2, height)) : height;
      const std::uint8_t* ahead = 2 * y + 4 <= ready ? top + 2 * std::size_t{width} : nullptr;
      SumLevelOneRow(top, bottom, ahead, width, tables, planes_[1]);
      EmitPlanar(1, y);
    }
    return true;
  }

  // Row y of planar level k's extended grid is complete in its planes.
  void EmitPlanar(int level, std::uint32_t y) {
    const Planes& row = planes_[level];
    const std::uint16_t* red = row.channel[0];
    const std::uint16_t* green = row.channel[1];
    const std::uint16_t* blue = row.channel[2];
    if (y < out_height_[level]) {
      std::uint8_t* out = levels_[level].pixels.get() + std::size_t{y} * out_width_[level];
      const std::uint32_t n = out_width_[level];
      const std::uint64_t rows = BlockRows(level, y);
      const std::uint32_t full =
          rows == (std::uint64_t{1} << level) ? static_cast<std::uint32_t>(image_.width) >> level : 0;
      PackPlaneAverages(row, full, 2 * level, colours_.get());
      finder_.FindAll(colours_.get(), full, out);
      for (std::uint32_t x = full; x < n; ++x) {
        const std::uint32_t count = static_cast<std::uint32_t>(rows * BlockCols(level, x));
        out[x] = finder_.Find(int(red[x] / count), int(green[x] / count), int(blue[x] / count));
      }
    }
    const int next = level + 1;
    if (next >= level_count_) return;
    const bool first = (y & 1) == 0;
    const bool last = !first || y + 1 == ext_height_[level];
    if (next <= planar_levels_) {
      AddLevelPairs(row, planes_[next], ext_width_[next], first);
      if (last) EmitPlanar(next, y >> 1);
      return;
    }
    // The planes end here; the next level is packed. Lanes past the row are
    // 0, so a cut block's missing neighbour adds nothing.
    std::uint64_t* target = packed_[next].get();
    for (std::uint32_t x = 0; x < ext_width_[next]; ++x) {
      const std::uint64_t s =
          Pack(std::uint64_t{red[2 * x]} + red[2 * x + 1], std::uint64_t{green[2 * x]} + green[2 * x + 1],
               std::uint64_t{blue[2 * x]} + blue[2 * x + 1]);
      target[x] = first ? s : target[x] + s;
    }
    if (last) EmitPacked(next, y >> 1, target);
  }
#endif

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
      const std::uint32_t full =
          rows == (std::uint64_t{1} << level) ? static_cast<std::uint32_t>(image_.width) >> level : 0;
      std::uint32_t* colours = colours_.get();
      std::uint32_t packed = 0;
#if defined(PCXCONV_AVX2)
      if (EngineUsesAvx2()) packed = PackAveragesAvx2(row, full, shift, colours);
#endif
      for (std::uint32_t x = packed; x < full; ++x) {
        const std::uint64_t v = row[x] >> shift;
        colours[x] = static_cast<std::uint32_t>((v & 0xff) | ((v >> (LANE_BITS - 8)) & 0xff00) |
                                                ((v >> (2 * LANE_BITS - 16)) & 0xff0000));
      }
      finder_.FindAll(colours, full, out);
      for (std::uint32_t x = full; x < n; ++x) {
        const std::uint64_t count = rows * BlockCols(level, x);
        const std::uint64_t v = row[x];
        out[x] = finder_.Find(int(Lane(v, 0) / count), int(Lane(v, 1) / count), int(Lane(v, 2) / count));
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
      std::uint32_t added = 0;
#if defined(PCXCONV_AVX2)
      if (EngineUsesAvx2()) added = AddPackedPairsAvx2(row, whole, first, target);
#endif
      if (first) {
        for (std::uint32_t x = added; x < whole; ++x) target[x] = row[2 * x] + row[2 * x + 1];
      } else {
        for (std::uint32_t x = added; x < whole; ++x) target[x] += row[2 * x] + row[2 * x + 1];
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
#if defined(PCXCONV_AVX512)
  // Levels 1 to planar_levels_ in planes (with AVX-512): red, green and
  // blue planes of the row being gathered, in one block per level.
  int planar_levels_ = 0;
  std::unique_ptr<std::uint16_t[]> planes_block_[PLANAR_LEVELS + 1];
  Planes planes_[PLANAR_LEVELS + 1] = {};
#endif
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
