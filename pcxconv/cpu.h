// Which processor extensions the engine uses beyond the x86-64 baseline.
//
// The run decoder takes SSSE3 (on x86-64), the colour finder and the chain
// builder AVX2, and all of them AVX-512 (F, BW, VL, VBMI and VBMI2) where
// the processor has it. AVX2 and AVX-512 are built on x86-64 outside
// Windows only: GCC leaves the stack alignment of 32- and 64-byte values to
// chance under the 64-bit Windows ABI. Each path is taken only where the
// processor has what it needs; the results are the same on every path.
//
// The level switch at the end (ProcessorExtensions, UseProcessorExtensions)
// is part of the engine's face, for tests and benchmarks (programs include
// pcxconv/engine.h); the rest is internal to the engine.
#pragma once

#if defined(__x86_64__)
#define PCXCONV_SSSE3 1
#if !defined(_WIN32)
#define PCXCONV_AVX2 1
#define PCXCONV_AVX512 1
#endif
#endif

// Whether the run decoder may use SSSE3; the colour finder AVX2 (and
// POPCNT); and the engine AVX-512 (F, BW, VL, VBMI, VBMI2, with AVX2 and
// POPCNT): the processor has them, and they are not turned off.
bool EngineUsesSsse3();
bool EngineUsesAvx2();
bool EngineUsesAvx512();

// How far up the extensions may go.
enum class ProcessorExtensions {
  None,      // the baseline paths only
  UpToAvx2,  // SSSE3 and AVX2, not AVX-512
  All,       // whatever the processor has (the default)
};

// Every level, for tests that compare the paths.
inline constexpr ProcessorExtensions ALL_EXTENSION_LEVELS[] = {
    ProcessorExtensions::All, ProcessorExtensions::UpToAvx2, ProcessorExtensions::None};

// The level's name, for test messages.
const char* ExtensionLevelName(ProcessorExtensions level);

// Sets how far up the extensions may go (where the processor has them).
// For tests and benchmarks, to reach the other paths; not while a
// conversion runs.
void UseProcessorExtensions(ProcessorExtensions level);
