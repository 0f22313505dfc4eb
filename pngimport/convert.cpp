#include "pngimport/convert.h"

#include <libimagequant.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "blocks/block.h"
#include "files/file.h"
#include "pcxconv/engine.h"
#include "png/png_codec.h"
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

// The rows of an image of colours in any order, without the image held
// whole: each row is decoded again from the file when it is asked for, from
// the start of the file whenever a row before the last one given is wanted.
// libimagequant reads its image in whole passes from the top (one for its
// maps of edges and noise, one for its histogram, one for a dithered
// remapping), so each pass costs one decoding of the file and a row of
// memory. Every pass reads the file to its end and checks it as the first
// reading does; a file that no longer reads as it did at the start (changed
// in place meanwhile) fails with Invalid.
class ImageRows {
 public:
  // `file` is the open PNG, `info` what its first reading found.
  ImageRows(std::FILE* file, const PngInfo& info)
      : file_(file), info_(info), row_(AllocateBlock<std::uint8_t>(info.row_bytes())) {}

  // False when the memory for a row cannot be had.
  bool ok() const { return static_cast<bool>(row_); }

  // Calls `use` with row `y` (info.row_bytes() bytes), valid during the
  // call; after a failure, with zeros, and status() says what failed. May be
  // called from any thread.
  template <typename Use>
  void With(std::uint32_t y, Use use) {
    const Monitor::Hold hold(monitor_);
    if (status_ == PngStatus::Ok && (y >= next_ || y + 1 < next_)) Advance(y);
    if (status_ != PngStatus::Ok && !zeroed_) {
      std::memset(row_.get(), 0, info_.row_bytes());
      zeroed_ = true;
    }
    use(static_cast<const std::uint8_t*>(row_.get()));
  }

  PngStatus status() {
    const Monitor::Hold hold(monitor_);
    return status_;
  }

 private:
  // Decodes up to row `y`, into row_; from the top again when `y` is
  // behind.
  void Advance(std::uint32_t y) {
    if (!reader_ || y + 1 < next_) {
      reader_ = std::make_unique<PngReader>();
      next_ = 0;
      if (std::fseek(file_, 0, SEEK_SET) != 0) {
        status_ = PngStatus::Invalid;
        return;
      }
      status_ = reader_->Start(file_);
      const PngInfo& again = reader_->info();
      if (status_ == PngStatus::Ok &&
          (again.width != info_.width || again.height != info_.height ||
           again.colour_type != info_.colour_type || again.bit_depth != info_.bit_depth ||
           again.interlaced != info_.interlaced)) {
        status_ = PngStatus::Invalid;
      }
    }
    while (status_ == PngStatus::Ok && next_ <= y) {
      status_ = reader_->ReadRow(row_.get());
      ++next_;
    }
  }

  std::FILE* file_;
  const PngInfo& info_;
  Monitor monitor_;  // libimagequant may ask from threads of its own
  std::unique_ptr<PngReader> reader_;
  Block<std::uint8_t> row_;
  std::uint32_t next_ = 0;  // rows the reader has given; row_ holds the last
  PngStatus status_ = PngStatus::Ok;
  bool zeroed_ = false;  // row_ cleared after a failure
};

// The rows that libimagequant asks for, from ImageRows: opaque, as alpha is
// ignored.
void RgbaRow(liq_color row_out[], int row, int width, void* user) {
  static_cast<ImageRows*>(user)->With(static_cast<std::uint32_t>(row), [&](const std::uint8_t* rgb) {
    for (int x = 0; x < width; ++x) {
      row_out[x] = liq_color{rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2], 255};
    }
  });
}

// One conversion: the reader started on the open file, the output open.
class PngJob {
 public:
  PngJob(const char* path, std::FILE* file, PngReader& reader, const PngImportOptions& options,
         ConversionHost& host)
      : path_(path), file_(file), reader_(reader), info_(reader.info()), options_(options), out_(path, host),
        host_(host), chain_(LayOutPngChain(info_.width, info_.height)) {}

