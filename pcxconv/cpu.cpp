#include "pcxconv/cpu.h"

#include <atomic>

namespace {

std::atomic<ProcessorExtensions> g_level{ProcessorExtensions::All};

// Unused where no extension is built (32-bit Windows).
[[maybe_unused]] bool Allowed(ProcessorExtensions needed) {
  return static_cast<int>(g_level.load(std::memory_order_relaxed)) >= static_cast<int>(needed);
}

}  // namespace

bool EngineUsesSsse3() {
#if defined(PCXCONV_SSSE3)
  static const bool has = __builtin_cpu_supports("ssse3");
  return has && Allowed(ProcessorExtensions::UpToAvx2);
#else
  return false;
#endif
}

bool EngineUsesAvx2() {
#if defined(PCXCONV_AVX2)
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return has && Allowed(ProcessorExtensions::UpToAvx2);
#else
  return false;
#endif
}

bool EngineUsesAvx512() {
#if defined(PCXCONV_AVX512)
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                          __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                          __builtin_cpu_supports("avx512vbmi2");
  return has && Allowed(ProcessorExtensions::All);
#else
  return false;
#endif
}

const char* ExtensionLevelName(ProcessorExtensions level) {
  switch (level) {
    case ProcessorExtensions::None:
      return "without extensions";
    case ProcessorExtensions::UpToAvx2:
      return "up to AVX2";
    case ProcessorExtensions::All:
      return "with every extension";
  }
  return "?";
}

void UseProcessorExtensions(ProcessorExtensions level) { g_level.store(level, std::memory_order_relaxed); }
