/*
 * Climbs the instruction levels from Plain upwards, stops at the first compiled-in level whose
 * features the processor lacks, and keeps the result for later calls.
 */
#include "pcxconv/cpu.h"

namespace {

// Whether the processor has every feature of a level's list (levels.h).
#define PCXCONV_HAS_FIRST(feature) __builtin_cpu_supports(feature)
// The leading && joins a further feature to the test before it.
#define PCXCONV_HAS_NEXT(feature) &&__builtin_cpu_supports(feature)

InstructionLevel ReadProcessorLevel() {
  InstructionLevel level = InstructionLevel::Plain;
#if defined(PCXCONV_HAS_SSE2)
  level = InstructionLevel::Sse2;  // the baseline of the target
#endif
#if defined(PCXCONV_HAS_SSSE3)
  // Failing here also rules out the levels below, even if their own features are present.
  if (!(PCXCONV_SSSE3_FEATURES(PCXCONV_HAS_FIRST, PCXCONV_HAS_NEXT))) return level;
  level = InstructionLevel::Ssse3;
#endif
#if defined(PCXCONV_HAS_AVX2)
  if (!(PCXCONV_AVX2_FEATURES(PCXCONV_HAS_FIRST, PCXCONV_HAS_NEXT))) return level;
  level = InstructionLevel::Avx2;
#endif
#if defined(PCXCONV_HAS_AVX512)
  if (!(PCXCONV_AVX512_FEATURES(PCXCONV_HAS_FIRST, PCXCONV_HAS_NEXT))) return level;
  level = InstructionLevel::Avx512;
#endif
  return level;
}

}  // namespace

InstructionLevel ProcessorLevel() {
  // Initialised once, on the first call, even when threads race to it.
  static const InstructionLevel level = ReadProcessorLevel();
  return level;
}
