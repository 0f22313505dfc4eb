#include "colours/colours.h"

#include <libimagequant.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "blocks/block.h"
#include "colours/block_chain.h"
#include "colours/dither.h"
#include "colours/entries.h"
#include "messages/messages.h"
#include "pcxconv/engine.h"
#include "threads/handoff.h"
#include "threads/monitor.h"

#if defined(TEXTURE_QUANTIZER_OPENMP)
// The OpenMP runtime's own entry, which libimagequant's parallel loops
// follow: the number of threads of the parallel regions that the calling
// thread starts.
extern "C" void omp_set_num_threads(int threads);
#endif

namespace {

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

// Alpha below this is transparent in a cut-out texture.
constexpr std::uint8_t CUT_OUT_ALPHA = 128;

// The rows of a source as each pixel's colour, whatever the source gives:
// rows of colours as they are, values of an indexed or grey image as the
// colours they stand for, and alpha taken into account one of two ways:
//   - laid (the default): each pixel laid on the background (Lay), so an
//     opaque pixel keeps its colour;
//   - cut out (a transparent index): each pixel's own colour, and beside it
//     whether it is opaque (alpha of at least 128).
class ColourRows {
 public:
  // `own` and `alpha` are the colours and alphas that an indexed or grey
  // image's values stand for (unused for other images).
  ColourRows(ImageSource& source, const Palette& own, const std::uint8_t (&alpha)[256],
             const std::uint8_t (&background)[3], bool cut_out)
      : source_(source), info_(source.info()), cut_out_(cut_out) {
    std::memcpy(alpha_, alpha, sizeof alpha_);
    std::memcpy(background_, background, sizeof background_);
    for (int i = 0; i < 256; ++i) {
      for (int c = 0; c < 3; ++c) {
        const std::uint8_t v = own.bytes[3 * i + c];
        colours_.bytes[3 * i + c] = cut_out ? v : Lay(v, alpha[i], background[c]);
      }
    }
    if (info_.pixels != ImagePixels::Rgb) staging_ = AllocateBlock<std::uint8_t>(info_.row_bytes());
  }

  // False when the memory for a row cannot be had.
  bool ok() const { return info_.pixels == ImagePixels::Rgb || staging_; }

  // The next row: each pixel's colour into `rgb` (3 * width bytes) and,
  // with `opaque`, its opacity (width bytes of 1 or 0; all 1 when laid).
  ImageStatus Read(std::uint8_t* rgb, std::uint8_t* opaque) {
    const std::uint32_t width = info_.width;
    const ImageStatus status = source_.ReadRow(info_.pixels == ImagePixels::Rgb ? rgb : staging_.get());
    if (status != ImageStatus::Ok) return status;
    if (opaque && !(cut_out_ && info_.pixels != ImagePixels::Rgb)) std::memset(opaque, 1, width);
    if (info_.pixels == ImagePixels::Rgb) return status;
    const std::uint8_t* row = staging_.get();
    if (info_.pixels == ImagePixels::Rgba) {
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* pixel = row + 4 * x;
        const std::uint8_t a = pixel[3];
        if (a != 255) transparent_seen_ = true;
        if (cut_out_) {
          std::memcpy(rgb + 3 * x, pixel, 3);
          if (opaque) opaque[x] = a >= CUT_OUT_ALPHA;
        } else {
          for (std::size_t c = 0; c < 3; ++c) rgb[3 * x + c] = Lay(pixel[c], a, background_[c]);
        }
      }
    } else {
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t v = row[x];
        if (alpha_[v] != 255) transparent_seen_ = true;
        std::memcpy(rgb + 3 * x, colours_.bytes + 3 * std::size_t{v}, 3);
        if (opaque && cut_out_) opaque[x] = alpha_[v] >= CUT_OUT_ALPHA;
      }
    }
    return ImageStatus::Ok;
  }

  ImageStatus Rewind() { return source_.Rewind(); }

  // Whether a pixel of alpha below 255 has been read.
  bool transparent_seen() const { return transparent_seen_; }

 private:
  ImageSource& source_;
  const ImageInfo& info_;
  const bool cut_out_;
  Palette colours_;  // what the values of an indexed or grey image stand for
  std::uint8_t alpha_[256];
  std::uint8_t background_[3];
  Block<std::uint8_t> staging_;  // a row as the source gives it
  bool transparent_seen_ = false;
};

// What the values of an indexed or grey image stand for: their own colours
// and their alphas (all opaque for other images).
struct ValueColours {
  Palette own;
  std::uint8_t alpha[256];
};
ValueColours ValueColoursOf(const ImageInfo& info) {
  ValueColours values;
  values.own = info.pixels == ImagePixels::Indices ? info.palette : GreyRamp();
  std::memset(values.alpha, 255, sizeof values.alpha);
  if (info.pixels == ImagePixels::Indices) std::memcpy(values.alpha, info.palette_alpha, sizeof values.alpha);
  if (info.pixels == ImagePixels::Grey && info.grey_key >= 0 && info.grey_key < 256)
    values.alpha[info.grey_key] = 0;
  return values;
}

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
      : rows_(rows), width_(width), rgb_(AllocateBlock<std::uint8_t>(3 * std::size_t{width})),
        opaque_(AllocateBlock<std::uint8_t>(width)) {}

  // False when the memory for a row cannot be had.
  bool ok() const { return rgb_ && opaque_; }

  // Calls `use` with row `y` (3 * width bytes of colours, and width bytes
  // of opacity), valid during the call; after a failure, with zeros, and
  // status() says what failed. May be called from any thread.
  template <typename Use>
  void With(std::uint32_t y, Use use) {
    const Monitor::Hold hold(monitor_);
    if (status_ == ImageStatus::Ok && (y >= next_ || y + 1 < next_)) Advance(y);
    if (status_ != ImageStatus::Ok && !zeroed_) {
      std::memset(rgb_.get(), 0, 3 * std::size_t{width_});
      std::memset(opaque_.get(), 0, width_);
      zeroed_ = true;
    }
    use(static_cast<const std::uint8_t*>(rgb_.get()), static_cast<const std::uint8_t*>(opaque_.get()));
  }

  ImageStatus status() {
    const Monitor::Hold hold(monitor_);
    return status_;
  }

 private:
  // Reads up to row `y`; from the top again when `y` is behind.
  void Advance(std::uint32_t y) {
    if (!started_ || y + 1 < next_) {
      started_ = true;
      next_ = 0;
      status_ = rows_.Rewind();
    }
    while (status_ == ImageStatus::Ok && next_ <= y) {
      status_ = rows_.Read(rgb_.get(), opaque_.get());
      ++next_;
    }
  }

  ColourRows& rows_;
  const std::uint32_t width_;
  Monitor monitor_;  // libimagequant may ask from threads of its own
  Block<std::uint8_t> rgb_;
  Block<std::uint8_t> opaque_;
  bool started_ = false;
  std::uint32_t next_ = 0;  // rows given in this pass; the blocks hold the last
  ImageStatus status_ = ImageStatus::Ok;
  bool zeroed_ = false;  // the blocks cleared after a failure
};

