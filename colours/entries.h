// The colour pipeline's own pieces (not its face, colours.h): laying a
// colour on the background, the distinct colours of an image in order of
// first appearance, and the nearest palette entry among all entries or all
// but the cut-out one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/image.h"

class NearestColorFinder;

// The grey ramp: entry i is (i, i, i).
Palette GreyRamp();

// A channel c of alpha a laid on a background channel b:
// (c * a + b * (255 - a) + 127) / 255, in integers. An opaque channel keeps
// its value, a fully transparent one becomes b.
inline std::uint8_t Lay(std::uint8_t c, std::uint8_t a, std::uint8_t b) {
  return static_cast<std::uint8_t>((unsigned{c} * a + unsigned{b} * (255u - a) + 127u) / 255u);
}

// Red, green, blue bytes packed red | green << 8 | blue << 16, as the
// colour finder takes them.
inline std::uint32_t Packed(const std::uint8_t* rgb) {
  return std::uint32_t{rgb[0]} | std::uint32_t{rgb[1]} << 8 | std::uint32_t{rgb[2]} << 16;
}

// A row of red, green, blue bytes packed.
void PackRow(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t* colours);

// The distinct colours of an image in order of first appearance, up to a
// limit (256, or 255 for a cut-out texture): an open-addressed table of 512
// slots, each a colour with bit 24 set and its index, or 0 when free.
// Pixels that `opaque` marks 0 are left out.
class FirstColours {
 public:
  explicit FirstColours(int limit = 256) : limit_(limit) {}

  // Adds the colours of a row; false once there are more than the limit.
  bool AddRow(const std::uint8_t* rgb, std::uint32_t width, const std::uint8_t* opaque = nullptr);

  // Each pixel of a row as the index of its colour, all of them added;
  // with `opaque`, each left-out pixel as `transparent`.
  void Indices(const std::uint8_t* rgb, std::uint32_t width, std::uint8_t* out,
               const std::uint8_t* opaque = nullptr, std::uint8_t transparent = 0) const;

  // The colours, black past them.
  const Palette& palette() const { return palette_; }
  int count() const { return count_; }

 private:
  // The colour's slot, or the free one where it would go.
  std::uint32_t Slot(std::uint32_t colour) const {
    std::uint32_t slot = (colour * 2654435761u) >> 23;
    while (slots_[slot] != 0 && slots_[slot] != (colour | 1u << 24)) slot = (slot + 1) & 511;
    return slot;
  }

  int limit_;
  std::uint32_t slots_[512] = {};
  std::uint8_t indices_[512] = {};
  Palette palette_ = {};
  int count_ = 0;
  std::uint32_t last_ = 0xffffffffu;  // no colour: the next pixel is looked up
};

// `palette` with entry `excluded` taken out: the entries after it move down
// one, and the last place repeats the entry before it. The chain's rule
// (the lowest index among equally near entries) never picks that repeat,
// so the nearest entry of this palette, moved back past `excluded`, is the
// nearest entry of `palette` other than `excluded`.
Palette WithoutEntry(const Palette& palette, int excluded);

// The palette entry nearest to a colour by the chain's rule, among every
// entry, or among all but one (the cut-out index of a texture with a
// transparent index).
class EntryMatcher {
 public:
  // Every entry of the finder's palette.
  explicit EntryMatcher(NearestColorFinder& finder) : finder_(finder), excluded_(-1) {}
  // Every entry of `palette` but `excluded`; `finder` is over
  // WithoutEntry(palette, excluded).
  EntryMatcher(NearestColorFinder& finder, int excluded) : finder_(finder), excluded_(excluded) {}

  std::uint8_t Find(int red, int green, int blue);
  // Find for each of `count` packed colours.
  void FindAll(const std::uint32_t* colours, std::size_t count, std::uint8_t* out);

 private:
  std::uint8_t Back(std::uint8_t index) const {
    return excluded_ >= 0 && index >= excluded_ ? static_cast<std::uint8_t>(index + 1) : index;
  }

  NearestColorFinder& finder_;
  int excluded_;
};
