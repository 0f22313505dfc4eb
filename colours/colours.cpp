#include "colours/colours.h"

#include <libimagequant.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "blocks/block.h"
#include "messages/messages.h"
#include "pcxconv/engine.h"
#include "threads/handoff.h"
#include "threads/monitor.h"

namespace {

// The grey ramp: entry i is (i, i, i).
Palette GreyRamp() {
  Palette palette;
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) palette.bytes[3 * i + c] = static_cast<std::uint8_t>(i);
  }
  return palette;
}

std::uint32_t Packed(const std::uint8_t* rgb) {
  return std::uint32_t{rgb[0]} | std::uint32_t{rgb[1]} << 8 | std::uint32_t{rgb[2]} << 16;
}

// A row of red, green, blue bytes as colours packed red | green << 8 | blue
// << 16, as the colour finder takes them.
void PackRow(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t* colours) {
  for (std::uint32_t x = 0; x < width; ++x) colours[x] = Packed(rgb + 3 * std::size_t{x});
}

// The distinct colours of an image in order of first appearance, up to 256:
// an open-addressed table of twice that, each slot a colour with bit 24 set
// and its index, or 0 when free.
class FirstColours {
 public:
  // Adds the colours of a row; false once there are more than 256.
  bool AddRow(const std::uint8_t* rgb, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t colour = Packed(rgb + 3 * std::size_t{x});
      if (colour == last_) continue;
      last_ = colour;
      std::uint32_t slot = Slot(colour);
      if (slots_[slot] != 0) continue;
      if (count_ == 256) {
        count_ = 257;
        return false;
      }
      slots_[slot] = colour | 1u << 24;
      indices_[slot] = static_cast<std::uint8_t>(count_);
      palette_.bytes[3 * count_] = rgb[3 * x];
      palette_.bytes[3 * count_ + 1] = rgb[3 * x + 1];
      palette_.bytes[3 * count_ + 2] = rgb[3 * x + 2];
      ++count_;
    }
    return true;
  }

  // Each pixel of a row as the index of its colour, all of them added.
  void Indices(const std::uint8_t* rgb, std::uint32_t width, std::uint8_t* out) const {
    for (std::uint32_t x = 0; x < width; ++x) out[x] = indices_[Slot(Packed(rgb + 3 * std::size_t{x}))];
  }

  // The colours, black past them.
  const Palette& palette() const { return palette_; }

 private:
  // The colour's slot, or the free one where it would go.
  std::uint32_t Slot(std::uint32_t colour) const {
    std::uint32_t slot = (colour * 2654435761u) >> 23;
    while (slots_[slot] != 0 && slots_[slot] != (colour | 1u << 24)) slot = (slot + 1) & 511;
    return slot;
  }

  std::uint32_t slots_[512] = {};
  std::uint8_t indices_[512] = {};
  Palette palette_ = {};
  int count_ = 0;
  std::uint32_t last_ = 0xffffffffu;  // no colour: the first pixel is looked up
};