// The rows that libimagequant asks for, from RowsOnDemand: opaque pixels
// as they are, and a cut-out texture's transparent ones all alike, black
// of alpha 0, so that their colours never enter the palette.
void LiqRow(liq_color row_out[], int row, int width, void* user) {
  static_cast<RowsOnDemand*>(user)->With(
      static_cast<std::uint32_t>(row), [&](const std::uint8_t* rgb, const std::uint8_t* opaque) {
        for (int x = 0; x < width; ++x) {
          row_out[x] =
              opaque[x] ? liq_color{rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2], 255} : liq_color{0, 0, 0, 0};
        }
      });
}

// The weight of one pixel in libimagequant's histogram where the image has
// no map of edges and noise: an average of the chain's weighs as much.
constexpr unsigned PIXEL_WEIGHT = 255;

// The averages of a chain into a histogram of libimagequant's, a batch at
// a time. Once the histogram refuses a batch (it holds as many colours as
// it takes, or it was made of a level 0 it had to posterize, which it takes
// no exact colours beside), the later averages are dropped: the histogram
// still holds what it took, the same on every run.
class HistogramAverages : public AverageSink {
 public:
  HistogramAverages(liq_histogram* histogram, const liq_attr* attr) : histogram_(histogram), attr_(attr) {}

  void Add(int, std::uint32_t colour) override {
    if (refused_) return;
    batch_[used_++] = liq_histogram_entry{
        liq_color{static_cast<unsigned char>(colour & 0xff), static_cast<unsigned char>((colour >> 8) & 0xff),
                  static_cast<unsigned char>((colour >> 16) & 0xff), 255},
        PIXEL_WEIGHT};
    if (used_ == BATCH) Flush();
  }

  // Hands over the batch begun; true when any average was taken.
  bool Flush() {
    if (used_ > 0 && !refused_) {
      refused_ = liq_histogram_add_colors(histogram_, attr_, batch_, used_, 0) != LIQ_OK;
      taken_ = taken_ || !refused_;
    }
    used_ = 0;
    return taken_;
  }

 private:
  static constexpr int BATCH = 1024;
  liq_histogram* histogram_;
  const liq_attr* attr_;
  liq_histogram_entry batch_[BATCH];
  int used_ = 0;
  bool refused_ = false;
  bool taken_ = false;
};

// The chain of level 0's rows of colours (red, green, blue bytes) as they
// pass, in pairs (as MipChainRows takes them): the engine's, or in linear
// light a BlockChain. Either way the levels are indices of the finder's
// palette.
class PassingChain {
 public:
  PassingChain(const M8ChainLayout& layout, std::span<IndexedImage> levels, NearestColorFinder& finder,
               bool linear) {
    if (!linear) {
      engine_.emplace(layout, levels, finder, nullptr);
      return;
    }
    matcher_.emplace(finder);
    linear_.emplace(layout, levels, *matcher_, BlockChain::Rule{-1, true});
  }

  bool Start() { return engine_ ? engine_->Start() : linear_->Start(); }

  void AddRows(const std::uint8_t* top, const std::uint8_t* bottom) {
    if (engine_) return engine_->AddRows(top, bottom);
    linear_->AddRow(top, nullptr);
    if (bottom) linear_->AddRow(bottom, nullptr);
  }

 private:
  std::optional<MipChainRows> engine_;
  std::optional<EntryMatcher> matcher_;
  std::optional<BlockChain> linear_;
};

// One conversion: the source started, the output to be opened.
class ImageJob {
 public:
  ImageJob(ImageSource& source, const char* path, const ColourOptions& options, M8Output& out,
           ConversionHost& host, std::span<const PaintedLevel> painted)
      : source_(source), path_(path), info_(source.info()), options_(options), out_(out), host_(host),
        chain_(LayOutImageChain(info_.width, info_.height)), painted_(painted) {
    own_ = info_.pixels == ImagePixels::Indices ? info_.palette : GreyRamp();
    std::memset(alpha_, 255, sizeof alpha_);
    if (info_.pixels == ImagePixels::Indices) std::memcpy(alpha_, info_.palette_alpha, sizeof alpha_);
    if (info_.pixels == ImagePixels::Grey && info_.grey_key >= 0 && info_.grey_key < 256)
      alpha_[info_.grey_key] = 0;
    for (int i = 0; i < 256; ++i) {
      for (int c = 0; c < 3; ++c)
        laid_.bytes[3 * i + c] = Lay(own_.bytes[3 * i + c], alpha_[i], options_.background[c]);
    }
  }

  // Level 0's block first, then the output, as the PCX job.
  ConversionResult Run() {
    for (const PaintedLevel& painted : painted_) {
      const ImageInfo& info = painted.source->info();
      const int k = painted.level;
      const std::uint32_t width = MipLevelSide(info_.width, k), height = MipLevelSide(info_.height, k);
      if (k >= chain_.count) {
        return Failed(ConversionStatus::InvalidInput,
                      PaintedLevelPastChainText(painted.path, k, path_, chain_.count - 1));
      }
      if (info.width != width || info.height != height) {
        return Failed(ConversionStatus::InvalidInput,
                      PaintedLevelSizeText(painted.path, info.width, info.height, k, path_, width, height));
      }
    }
    level0_.width = static_cast<std::int32_t>(info_.width);
    level0_.height = static_cast<std::int32_t>(info_.height);
    level0_.pixels = AllocateBlock<std::uint8_t>(level0_.pixel_count());
    if (!level0_.pixels) return OutOfMemory();
    if (ConversionResult opened = out_.Open(chain_); !opened.converted()) return opened;
    if (cut_out()) return options_.palette != nullptr ? CutOutOntoPalette(*options_.palette) : CutOut();
    if (options_.palette != nullptr) return OntoPalette(*options_.palette);
    if (info_.pixels == ImagePixels::Grey && info_.grey_key >= 0) return KeyedGrey();
    if (indexed()) return Indexed();
    return Colours();
  }

