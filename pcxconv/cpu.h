// Which processor extensions the engine uses beyond the x86-64 baseline.
//
// The run decoder takes SSSE3 (on x86-64), the colour finder AVX2 (on
// x86-64 outside Windows, whose 64-bit ABI leaves 32-byte stack alignment
// to chance under GCC), each only where the processor has it. The results
// are the same with and without them.
#pragma once

#if defined(__x86_64__)
#define PCXCONV_SSSE3 1
#if !defined(_WIN32)
#define PCXCONV_AVX2 1
#endif
#endif

// Whether the run decoder may use SSSE3, and the colour finder AVX2 (and
// POPCNT): the processor has them, and they are not turned off.
bool EngineUsesSsse3();
bool EngineUsesAvx2();

// Turns the extensions off (false) or back on where the processor has them
// (true, the default). For tests and benchmarks, to reach the baseline
// paths; not while a conversion runs.
void UseProcessorExtensions(bool use);