struct LiqAttrDeleter {
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct LiqImageDeleter {
  void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct LiqResultDeleter {
  void operator()(liq_result* result) const { liq_result_destroy(result); }
};

struct LiqHistogramDeleter {
  void operator()(liq_histogram* histogram) const { liq_histogram_destroy(histogram); }
};

// The rows of a source as red, green, blue bytes, whatever the source
// gives: rows of colours as they are, rows with alpha without it.
class ColourRows {
 public:
  explicit ColourRows(ImageSource& source)
      : source_(source), staging_(source.info().pixels == ImagePixels::Rgba
                                      ? AllocateBlock<std::uint8_t>(source.info().row_bytes())
                                      : nullptr) {}

  // False when the memory for a row cannot be had.
  bool ok() const { return source_.info().pixels != ImagePixels::Rgba || staging_; }

  // The next row into `rgb` (3 * width bytes).
  ImageStatus Read(std::uint8_t* rgb) {
    if (!staging_) return source_.ReadRow(rgb);
    const ImageStatus status = source_.ReadRow(staging_.get());
    if (status != ImageStatus::Ok) return status;
    const std::uint32_t width = source_.info().width;
    const std::uint8_t* rgba = staging_.get();
    for (std::size_t x = 0; x < width; ++x) std::memcpy(rgb + 3 * x, rgba + 4 * x, 3);
    return ImageStatus::Ok;
  }

  ImageStatus Rewind() { return source_.Rewind(); }

 private:
  ImageSource& source_;
  Block<std::uint8_t> staging_;  // a row as the source gives it, with alpha
};

// The colour rows of an image in any order, without the image held whole:
// each row is read again from the source when it is asked for, from the
// top again (Rewind) whenever a row before the last one given is wanted.
// libimagequant reads its image in whole passes from the top (one for its
// maps of edges and noise, one for its histogram, one for a dithered
// remapping), so each pass costs one reading of the source and a row of
// memory. A source that no longer reads as it did (a file changed in place
// meanwhile) fails, and the rows given after that are zeros.
class RowsOnDemand {
 public:
  // `rows` has been read from before, as far as any row: the first row
  // asked for starts a new pass.
  RowsOnDemand(ColourRows& rows, std::uint32_t width)
      : rows_(rows), row_bytes_(3 * std::size_t{width}), row_(AllocateBlock<std::uint8_t>(row_bytes_)) {}

  // False when the memory for a row cannot be had.
  bool ok() const { return static_cast<bool>(row_); }

  // Calls `use` with row `y` (3 * width bytes), valid during the call; after
  // a failure, with zeros, and status() says what failed. May be called
  // from any thread.
  template <typename Use>
  void With(std::uint32_t y, Use use) {
    const Monitor::Hold hold(monitor_);
    if (status_ == ImageStatus::Ok && (y >= next_ || y + 1 < next_)) Advance(y);
    if (status_ != ImageStatus::Ok && !zeroed_) {
      std::memset(row_.get(), 0, row_bytes_);
      zeroed_ = true;
    }
    use(static_cast<const std::uint8_t*>(row_.get()));
  }

  ImageStatus status() {
    const Monitor::Hold hold(monitor_);
    return status_;
  }

 private:
  // Reads up to row `y`, into row_; from the top again when `y` is behind.
  void Advance(std::uint32_t y) {
    if (!started_ || y + 1 < next_) {
      started_ = true;
      next_ = 0;
      status_ = rows_.Rewind();
    }
    while (status_ == ImageStatus::Ok && next_ <= y) {
      status_ = rows_.Read(row_.get());
      ++next_;
    }
  }

  ColourRows& rows_;
  const std::size_t row_bytes_;
  Monitor monitor_;  // libimagequant may ask from threads of its own
  Block<std::uint8_t> row_;
  bool started_ = false;
  std::uint32_t next_ = 0;  // rows given in this pass; row_ holds the last
  ImageStatus status_ = ImageStatus::Ok;
  bool zeroed_ = false;  // row_ cleared after a failure
};

// The rows that libimagequant asks for, from RowsOnDemand: opaque, as alpha
// is ignored.
void RgbaRow(liq_color row_out[], int row, int width, void* user) {
  static_cast<RowsOnDemand*>(user)->With(static_cast<std::uint32_t>(row), [&](const std::uint8_t* rgb) {
    for (int x = 0; x < width; ++x) {
      row_out[x] = liq_color{rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2], 255};
    }
  });
}

// One conversion: the source started, the output to be opened.
class ImageJob {
 public:
  ImageJob(ImageSource& source, const char* path, const ColourOptions& options, M8Output& out,
           ConversionHost& host)
      : source_(source), path_(path), info_(source.info()), options_(options), out_(out), host_(host),
        chain_(LayOutImageChain(info_.width, info_.height)) {}

  // Level 0's block first, then the output, as the PCX job.
  ConversionResult Run() {
    level0_.width = static_cast<std::int32_t>(info_.width);
    level0_.height = static_cast<std::int32_t>(info_.height);
    level0_.pixels = AllocateBlock<std::uint8_t>(level0_.pixel_count());
    if (!level0_.pixels) return OutOfMemory();
    if (ConversionResult opened = out_.Open(chain_); !opened.converted()) return opened;
    if (options_.palette != nullptr) return OntoPalette(*options_.palette);
    if (indexed()) return Indexed();
    return Colours();
  }