 private:
  ConversionResult OutOfMemory() { return Failed(ConversionStatus::OutOfMemory, OutOfMemoryText(path_)); }
  ConversionResult Fail(ImageStatus status) { return ImageFailure(status, source_, path_); }

  bool cut_out() const { return options_.transparent_index >= 0; }
  std::uint8_t transparent() const { return static_cast<std::uint8_t>(options_.transparent_index); }

  // Whether the image's values are indices into a palette of its own (or
  // grey values, into the grey ramp), one byte a pixel.
  bool indexed() const { return info_.pixels == ImagePixels::Indices || info_.pixels == ImagePixels::Grey; }

  // Whether level 0 (of an indexed or grey image, read whole) has a pixel
  // of alpha below 255. Only scanned when some value has one.
  bool Level0HasTransparency() const {
    bool any = false;
    for (const std::uint8_t a : alpha_) any = any || a != 255;
    if (!any) return false;
    const std::uint8_t* pixels = level0_.pixels.get();
    const std::size_t count = level0_.pixel_count();
    for (std::size_t p = 0; p < count; ++p) {
      if (alpha_[pixels[p]] != 255) return true;
    }
    return false;
  }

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

  // Whether pixels take only a range of a given palette's entries.
  bool ranged() const { return UsesEntryRange(options_); }

  // The entries of palette_ that every pixel but a cut-out one may take:
  // the range of a given palette, less N for a cut-out texture.
  EntryMatcher& MatcherFor(bool shared) {
    matcher_.reset();
    // A finder keeps a reference to its palette, which must outlive it.
    const bool given = options_.palette != nullptr;
    subset_.emplace(palette_, given ? options_.first_entry : 0, given ? options_.last_entry : 255,
                    options_.transparent_index);
    const Palette& palette = subset_->whole() ? palette_ : subset_->palette();
    return matcher_.emplace(shared ? SharedFinderFor(palette) : OwnFinderFor(palette), *subset_);
  }

  // Levels 1 on, built by the matcher's finder, taken back to their places.
  void LevelsBack(const EntryMatcher& matcher) {
    for (int k = 1; k < chain_.count; ++k) matcher.Back(levels_[k].pixels.get(), levels_[k].pixel_count());
  }

  // Whether every pixel of `image` (values into `colours`, of `alpha`)
  // stands for the colour of palette_'s entry of its own index: for a
  // cut-out texture, its own colour for an opaque pixel, every transparent
  // one N and no opaque one; otherwise its colour laid on the background.
  bool OnPalette(const IndexedImage& image, const Palette& colours, const std::uint8_t (&alpha)[256]) const {
    bool same[256];
    for (int v = 0; v < 256; ++v) {
      const bool opaque = alpha[v] >= CUT_OUT_ALPHA;
      bool on = true;
      for (int c = 0; c < 3; ++c) {
        const std::uint8_t own = colours.bytes[3 * v + c];
        const std::uint8_t colour = cut_out() ? own : Lay(own, alpha[v], options_.background[c]);
        on = on && colour == palette_.bytes[3 * v + c];
      }
      if (cut_out()) on = v == options_.transparent_index ? !opaque : (opaque && on);
      same[v] = on;
    }
    const std::uint8_t* pixels = image.pixels.get();
    const std::size_t count = image.pixel_count();
    for (std::size_t p = 0; p < count; ++p) {
      if (!same[pixels[p]]) return false;
    }
    return true;
  }

  // How the blocks of the smaller levels are averaged.
  BlockChain::Rule ChainRule() const { return {options_.transparent_index, options_.linear}; }

  // The chain of level 0, indices into `colours`, onto the entries that
  // `finder` finds: the engine's, or in linear light a BlockChain. False
  // when memory runs out.
  bool ChainFromLevel0(const Palette& colours, NearestColorFinder& finder) {
    if (!options_.linear) return BuildMipChain(level0_, colours, finder, chain_, levels_);
    EntryMatcher matcher(finder);
    BlockChain chain(chain_, levels_, matcher, ChainRule());
    const std::uint32_t width = info_.width;
    Block<std::uint8_t> rgb = AllocateBlock<std::uint8_t>(3 * std::size_t{width});
    if (!rgb || !chain.Start()) return false;
    for (std::uint32_t y = 0; y < info_.height; ++y) {
      const std::uint8_t* row = level0_.pixels.get() + std::size_t{y} * width;
      for (std::size_t x = 0; x < width; ++x) std::memcpy(rgb.get() + 3 * x, colours.bytes + 3 * row[x], 3);
      chain.AddRow(rgb.get(), nullptr);
    }
    return true;
  }

  // The place in palette_ of the i-th colour made for the image: i, or
  // for a cut-out texture the i-th entry other than N.
  std::uint8_t Place(int i) const { return cut_out() ? PlaceOf(i) : static_cast<std::uint8_t>(i); }

