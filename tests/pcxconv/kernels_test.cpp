// Each kernel of every instruction level the machine runs against the plain
// level's kernel (or the plain layout of the same sums) on the same inputs:
// the run decoder on streams of every kind cut at every room, the pruning of
// lists for cubes of every size, and the chain's sums, pairs and averages
// at widths around the registers' steps. The lookups are held against the
// full scan in mip_test.cpp.
#include "pcxconv/simd/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "blocks/block.h"
#include "pcxconv/cpu.h"
#include "tests/support/support.h"

namespace {

using testsupport::Bytes;

const EngineKernels& Plain() { return KernelsOf(InstructionLevel::Plain); }

// ---- The run decoder ----

// Decodes the tokens of [p, end) into [out, out_end) one at a time, a run
// cut at out_end; the end of the stream leaves the rest as it is.
void DecodeRest(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* out, std::uint8_t* out_end) {
  while (p != end && out != out_end) {
    const std::uint8_t b = *p++;
    if (b < 192) {
      *out++ = b;
    } else if (p != end) {
      const std::uint8_t value = *p++;
      for (int i = 0; i < b - 192 && out != out_end; ++i) *out++ = value;
    }
  }
}

// A stream of tokens drawn from a mix: literals below 192, runs of one and
// two of high values (long stretches of bytes of 192 and above), runs of any
// count 0 to 63.
Bytes RandomStream(std::mt19937& rng, std::size_t bytes, int mix) {
  Bytes stream;
  while (stream.size() < bytes) {
    const int pick = static_cast<int>(rng() % 100);
    if (pick < (mix == 0 ? 90 : 40)) {
      stream.push_back(static_cast<std::uint8_t>(rng() % 192));
    } else if (pick < (mix == 1 ? 95 : 70)) {
      stream.push_back(static_cast<std::uint8_t>(193 + rng() % 2));
      stream.push_back(static_cast<std::uint8_t>(192 + rng() % 64));
    } else {
      stream.push_back(static_cast<std::uint8_t>(192 + rng() % 64));
      stream.push_back(static_cast<std::uint8_t>(rng()));
    }
  }
  return stream;
}

// Whatever part of the stream a level's decoder takes, it takes whole
// tokens and gives their pixels: the rest decoded one token at a time after
// it gives the plain result, for every room of input and output.
TEST(Kernels, DecodeRunsEqualsPlainDecoding) {
  std::mt19937 rng(31);
  for (int mix = 0; mix < 3; ++mix) {
    const Bytes stream = RandomStream(rng, 6000, mix);
    for (const std::size_t input : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{64},
                                    std::size_t{65}, std::size_t{300}, stream.size()}) {
      for (const std::size_t room : {std::size_t{0}, std::size_t{255}, std::size_t{256}, std::size_t{900},
                                     std::size_t{4000}, std::size_t{20000}}) {
        Bytes expected(room, 0xa5);
        DecodeRest(stream.data(), stream.data() + input, expected.data(), expected.data() + room);
        for (const InstructionLevel level : RunnableLevels()) {
          SCOPED_TRACE(testing::Message() << InstructionLevelName(level) << ", mix " << mix << ", input "
                                          << input << ", room " << room);
          Bytes out(room, 0xa5);
          const std::uint8_t* p = stream.data();
          const std::uint8_t* const end = stream.data() + input;
          std::uint8_t* const done = KernelsOf(level).decode_runs(p, end, out.data(), out.data() + room);
          ASSERT_TRUE(p >= stream.data() && p <= end);
          ASSERT_TRUE(done >= out.data() && done <= out.data() + room);
          // What lies past the decoded pixels is the rest's to write; where
          // the stream ends early it keeps the marker in `expected`.
          std::fill(done, out.data() + room, std::uint8_t{0xa5});
          DecodeRest(p, end, done, out.data() + room);
          ASSERT_EQ(out, expected);
        }
      }
    }
  }
}

// ---- The colour finder's pruning ----

struct PruneCase {
  std::vector<std::uint32_t> list;  // packed entries, filled up to a multiple of eight
  int n;
};

