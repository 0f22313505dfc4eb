// What the kernels of several levels share: the packed form of list
// entries and the filling of lists. No processor extension is used here.
#pragma once

#include <cstdint>

#include "pcxconv/simd/kernels.h"

namespace simd_detail {

// A colour in the layout of packed list entries (index | red << 8 | green
// << 16 | blue << 24): red, green and blue in bytes 1 to 3, byte 0 (the
// index) 0.
constexpr std::uint32_t EntryColour(int red, int green, int blue) {
  return std::uint32_t(red) << 8 | std::uint32_t(green) << 16 | std::uint32_t(blue) << 24;
}

// A colour packed red | green << 8 | blue << 16 (as the lookups take them)
// in the layout of list entries.
constexpr std::uint32_t QueryOf(std::uint32_t colour) { return colour << 8; }

// Fills a list of `count` entries (count >= 1) up to a multiple of eight
// with copies of its last entry.
inline void PadToEight(std::uint32_t* list, int count) {
  for (int i = count; i % 8 != 0; ++i) list[i] = list[count - 1];
}

// What every prune kernel asserts of its arguments (simd/kernels.h): a
// list of 1 to 256 entries, a side of 8 to 64. Two comparisons, as the
// kernels are called for every cube that gets a list.
constexpr bool ValidPrune(int n, int side) {
  return static_cast<unsigned>(n - 1) < 256u && static_cast<unsigned>(side - 8) <= 56u;
}

// Whether each plane of a row starts on a 64-byte boundary, as the planar
// kernels' whole-register loads and stores need.
inline bool OnRegisterBoundaries(const Planes& planes) {
  for (const std::uint16_t* plane : planes.channel) {
    if (reinterpret_cast<std::uintptr_t>(plane) % 64 != 0) return false;
  }
  return true;
}

}  // namespace simd_detail