 private:
  ConversionResult OutOfMemory() { return Failed(ConversionStatus::OutOfMemory, OutOfMemoryText(path_)); }
  ConversionResult Fail(ImageStatus status) { return ImageFailure(status, source_, path_); }

  // Whether the image's values are indices into a palette of its own (or
  // grey values, into the grey ramp), one byte a pixel.
  bool indexed() const { return info_.pixels == ImagePixels::Indices || info_.pixels == ImagePixels::Grey; }

  // The palette an indexed or grey image's values stand for.
  Palette OwnPalette() const { return info_.pixels == ImagePixels::Indices ? info_.palette : GreyRamp(); }

  // The finder for a palette that other images may share (the given one,
  // an indexed image's own, the grey ramp): the host's, kept across
  // conversions, or else this job's own.
  NearestColorFinder& SharedFinderFor(const Palette& palette) {
    if (NearestColorFinder* kept = host_.FinderFor(palette)) return *kept;
    return finder_.emplace(palette);
  }
  // The finder for a palette made for this image alone, which no other
  // image will ask for again: this job's own, so that it does not push the
  // shared ones out of the host's keeping.
  NearestColorFinder& OwnFinderFor(const Palette& palette) { return finder_.emplace(palette); }

  ConversionResult Write(const Palette& palette) {
    out_.WriteHeader(chain_, palette);
    out_.WriteLevel(0, level0_);
    for (int k = 1; k < chain_.count; ++k) out_.WriteLevel(k, levels_[k]);
    return out_.Finish();
  }

  // Indices or grey values as they are, on their own palette: read
  // straight into level 0 while the smaller levels are built from the rows
  // done, on a second thread where the host allows one (as the PCX job).
  ConversionResult Indexed() {
    palette_ = OwnPalette();
    RowCounter rows_ready;
    bool chain_built = false;
    NearestColorFinder& finder = SharedFinderFor(palette_);
    auto build_chain = [&] {
      chain_built = BuildMipChain(level0_, palette_, finder, chain_, levels_, &rows_ready);
    };
    JobThread worker;
    const bool threaded = host_.SecondThread() && worker.Start(build_chain);
    // The count reaches the height on every path out, so the builder always
    // finishes.
    const ImageStatus status = source_.ReadAll(level0_.pixels.get(), threaded ? &rows_ready : nullptr);
    if (threaded) worker.Join();
    if (status != ImageStatus::Ok) return Fail(status);
    if (!threaded) chain_built = BuildMipChain(level0_, palette_, finder, chain_, levels_);
    if (!chain_built) return OutOfMemory();
    return Write(palette_);
  }