// n distinct colours of a palette, in index order, packed as the finder
// keeps them; clustered around a point, or spread everywhere.
PruneCase RandomList(std::mt19937& rng, int n, bool clustered) {
  PruneCase c{{}, n};
  const int centre[3] = {static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                         static_cast<int>(rng() % 256)};
  for (int i = 0; i < n; ++i) {
    std::uint32_t e = static_cast<std::uint32_t>(i);
    for (int axis = 0; axis < 3; ++axis) {
      const int v = clustered ? std::clamp(centre[axis] + static_cast<int>(rng() % 41) - 20, 0, 255)
                              : static_cast<int>(rng() % 256);
      e |= static_cast<std::uint32_t>(v) << (8 * (axis + 1));
    }
    c.list.push_back(e);
  }
  while (c.list.size() % 8 != 0) c.list.push_back(c.list.back());
  return c;
}

// A kernel's list: `count` entries and the copies up to a multiple of eight.
std::vector<std::uint32_t> ListOf(const std::vector<std::uint32_t>& out, std::size_t at, int count) {
  const std::size_t filled = (static_cast<std::size_t>(count) + 7) / 8 * 8;
  return std::vector<std::uint32_t>(out.begin() + static_cast<std::ptrdiff_t>(at),
                                    out.begin() + static_cast<std::ptrdiff_t>(at + filled));
}

TEST(Kernels, PruneEqualsPlain) {
  std::mt19937 rng(32);
  for (int round = 0; round < 400; ++round) {
    const int n = round < 16 ? round + 1 : 1 + static_cast<int>(rng() % (round % 3 == 0 ? 256 : 40));
    const PruneCase c = RandomList(rng, n, round % 2 == 0);
    const int side = 8 << (rng() % 4);
    const int r0 = static_cast<int>(rng() % 256) & ~(side - 1);
    const int g0 = static_cast<int>(rng() % 256) & ~(side - 1);
    const int b0 = static_cast<int>(rng() % 256) & ~(side - 1);
    const int cap = round % 5 == 0 ? 1 + static_cast<int>(rng() % 8) : 256;
    std::vector<std::uint32_t> expected(static_cast<std::size_t>(cap) + 16);
    const int expected_count = Plain().prune(c.list.data(), n, r0, g0, b0, side, expected.data(), cap);
    for (const InstructionLevel level : RunnableLevels()) {
      SCOPED_TRACE(testing::Message() << InstructionLevelName(level) << ", round " << round << ", n " << n
                                      << ", side " << side << ", cap " << cap);
      std::vector<std::uint32_t> out(static_cast<std::size_t>(cap) + 16);
      const int count = KernelsOf(level).prune(c.list.data(), n, r0, g0, b0, side, out.data(), cap);
      ASSERT_EQ(count, expected_count);
      if (count > 0) {
        ASSERT_EQ(ListOf(out, 0, count), ListOf(expected, 0, count));
      }
    }
  }
}

// The eight cubes of a larger one at once give the eight lists that the
// plain prune gives one by one, each at its multiple of eight.
TEST(Kernels, PruneFamilyEqualsPlainOneByOne) {
  std::mt19937 rng(33);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + round % 32;
    const PruneCase c = RandomList(rng, n, round % 3 != 0);
    const int side = 8 << (rng() % 3);
    const int r0 = static_cast<int>(rng() % 256) & ~(2 * side - 1);
    const int g0 = static_cast<int>(rng() % 256) & ~(2 * side - 1);
    const int b0 = static_cast<int>(rng() % 256) & ~(2 * side - 1);
    for (const InstructionLevel level : RunnableLevels()) {
      const PruneFamilyKernel family = KernelsOf(level).prune_family;
      if (!family) continue;
      SCOPED_TRACE(testing::Message() << InstructionLevelName(level) << ", round " << round);
      std::vector<std::uint32_t> out(8 * 32 + 16);  // the room the kernel asks for
      int counts[8];
      family(c.list.data(), n, r0, g0, b0, side, out.data(), counts);
      std::size_t at = 0;
      for (int k = 0; k < 8; ++k) {
        std::vector<std::uint32_t> one(256 + 16);
        const int count =
            Plain().prune(c.list.data(), n, r0 + ((k >> 2) & 1) * side, g0 + ((k >> 1) & 1) * side,
                          b0 + (k & 1) * side, side, one.data(), 256);
        ASSERT_EQ(counts[k], count) << "cube " << k;
        ASSERT_EQ(ListOf(out, at, count), ListOf(one, 0, count)) << "cube " << k;
        at += (static_cast<std::size_t>(count) + 7) / 8 * 8;
      }
    }
  }
}

// ---- The chain's sums ----

// A row pair of level 0 and the palette's colours in both layouts of
// level 1.
struct RowPair {
  Bytes top, bottom;
  alignas(64) std::uint8_t tables[3][256];
  std::uint64_t colour[256];
};

