// m8preview's pictures of M8 textures, written as 24-bit RGB PNG images,
// or level 0 as an 8-bit indexed one, that name m8preview as their maker.
//
// What is shown, from a header read with missing bytes as zero:
//   - level 0, each pixel the colour of its palette entry: the pixels that
//     m8export writes to a TGA image;
//   - with `levels`, a sheet of the whole chain: level 0 and every sound
//     level after it (formats/m8.h, "Reading levels"), each at its own size,
//     level 0 at the left and each next level to the right of the one
//     before, tops aligned, PREVIEW_GAP columns of PREVIEW_GREY between two
//     levels and the same grey below the shorter ones. The sheet is as high
//     as level 0. Levels that are present but not sound are left out (and
//     named by the caller);
//   - with `size` N, the picture fitted into N x N (see FitPreview): a level
//     alone is made from the smallest sound level whose sides are both at
//     least the fitted sides, reduced by area averaging (AreaReducer); a
//     sheet is reduced as a whole. A picture that already fits is not
//     changed, and nothing is ever enlarged;
//   - with `indexed`, level 0 as an 8-bit indexed PNG image: its indices as
//     they are, on a PLTE of the texture's 256 palette entries in order
//     (duplicates and unused ones included), so that what an image editor
//     changes in it can come back as a texture. It is level 0 as it is, so
//     it goes with neither `size` nor `levels` (PreviewRequestConflict).
//
// Level 0 is refused, before anything is written, when its sides are above
// 65,535, when the file does not hold it whole and it has more than 65,536
// pixels (m8export's rules, shared in formats/m8.h), or when a side is 0.
//
// Only the header, the palette and the pixels of the levels shown are read;
// everything streams row by row, so memory stays at a few MiB for any size,
// and every size is computed in 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "blocks/block.h"
#include "formats/m8.h"
#include "png/png_codec.h"

// Columns between two levels of a sheet, and the grey of the gaps and of the
// space below the shorter levels (red, green and blue alike).
inline constexpr std::uint32_t PREVIEW_GAP = 4;
inline constexpr std::uint8_t PREVIEW_GREY = 128;

// What every picture names as its maker (a tEXt "Software" chunk), so that
// the program knows its own pictures: without OUTPUT it replaces only a file
// that it made itself (run.h).
inline constexpr char PREVIEW_SOFTWARE[] = "m8preview";

// The largest N of --size: the largest side of a PNG image.
inline constexpr std::uint32_t PREVIEW_MAX_SIZE = 0x7FFFFFFF;

struct PreviewRequest {
  std::uint32_t size = 0;  // fit into size x size; 0: at full size
  bool levels = false;     // the sheet of every sound level
  bool indexed = false;    // level 0 as indices on the texture's palette
};

// Why `request` cannot be made, as a message for the command line: the
// indexed picture with `size` or `levels`. Null when it can.
const char* PreviewRequestConflict(const PreviewRequest& request);