  // Fills the entries of palette_ that the image's `count` colours (at
  // Place(0) to Place(count - 1), all of level 0's opaque pixels) leave
  // free, so that the smaller levels have their blends to go to: the first
  // free entry stays black unless one of the colours is black, so that the
  // palette holds every colour that it held with black past the colours,
  // and the others get colours made by libimagequant from the averages of
  // the smaller levels (every block's, each a pixel's weight), the image's
  // colours and that black given to it as fixed ones, which it never spends
  // an entry on again. No pixel of any level can then be farther from its
  // average than on the colours and black alone. Memory: the library's
  // histogram of the distinct averages. False when memory runs out.
  bool FillFreeEntries(int count) {
    const int places = (cut_out() ? 255 : 256) - count;
    if (places <= 0) return true;
    auto colour_at = [&](int place) { return Packed(palette_.bytes + 3 * place); };
    bool black = false;
    for (int i = 0; i < count && !black; ++i) black = colour_at(Place(i)) == 0;
    const int fixed = count + (black ? 0 : 1);
    if (!black) std::memset(palette_.bytes + 3 * Place(count), 0, 3);
    const int made = places - (black ? 0 : 1);
    if (made == 0) return true;

    std::unique_ptr<liq_attr, LiqAttrDeleter> attr(liq_attr_create());
    if (!attr || liq_set_max_colors(attr.get(), std::max(fixed + made, 2)) != LIQ_OK) return false;
    std::unique_ptr<liq_histogram, LiqHistogramDeleter> histogram(liq_histogram_create(attr.get()));
    if (!histogram) return false;
    for (int i = 0; i < fixed; ++i) {
      const std::uint8_t* c = palette_.bytes + 3 * Place(i);
      if (liq_histogram_add_fixed_color(histogram.get(), liq_color{c[0], c[1], c[2], 255}, 0) != LIQ_OK)
        return false;
    }
    HistogramAverages averages(histogram.get(), attr.get());
    {
      BlockChain chain(chain_, averages, ChainRule());
      const std::uint32_t width = info_.width;
      Block<std::uint8_t> rgb = AllocateBlock<std::uint8_t>(3 * std::size_t{width});
      Block<std::uint8_t> opaque = AllocateBlock<std::uint8_t>(width);
      if (!rgb || !opaque || !chain.Start()) return false;
      for (std::uint32_t y = 0; y < info_.height; ++y) {
        const std::uint8_t* row = level0_.pixels.get() + std::size_t{y} * width;
        for (std::size_t x = 0; x < width; ++x) {
          std::memcpy(rgb.get() + 3 * x, palette_.bytes + 3 * std::size_t{row[x]}, 3);
          opaque[x] = !cut_out() || row[x] != transparent();
        }
        chain.AddRow(rgb.get(), cut_out() ? opaque.get() : nullptr);
      }
    }
    // No average at all (every block of a cut-out texture transparent):
    // nothing to make.
    if (!averages.Flush()) return true;
    liq_result* quantized = nullptr;
    if (liq_histogram_quantize(histogram.get(), attr.get(), &quantized) != LIQ_OK) return false;
    std::unique_ptr<liq_result, LiqResultDeleter> result(quantized);
    const liq_palette* colours = liq_get_palette(result.get());
    if (colours == nullptr) return false;
    // The library's palette holds the fixed colours (perhaps a step off,
    // after its own arithmetic): each is taken out as the nearest entry
    // left, and the rest go to the free places in the library's order.
    const unsigned total = std::min(colours->count, 256u);
    bool taken[256] = {};
    for (int i = 0; i < fixed; ++i) {
      const std::uint8_t* c = palette_.bytes + 3 * Place(i);
      int nearest = -1, distance = INT_MAX;
      for (unsigned j = 0; j < total; ++j) {
        if (taken[j]) continue;
        const liq_color& e = colours->entries[j];
        const int d = std::abs(e.r - c[0]) + std::abs(e.g - c[1]) + std::abs(e.b - c[2]);
        if (d < distance) nearest = static_cast<int>(j), distance = d;
      }
      if (nearest >= 0) taken[nearest] = true;
    }
    int next = fixed;
    for (unsigned j = 0; j < total && next < fixed + made; ++j) {
      if (taken[j]) continue;
      std::uint8_t* at = palette_.bytes + 3 * Place(next++);
      at[0] = colours->entries[j].r;
      at[1] = colours->entries[j].g;
      at[2] = colours->entries[j].b;
    }
    return true;
  }

  // The averages of every smaller level into `histogram`, from one more
  // pass over the rows (the opaque pixels alone for a cut-out texture).
  void AddChainAverages(RowsOnDemand& rows, liq_histogram* histogram, const liq_attr* attr) {
    HistogramAverages averages(histogram, attr);
    BlockChain chain(chain_, averages, ChainRule());
    if (!chain.Start()) return;
    for (std::uint32_t y = 0; y < info_.height; ++y) {
      rows.With(y, [&](const std::uint8_t* rgb, const std::uint8_t* opaque) {
        chain.AddRow(rgb, cut_out() ? opaque : nullptr);
      });
    }
    averages.Flush();
  }

  ConversionResult Write() {
    if (ConversionResult painted = PaintLevels(); !painted.converted()) return painted;
    if (laid_transparency_) {
      host_.Note(TransparencyNoteText(path_, options_.background[0], options_.background[1],
                                      options_.background[2]));
    }
    out_.WriteHeader(chain_, palette_);
    out_.WriteLevel(0, level0_);
    for (int k = 1; k < chain_.count; ++k) out_.WriteLevel(k, levels_[k]);
    return out_.Finish();
  }

  // Indices or grey values as they are, on their own palette (entries of
  // alpha below 255 laid on the background): read straight into level 0
  // while the smaller levels are built from the rows done, on a second
  // thread where the host allows one (as the PCX job).
  ConversionResult Indexed() {
    palette_ = laid_;
    if (options_.linear) {
      // The chain is a BlockChain's, summed once level 0 is in.
      const ImageStatus status = source_.ReadAll(level0_.pixels.get(), nullptr);
      if (status != ImageStatus::Ok) return Fail(status);
      if (!ChainFromLevel0(palette_, SharedFinderFor(palette_))) return OutOfMemory();
      laid_transparency_ = Level0HasTransparency();
      return Write();
    }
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
    laid_transparency_ = Level0HasTransparency();
    return Write();
  }