RowPair RandomRowPair(std::mt19937& rng, std::uint32_t width) {
  RowPair rows;
  for (std::uint32_t x = 0; x < width; ++x) {
    rows.top.push_back(static_cast<std::uint8_t>(rng()));
    rows.bottom.push_back(static_cast<std::uint8_t>(rng()));
  }
  for (int i = 0; i < 256; ++i) {
    // The largest values now and then, so that sums reach their limits.
    const std::uint8_t r = rng() % 4 == 0 ? 255 : static_cast<std::uint8_t>(rng());
    const std::uint8_t g = static_cast<std::uint8_t>(rng());
    const std::uint8_t b = rng() % 4 == 0 ? 255 : static_cast<std::uint8_t>(rng());
    rows.tables[0][i] = r;
    rows.tables[1][i] = g;
    rows.tables[2][i] = b;
    rows.colour[i] = PackSums(r, g, b);
  }
  return rows;
}

// Three planes of `lanes` lanes each (a multiple of PLANE_ALIGN), from
// 64-byte boundaries, all 0.
class PlaneRow {
 public:
  explicit PlaneRow(std::size_t lanes) : block_(AllocateBlock<std::uint16_t>(3 * lanes + 32)) {
    std::fill(block_.get(), block_.get() + 3 * lanes + 32, std::uint16_t{0});
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block_.get());
    std::uint16_t* base = block_.get() + ((64 - at % 64) % 64) / 2;
    for (std::size_t c = 0; c < 3; ++c) planes_.channel[c] = base + c * lanes;
  }
  const Planes& planes() const { return planes_; }
  std::uint64_t Packed(std::uint32_t x) const {
    return PackSums(planes_.channel[0][x], planes_.channel[1][x], planes_.channel[2][x]);
  }

 private:
  Block<std::uint16_t> block_;
  Planes planes_;
};

std::size_t PlaneLanes(std::uint32_t blocks) {
  return (blocks + PLANE_ALIGN - 1) / PLANE_ALIGN * PLANE_ALIGN;
}

const std::uint32_t WIDTHS[] = {1, 2, 3, 31, 32, 63, 64, 65, 127, 128, 129, 191, 1040, 2049};

// Level 1's sums of a row pair, packed and in planes, each block's sums the
// plain ones; the planes zero past the row.
TEST(Kernels, LevelOneSumsEqualPlain) {
  std::mt19937 rng(34);
  for (const std::uint32_t width : WIDTHS) {
    const RowPair rows = RandomRowPair(rng, width);
    const std::uint32_t blocks = (width + 1) / 2;
    for (const bool bottom : {true, false}) {
      std::vector<std::uint64_t> expected(blocks);
      Plain().sum_packed(rows.top.data(), bottom ? rows.bottom.data() : nullptr, width, rows.colour,
                         expected.data());
      for (const InstructionLevel level : RunnableLevels()) {
        SCOPED_TRACE(testing::Message() << InstructionLevelName(level) << ", width " << width
                                        << (bottom ? "" : ", last row alone"));
        const EngineKernels& kernels = KernelsOf(level);
        std::vector<std::uint64_t> packed(blocks);
        kernels.sum_packed(rows.top.data(), bottom ? rows.bottom.data() : nullptr, width, rows.colour,
                           packed.data());
        ASSERT_EQ(packed, expected);
        if (!kernels.sum_planes) continue;
        const PlaneRow planes(PlaneLanes(blocks));
        kernels.sum_planes(rows.top.data(), bottom ? rows.bottom.data() : nullptr,
                           bottom ? rows.top.data() : nullptr, width, rows.tables, planes.planes());
        for (std::uint32_t x = 0; x < PlaneLanes(blocks); ++x) {
          ASSERT_EQ(planes.Packed(x), x < blocks ? expected[x] : 0) << "block " << x;
        }
      }
    }
  }
}

