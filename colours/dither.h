// Floyd-Steinberg error diffusion onto a palette, in integers only, so
// that every build gives the same bytes:
//   - rows from the top, every row from left to right (not serpentine);
//   - each pixel's wanted colour is its own colour plus the error carried
//     to it, per component: c + ((e + 8) >> 4), where e is the carried error
//     in sixteenths (>> rounds toward minus infinity), clamped to 0..255;
//   - its index is the palette entry nearest to the wanted colour (the
//     chain's rule, through an EntryMatcher: all entries, or all but the
//     cut-out one);
//   - the error, wanted minus the entry's colour per component, goes on in
//     sixteenths: 7 to the right neighbour, 3 to the lower left, 5 below, 1
//     to the lower right; what would leave the image is dropped;
//   - a transparent pixel of a cut-out texture takes the transparent index
//     and no part in the diffusion: the error carried to it is dropped and
//     it passes none on, so its colour never enters a neighbour.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/image.h"

class EntryMatcher;

class FloydSteinberg {
 public:
  // For rows of `width` pixels onto `palette`, whose entries `matcher`
  // finds.
  FloydSteinberg(std::uint32_t width, const Palette& palette, EntryMatcher& matcher);
  ~FloydSteinberg();
  FloydSteinberg(const FloydSteinberg&) = delete;
  FloydSteinberg& operator=(const FloydSteinberg&) = delete;

  // False when the memory for its two rows of errors cannot be had.
  bool ok() const;

  // The next row, from the top: `rgb` (3 * width bytes) into `out` (width
  // indices). With `opaque`, each pixel it marks 0 is `transparent`.
  void Row(const std::uint8_t* rgb, std::uint8_t* out, const std::uint8_t* opaque = nullptr,
           std::uint8_t transparent = 0);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