  // Any image on the given palette: rows pass from the reader into the
  // sums of the chain, in the image's own colours, and into level 0, each
  // pixel's colour (an index's colour) mapped or diffused onto the palette.
  ConversionResult OntoPalette(const Palette& palette) {
    palette_ = palette;
    NearestColorFinder& finder = SharedFinderFor(palette_);
    const std::uint32_t width = info_.width, height = info_.height;
    const bool indices = indexed();
    const Palette own = OwnPalette();
    MipChainRows chain(chain_, levels_, finder, indices ? &own : nullptr);
    if (!chain.Start()) return OutOfMemory();
    ColourRows colour_rows(source_);
    const std::size_t row_bytes = indices ? width : 3 * std::size_t{width};
    Block<std::uint8_t> rows = AllocateBlock<std::uint8_t>(2 * row_bytes);
    // Level 0 of an image of colours: each row's colours packed, or the
    // diffusion; of indices: each index's entry, or each index's colour
    // diffused.
    Block<std::uint32_t> colours = AllocateBlock<std::uint32_t>(indices ? 1 : width);
    Block<std::uint8_t> rgb =
        AllocateBlock<std::uint8_t>(indices && options_.dither ? 3 * std::size_t{width} : 1);
    std::optional<FloydSteinberg> diffusion;
    if (options_.dither) diffusion.emplace(width, palette_, finder);
    if (!rows || !colours || !rgb || !colour_rows.ok() || (diffusion && !diffusion->ok()))
      return OutOfMemory();
    std::uint8_t entry[256];
    if (indices && !options_.dither) {
      for (int i = 0; i < 256; ++i) entry[i] = finder.Find(own.red(i), own.green(i), own.blue(i));
    }
    auto read_row = [&](std::uint8_t* row) { return indices ? source_.ReadRow(row) : colour_rows.Read(row); };
    auto level0_row = [&](const std::uint8_t* row, std::uint32_t y) {
      std::uint8_t* out = level0_.pixels.get() + std::size_t{y} * width;
      if (indices && !options_.dither) {
        for (std::uint32_t x = 0; x < width; ++x) out[x] = entry[row[x]];
      } else if (indices) {
        for (std::uint32_t x = 0; x < width; ++x)
          std::memcpy(rgb.get() + 3 * std::size_t{x}, own.bytes + 3 * row[x], 3);
        diffusion->Row(rgb.get(), out);
      } else if (options_.dither) {
        diffusion->Row(row, out);
      } else {
        PackRow(row, width, colours.get());
        finder.FindAll(colours.get(), width, out);
      }
    };
    for (std::uint32_t y = 0; y < height; y += 2) {
      std::uint8_t* top = rows.get();
      std::uint8_t* bottom = y + 1 < height ? rows.get() + row_bytes : nullptr;
      ImageStatus status = read_row(top);
      if (status == ImageStatus::Ok && bottom) status = read_row(bottom);
      if (status != ImageStatus::Ok) return Fail(status);
      chain.AddRows(top, bottom);
      level0_row(top, y);
      if (bottom) level0_row(bottom, y + 1);
    }
    return Write(palette_);
  }

  // An image of colours on a palette of its own. Its colours are counted
  // as its rows come, each row indexed into level 0 while there are at most
  // 256: those become the palette as they came. More are quantized, the
  // image read again from the source for each pass over it (RowsOnDemand),
  // so that it is never held in colour.
  ConversionResult Colours() {
    const std::uint32_t width = info_.width, height = info_.height;
    ColourRows colour_rows(source_);
    Block<std::uint8_t> row = AllocateBlock<std::uint8_t>(3 * std::size_t{width});
    std::unique_ptr<FirstColours> first(new (std::nothrow) FirstColours);
    if (!row || !first || !colour_rows.ok()) return OutOfMemory();
    bool few = true;
    for (std::uint32_t y = 0; y < height && few; ++y) {
      const ImageStatus status = colour_rows.Read(row.get());
      if (status != ImageStatus::Ok) return Fail(status);
      few = first->AddRow(row.get(), width);
      if (few) first->Indices(row.get(), width, level0_.pixels.get() + std::size_t{y} * width);
    }
    if (few) {
      // The colours exactly: the chain of indices into them is the chain of
      // the colours themselves.
      palette_ = first->palette();
      if (!BuildMipChain(level0_, palette_, OwnFinderFor(palette_), chain_, levels_)) return OutOfMemory();
      return Write(palette_);
    }
    row.reset();
    first.reset();

    RowsOnDemand rows(colour_rows, width);
    if (!rows.ok()) return OutOfMemory();
    const bool quantized = Quantize(rows);
    if (rows.status() != ImageStatus::Ok) return Fail(rows.status());
    if (!quantized) return OutOfMemory();
    // The chain from the colours, and level 0 (unless the library's
    // remapping made it) each pixel's nearest entry: one more pass.
    NearestColorFinder& finder = OwnFinderFor(palette_);
    MipChainRows chain(chain_, levels_, finder, nullptr);
    const std::size_t row_bytes = 3 * std::size_t{width};
    Block<std::uint8_t> pair = AllocateBlock<std::uint8_t>(2 * row_bytes);
    Block<std::uint32_t> colours = AllocateBlock<std::uint32_t>(width);
    if (!chain.Start() || !pair || !colours) return OutOfMemory();
    auto copy_to = [](std::uint8_t* dest, std::size_t bytes) {
      return [dest, bytes](const std::uint8_t* source) { std::memcpy(dest, source, bytes); };
    };
    for (std::uint32_t y = 0; y < height; y += 2) {
      std::uint8_t* top = pair.get();
      std::uint8_t* bottom = y + 1 < height ? top + row_bytes : nullptr;
      rows.With(y, copy_to(top, row_bytes));
      if (bottom) rows.With(y + 1, copy_to(bottom, row_bytes));
      if (rows.status() != ImageStatus::Ok) return Fail(rows.status());
      chain.AddRows(top, bottom);
      if (options_.dither) continue;
      for (std::uint32_t r = y; r < std::min(y + 2, height); ++r) {
        PackRow(r == y ? top : bottom, width, colours.get());
        finder.FindAll(colours.get(), width, level0_.pixels.get() + std::size_t{r} * width);
      }
    }
    return Write(palette_);
  }

