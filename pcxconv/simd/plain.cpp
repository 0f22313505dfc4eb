// The plain kernels: no processor extension, built on every target. They
// are the reference that the kernels of every other level are tested
// against, and they finish what the wider kernels leave over.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "pcxconv/finder.h"
#include "pcxconv/simd/common.h"
#include "pcxconv/simd/kernels.h"

using simd_detail::PadToEight;

// Four tokens at a time from one 8-byte load (four tokens take at most 8
// bytes), with no branch on whether a token is a literal or a run. Each
// token stores 16 bytes of its value and moves on by its count; bytes past a
// run's end are overwritten by the tokens that follow (or by the caller's
// slower loops). Goes on only while at least 16 input bytes and 4 * 64
// output bytes are left, so no load or store reaches beyond either end.
std::uint8_t* DecodeRunsPlain(const std::uint8_t*& stream, const std::uint8_t* end, std::uint8_t* out,
                              std::uint8_t* const out_end) {
  assert(stream <= end && out <= out_end);
  // A local position: through the reference, every byte stored would make
  // the compiler write it back and read it again.
  const std::uint8_t* p = stream;
  while (end - p >= 16 && out_end - out >= 4 * 64) {
    std::uint64_t window;
    std::memcpy(&window, p, sizeof window);
    unsigned used = 0;
    for (int token = 0; token < 4; ++token) {
      const std::uint32_t b = static_cast<std::uint32_t>(window >> used) & 0xff;
      const std::uint32_t next = static_cast<std::uint32_t>(window >> (used + 8)) & 0xff;
      const bool is_run = b >= 192;
      const std::uint32_t count = is_run ? b - 192 : 1;
      const std::uint64_t value = is_run ? next : b;
      const std::uint64_t word = value * 0x0101010101010101u;
      if (count <= 16) {
        std::memcpy(out, &word, sizeof word);
        std::memcpy(out + 8, &word, sizeof word);
      } else {
        std::memset(out, static_cast<int>(value), count);
      }
      out += count;
      used += is_run ? 16 : 8;
    }
    p += used / 8;
  }
  stream = p;
  return out;
}

namespace {

// Distance from v to the nearest and to the farthest value of [lo, hi].
inline int NearAxis(int v, int lo, int hi) { return v < lo ? lo - v : (v > hi ? v - hi : 0); }
inline int FarAxis(int v, int lo, int hi) { return std::max(v - lo, hi - v); }

inline int Channel(std::uint32_t packed, int shift) { return int((packed >> shift) & 0xff); }

inline int Abs(int v) { return v < 0 ? -v : v; }

// One colour against a list of `count` entries read four at a time.
// The rule of finder.h: each entry's distance is the sum of the three
// absolute differences; the key distance * 256 + index, and the smallest
// key, give the lowest index among the nearest.
inline std::uint8_t NearestInList(const std::uint32_t* list, int count, std::uint32_t colour) {
  const int red = Channel(colour, 0), green = Channel(colour, 8), blue = Channel(colour, 16);
  std::uint32_t best = 0xffffffffu;
  for (int i = 0; i < count; i += 4) {
    for (int j = i; j < i + 4; ++j) {
      const std::uint32_t e = list[j];
      const std::uint32_t d =
          std::uint32_t(Abs(Channel(e, 8) - red) + Abs(Channel(e, 16) - green) + Abs(Channel(e, 24) - blue));
      best = std::min(best, d << 8 | (e & 0xff));
    }
  }
  return static_cast<std::uint8_t>(best & 0xff);
}

}  // namespace

