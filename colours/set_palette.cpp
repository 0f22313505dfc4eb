#include "colours/set_palette.h"

#include <libimagequant.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "blocks/block.h"
#include "colours/entries.h"

// Distinct colours and their pixels: an open-addressed table of keys (a
// colour packed red | green << 8 | blue << 16, with bit 24 set; 0 for a
// free slot) and counts, at most half full, of at most SET_COLOURS_HELD
// colours, past which one more bit of each component is dropped.
class ColourCounts {
 public:
  // Adds `count` pixels of `colour`; false when memory runs out.
  bool Add(std::uint32_t colour, std::uint64_t count) {
    if (slots_ == 0 && !Resize(1024, bits_)) return false;
    for (;;) {
      const std::uint32_t key = Key(colour);
      std::size_t slot = SlotOf(key);
      if (keys_[slot] == key) {
        counts_[slot] += count;
        return true;
      }
      if (size_ == SET_COLOURS_HELD) {
        if (!Resize(slots_, bits_ + 1)) return false;
        continue;
      }
      if (2 * (size_ + 1) > slots_) {
        if (!Resize(2 * slots_, bits_)) return false;
        slot = SlotOf(key);
      }
      keys_[slot] = key;
      counts_[slot] = count;
      ++size_;
      return true;
    }
  }

  // Adds every colour of `other`, first dropping as many bits as it has.
  bool AddAll(const ColourCounts& other) {
    if (other.bits_ > bits_ && !Resize(std::max<std::size_t>(slots_, 1024), other.bits_)) return false;
    for (std::size_t slot = 0; slot < other.slots_; ++slot) {
      if (other.keys_[slot] != 0 && !Add(other.keys_[slot] & 0xffffff, other.counts_[slot])) return false;
    }
    return true;
  }

  std::size_t size() const { return size_; }
  int bits() const { return bits_; }

  // Each colour and its count, in no order.
  template <typename Each>
  void ForEach(Each each) const {
    for (std::size_t slot = 0; slot < slots_; ++slot) {
      if (keys_[slot] != 0) each(keys_[slot] & 0xffffff, counts_[slot]);
    }
  }

 private:
  // The colour with `bits_` bits of each component dropped, the middle of
  // the values it stands for, and bit 24 set.
  std::uint32_t Key(std::uint32_t colour) const {
    if (bits_ == 0) return colour | 1u << 24;
    const std::uint32_t kept = (0xffu << bits_) & 0xffu;
    const std::uint32_t mask = kept | kept << 8 | kept << 16;
    const std::uint32_t middle = 1u << (bits_ - 1);
    return (colour & mask) | middle | middle << 8 | middle << 16 | 1u << 24;
  }

  // The slot of `key`, or the free one where it would go.
  std::size_t SlotOf(std::uint32_t key) const {
    std::size_t slot = static_cast<std::size_t>((key * 2654435761u) >> shift_);
    while (keys_[slot] != 0 && keys_[slot] != key) slot = (slot + 1) & (slots_ - 1);
    return slot;
  }

  // The table of `slots` slots (a power of two) with `bits` bits dropped,
  // its colours moved in.
  bool Resize(std::size_t slots, int bits) {
    Block<std::uint32_t> keys = AllocateBlock<std::uint32_t>(slots);
    Block<std::uint64_t> counts = AllocateBlock<std::uint64_t>(slots);
    if (!keys || !counts) return false;
    std::fill(keys.get(), keys.get() + slots, 0u);
    std::swap(keys, keys_);
    std::swap(counts, counts_);
    const std::size_t old_slots = slots_;
    slots_ = slots;
    shift_ = 32;
    for (std::size_t s = slots; s > 1; s >>= 1) --shift_;
    bits_ = bits;
    size_ = 0;
    for (std::size_t slot = 0; slot < old_slots; ++slot) {
      if (keys[slot] == 0) continue;
      const std::uint32_t key = Key(keys[slot] & 0xffffff);
      const std::size_t at = SlotOf(key);
      if (keys_[at] == key) {
        counts_[at] += counts[slot];
      } else {
        keys_[at] = key;
        counts_[at] = counts[slot];
        ++size_;
      }
    }
    return true;
  }

  Block<std::uint32_t> keys_;
  Block<std::uint64_t> counts_;
  std::size_t slots_ = 0;
  int shift_ = 32;
  std::size_t size_ = 0;
  int bits_ = 0;
};