  // 256 colours for the image by libimagequant at its default speed, into
  // palette_; with dithering also level 0, remapped by the library. False
  // when the library fails (for want of memory, or an image larger than it
  // takes).
  bool Quantize(RowsOnDemand& rows) {
    if (info_.width > INT_MAX || info_.height > INT_MAX) return false;
    std::unique_ptr<liq_attr, LiqAttrDeleter> attr(liq_attr_create());
    if (!attr || liq_set_max_colors(attr.get(), 256) != LIQ_OK) return false;
    std::unique_ptr<liq_image, LiqImageDeleter> image(liq_image_create_custom(
        attr.get(), RgbaRow, &rows, static_cast<int>(info_.width), static_cast<int>(info_.height), 0));
    if (!image) return false;
    liq_result* quantized = nullptr;
    if (options_.dither) {
      // The library's own Floyd-Steinberg, on the result of the image it
      // quantized: it may refine the palette as it remaps, so the palette
      // is read afterwards.
      if (liq_image_quantize(image.get(), attr.get(), &quantized) != LIQ_OK) return false;
    } else {
      // The same palette by way of the histogram, so that the image's maps
      // of edges and noise (a byte a pixel) are let go before the colours
      // are chosen, when the library's largest tables are made.
      std::unique_ptr<liq_histogram, LiqHistogramDeleter> histogram(liq_histogram_create(attr.get()));
      if (!histogram || liq_histogram_add_image(histogram.get(), attr.get(), image.get()) != LIQ_OK)
        return false;
      image.reset();
      if (liq_histogram_quantize(histogram.get(), attr.get(), &quantized) != LIQ_OK) return false;
    }
    std::unique_ptr<liq_result, LiqResultDeleter> result(quantized);
    if (options_.dither) {
      if (liq_set_dithering_level(result.get(), 1.0f) != LIQ_OK ||
          liq_write_remapped_image(result.get(), image.get(), level0_.pixels.get(), level0_.pixel_count()) !=
              LIQ_OK) {
        return false;
      }
    }
    const liq_palette* colours = liq_get_palette(result.get());
    if (colours == nullptr) return false;
    palette_ = Palette{};
    for (unsigned i = 0; i < colours->count && i < 256; ++i) {
      palette_.bytes[3 * i] = colours->entries[i].r;
      palette_.bytes[3 * i + 1] = colours->entries[i].g;
      palette_.bytes[3 * i + 2] = colours->entries[i].b;
    }
    return true;
  }

  ImageSource& source_;
  const char* path_;
  const ImageInfo& info_;
  const ColourOptions& options_;
  M8Output& out_;
  ConversionHost& host_;
  const M8ChainLayout chain_;
  Palette palette_ = {};
  std::optional<NearestColorFinder> finder_;
  IndexedImage level0_;
  IndexedImage levels_[M8_MIP_LEVELS];
};

}  // namespace

