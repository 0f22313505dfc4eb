// The instruction levels of the engine's kernels: their names, which of them
// this build holds, and the processor features each one takes.
//
// Each level has a file of its own in this folder (plain.cpp, sse2.cpp,
// ssse3.cpp, avx2.cpp, avx512.cpp) and includes every level below it. The
// files are compiled for the baseline of the target; a kernel that needs
// more carries its level's target through the macros below, so no code
// outside it (and no inline code of a header) is ever compiled for features
// that the processor may lack. kernels.h gathers them into one table per
// level, chosen once per process (cpu.h).
//
// Plain is built everywhere and is the reference that every other level is
// tested against. SSE2 and SSSE3 are built on x86-64; AVX2 and AVX-512 on
// x86-64 outside Windows only: GCC leaves the stack alignment of 32- and
// 64-byte values to chance under the 64-bit Windows ABI. 32-bit Windows
// builds have the plain level alone.
#pragma once

enum class InstructionLevel {
  Plain,   // no extension: the reference
  Sse2,    // the x86-64 baseline
  Ssse3,   // byte shuffles
  Avx2,    // AVX2 and POPCNT
  Avx512,  // AVX-512 F, BW, VL, VBMI and VBMI2, with AVX2 and POPCNT
};

inline constexpr int INSTRUCTION_LEVELS = 5;

// "plain", "SSE2", "SSSE3", "AVX2", "AVX-512": for messages of tests and
// benchmarks.
const char* InstructionLevelName(InstructionLevel level);

#if defined(__x86_64__)
#define PCXCONV_HAS_SSE2 1
#define PCXCONV_HAS_SSSE3 1
#if !defined(_WIN32)
#define PCXCONV_HAS_AVX2 1
#define PCXCONV_HAS_AVX512 1
#endif
#endif

// The features of each level beyond the baseline, each written once: as
// FEATURES(FIRST, NEXT), so that one list gives both the target string of
// the level's functions and the processor checks of cpu.cpp.
#define PCXCONV_SSSE3_FEATURES(FIRST, NEXT) FIRST("ssse3")
#define PCXCONV_AVX2_FEATURES(FIRST, NEXT) FIRST("ssse3") NEXT("avx2") NEXT("popcnt")
#define PCXCONV_AVX512_FEATURES(FIRST, NEXT) \
  FIRST("ssse3")                             \
  NEXT("avx2")                               \
  NEXT("popcnt") NEXT("avx512f") NEXT("avx512bw") NEXT("avx512vl") NEXT("avx512vbmi") NEXT("avx512vbmi2")

#define PCXCONV_TARGET_FIRST(feature) feature
#define PCXCONV_TARGET_NEXT(feature) "," feature

// A kernel of the level, and a helper of it that is always inlined into its
// callers of the same level.
#define PCXCONV_SSSE3 \
  __attribute__((target(PCXCONV_SSSE3_FEATURES(PCXCONV_TARGET_FIRST, PCXCONV_TARGET_NEXT))))
#define PCXCONV_SSSE3_INLINE                                                                \
  __attribute__((target(PCXCONV_SSSE3_FEATURES(PCXCONV_TARGET_FIRST, PCXCONV_TARGET_NEXT)), \
                 always_inline)) inline
#define PCXCONV_AVX2 __attribute__((target(PCXCONV_AVX2_FEATURES(PCXCONV_TARGET_FIRST, PCXCONV_TARGET_NEXT))))
#define PCXCONV_AVX2_INLINE                                                                \
  __attribute__((target(PCXCONV_AVX2_FEATURES(PCXCONV_TARGET_FIRST, PCXCONV_TARGET_NEXT)), \
                 always_inline)) inline
#define PCXCONV_AVX512 \
  __attribute__((target(PCXCONV_AVX512_FEATURES(PCXCONV_TARGET_FIRST, PCXCONV_TARGET_NEXT))))
#define PCXCONV_AVX512_INLINE                                                                \
  __attribute__((target(PCXCONV_AVX512_FEATURES(PCXCONV_TARGET_FIRST, PCXCONV_TARGET_NEXT)), \
                 always_inline)) inline
