// One table of kernels per instruction level, and the choice among them
// (with the level switch of cpu.h).
#include "pcxconv/simd/kernels.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <iterator>

#include "pcxconv/cpu.h"

namespace {

// clang-format off
constexpr EngineKernels PLAIN_KERNELS = {
    .level = InstructionLevel::Plain,
    .decode_runs = DecodeRunsPlain,
    .prune = PrunePlain,
    .prune_family = nullptr,
    .find_one = FindOnePlain,
    .find_many = FindManyPlain,
    .sum_packed = SumPackedPlain,
    .sum_rgb_packed = SumRgbPackedPlain,
    .sum_planes = nullptr,
    .add_plane_pairs = nullptr,
    .plane_averages = nullptr,
    .packed_averages = PackedAveragesPlain,
    .add_packed_pairs = AddPackedPairsPlain,
};

#if defined(PCXCONV_HAS_SSE2)
constexpr EngineKernels SSE2_KERNELS = {
    .level = InstructionLevel::Sse2,
    .decode_runs = DecodeRunsPlain,
    .prune = PruneSse2,
    .prune_family = nullptr,
    .find_one = FindOneSse2,
    .find_many = FindManySse2,
    .sum_packed = SumPackedPlain,
    .sum_rgb_packed = SumRgbPackedPlain,
    .sum_planes = nullptr,
    .add_plane_pairs = nullptr,
    .plane_averages = nullptr,
    .packed_averages = PackedAveragesPlain,
    .add_packed_pairs = AddPackedPairsPlain,
};
#endif

#if defined(PCXCONV_HAS_SSSE3)
constexpr EngineKernels SSSE3_KERNELS = {
    .level = InstructionLevel::Ssse3,
    .decode_runs = DecodeRunsSsse3,
    .prune = PruneSse2,
    .prune_family = nullptr,
    .find_one = FindOneSse2,
    .find_many = FindManySse2,
    .sum_packed = SumPackedPlain,
    .sum_rgb_packed = SumRgbPackedPlain,
    .sum_planes = nullptr,
    .add_plane_pairs = nullptr,
    .plane_averages = nullptr,
    .packed_averages = PackedAveragesPlain,
    .add_packed_pairs = AddPackedPairsPlain,
};
#endif

#if defined(PCXCONV_HAS_AVX2)
constexpr EngineKernels AVX2_KERNELS = {
    .level = InstructionLevel::Avx2,
    .decode_runs = DecodeRunsSsse3,
    .prune = PruneAvx2,
    .prune_family = nullptr,
    .find_one = FindOneSse2,
    .find_many = FindManyAvx2,
    .sum_packed = SumPackedPlain,
    .sum_rgb_packed = SumRgbPackedAvx2,
    .sum_planes = nullptr,
    .add_plane_pairs = nullptr,
    .plane_averages = nullptr,
    .packed_averages = PackedAveragesAvx2,
    .add_packed_pairs = AddPackedPairsAvx2,
};
#endif

#if defined(PCXCONV_HAS_AVX512)
constexpr EngineKernels AVX512_KERNELS = {
    .level = InstructionLevel::Avx512,
    .decode_runs = DecodeRunsAvx512,
    .prune = PruneAvx512,
    .prune_family = PruneFamilyAvx512,
    .find_one = FindOneSse2,
    .find_many = FindManyAvx512,
    .sum_packed = SumPackedPlain,
    .sum_rgb_packed = SumRgbPackedAvx2,
    .sum_planes = SumPlanesAvx512,
    .add_plane_pairs = AddPlanePairsAvx512,
    .plane_averages = PlaneAveragesAvx512,
    .packed_averages = PackedAveragesAvx2,
    .add_packed_pairs = AddPackedPairsAvx2,
};
#endif
// clang-format on

// Every level this build holds, from Plain up, each at its own number.
constexpr const EngineKernels* BUILT[] = {
    &PLAIN_KERNELS,
#if defined(PCXCONV_HAS_SSE2)
    &SSE2_KERNELS,
#endif
#if defined(PCXCONV_HAS_SSSE3)
    &SSSE3_KERNELS,
#endif
#if defined(PCXCONV_HAS_AVX2)
    &AVX2_KERNELS,
#endif
#if defined(PCXCONV_HAS_AVX512)
    &AVX512_KERNELS,
#endif
};

// KernelsOf indexes BUILT by level number without searching, so a gap would shift every later
// table. With SSE2 and AVX2 built but not SSSE3, BUILT[2] would hold the AVX2 table, whose level
// is 3, and the build would stop at the assertion below.
constexpr bool EachAtItsNumber() {
  for (std::size_t i = 0; i < std::size(BUILT); ++i) {
    if (BUILT[i]->level != static_cast<InstructionLevel>(i)) return false;
  }
  return true;
}
static_assert(EachAtItsNumber(), "the levels built run from Plain up without a gap");

// Must stay in ascending order of level number, because RunnableLevels hands out a prefix of it.
// It lists levels whether or not they are built.
constexpr InstructionLevel ALL_LEVELS[INSTRUCTION_LEVELS] = {InstructionLevel::Plain, InstructionLevel::Sse2,
                                                             InstructionLevel::Ssse3, InstructionLevel::Avx2,
                                                             InstructionLevel::Avx512};

// The table in use; null until the first use, which takes the processor's.
std::atomic<const EngineKernels*> g_in_use{nullptr};

}  // namespace

const char* InstructionLevelName(InstructionLevel level) {
  switch (level) {
    case InstructionLevel::Plain:
      return "plain";
    case InstructionLevel::Sse2:
      return "SSE2";
    case InstructionLevel::Ssse3:
      return "SSSE3";
    case InstructionLevel::Avx2:
      return "AVX2";
    case InstructionLevel::Avx512:
      return "AVX-512";
  }
  // Reached only for a value outside the enumerators. Without a default case, compilers can warn
  // when a new level lacks a name.
  return "?";
}

// The level must not exceed the processor's. The assertion checks this only in builds without
// NDEBUG; the index itself is not checked.
const EngineKernels& KernelsOf(InstructionLevel level) {
  // The processor's level is always one of those built (cpu.cpp).
  assert(level <= ProcessorLevel());
  return *BUILT[static_cast<std::size_t>(level)];
}

// Threads that find null together each look up the same table and store the same address, so no
// lock is needed for that. The reference is to a constant that lives as long as the program; a
// caller that keeps it stays on that level after a later switch.
const EngineKernels& EngineKernelsInUse() {
  const EngineKernels* kernels = g_in_use.load(std::memory_order_acquire);
  if (kernels == nullptr) {
    kernels = &KernelsOf(ProcessorLevel());
    g_in_use.store(kernels, std::memory_order_release);
  }
  return *kernels;
}

std::span<const InstructionLevel> RunnableLevels() {
  // The level number plus one is the count: a processor at Ssse3 (2) gives three entries, Plain to
  // Ssse3. Plain is number 0, so the span is never empty.
  return std::span(ALL_LEVELS, static_cast<std::size_t>(ProcessorLevel()) + 1);
}

void UseInstructionLevel(InstructionLevel level) {
  // A level above the processor's is lowered to it, which keeps KernelsOf's precondition: asking
  // for Avx512 on an Avx2 processor installs the AVX2 table.
  g_in_use.store(&KernelsOf(std::min(level, ProcessorLevel())), std::memory_order_release);
}