namespace {

struct LiqAttrDeleter {
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct LiqHistogramDeleter {
  void operator()(liq_histogram* histogram) const { liq_histogram_destroy(histogram); }
};
struct LiqResultDeleter {
  void operator()(liq_result* result) const { liq_result_destroy(result); }
};

// The library sizes its histogram's hash by the square of the first call's
// number of colours, in an int: calls of at most this many keep it in range.
constexpr std::size_t LIQ_CHUNK = 40000;

}  // namespace

SetColours::SetColours() = default;
SetColours::~SetColours() = default;

ImageStatus SetColours::Add(ImageSource& source, const ColourOptions& options) {
  std::unique_ptr<ColourCounts> image(new (std::nothrow) ColourCounts);
  if (!image) return ImageStatus::OutOfMemory;
  const std::uint32_t width = source.info().width;
  bool counted = true;
  const ImageStatus status =
      ReadImageColours(source, options, [&](const std::uint8_t* rgb, const std::uint8_t* opaque) {
        // Runs of one colour are counted at once.
        std::uint32_t run_colour = 0;
        std::uint64_t run = 0;
        for (std::uint32_t x = 0; x < width && counted; ++x) {
          if (!opaque[x]) continue;
          const std::uint32_t colour = Packed(rgb + 3 * std::size_t{x});
          if (run > 0 && colour == run_colour) {
            ++run;
            continue;
          }
          if (run > 0) counted = image->Add(run_colour, run);
          run_colour = colour;
          run = 1;
        }
        if (run > 0 && counted) counted = image->Add(run_colour, run);
      });
  if (status != ImageStatus::Ok) return status;
  if (!counted) return ImageStatus::OutOfMemory;
  const Monitor::Hold hold(monitor_);
  if (!set_) {
    set_ = std::move(image);
    return ImageStatus::Ok;
  }
  return set_->AddAll(*image) ? ImageStatus::Ok : ImageStatus::OutOfMemory;
}

bool SetColours::empty() {
  const Monitor::Hold hold(monitor_);
  return !set_ || set_->size() == 0;
}

bool SetColours::MakePalette(const ColourOptions& options, Palette& palette) {
  const Monitor::Hold hold(monitor_);
  if (!set_ || set_->size() == 0) return false;
  // The entries that the colours go to, in order.
  const EntrySubset entries(Palette{}, options.first_entry, options.last_entry, options.transparent_index);
  std::uint8_t places[256];
  int wanted = 0;
  for (int i = 0; i < 256; ++i) {
    if (entries.allowed(i)) places[wanted++] = static_cast<std::uint8_t>(i);
  }
  // The colours in order of colour, so that the library gets them the same
  // way whatever order the images came in.
  struct Counted {
    std::uint32_t colour;
    std::uint64_t count;
  };
  const std::size_t size = set_->size();
  Block<Counted> counted = AllocateBlock<Counted>(size);
  Block<liq_histogram_entry> colours = AllocateBlock<liq_histogram_entry>(size);
  if (!counted || !colours) return false;
  std::size_t at = 0;
  std::uint64_t most = 0;
  set_->ForEach([&](std::uint32_t colour, std::uint64_t count) {
    counted[at++] = {colour, count};
    most = std::max(most, count);
  });
  std::sort(counted.get(), counted.get() + size,
            [](const Counted& a, const Counted& b) { return a.colour < b.colour; });
  // The counts as the library's weights: it caps a colour's weight at a
  // tenth of the surface that it takes the histogram for (the first call's
  // number of colours times the whole number, over 128), so the counts are
  // scaled down, all alike, to stay below that and an unsigned int.
  const double first_call = static_cast<double>(std::min(size, LIQ_CHUNK));
  const double cap = std::min(static_cast<double>(UINT_MAX), 12.0 * first_call * static_cast<double>(size));
  const std::uint64_t divisor =
      static_cast<double>(most) <= cap ? 1 : static_cast<std::uint64_t>(static_cast<double>(most) / cap) + 1;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint32_t c = counted[i].colour;
    colours[i].color = {static_cast<unsigned char>(c & 0xff), static_cast<unsigned char>(c >> 8 & 0xff),
                        static_cast<unsigned char>(c >> 16), 255};
    colours[i].count = static_cast<unsigned>(std::max<std::uint64_t>(1, counted[i].count / divisor));
  }
  counted.reset();

  Palette made = {};
  if (options.transparent_index >= 0)
    std::memcpy(made.bytes + 3 * options.transparent_index, options.background, 3);
  if (size <= static_cast<std::size_t>(wanted) && set_->bits() == 0) {
    // Few enough colours: each of them, exactly.
    for (std::size_t i = 0; i < size; ++i) {
      std::uint8_t* entry = made.bytes + 3 * places[i];
      entry[0] = colours[i].color.r;
      entry[1] = colours[i].color.g;
      entry[2] = colours[i].color.b;
    }
    palette = made;
    return true;
  }
  std::unique_ptr<liq_attr, LiqAttrDeleter> attr(liq_attr_create());
  if (!attr || liq_set_max_colors(attr.get(), wanted) != LIQ_OK || liq_set_speed(attr.get(), 1) != LIQ_OK)
    return false;
  std::unique_ptr<liq_histogram, LiqHistogramDeleter> histogram(liq_histogram_create(attr.get()));
  if (!histogram) return false;
  for (std::size_t start = 0; start < size; start += LIQ_CHUNK) {
    const int count = static_cast<int>(std::min(LIQ_CHUNK, size - start));
    if (liq_histogram_add_colors(histogram.get(), attr.get(), colours.get() + start, count, 0) != LIQ_OK)
      return false;
  }
  liq_result* quantized = nullptr;
  if (liq_histogram_quantize(histogram.get(), attr.get(), &quantized) != LIQ_OK) return false;
  std::unique_ptr<liq_result, LiqResultDeleter> result(quantized);
  const liq_palette* library = liq_get_palette(result.get());
  if (library == nullptr) return false;
  for (unsigned i = 0; i < library->count && i < static_cast<unsigned>(wanted); ++i) {
    std::uint8_t* entry = made.bytes + 3 * places[i];
    entry[0] = library->entries[i].r;
    entry[1] = library->entries[i].g;
    entry[2] = library->entries[i].b;
  }
  palette = made;
  return true;
}