  // Level 0's block first, then the output, as the PCX job.
  void Run() {
    level0_.width = static_cast<std::int32_t>(info_.width);
    level0_.height = static_cast<std::int32_t>(info_.height);
    level0_.pixels = AllocateBlock<std::uint8_t>(level0_.pixel_count());
    if (!level0_.pixels) return OutOfMemory();
    if (!out_.Open()) return;
    if (options_.palette != nullptr) return OntoPalette(*options_.palette);
    if (info_.pixels != PngPixels::Rgb) return Indexed();
    Colours();
  }

 private:
  void OutOfMemory() { host_.Message(PngFailureMessage(PngStatus::OutOfMemory, path_, info_)); }
  void Failed(PngStatus status) { host_.Message(PngFailureMessage(status, path_, info_)); }

  // The palette an indexed or grey image's values stand for.
  Palette OwnPalette() const { return info_.pixels == PngPixels::Indices ? info_.palette : GreyRamp(); }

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

  void Write(const Palette& palette) {
    out_.WriteHeader(chain_, palette);
    out_.WriteLevel(0, level0_);
    for (int k = 1; k < chain_.count; ++k) out_.WriteLevel(k, levels_[k]);
    out_.Finish();
  }

  // Indices or grey values as they are, on their own palette: decoded
  // straight into level 0 while the smaller levels are built from the rows
  // done, on a second thread where the host allows one (as the PCX job).
  void Indexed() {
    palette_ = OwnPalette();
    const std::uint32_t width = info_.width, height = info_.height;
    RowCounter rows_ready;
    bool chain_built = false;
    NearestColorFinder& finder = SharedFinderFor(palette_);
    auto build_chain = [&] {
      chain_built = BuildMipChain(level0_, palette_, finder, chain_, levels_, &rows_ready);
    };
    JobThread worker;
    const bool threaded = host_.SecondThread() && worker.Start(build_chain);
    PngStatus status = PngStatus::Ok;
    std::uint32_t done = 0;
    for (; done < height; ++done) {
      status = reader_.ReadRow(level0_.pixels.get() + std::size_t{done} * width);
      if (status != PngStatus::Ok) break;
      // Every 16 rows: the builder takes pairs of rows, and a wake-up for
      // each one would cost more than it saves.
      if (threaded && (done % 16 == 15 || done + 1 == height)) rows_ready.Publish(done + 1);
    }
    if (threaded) {
      // The builder goes on to the end whatever the rows hold: rows that
      // were never decoded are given zeros.
      std::memset(level0_.pixels.get() + std::size_t{done} * width, 0, std::size_t{height - done} * width);
      rows_ready.Publish(height);
      worker.Join();
    }
    if (status != PngStatus::Ok) return Failed(status);
    if (!threaded) chain_built = BuildMipChain(level0_, palette_, finder, chain_, levels_);
    if (!chain_built) return OutOfMemory();
    Write(palette_);
  }

