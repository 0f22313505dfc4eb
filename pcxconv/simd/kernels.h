// The engine's kernels: the inner loops of the run decoder, the colour
// finder and the chain builder, one set per instruction level (levels.h),
// gathered in one table per level. The engine calls them only through the
// table that EngineKernels() returns, chosen once per process from the
// processor's level (cpu.h); it never tests processor features itself.
//
// Every level gives exactly the plain level's results; the plain kernels are
// the reference that the tests hold the others against. Each kernel's
// comment says what it requires of its arguments, and an assert at its
// entry checks what can be checked there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pcxconv/simd/levels.h"

class NearestColorFinder;

// ---- The layouts of the chain builder's sums (pcxconv/mip.cpp) ----

// Packed: for levels 1 to PACKED_LEVELS a block's three sums travel as one
// 64-bit word, red in bits 0..20, green in 21..41, blue in 42..62. Sums of
// up to 4^6 colours fit 21 bits (255 * 4096 < 2^21), and a sum of such words
// adds each component on its own.
inline constexpr int PACKED_LEVELS = 6;
inline constexpr int LANE_BITS = 21;
inline constexpr std::uint64_t LANE_MASK = (std::uint64_t{1} << LANE_BITS) - 1;

inline constexpr std::uint64_t PackSums(std::uint64_t red, std::uint64_t green, std::uint64_t blue) {
  return red | green << LANE_BITS | blue << (2 * LANE_BITS);
}

// Planes: with the planar kernels, levels 1 to PLANAR_LEVELS keep the red,
// green and blue sums of a row each in an array of 16-bit lanes (255 * 4^4
// = 65280 fits). Each plane starts on a 64-byte boundary and holds the row
// followed by zeros up to a multiple of PLANE_ALIGN lanes, so that a block
// cut by the image's edge and the room past the row need no case of their
// own: lanes past the image add nothing.
inline constexpr int PLANAR_LEVELS = 4;
static_assert(PLANAR_LEVELS < PACKED_LEVELS, "the level after the planes is packed");
inline constexpr std::uint32_t PLANE_ALIGN = 64;

struct Planes {
  std::uint16_t* channel[3];  // red, green, blue
};

// ---- The kernels' jobs ----

// Decodes a run-length stream (PCX: a byte of 192..255 repeats the next
// byte (byte - 192) times, any other byte is one pixel) into one straight
// line of output, whole tokens only, for as long as the level's windows fit
// before `end` and `out_end`; the caller decodes the rest byte by byte.
// Advances `stream` past the tokens decoded and returns the output position
// behind their pixels. Bytes from there up to `out_end` may have been
// written too (the caller's later pixels overwrite them).
// Requires stream <= end and out <= out_end.
using DecodeRunsKernel = std::uint8_t* (*)(const std::uint8_t*& stream, const std::uint8_t* end,
                                           std::uint8_t* out, std::uint8_t* out_end);

// The entries of the list `in` (n of them, 1 <= n <= 256, packed index |
// red << 8 | green << 16 | blue << 24, in index order, followed by copies of
// the last one up to a multiple of eight) that can be nearest to some colour
// of the cube of side `side` (8 to 64) from (r0, g0, b0),
// copied to `out` in the same order and followed by copies of the last one
// up to a multiple of eight. Returns the count (at least 1), or -1 when more
// than `cap` are left. `out` must have room for cap + 16 entries.
// How the cut keeps the distance and tie rule: see finder.h.
using PruneKernel = int (*)(const std::uint32_t* in, int n, int r0, int g0, int b0, int side,
                            std::uint32_t* out, int cap);

// Prune for the eight cubes of side `side` that make up the cube of side
// 2 * side from (r0, g0, b0), from that cube's list `in` of n <= 32 entries
// (1 <= n): cube k (its red, green and blue halves in bits 2, 1 and 0 of k)
// gets the list PruneKernel gives it, stored at `out` after the lists of the
// cubes before it, each list starting at a multiple of eight entries from
// `out` and filled up to it with copies of its last entry; the counts go to
// counts[k]. `out` must have room for 8 * 32 + 16 entries, `in` be
// readable for n. Null at the levels that prune one cube at a time.
using PruneFamilyKernel = void (*)(const std::uint32_t* in, int n, int r0, int g0, int b0, int side,
                                   std::uint32_t* out, int counts[8]);

