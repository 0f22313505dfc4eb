// The processor's instruction level, and the level switch.
//
// The processor's level is the highest level of the engine's kernels
// (simd/levels.h) that this build holds and this processor runs, read once;
// the engine's kernels are chosen from it (simd/kernels.h). The switch is
// part of the engine's face (pcxconv/engine.h), for tests and benchmarks that
// reach every level; every level gives the same bytes.
#pragma once

#include <span>

#include "pcxconv/simd/levels.h"

InstructionLevel ProcessorLevel();

// The levels this build holds and this processor runs, from Plain up.
std::span<const InstructionLevel> RunnableLevels();

// Makes the engine use `level`'s kernels, or the processor's own level
// where that is lower. For tests and benchmarks; not while a conversion
// runs.
void UseInstructionLevel(InstructionLevel level);