  // Any image on the given palette: rows pass from the decoder into the
  // sums of the chain, in the image's own colours, and into level 0, each
  // pixel's colour (an index's colour) mapped or diffused onto the palette.
  void OntoPalette(const Palette& palette) {
    palette_ = palette;
    NearestColorFinder& finder = SharedFinderFor(palette_);
    const std::uint32_t width = info_.width, height = info_.height;
    const bool indexed = info_.pixels != PngPixels::Rgb;
    const Palette own = OwnPalette();
    MipChainRows chain(chain_, levels_, finder, indexed ? &own : nullptr);
    if (!chain.Start()) return OutOfMemory();
    const std::size_t row_bytes = info_.row_bytes();
    Block<std::uint8_t> rows = AllocateBlock<std::uint8_t>(2 * row_bytes);
    // Level 0 of an image of colours: each row's colours packed, or the
    // diffusion; of indices: each index's entry, or each index's colour
    // diffused.
    Block<std::uint32_t> colours = AllocateBlock<std::uint32_t>(indexed ? 1 : width);
    Block<std::uint8_t> rgb =
        AllocateBlock<std::uint8_t>(indexed && options_.dither ? 3 * std::size_t{width} : 1);
    std::optional<FloydSteinberg> diffusion;
    if (options_.dither) diffusion.emplace(width, palette_, finder);
    if (!rows || !colours || !rgb || (diffusion && !diffusion->ok())) return OutOfMemory();
    std::uint8_t entry[256];
    if (indexed && !options_.dither) {
      for (int i = 0; i < 256; ++i) entry[i] = finder.Find(own.red(i), own.green(i), own.blue(i));
    }
    auto level0_row = [&](const std::uint8_t* row, std::uint32_t y) {
      std::uint8_t* out = level0_.pixels.get() + std::size_t{y} * width;
      if (indexed && !options_.dither) {
        for (std::uint32_t x = 0; x < width; ++x) out[x] = entry[row[x]];
      } else if (indexed) {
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
      PngStatus status = reader_.ReadRow(top);
      if (status == PngStatus::Ok && bottom) status = reader_.ReadRow(bottom);
      if (status != PngStatus::Ok) return Failed(status);
      chain.AddRows(top, bottom);
      level0_row(top, y);
      if (bottom) level0_row(bottom, y + 1);
    }
    Write(palette_);
  }

  // An image of colours on a palette of its own. Its colours are counted
  // as its rows come, each row indexed into level 0 while there are at most
  // 256: those become the palette as they came. More are quantized, the
  // image read again from the file for each pass over it (ImageRows), so
  // that it is never held in colour.
  void Colours() {
    const std::uint32_t width = info_.width, height = info_.height;
    Block<std::uint8_t> row = AllocateBlock<std::uint8_t>(info_.row_bytes());
    std::unique_ptr<FirstColours> first(new (std::nothrow) FirstColours);
    if (!row || !first) return OutOfMemory();
    bool few = true;
    for (std::uint32_t y = 0; y < height && few; ++y) {
      const PngStatus status = reader_.ReadRow(row.get());
      if (status != PngStatus::Ok) return Failed(status);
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

    ImageRows rows(file_, info_);
    if (!rows.ok()) return OutOfMemory();
    const bool quantized = Quantize(rows);
    if (rows.status() != PngStatus::Ok) return Failed(rows.status());
    if (!quantized) return OutOfMemory();
    // The chain from the colours, and level 0 (unless the library's
    // remapping made it) each pixel's nearest entry: one more pass.
    NearestColorFinder& finder = OwnFinderFor(palette_);
    MipChainRows chain(chain_, levels_, finder, nullptr);
    const std::size_t row_bytes = info_.row_bytes();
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
      if (rows.status() != PngStatus::Ok) return Failed(rows.status());
      chain.AddRows(top, bottom);
      if (options_.dither) continue;
      for (std::uint32_t r = y; r < std::min(y + 2, height); ++r) {
        PackRow(r == y ? top : bottom, width, colours.get());
        finder.FindAll(colours.get(), width, level0_.pixels.get() + std::size_t{r} * width);
      }
    }
    Write(palette_);
  }

  // 256 colours for the image by libimagequant at its default speed, into
  // palette_; with dithering also level 0, remapped by the library. False
  // when the library fails (for want of memory, or an image larger than it
  // takes).
  bool Quantize(ImageRows& rows) {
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

  const char* path_;
  std::FILE* file_;
  PngReader& reader_;
  const PngInfo& info_;
  const PngImportOptions& options_;
  M8Output out_;
  ConversionHost& host_;
  const M8ChainLayout chain_;
  Palette palette_ = {};
  std::optional<NearestColorFinder> finder_;
  IndexedImage level0_;
  IndexedImage levels_[M8_MIP_LEVELS];
};

}  // namespace

M8ChainLayout LayOutPngChain(std::uint32_t width, std::uint32_t height) {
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

void ConvertPngToM8(const char* path, const PngImportOptions& options, ConversionHost& host) {
  const FilePtr file(std::fopen(path, "rb"));
  PngReader reader;
  const PngStatus status = file ? reader.Start(file.get()) : PngStatus::Invalid;
  if (status != PngStatus::Ok) {
    host.Message(PngFailureMessage(status, path, reader.info()));
    return;
  }
  PngJob(path, file.get(), reader, options, host).Run();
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