// The nearest palette entry (finder.h's rule) to one colour, and to each of
// `count` colours into out[0..count), colours packed red | green << 8 |
// blue << 16, through the finder's lists, building those still missing.
// The finder must have its cube table (NearestColorFinder::FindAll and
// Find see to it).
using FindOneKernel = std::uint8_t (*)(NearestColorFinder& finder, std::uint32_t colour);
using FindManyKernel = void (*)(NearestColorFinder& finder, const std::uint32_t* colours, std::size_t count,
                                std::uint8_t* out);

// Row y of level 1 from rows 2y (`top`) and 2y + 1 (`bottom`, null where
// the image ends after `top`) of level 0, `width` pixels each (width >= 1):
// per block of 2 x 2 pixels (fewer at the image's right or bottom edge) the
// sum of its palette colours, packed, into row[0 .. ceil(width / 2)).
// `colour` holds each palette entry's colour packed.
using SumPackedKernel = void (*)(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t width,
                                 const std::uint64_t (&colour)[256], std::uint64_t* row);

// The same from rows of colours: `top` and `bottom` hold red, green, blue
// bytes per pixel (3 * width bytes), and each block's sums are those of its
// pixels' own colours.
using SumRgbPackedKernel = void (*)(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t width,
                                    std::uint64_t* row);

// The same into planes (with the planes' zeros past the row written too,
// in whole registers of 32 blocks). `tables` holds the palette's red, green
// and blue bytes, 256 each, from a 64-byte boundary. `ahead`, unless null,
// is the next row pair (2 * width bytes), fetched into the cache meanwhile.
using SumPlanesKernel = void (*)(const std::uint8_t* top, const std::uint8_t* bottom,
                                 const std::uint8_t* ahead, std::uint32_t width,
                                 const std::uint8_t (&tables)[3][256], const Planes& planes);

// A row of a level's planes into the row of the next level being gathered:
// lanes 0 .. count - 1 of `to` become (`first`) or gain the sums of the
// lane pairs of `from`, in whole registers of 32 lanes: `from` must hold
// 2 * count lanes rounded up to a multiple of 64, `to` count lanes rounded
// up to a multiple of 32.
using AddPlanePairsKernel = void (*)(const Planes& from, const Planes& to, std::uint32_t count, bool first);

// The average colours of the first `count` blocks of a row, whole blocks
// (each sum shifted down by `shift`, 2 * level, leaves the average), packed
// red | green << 8 | blue << 16 into colours[0 .. count). The plane form
// works in whole registers: `colours` must have room for count rounded up
// to a multiple of 32, the planes hold as many lanes.
using PlaneAveragesKernel = void (*)(const Planes& planes, std::uint32_t count, int shift,
                                     std::uint32_t* colours);
using PackedAveragesKernel = void (*)(const std::uint64_t* row, std::uint32_t count, int shift,
                                      std::uint32_t* colours);

// The sums of pairs of a packed row's blocks, row[2x] + row[2x + 1], into
// (`first`) or onto target[x] for x < count.
using AddPackedPairsKernel = void (*)(const std::uint64_t* row, std::uint32_t count, bool first,
                                      std::uint64_t* target);

// One level's kernels. The planar ones are null at the levels that keep
// every level's sums packed, prune_family at those that prune one cube at a
// time.
struct EngineKernels {
  InstructionLevel level;
  DecodeRunsKernel decode_runs;
  PruneKernel prune;
  PruneFamilyKernel prune_family;
  FindOneKernel find_one;
  FindManyKernel find_many;
  SumPackedKernel sum_packed;
  SumRgbPackedKernel sum_rgb_packed;
  SumPlanesKernel sum_planes;
  AddPlanePairsKernel add_plane_pairs;
  PlaneAveragesKernel plane_averages;
  PackedAveragesKernel packed_averages;
  AddPackedPairsKernel add_packed_pairs;
};