// The sides of a width x height picture fitted into n x n without changing
// its shape: itself when both sides are at most n; otherwise the longer
// side becomes n and the shorter one shorter x n / longer, rounded to the
// nearest whole number (halves up) and at least 1. Neither side grows.
struct PreviewSides {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
PreviewSides FitPreview(std::uint32_t width, std::uint32_t height, std::uint32_t n);

enum class PreviewRefusal {
  None,
  TooLarge,  // a side of level 0 above M8_MAX_LEVEL0_SIDE
  CutShort,  // level 0 above M8_SHORT_LEVEL0_PIXELS and not in the file whole
  NoPixels,  // a side of level 0 is 0
};

// One level as the picture uses it: its place in the file and, in a sheet,
// its first column.
struct PreviewPart {
  int level = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t offset = 0;
  std::uint32_t x = 0;
};

// A level that is present in the file but left out of a sheet.
struct PreviewLeftOut {
  int level = 0;
  M8LevelState state = M8LevelState::Sound;  // NotInChain or CutShort
};

// Everything decided from the header and the file's length, before a pixel
// is read.
struct PreviewPlan {
  PreviewRefusal refusal = PreviewRefusal::None;
  bool indexed = false;  // level 0 as indices (then the one part is level 0)
  int part_count = 0;
  PreviewPart parts[M8_MIP_LEVELS];
  int left_out_count = 0;
  PreviewLeftOut left_out[M8_MIP_LEVELS];
  // The picture at full size (one level, or the sheet), and the image
  // written (the same, or fitted into the requested size).
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The plan for `request` (without a conflict) on a file of `file_length`
// bytes whose header is `header`. Reads nothing; safe for any header.
PreviewPlan PlanPreview(const M8Header& header, std::uint64_t file_length, const PreviewRequest& request);

// Area averaging from a source of source_width x source_height RGB pixels to
// target_width x target_height, neither larger than the source's:
//
// Target pixel (x, y) covers the source rectangle from (x * sw / tw,
// y * sh / th) to ((x + 1) * sw / tw, (y + 1) * sh / th), in real numbers.
// Each of its channels is the average of the source pixels under that
// rectangle, each weighted by the area of it that it covers (an exact box
// filter), rounded to the nearest whole number, halves up:
//
//   value = (sum of weight x channel + D / 2) / D, D = sw x sh,
//
// with the weights counted in units of 1 / (tw x th) of a source pixel, so
// that every weight is a whole number: the overlap of [i x tw, (i + 1) x tw)
// with [x x sw, (x + 1) x sw) across, times that of the rows. The arithmetic
// is in unsigned integers of 32 and 64 bits (sums stay below 2^42), so every
// build, 32-bit ones included, gives the same bytes. Same sides: the source
// unchanged.
//
// Source rows come in from the top, one at a time; each target row goes to
// the consumer as soon as its last source row is in.
class AreaReducer {
 public:
  // Takes the next target row (3 x target_width bytes); returns false to
  // stop.
  using RowConsumer = std::function<bool(const std::uint8_t* rgb)>;

  AreaReducer(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t target_width,
              std::uint32_t target_height);

  // Allocates the rows. False when memory runs out.
  bool Start();

  // Adds the next source row (3 x source_width bytes). Returns false when
  // the consumer did.
  bool Push(const std::uint8_t* rgb, const RowConsumer& consumer);

  // The same for a row of palette indices (source_width bytes): exactly
  // Push() of their colours in `palette`, without the colours being laid
  // out first.
  bool PushIndices(const std::uint8_t* indices, const Palette& palette, const RowConsumer& consumer);

 private:
  template <typename ColourOf>
  void Across(ColourOf colour_of);
  bool Down(const RowConsumer& consumer);

  std::uint32_t sw_, sh_, tw_, th_;
  // sw_ / tw_ when it is whole, else 0: then every source column lies in one
  // target column, with the weight tw_.
  std::uint32_t ratio_;
  // Across: source column i gives first_weight_[i] to target column
  // target_[i], and the rest of its tw_ to the next column.
  Block<std::uint32_t> target_;
  Block<std::uint32_t> first_weight_;
  Block<std::uint32_t> across_;  // one source row reduced across, 3 x tw_
  Block<std::uint64_t> sum_;     // the target row being summed, 3 x tw_
  Block<std::uint8_t> out_;
  std::uint32_t row_ = 0;  // source rows taken
  std::uint32_t y_ = 0;    // target rows given
};

enum class PreviewStatus {
  Written,
  ReadFailed,   // a read of the input failed (error has its errno)
  WriteFailed,  // the sink refused bytes
  OutOfMemory,  // the rows could not be allocated; nothing was written
};

struct PreviewResult {
  PreviewStatus status = PreviewStatus::Written;
  int error = 0;
};

// Writes the picture that `plan` (not refused) describes for the M8 file
// open as `in`, whose header is `header`, as a PNG image to `sink`: RGB,
// or indexed on the header's palette for an indexed plan. Every picture is
// written for speed over size (PngWriter's Up filter at zlib's fastest
// level), as a thumbnailer must be. Reads
// only the pixels of the plan's parts, in blocks of whole rows from the top;
// bytes past the end of the file read as palette index 0.
PreviewResult WritePreview(std::FILE* in, const M8Header& header, const PreviewPlan& plan,
                           const PngWriter::Sink& sink);
