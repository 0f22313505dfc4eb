// Linear light for the averages of the smaller levels (--linear).
//
// An 8-bit sRGB value v stands for the light lin(v / 255) by the curve of
// IEC 61966-2-1: lin(s) = s / 12.92 up to s = 0.04045, else
// ((s + 0.055) / 1.055)^2.4. Here that light is a fixed-point integer,
// round(lin(v / 255) * 2^24), so that sums and their comparisons are exact
// and every build gives the same bytes. An average of such values goes back
// to the 8-bit value nearest to its encoding: v such that
// lin((v - 0.5) / 255) <= average < lin((v + 0.5) / 255), each bound also
// rounded to 2^24ths, a value on a bound going up. A block of one value
// averages back to that value.
#pragma once

#include <cstdint>

inline constexpr int LINEAR_BITS = 24;

// The light of each 8-bit value, in 2^24ths: 0 for 0, 2^24 for 255.
extern const std::uint32_t SRGB_TO_LINEAR[256];

// The bound between v and v + 1, for v = 0 to 254: lin((v + 0.5) / 255) in
// 2^24ths.
extern const std::uint32_t SRGB_BOUNDS[255];

// The 8-bit value nearest to the light sum / count (count >= 1; sum at most
// count * 2^24, which fits in 64 bits for count up to 2^32).
inline std::uint8_t LinearToSrgb(std::uint64_t sum, std::uint64_t count) {
  // The number of bounds at or below the average: a binary search.
  int low = 0, high = 255;
  while (low < high) {
    const int middle = (low + high) / 2;
    if (std::uint64_t{SRGB_BOUNDS[middle]} * count <= sum) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return static_cast<std::uint8_t>(low);
}