// The table in use: the processor's level (cpu.h), unless a test or a
// benchmark has chosen a lower one (UseInstructionLevel, cpu.h).
const EngineKernels& EngineKernelsInUse();

// The table of `level`, which this build must hold and the processor run.
const EngineKernels& KernelsOf(InstructionLevel level);

// ---- Each level's kernels (the table of a level may take a lower level's) ----

std::uint8_t* DecodeRunsPlain(const std::uint8_t*& stream, const std::uint8_t* end, std::uint8_t* out,
                              std::uint8_t* out_end);
int PrunePlain(const std::uint32_t* in, int n, int r0, int g0, int b0, int side, std::uint32_t* out, int cap);
std::uint8_t FindOnePlain(NearestColorFinder& finder, std::uint32_t colour);
void FindManyPlain(NearestColorFinder& finder, const std::uint32_t* colours, std::size_t count,
                   std::uint8_t* out);
void SumPackedPlain(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t width,
                    const std::uint64_t (&colour)[256], std::uint64_t* row);
void SumRgbPackedPlain(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t width,
                       std::uint64_t* row);
void PackedAveragesPlain(const std::uint64_t* row, std::uint32_t count, int shift, std::uint32_t* colours);
void AddPackedPairsPlain(const std::uint64_t* row, std::uint32_t count, bool first, std::uint64_t* target);

#if defined(PCXCONV_HAS_SSE2)
int PruneSse2(const std::uint32_t* in, int n, int r0, int g0, int b0, int side, std::uint32_t* out, int cap);
std::uint8_t FindOneSse2(NearestColorFinder& finder, std::uint32_t colour);
void FindManySse2(NearestColorFinder& finder, const std::uint32_t* colours, std::size_t count,
                  std::uint8_t* out);
#endif

#if defined(PCXCONV_HAS_SSSE3)
std::uint8_t* DecodeRunsSsse3(const std::uint8_t*& stream, const std::uint8_t* end, std::uint8_t* out,
                              std::uint8_t* out_end);
#endif

#if defined(PCXCONV_HAS_AVX2)
int PruneAvx2(const std::uint32_t* in, int n, int r0, int g0, int b0, int side, std::uint32_t* out, int cap);
void FindManyAvx2(NearestColorFinder& finder, const std::uint32_t* colours, std::size_t count,
                  std::uint8_t* out);
void SumRgbPackedAvx2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t width,
                      std::uint64_t* row);
void PackedAveragesAvx2(const std::uint64_t* row, std::uint32_t count, int shift, std::uint32_t* colours);
void AddPackedPairsAvx2(const std::uint64_t* row, std::uint32_t count, bool first, std::uint64_t* target);
#endif

#if defined(PCXCONV_HAS_AVX512)
std::uint8_t* DecodeRunsAvx512(const std::uint8_t*& stream, const std::uint8_t* end, std::uint8_t* out,
                               std::uint8_t* out_end);
int PruneAvx512(const std::uint32_t* in, int n, int r0, int g0, int b0, int side, std::uint32_t* out,
                int cap);
void PruneFamilyAvx512(const std::uint32_t* in, int n, int r0, int g0, int b0, int side, std::uint32_t* out,
                       int counts[8]);
void FindManyAvx512(NearestColorFinder& finder, const std::uint32_t* colours, std::size_t count,
                    std::uint8_t* out);
void SumPlanesAvx512(const std::uint8_t* top, const std::uint8_t* bottom, const std::uint8_t* ahead,
                     std::uint32_t width, const std::uint8_t (&tables)[3][256], const Planes& planes);
void AddPlanePairsAvx512(const Planes& from, const Planes& to, std::uint32_t count, bool first);
void PlaneAveragesAvx512(const Planes& planes, std::uint32_t count, int shift, std::uint32_t* colours);
#endif
