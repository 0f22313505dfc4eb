// One palette for every image of a set (--shared-palette): the colours of
// all of them, as their conversions see them (ImageColourRows: laid on the
// background, or of a cut-out texture the opaque pixels alone), counted
// image by image into one histogram, of which libimagequant makes the
// palette (its histogram quantization at its default speed, each colour
// weighted by the number of its pixels in the whole set).
//
// The palette's entries: 256 colours; for a cut-out texture 255 and entry
// N the background; with a range of entries (--use-entries A-B), as many
// colours as the range has entries (less N when it holds N), placed in its
// entries in the library's order, N passed over, every entry outside it
// black (N the background).
//
// Deterministic: the counts are sums, the same whatever the order in which
// images are added and however many threads add them, and the histogram
// goes to the library in order of colour, so one set gives one palette.
//
// Memory: each image is read in one pass, row by row, and counted apart
// (its distinct colours), then added to the set's histogram, so the set's
// images are never held. The histogram holds each distinct colour once,
// at most SET_COLOURS_HELD of them: past that every colour loses the
// lowest bit of each component (and again, as often as needed), taken as
// the middle of the values it stands for. Which bits are dropped depends
// on the set's colours alone, not on the order (the distinct colours of any
// part of the set are at most those of the whole), as libimagequant itself
// drops bits of large images.
#pragma once

#include <cstdint>
#include <memory>

#include "colours/colours.h"
#include "threads/monitor.h"

inline constexpr std::size_t SET_COLOURS_HELD = std::size_t{1} << 18;

class ColourCounts;

class SetColours {
 public:
  SetColours();
  ~SetColours();
  SetColours(const SetColours&) = delete;
  SetColours& operator=(const SetColours&) = delete;

  // Counts the colours of the image of `source` (started), read in one
  // pass, as a conversion with `options` sees them; they join the set only
  // when the image reads whole. Returns the source's status, or
  // OutOfMemory. Safe from several threads at once.
  ImageStatus Add(ImageSource& source, const ColourOptions& options);

  // Whether no image has added a colour.
  bool empty();

  // The palette of the set for conversions with `options` (its range, its
  // cut-out index and background; its palette is not read), as above.
  // False when memory runs out or the library fails; `palette` is then
  // left as it was.
  bool MakePalette(const ColourOptions& options, Palette& palette);

 private:
  Monitor monitor_;  // guards set_
  std::unique_ptr<ColourCounts> set_;
};
