#include "pcxconv/cpu.h"

#include <atomic>

namespace {

std::atomic<bool> g_use_extensions{true};

}  // namespace

bool EngineUsesSsse3() {
#if defined(PCXCONV_SSSE3)
  static const bool has = __builtin_cpu_supports("ssse3");
  return has && g_use_extensions.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

bool EngineUsesAvx2() {
#if defined(PCXCONV_AVX2)
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return has && g_use_extensions.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

void UseProcessorExtensions(bool use) { g_use_extensions.store(use, std::memory_order_relaxed); }
