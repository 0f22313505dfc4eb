// The colour pipeline's own pieces (not its face, colours.h): laying a
// colour on the background, the distinct colours of an image in order of
// first appearance, and the nearest palette entry among all entries or a
// subset of them.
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

// The entries of a palette that pixels may take: a range of them (the
// reserved entries outside it are left to an indexed source's own indices,
// --use-entries) less the cut-out index of a texture with a transparent
// index; by default every entry. As a palette of its own, for a finder: the
// allowed entries in index order, the last of them repeated after them.
// The chain's rule (the lowest index among equally near entries) never
// picks a repeat and keeps the order, so the nearest entry of that palette,
// taken back to its place (Back), is the nearest allowed entry of
// `palette`. Without a range, `excluded` alone gives `palette` with that
// entry taken out and the entries after it moved down one.
class EntrySubset {
 public:
  // The entries first..last of `palette` but `excluded` (-1 for none);
  // at least one must be left (the options refuse a range of none).
  EntrySubset(const Palette& palette, int first, int last, int excluded);

  // Every entry is allowed: Back is the identity and palette() is
  // `palette` itself.
  bool whole() const { return whole_; }
  bool allowed(int index) const { return allowed_[index]; }
  const Palette& palette() const { return compact_; }
  // The entry of `palette` that entry `index` of palette() stands for.
  std::uint8_t Back(std::uint8_t index) const { return back_[index]; }

 private:
  Palette compact_ = {};
  std::uint8_t back_[256];
  bool allowed_[256];
  bool whole_ = true;
};

// The palette entry nearest to a colour by the chain's rule, among every
// entry, or among the entries of an EntrySubset (all but the cut-out index
// of a texture with a transparent index, the range of --use-entries).
class EntryMatcher {
 public:
  // Every entry of the finder's palette.
  explicit EntryMatcher(NearestColorFinder& finder) : finder_(finder), subset_(nullptr) {}
  // The entries of `subset` (which must outlive the matcher); `finder` is
  // over subset.palette(), or over the whole palette when the subset is
  // whole.
  EntryMatcher(NearestColorFinder& finder, const EntrySubset& subset)
      : finder_(finder), subset_(subset.whole() ? nullptr : &subset) {}

  std::uint8_t Find(int red, int green, int blue);
  // Find for each of `count` packed colours.
  void FindAll(const std::uint32_t* colours, std::size_t count, std::uint8_t* out);
  // Indices of the finder's palette (what the finder gives, such as a
  // chain built with it) taken back to their places, in place.
  void Back(std::uint8_t* indices, std::size_t count) const;

  // The finder, whose answers are indices of the subset's palette.
  NearestColorFinder& finder() { return finder_; }

 private:
  NearestColorFinder& finder_;
  const EntrySubset* subset_;
};
