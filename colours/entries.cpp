#include "colours/entries.h"

#include <cstring>

#include "pcxconv/engine.h"

Palette GreyRamp() {
  Palette palette;
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) palette.bytes[3 * i + c] = static_cast<std::uint8_t>(i);
  }
  return palette;
}

void PackRow(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t* colours) {
  for (std::uint32_t x = 0; x < width; ++x) colours[x] = Packed(rgb + 3 * std::size_t{x});
}

bool FirstColours::AddRow(const std::uint8_t* rgb, std::uint32_t width, const std::uint8_t* opaque) {
  for (std::uint32_t x = 0; x < width; ++x) {
    if (opaque && !opaque[x]) continue;
    const std::uint32_t colour = Packed(rgb + 3 * std::size_t{x});
    if (colour == last_) continue;
    last_ = colour;
    const std::uint32_t slot = Slot(colour);
    if (slots_[slot] != 0) continue;
    if (count_ == limit_) {
      count_ = limit_ + 1;
      return false;
    }
    slots_[slot] = colour | 1u << 24;
    indices_[slot] = static_cast<std::uint8_t>(count_);
    std::memcpy(palette_.bytes + 3 * count_, rgb + 3 * std::size_t{x}, 3);
    ++count_;
  }
  return true;
}

void FirstColours::Indices(const std::uint8_t* rgb, std::uint32_t width, std::uint8_t* out,
                           const std::uint8_t* opaque, std::uint8_t transparent) const {
  for (std::uint32_t x = 0; x < width; ++x) {
    out[x] = opaque && !opaque[x] ? transparent : indices_[Slot(Packed(rgb + 3 * std::size_t{x}))];
  }
}

Palette WithoutEntry(const Palette& palette, int excluded) {
  Palette without = palette;
  std::memmove(without.bytes + 3 * excluded, palette.bytes + 3 * (excluded + 1),
               3 * static_cast<std::size_t>(255 - excluded));
  std::memcpy(without.bytes + 3 * 255, without.bytes + 3 * 254, 3);
  return without;
}

std::uint8_t EntryMatcher::Find(int red, int green, int blue) { return Back(finder_.Find(red, green, blue)); }

void EntryMatcher::FindAll(const std::uint32_t* colours, std::size_t count, std::uint8_t* out) {
  finder_.FindAll(colours, count, out);
  if (excluded_ < 0) return;
  for (std::size_t i = 0; i < count; ++i) out[i] = Back(out[i]);
}
