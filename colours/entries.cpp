#include "colours/entries.h"

#include <cassert>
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

EntrySubset::EntrySubset(const Palette& palette, int first, int last, int excluded) {
  int count = 0;
  for (int i = 0; i < 256; ++i) {
    allowed_[i] = i >= first && i <= last && i != excluded;
    if (!allowed_[i]) continue;
    std::memcpy(compact_.bytes + 3 * count, palette.bytes + 3 * i, 3);
    back_[count++] = static_cast<std::uint8_t>(i);
  }
  assert(count > 0);
  whole_ = count == 256;
  for (int i = count; i < 256; ++i) {
    std::memcpy(compact_.bytes + 3 * i, compact_.bytes + 3 * (count - 1), 3);
    back_[i] = back_[count - 1];
  }
}

std::uint8_t EntryMatcher::Find(int red, int green, int blue) {
  const std::uint8_t index = finder_.Find(red, green, blue);
  return subset_ ? subset_->Back(index) : index;
}

void EntryMatcher::FindAll(const std::uint32_t* colours, std::size_t count, std::uint8_t* out) {
  finder_.FindAll(colours, count, out);
  Back(out, count);
}

void EntryMatcher::Back(std::uint8_t* indices, std::size_t count) const {
  if (!subset_) return;
  for (std::size_t i = 0; i < count; ++i) indices[i] = subset_->Back(indices[i]);
}