  // A grey image with a key colour: as any grey image when no pixel has
  // the key; else an image of the laid colours (the key's pixels the
  // background), at most 256 of them, in order of first appearance.
  ConversionResult KeyedGrey() {
    const ImageStatus status = source_.ReadAll(level0_.pixels.get(), nullptr);
    if (status != ImageStatus::Ok) return Fail(status);
    std::uint8_t* pixels = level0_.pixels.get();
    const std::uint32_t width = info_.width, height = info_.height;
    if (!Level0HasTransparency()) {
      palette_ = own_;
      if (!ChainFromLevel0(palette_, SharedFinderFor(palette_))) return OutOfMemory();
      return Write();
    }
    laid_transparency_ = true;
    Block<std::uint8_t> rgb = AllocateBlock<std::uint8_t>(3 * std::size_t{width});
    std::unique_ptr<FirstColours> first(new (std::nothrow) FirstColours);
    if (!rgb || !first) return OutOfMemory();
    for (int pass = 0; pass < 2; ++pass) {
      for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = pixels + std::size_t{y} * width;
        for (std::size_t x = 0; x < width; ++x)
          std::memcpy(rgb.get() + 3 * x, laid_.bytes + 3 * std::size_t{row[x]}, 3);
        // A grey image has at most 256 values, so its laid colours fit.
        if (pass == 0) first->AddRow(rgb.get(), width);
        if (pass == 1) first->Indices(rgb.get(), width, row);
      }
    }
    palette_ = first->palette();
    if (!FillFreeEntries(first->count())) return OutOfMemory();
    if (!ChainFromLevel0(palette_, OwnFinderFor(palette_))) return OutOfMemory();
    return Write();
  }

  // Any image of colours on the given palette: rows pass from the reader
  // into the sums of the chain, in the image's own colours (laid), and into
  // level 0, each pixel's colour mapped or diffused onto the palette.
  ConversionResult OntoPalette(const Palette& palette) {
    palette_ = palette;
    if (indexed()) return IndexedOntoPalette();
    EntryMatcher& matcher = MatcherFor(true);
    const std::uint32_t width = info_.width, height = info_.height;
    PassingChain chain(chain_, levels_, matcher.finder(), options_.linear);
    if (!chain.Start()) return OutOfMemory();
    ColourRows colour_rows(source_, own_, alpha_, options_.background, false);
    const std::size_t row_bytes = 3 * std::size_t{width};
    Block<std::uint8_t> rows = AllocateBlock<std::uint8_t>(2 * row_bytes);
    Block<std::uint32_t> colours = AllocateBlock<std::uint32_t>(width);
    std::optional<FloydSteinberg> diffusion;
    if (options_.dither) diffusion.emplace(width, palette_, matcher);
    if (!rows || !colours || !colour_rows.ok() || (diffusion && !diffusion->ok())) return OutOfMemory();
    auto level0_row = [&](const std::uint8_t* row, std::uint32_t y) {
      std::uint8_t* out = level0_.pixels.get() + std::size_t{y} * width;
      if (diffusion) {
        diffusion->Row(row, out);
      } else {
        PackRow(row, width, colours.get());
        matcher.FindAll(colours.get(), width, out);
      }
    };
    for (std::uint32_t y = 0; y < height; y += 2) {
      std::uint8_t* top = rows.get();
      std::uint8_t* bottom = y + 1 < height ? rows.get() + row_bytes : nullptr;
      ImageStatus status = colour_rows.Read(top, nullptr);
      if (status == ImageStatus::Ok && bottom) status = colour_rows.Read(bottom, nullptr);
      if (status != ImageStatus::Ok) return Fail(status);
      chain.AddRows(top, bottom);
      level0_row(top, y);
      if (bottom) level0_row(bottom, y + 1);
    }
    LevelsBack(matcher);
    laid_transparency_ = colour_rows.transparent_seen();
    return Write();
  }

  // An indexed or grey image on the given palette: its values read into
  // level 0, the chain averaged from the colours they stand for (laid),
  // then each value's entry (or each value's colour diffused) in its
  // place; with a range of entries, an image on the palette keeps its
  // values.
  ConversionResult IndexedOntoPalette() {
    EntryMatcher& matcher = MatcherFor(true);
    const std::uint32_t width = info_.width, height = info_.height;
    const ImageStatus status = source_.ReadAll(level0_.pixels.get(), nullptr);
    if (status != ImageStatus::Ok) return Fail(status);
    laid_transparency_ = Level0HasTransparency();
    if (!ChainFromLevel0(laid_, matcher.finder())) return OutOfMemory();
    LevelsBack(matcher);
    if (ranged() && OnPalette(level0_, own_, alpha_)) return Write();
    std::uint8_t* pixels = level0_.pixels.get();
    if (!options_.dither) {
      std::uint8_t entry[256];
      for (int i = 0; i < 256; ++i) entry[i] = matcher.Find(laid_.red(i), laid_.green(i), laid_.blue(i));
      const std::size_t count = level0_.pixel_count();
      for (std::size_t p = 0; p < count; ++p) pixels[p] = entry[pixels[p]];
      return Write();
    }
    FloydSteinberg diffusion(width, palette_, matcher);
    Block<std::uint8_t> rgb = AllocateBlock<std::uint8_t>(3 * std::size_t{width});
    if (!diffusion.ok() || !rgb) return OutOfMemory();
    for (std::uint32_t y = 0; y < height; ++y) {
      std::uint8_t* row = pixels + std::size_t{y} * width;
      for (std::uint32_t x = 0; x < width; ++x)
        std::memcpy(rgb.get() + 3 * std::size_t{x}, laid_.bytes + 3 * row[x], 3);
      diffusion.Row(rgb.get(), row);
    }
    return Write();
  }

  // An image of colours on a palette of its own. Its colours (laid) are
  // counted as its rows come, each row indexed into level 0 while there are
  // at most 256: those become the palette as they came. More are
  // quantized, the image read again from the source for each pass over it
  // (RowsOnDemand), so that it is never held in colour.
  ConversionResult Colours() {
    const std::uint32_t width = info_.width, height = info_.height;
    ColourRows colour_rows(source_, own_, alpha_, options_.background, false);
    Block<std::uint8_t> row = AllocateBlock<std::uint8_t>(3 * std::size_t{width});
    std::unique_ptr<FirstColours> first(new (std::nothrow) FirstColours);
    if (!row || !first || !colour_rows.ok()) return OutOfMemory();
    bool few = true;
    for (std::uint32_t y = 0; y < height && few; ++y) {
      const ImageStatus status = colour_rows.Read(row.get(), nullptr);
      if (status != ImageStatus::Ok) return Fail(status);
      few = first->AddRow(row.get(), width);
      if (few) first->Indices(row.get(), width, level0_.pixels.get() + std::size_t{y} * width);
    }
    if (few) {
      // The colours exactly: the chain of indices into them is the chain of
      // the colours themselves.
      palette_ = first->palette();
      if (!FillFreeEntries(first->count())) return OutOfMemory();
      if (!ChainFromLevel0(palette_, OwnFinderFor(palette_))) return OutOfMemory();
      laid_transparency_ = colour_rows.transparent_seen();
      return Write();
    }
    row.reset();
    first.reset();

    RowsOnDemand rows(colour_rows, width);
    if (!rows.ok()) return OutOfMemory();
    const bool quantized = Quantize(rows, 256);
    if (rows.status() != ImageStatus::Ok) return Fail(rows.status());
    if (!quantized) return OutOfMemory();
    // The chain from the colours, and level 0 (unless the library's
    // remapping made it) each pixel's nearest entry: one more pass.
    NearestColorFinder& finder = OwnFinderFor(palette_);
    PassingChain chain(chain_, levels_, finder, options_.linear);
    const std::size_t row_bytes = 3 * std::size_t{width};
    Block<std::uint8_t> pair = AllocateBlock<std::uint8_t>(2 * row_bytes);
    Block<std::uint32_t> colours = AllocateBlock<std::uint32_t>(width);
    if (!chain.Start() || !pair || !colours) return OutOfMemory();
    auto copy_to = [](std::uint8_t* dest, std::size_t bytes) {
      return [dest, bytes](const std::uint8_t* rgb, const std::uint8_t*) { std::memcpy(dest, rgb, bytes); };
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
    laid_transparency_ = colour_rows.transparent_seen();
    return Write();
  }

  // ---- Levels painted by hand ----

  // Each painted level in place of its computed one, on palette_.
  ConversionResult PaintLevels() {
    if (painted_.empty()) return {};
    EntryMatcher& matcher = MatcherFor(options_.palette != nullptr);
    for (const PaintedLevel& painted : painted_) {
      if (ConversionResult done = PaintLevel(painted, matcher); !done.converted()) return done;
    }
    return {};
  }

  // An indexed or grey image on palette_ keeps its values; any other is
  // conformed by its colours, each pixel the nearest entry that level 0 may
  // take (or diffused onto them), a cut-out texture's transparent pixels N.
  ConversionResult PaintLevel(const PaintedLevel& painted, EntryMatcher& matcher) {
    ImageSource& source = *painted.source;
    const ImageInfo& info = source.info();
    IndexedImage& level = levels_[painted.level];
    const std::uint32_t width = info.width, height = info.height;
    const auto failed = [&](ImageStatus status) { return ImageFailure(status, source, painted.path); };
    const bool values = info.pixels == ImagePixels::Indices || info.pixels == ImagePixels::Grey;
    const ValueColours stand_for = ValueColoursOf(info);
    if (values) {
      if (const ImageStatus status = source.ReadAll(level.pixels.get(), nullptr); status != ImageStatus::Ok)
        return failed(status);
      if (OnPalette(level, stand_for.own, stand_for.alpha)) return {};
      if (const ImageStatus again = source.Rewind(); again != ImageStatus::Ok) return failed(again);
    }
    ColourRows rows(source, stand_for.own, stand_for.alpha, options_.background, cut_out());
    Block<std::uint8_t> rgb = AllocateBlock<std::uint8_t>(3 * std::size_t{width});
    Block<std::uint8_t> opaque = AllocateBlock<std::uint8_t>(width);
    Block<std::uint32_t> colours = AllocateBlock<std::uint32_t>(width);
    std::optional<FloydSteinberg> diffusion;
    if (options_.dither) diffusion.emplace(width, palette_, matcher);
    if (!rgb || !opaque || !colours || !rows.ok() || (diffusion && !diffusion->ok())) return OutOfMemory();
    for (std::uint32_t y = 0; y < height; ++y) {
      if (const ImageStatus status = rows.Read(rgb.get(), opaque.get()); status != ImageStatus::Ok)
        return failed(status);
      std::uint8_t* out = level.pixels.get() + std::size_t{y} * width;
      if (diffusion) {
        diffusion->Row(rgb.get(), out, cut_out() ? opaque.get() : nullptr, transparent());
        continue;
      }
      PackRow(rgb.get(), width, colours.get());
      matcher.FindAll(colours.get(), width, out);
      for (std::uint32_t x = 0; x < width && cut_out(); ++x) {
        if (!opaque[x]) out[x] = transparent();
      }
    }
    return {};
  }

  // ---- Cut-out textures (a transparent index N) ----

  // An image of its own colours with the transparent index: an indexed or
  // grey image whose transparent pixels all use entry N, and whose opaque
  // pixels never do, keeps its values and its palette; any other image is
  // taken by its colours.
  ConversionResult CutOut() {
    if (indexed()) {
      const ImageStatus status = source_.ReadAll(level0_.pixels.get(), nullptr);
      if (status != ImageStatus::Ok) return Fail(status);
      const std::uint8_t n = transparent();
      const std::uint8_t* pixels = level0_.pixels.get();
      const std::size_t count = level0_.pixel_count();
      bool keeps = true;
      for (std::size_t p = 0; p < count && keeps; ++p)
        keeps = (alpha_[pixels[p]] < CUT_OUT_ALPHA) == (pixels[p] == n);
      if (keeps) {
        palette_ = own_;
        return CutOutChainFromLevel0(false);
      }
      if (const ImageStatus again = source_.Rewind(); again != ImageStatus::Ok) return Fail(again);
    }
    return CutOutColours();
  }

  // The chain of a level 0 whose every transparent pixel is N and whose
  // other pixels are entries of palette_, their own colours; `shared` for a
  // palette that other images may share.
  ConversionResult CutOutChainFromLevel0(bool shared) {
    const std::uint32_t width = info_.width, height = info_.height;
    const std::uint8_t n = transparent();
    EntryMatcher& matcher = MatcherFor(shared);
    BlockChain chain(chain_, levels_, matcher, ChainRule());
    Block<std::uint8_t> rgb = AllocateBlock<std::uint8_t>(3 * std::size_t{width});
    Block<std::uint8_t> opaque = AllocateBlock<std::uint8_t>(width);
    if (!chain.Start() || !rgb || !opaque) return OutOfMemory();
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* row = level0_.pixels.get() + std::size_t{y} * width;
      for (std::size_t x = 0; x < width; ++x) {
        std::memcpy(rgb.get() + 3 * x, palette_.bytes + 3 * std::size_t{row[x]}, 3);
        opaque[x] = row[x] != n;
      }
      chain.AddRow(rgb.get(), opaque.get());
    }
    return Write();
  }

  // The palette's entry for the i-th colour made for a cut-out texture:
  // the entries in order, N passed over.
  std::uint8_t PlaceOf(int i) const {
    return static_cast<std::uint8_t>(i < options_.transparent_index ? i : i + 1);
  }

  // A cut-out texture on a palette made from its opaque pixels: at most
  // 255 distinct colours in order of first appearance, or 255 made by
  // libimagequant; entry N the background.
  ConversionResult CutOutColours() {
    const std::uint32_t width = info_.width, height = info_.height;
    const std::uint8_t n = transparent();
    ColourRows colour_rows(source_, own_, alpha_, options_.background, true);
    Block<std::uint8_t> rgb = AllocateBlock<std::uint8_t>(3 * std::size_t{width});
    Block<std::uint8_t> opaque = AllocateBlock<std::uint8_t>(width);
    std::unique_ptr<FirstColours> first(new (std::nothrow) FirstColours(255));
    if (!rgb || !opaque || !first || !colour_rows.ok()) return OutOfMemory();
    std::uint8_t place[256];
    for (int i = 0; i < 255; ++i) place[i] = PlaceOf(i);
    place[255] = n;
    bool few = true;
    for (std::uint32_t y = 0; y < height && few; ++y) {
      const ImageStatus status = colour_rows.Read(rgb.get(), opaque.get());
      if (status != ImageStatus::Ok) return Fail(status);
      few = first->AddRow(rgb.get(), width, opaque.get());
      if (!few) break;
      std::uint8_t* out = level0_.pixels.get() + std::size_t{y} * width;
      first->Indices(rgb.get(), width, out, opaque.get(), 255);
      for (std::uint32_t x = 0; x < width; ++x) out[x] = place[out[x]];
    }
    if (few) {
      palette_ = Palette{};
      for (int i = 0; i < first->count(); ++i)
        std::memcpy(palette_.bytes + 3 * PlaceOf(i), first->palette().bytes + 3 * i, 3);
      std::memcpy(palette_.bytes + 3 * n, options_.background, 3);
      if (!FillFreeEntries(first->count())) return OutOfMemory();
      return CutOutChainFromLevel0(false);
    }
    rgb.reset();
    opaque.reset();
    first.reset();

    RowsOnDemand rows(colour_rows, width);
    if (!rows.ok()) return OutOfMemory();
    // Transparent pixels take a colour of the library's palette of their
    // own, which is passed over; without any, 255 colours are made.
    const bool quantized = Quantize(rows, 256);
    if (rows.status() != ImageStatus::Ok) return Fail(rows.status());
    if (!quantized) return OutOfMemory();
    EntryMatcher& matcher = MatcherFor(false);
    BlockChain chain(chain_, levels_, matcher, ChainRule());
    Block<std::uint32_t> colours = AllocateBlock<std::uint32_t>(width);
    Block<std::uint8_t> row_rgb = AllocateBlock<std::uint8_t>(3 * std::size_t{width});
    Block<std::uint8_t> row_opaque = AllocateBlock<std::uint8_t>(width);
    if (!chain.Start() || !colours || !row_rgb || !row_opaque) return OutOfMemory();
    for (std::uint32_t y = 0; y < height; ++y) {
      rows.With(y, [&](const std::uint8_t* colour, const std::uint8_t* mask) {
        std::memcpy(row_rgb.get(), colour, 3 * std::size_t{width});
        std::memcpy(row_opaque.get(), mask, width);
      });
      if (rows.status() != ImageStatus::Ok) return Fail(rows.status());
      chain.AddRow(row_rgb.get(), row_opaque.get());
      std::uint8_t* out = level0_.pixels.get() + std::size_t{y} * width;
      if (options_.dither) {
        // The library's remapping, its indices moved to their places; a
        // transparent pixel is N, and an opaque one that the library put on
        // a colour passed over takes its nearest entry.
        for (std::uint32_t x = 0; x < width; ++x) {
          if (!row_opaque[x]) {
            out[x] = n;
          } else if (liq_place_[out[x]] == n) {
            const std::uint8_t* c = row_rgb.get() + 3 * std::size_t{x};
            out[x] = matcher.Find(c[0], c[1], c[2]);
          } else {
            out[x] = liq_place_[out[x]];
          }
        }
        continue;
      }
      PackRow(row_rgb.get(), width, colours.get());
      matcher.FindAll(colours.get(), width, out);
      for (std::uint32_t x = 0; x < width; ++x) {
        if (!row_opaque[x]) out[x] = n;
      }
    }
    return Write();
  }

  // A cut-out texture on the given palette: transparent pixels N, opaque
  // ones their own colours' nearest entry other than N (or diffused onto
  // those entries), the chain from their own colours.
  ConversionResult CutOutOntoPalette(const Palette& palette) {
    palette_ = palette;
    // With a range of entries, an indexed image on the palette keeps its
    // values, as a cut-out image of its own colours does.
    if (ranged() && indexed()) {
      const ImageStatus status = source_.ReadAll(level0_.pixels.get(), nullptr);
      if (status != ImageStatus::Ok) return Fail(status);
      if (OnPalette(level0_, own_, alpha_)) return CutOutChainFromLevel0(true);
      if (const ImageStatus again = source_.Rewind(); again != ImageStatus::Ok) return Fail(again);
    }
    const std::uint32_t width = info_.width, height = info_.height;
    const std::uint8_t n = transparent();
    EntryMatcher& matcher = MatcherFor(true);
    BlockChain chain(chain_, levels_, matcher, ChainRule());
    ColourRows colour_rows(source_, own_, alpha_, options_.background, true);
    Block<std::uint8_t> rgb = AllocateBlock<std::uint8_t>(3 * std::size_t{width});
    Block<std::uint8_t> opaque = AllocateBlock<std::uint8_t>(width);
    Block<std::uint32_t> colours = AllocateBlock<std::uint32_t>(width);
    std::optional<FloydSteinberg> diffusion;
    if (options_.dither) diffusion.emplace(width, palette_, matcher);
    if (!chain.Start() || !rgb || !opaque || !colours || !colour_rows.ok() || (diffusion && !diffusion->ok()))
      return OutOfMemory();
    for (std::uint32_t y = 0; y < height; ++y) {
      const ImageStatus status = colour_rows.Read(rgb.get(), opaque.get());
      if (status != ImageStatus::Ok) return Fail(status);
      chain.AddRow(rgb.get(), opaque.get());
      std::uint8_t* out = level0_.pixels.get() + std::size_t{y} * width;
      if (diffusion) {
        diffusion->Row(rgb.get(), out, opaque.get(), n);
        continue;
      }
      PackRow(rgb.get(), width, colours.get());
      matcher.FindAll(colours.get(), width, out);
      for (std::uint32_t x = 0; x < width; ++x) {
        if (!opaque[x]) out[x] = n;
      }
    }
    return Write();
  }

  // Colours for the image by libimagequant at its default speed, into
  // palette_: 256 for an image of its own colours; for a cut-out texture
  // the opaque colours the library makes (at most 255, placed around N,
  // which is the background), the transparent pixels making one of their
  // own that is passed over. With dithering also level 0, remapped by the
  // library (its indices, which liq_place_ moves to their places for a
  // cut-out texture). False when the library fails (for want of memory, or
  // an image larger than it takes).
  bool Quantize(RowsOnDemand& rows, int colours_wanted) {
    if (info_.width > INT_MAX || info_.height > INT_MAX) return false;
    std::unique_ptr<liq_attr, LiqAttrDeleter> attr(liq_attr_create());
    if (!attr || liq_set_max_colors(attr.get(), colours_wanted) != LIQ_OK) return false;
    std::unique_ptr<liq_image, LiqImageDeleter> image(liq_image_create_custom(
        attr.get(), LiqRow, &rows, static_cast<int>(info_.width), static_cast<int>(info_.height), 0));
    if (!image) return false;
    liq_result* quantized = nullptr;
    if (options_.dither && !options_.chain_palette) {
      // The library's own Floyd-Steinberg, on the result of the image it
      // quantized: it may refine the palette as it remaps, so the palette
      // is read afterwards.
      if (liq_image_quantize(image.get(), attr.get(), &quantized) != LIQ_OK) return false;
    } else {
      // The same palette by way of the histogram, so that the image's maps
      // of edges and noise (a byte a pixel) are let go before the colours
      // are chosen, when the library's largest tables are made (unless the
      // image is to be remapped with dithering), and so that the averages
      // of the chain can join it.
      std::unique_ptr<liq_histogram, LiqHistogramDeleter> histogram(liq_histogram_create(attr.get()));
      if (!histogram || liq_histogram_add_image(histogram.get(), attr.get(), image.get()) != LIQ_OK)
        return false;
      if (!options_.dither) image.reset();
      if (options_.chain_palette) AddChainAverages(rows, histogram.get(), attr.get());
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
    const liq_palette* made = liq_get_palette(result.get());
    if (made == nullptr) return false;
    palette_ = Palette{};
    if (!cut_out()) {
      for (unsigned i = 0; i < made->count && i < 256; ++i) {
        palette_.bytes[3 * i] = made->entries[i].r;
        palette_.bytes[3 * i + 1] = made->entries[i].g;
        palette_.bytes[3 * i + 2] = made->entries[i].b;
      }
      return true;
    }
    // The opaque colours, in the library's order, around N; should the
    // library have made 256 of them (the transparent pixels on one of
    // them), the last is dropped.
    const std::uint8_t n = transparent();
    std::memset(liq_place_, n, sizeof liq_place_);
    int placed = 0;
    for (unsigned i = 0; i < made->count && i < 256; ++i) {
      if (made->entries[i].a < CUT_OUT_ALPHA || placed == 255) continue;
      const std::uint8_t at = PlaceOf(placed++);
      liq_place_[i] = at;
      palette_.bytes[3 * at] = made->entries[i].r;
      palette_.bytes[3 * at + 1] = made->entries[i].g;
      palette_.bytes[3 * at + 2] = made->entries[i].b;
    }
    std::memcpy(palette_.bytes + 3 * n, options_.background, 3);
    return true;
  }

  ImageSource& source_;
  const char* path_;
  const ImageInfo& info_;
  const ColourOptions& options_;
  M8Output& out_;
  ConversionHost& host_;
  const M8ChainLayout chain_;
  // What an indexed or grey image's values stand for: their own colours,
  // their alphas, and their colours laid on the background.
  Palette own_;
  std::uint8_t alpha_[256];
  Palette laid_;
  Palette palette_ = {};
  std::optional<EntrySubset> subset_;  // the entries of palette_ that pixels take, for the matcher
  std::optional<NearestColorFinder> finder_;
  std::optional<EntryMatcher> matcher_;
  std::uint8_t liq_place_[256] = {};  // a cut-out texture's entry for each of the library's colours
  bool laid_transparency_ = false;    // pixels were laid on the background: the note is due
  IndexedImage level0_;
  IndexedImage levels_[M8_MIP_LEVELS];
  std::span<const PaintedLevel> painted_;
};

}  // namespace

