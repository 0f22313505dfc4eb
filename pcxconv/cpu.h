// The processor's instruction level: the highest level of the engine's
// kernels (simd/levels.h) that this build holds and this processor runs.
// Read once; the engine's kernels are chosen from it (simd/kernels.h).
#pragma once

#include "pcxconv/simd/levels.h"

InstructionLevel ProcessorLevel();