// Level 1's sums of a pair of rows of colours, the plain sums at every
// level: colours at their largest, and at random.
TEST(Kernels, LevelOneSumsOfColoursEqualPlain) {
  std::mt19937 rng(36);
  for (const std::uint32_t width : WIDTHS) {
    for (const bool white : {true, false}) {
      Bytes top(3 * std::size_t{width}), bottom(3 * std::size_t{width});
      for (std::uint8_t& b : top) b = white ? 255 : static_cast<std::uint8_t>(rng());
      for (std::uint8_t& b : bottom) b = white ? 255 : static_cast<std::uint8_t>(rng());
      const std::uint32_t blocks = (width + 1) / 2;
      for (const bool pair : {true, false}) {
        std::vector<std::uint64_t> expected(blocks);
        // The sums written out: each block's pixels, each component alone.
        for (std::uint32_t x = 0; x < blocks; ++x) {
          std::uint64_t sums[3] = {};
          for (std::uint32_t col = 2 * x; col < std::min(2 * x + 2, width); ++col) {
            for (int c = 0; c < 3; ++c) {
              sums[c] += top[3 * col + c] + (pair ? bottom[3 * col + c] : 0);
            }
          }
          expected[x] = PackSums(sums[0], sums[1], sums[2]);
        }
        for (const InstructionLevel level : RunnableLevels()) {
          SCOPED_TRACE(testing::Message() << InstructionLevelName(level) << ", width " << width
                                          << (white ? ", white" : "") << (pair ? "" : ", last row alone"));
          // Exactly as long as the rows, so that a read past them is seen by
          // the memory checkers.
          std::vector<std::uint64_t> packed(blocks);
          KernelsOf(level).sum_rgb_packed(top.data(), pair ? bottom.data() : nullptr, width, packed.data());
          ASSERT_EQ(packed, expected);
        }
      }
    }
  }
}

// Pairs of a row's blocks into the next level's row, first and added, and
// the averages of whole blocks: packed at every level, and in planes
// against the same sums packed.
TEST(Kernels, PairsAndAveragesEqualPlain) {
  std::mt19937 rng(35);
  for (const std::uint32_t width : WIDTHS) {
    for (int level = 1; level <= PACKED_LEVELS; ++level) {
      // Sums of whole blocks of the level, as large as they get.
      const std::uint64_t most = 255u << (2 * level);
      const bool planar = level <= PLANAR_LEVELS;
      const std::uint32_t to_count = width / 2;
      PlaneRow from(PlaneLanes(width)), to(PlaneLanes(width));
      std::vector<std::uint64_t> row(width), target(width / 2 + 1);
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint64_t sums[3];
        for (std::uint64_t& s : sums) s = rng() % 8 == 0 ? most : rng() % (most + 1);
        if (planar) {
          for (int c = 0; c < 3; ++c) from.planes().channel[c][x] = static_cast<std::uint16_t>(sums[c]);
        }
        row[x] = PackSums(sums[0], sums[1], sums[2]);
      }
      for (std::uint32_t x = 0; x < to_count; ++x) target[x] = PackSums(rng() % 1000, rng() % 1000, 7);
      std::vector<std::uint32_t> expected_colours(width + 32);
      Plain().packed_averages(row.data(), width, 2 * level, expected_colours.data());
      for (const bool first : {true, false}) {
        std::vector<std::uint64_t> expected = target;
        Plain().add_packed_pairs(row.data(), to_count, first, expected.data());
        for (const InstructionLevel one : RunnableLevels()) {
          SCOPED_TRACE(testing::Message() << InstructionLevelName(one) << ", width " << width << ", level "
                                          << level << (first ? ", first" : ", added"));
          const EngineKernels& kernels = KernelsOf(one);
          std::vector<std::uint64_t> pairs = target;
          kernels.add_packed_pairs(row.data(), to_count, first, pairs.data());
          ASSERT_EQ(pairs, expected);
          std::vector<std::uint32_t> colours(width + 32);
          kernels.packed_averages(row.data(), width, 2 * level, colours.data());
          ASSERT_TRUE(std::equal(colours.begin(), colours.begin() + width, expected_colours.begin()));
          if (!planar || !kernels.add_plane_pairs) continue;
          // Sums of the next level fit the planes only up to PLANAR_LEVELS.
          if (level < PLANAR_LEVELS) {
            for (std::uint32_t x = 0; x < to_count; ++x) {
              for (int c = 0; c < 3; ++c) {
                to.planes().channel[c][x] =
                    static_cast<std::uint16_t>(target[x] >> (LANE_BITS * c) & LANE_MASK);
              }
            }
            kernels.add_plane_pairs(from.planes(), to.planes(), to_count, first);
            for (std::uint32_t x = 0; x < to_count; ++x)
              ASSERT_EQ(to.Packed(x), expected[x]) << "block " << x;
          }
          std::vector<std::uint32_t> plane_colours(width + 32);
          kernels.plane_averages(from.planes(), width, 2 * level, plane_colours.data());
          ASSERT_TRUE(
              std::equal(plane_colours.begin(), plane_colours.begin() + width, expected_colours.begin()));
        }
      }
    }
  }
}

}  // namespace