M8ChainLayout LayOutImageChain(std::uint32_t width, std::uint32_t height) {
  int cap = 1;
  std::uint64_t offset = M8_HEADER_SIZE;
  while (cap < M8_MIP_LEVELS) {
    offset += std::uint64_t{MipLevelSide(width, cap - 1)} * MipLevelSide(height, cap - 1);
    if (offset > UINT32_MAX) break;
    ++cap;
    if (MipLevelSide(width, cap - 1) == 1 && MipLevelSide(height, cap - 1) == 1) break;
  }
  return LayOutM8Chain(width, height, std::max(cap, 2));
}

ConversionResult ImageFailure(ImageStatus status, const ImageSource& source, const char* path) {
  const ImageInfo& info = source.info();
  switch (status) {
    case ImageStatus::Ok:
      break;
    case ImageStatus::Invalid:
      return Failed(ConversionStatus::InvalidInput,
                    InvalidInputText(ImageKindExtension(source.kind()), path));
    case ImageStatus::TooLarge:
      if (source.kind() == ImageKind::Pcx) return Failed(ConversionStatus::TooLarge, PcxTooLargeText(path));
      return Failed(ConversionStatus::TooLarge, SidesTooLargeText(path, static_cast<unsigned>(info.width),
                                                                  static_cast<unsigned>(info.height)));
    case ImageStatus::Unsupported:
      if (source.kind() == ImageKind::Pcx)
        return Failed(ConversionStatus::Unsupported, NotA256ColourPcxText(path));
      return Failed(ConversionStatus::Unsupported,
                    UnsupportedImageText(path, ImageKindName(source.kind()),
                                         source.unsupported() ? source.unsupported() : "an unknown variant"));
    case ImageStatus::CutShort:
      return Failed(ConversionStatus::CutShort, CutShortText(path, static_cast<unsigned>(info.width),
                                                             static_cast<unsigned>(info.height)));
    case ImageStatus::OutOfMemory:
      return Failed(ConversionStatus::OutOfMemory, OutOfMemoryText(path));
  }
  return {};
}

ConversionResult ConvertImageToM8(ImageSource& source, const char* path, const ColourOptions& options,
                                  M8Output& out, ConversionHost& host) {
  return ImageJob(source, path, options, out, host).Run();
}

// ---- Floyd-Steinberg onto a palette ----

struct FloydSteinberg::State {
  std::uint32_t width;
  const Palette& palette;
  NearestColorFinder& finder;
  // The errors carried to this row and to the next, in sixteenths, three
  // per pixel, with a pixel of room on either side for what leaves the
  // image.
  Block<std::int32_t> here, next;
};

FloydSteinberg::FloydSteinberg(std::uint32_t width, const Palette& palette, NearestColorFinder& finder)
    : state_(new (std::nothrow)
                 State{width, palette, finder, AllocateBlock<std::int32_t>(3 * (std::size_t{width} + 2)),
                       AllocateBlock<std::int32_t>(3 * (std::size_t{width} + 2))}) {
  if (!ok()) return;
  std::fill(state_->here.get(), state_->here.get() + 3 * (std::size_t{width} + 2), 0);
  std::fill(state_->next.get(), state_->next.get() + 3 * (std::size_t{width} + 2), 0);
}

FloydSteinberg::~FloydSteinberg() = default;

bool FloydSteinberg::ok() const { return state_ && state_->here && state_->next; }

void FloydSteinberg::Row(const std::uint8_t* rgb, std::uint8_t* out) {
  State& s = *state_;
  const std::size_t room = 3 * (std::size_t{s.width} + 2);
  // Pixel x's errors are at 3 * (x + 1).
  std::int32_t* here = s.here.get();
  std::int32_t* next = s.next.get();
  for (std::uint32_t x = 0; x < s.width; ++x) {
    const std::size_t at = 3 * (std::size_t{x} + 1);
    int wanted[3];
    for (std::size_t c = 0; c < 3; ++c) {
      wanted[c] = std::clamp(rgb[3 * std::size_t{x} + c] + ((here[at + c] + 8) >> 4), 0, 255);
    }
    const std::uint8_t index = s.finder.Find(wanted[0], wanted[1], wanted[2]);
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