void UseOneQuantizerThread() {
#if defined(TEXTURE_QUANTIZER_OPENMP)
  omp_set_num_threads(1);
#endif
}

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

ImageStatus ReadImageColours(
    ImageSource& source, const ColourOptions& options,
    const std::function<void(const std::uint8_t* rgb, const std::uint8_t* opaque)>& row) {
  const ImageInfo& info = source.info();
  const ValueColours stand_for = ValueColoursOf(info);
  ColourRows rows(source, stand_for.own, stand_for.alpha, options.background, options.transparent_index >= 0);
  Block<std::uint8_t> rgb = AllocateBlock<std::uint8_t>(3 * std::size_t{info.width});
  Block<std::uint8_t> opaque = AllocateBlock<std::uint8_t>(info.width);
  if (!rgb || !opaque || !rows.ok()) return ImageStatus::OutOfMemory;
  for (std::uint32_t y = 0; y < info.height; ++y) {
    if (const ImageStatus status = rows.Read(rgb.get(), opaque.get()); status != ImageStatus::Ok)
      return status;
    row(rgb.get(), opaque.get());
  }
  return ImageStatus::Ok;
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
                                                                  static_cast<unsigned>(info.height),
                                                                  static_cast<unsigned>(source.max_side())));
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
                                  M8Output& out, ConversionHost& host,
                                  std::span<const PaintedLevel> painted) {
  assert(options.transparent_index < 256);
  assert(options.first_entry >= 0 && options.first_entry <= options.last_entry && options.last_entry < 256);
  return ImageJob(source, path, options, out, host, painted).Run();
}
