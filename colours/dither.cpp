#include "colours/dither.h"

#include <algorithm>
#include <new>

#include "blocks/block.h"
#include "colours/entries.h"

struct FloydSteinberg::State {
  std::uint32_t width;
  const Palette& palette;
  EntryMatcher& matcher;
  // The errors carried to this row and to the next, in sixteenths, three
  // per pixel, with a pixel of room on either side for what leaves the
  // image.
  Block<std::int32_t> here, next;
};

FloydSteinberg::FloydSteinberg(std::uint32_t width, const Palette& palette, EntryMatcher& matcher)
    : state_(new (std::nothrow)
                 State{width, palette, matcher, AllocateBlock<std::int32_t>(3 * (std::size_t{width} + 2)),
                       AllocateBlock<std::int32_t>(3 * (std::size_t{width} + 2))}) {
  if (!ok()) return;
  std::fill(state_->here.get(), state_->here.get() + 3 * (std::size_t{width} + 2), 0);
  std::fill(state_->next.get(), state_->next.get() + 3 * (std::size_t{width} + 2), 0);
}

FloydSteinberg::~FloydSteinberg() = default;

bool FloydSteinberg::ok() const { return state_ && state_->here && state_->next; }

void FloydSteinberg::Row(const std::uint8_t* rgb, std::uint8_t* out, const std::uint8_t* opaque,
                         std::uint8_t transparent) {
  State& s = *state_;
  const std::size_t room = 3 * (std::size_t{s.width} + 2);
  // Pixel x's errors are at 3 * (x + 1).
  std::int32_t* here = s.here.get();
  std::int32_t* next = s.next.get();
  for (std::uint32_t x = 0; x < s.width; ++x) {
    const std::size_t at = 3 * (std::size_t{x} + 1);
    if (opaque && !opaque[x]) {
      out[x] = transparent;
      continue;
    }
    int wanted[3];
    for (std::size_t c = 0; c < 3; ++c) {
      wanted[c] = std::clamp(rgb[3 * std::size_t{x} + c] + ((here[at + c] + 8) >> 4), 0, 255);
    }
    const std::uint8_t index = s.matcher.Find(wanted[0], wanted[1], wanted[2]);
    out[x] = index;
    for (std::size_t c = 0; c < 3; ++c) {
      const std::int32_t error = wanted[c] - s.palette.bytes[3 * index + c];
      here[at + 3 + c] += 7 * error;
      next[at - 3 + c] += 3 * error;
      next[at + c] += 5 * error;
      next[at + 3 + c] += error;
    }
  }
  // The next row's errors become this row's; what went to the room on
  // either side is dropped.
  std::swap(s.here, s.next);
  std::fill(s.next.get(), s.next.get() + room, 0);
  s.here[0] = s.here[1] = s.here[2] = 0;
  s.here[room - 3] = s.here[room - 2] = s.here[room - 1] = 0;
}