// The rule of finder.h: the bound is the smallest farthest distance of any
// entry to the cube; an entry is dropped only when its nearest distance
// exceeds it (strictly, so entries that can tie stay), and the entries left
// keep their index order. When `in` is the list of a larger cube holding
// this one, the result is the same as from the whole palette: an entry
// missing from `in` is never nearest in the larger cube, and the entry with
// the smallest farthest distance to this cube is in `in` (its nearest
// distance to the larger cube is at most that farthest distance, which is
// at most the larger cube's bound).
int PrunePlain(const std::uint32_t* in, int n, int r0, int g0, int b0, int side, std::uint32_t* out,
               int cap) {
  assert(simd_detail::ValidPrune(n, side));
  const int r1 = r0 + side - 1, g1 = g0 + side - 1, b1 = b0 + side - 1;
  int bound = 99999;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t e = in[i];
    const int r = Channel(e, 8), g = Channel(e, 16), b = Channel(e, 24);
    bound = std::min(bound, FarAxis(r, r0, r1) + FarAxis(g, g0, g1) + FarAxis(b, b0, b1));
  }
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t e = in[i];
    const int r = Channel(e, 8), g = Channel(e, 16), b = Channel(e, 24);
    if (NearAxis(r, r0, r1) + NearAxis(g, g0, g1) + NearAxis(b, b0, b1) > bound) continue;
    if (count == cap) return -1;
    out[count++] = e;
  }
  PadToEight(out, count);
  return count;
}

std::uint8_t FindOnePlain(NearestColorFinder& finder, std::uint32_t colour) {
  const std::uint32_t at = finder.CubeEntry(NearestColorFinder::CubeOf(colour));
  if (at == NearestColorFinder::FULL_SCAN) return finder.FullScan(colour);
  return NearestInList(finder.pool() + (at >> 8), static_cast<int>(at & 0xff), colour);
}

void FindManyPlain(NearestColorFinder& finder, const std::uint32_t* colours, std::size_t count,
                   std::uint8_t* out) {
  assert(finder.cube_entries() != nullptr);
  for (std::size_t i = 0; i < count; ++i) out[i] = FindOnePlain(finder, colours[i]);
}

void SumPackedPlain(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t width,
                    const std::uint64_t (&colour)[256], std::uint64_t* row) {
  assert(width >= 1);
  const std::uint32_t pairs = width / 2;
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
}

void SumRgbPackedPlain(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t width,
                       std::uint64_t* row) {
  assert(width >= 1);
  auto colour = [](const std::uint8_t* pixel) { return PackSums(pixel[0], pixel[1], pixel[2]); };
  const std::uint32_t pairs = width / 2;
  for (std::uint32_t x = 0; x < pairs; ++x) {
    std::uint64_t sum = colour(top + 6 * std::size_t{x}) + colour(top + 6 * std::size_t{x} + 3);
    if (bottom) sum += colour(bottom + 6 * std::size_t{x}) + colour(bottom + 6 * std::size_t{x} + 3);
    row[x] = sum;
  }
  if (width & 1) {
    const std::size_t last = 3 * std::size_t{width - 1};
    row[pairs] = colour(top + last) + (bottom ? colour(bottom + last) : 0);
  }
}

// Each component's sum shifted down by 2 * level: what stays below bit 8 of
// each lane is the average.
void PackedAveragesPlain(const std::uint64_t* row, std::uint32_t count, int shift, std::uint32_t* colours) {
  assert(shift >= 2 && shift <= 2 * PACKED_LEVELS);
  for (std::uint32_t x = 0; x < count; ++x) {
    const std::uint64_t v = row[x] >> shift;
    colours[x] = static_cast<std::uint32_t>((v & 0xff) | ((v >> (LANE_BITS - 8)) & 0xff00) |
                                            ((v >> (2 * LANE_BITS - 16)) & 0xff0000));
  }
}

void AddPackedPairsPlain(const std::uint64_t* row, std::uint32_t count, bool first, std::uint64_t* target) {
  if (first) {
    for (std::uint32_t x = 0; x < count; ++x) target[x] = row[2 * x] + row[2 * x + 1];
  } else {
    for (std::uint32_t x = 0; x < count; ++x) target[x] += row[2 * x] + row[2 * x + 1];
  }
}
