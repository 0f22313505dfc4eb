// The colour pipeline: any image, of any kind a reader gives
// (images/source.h), into the palette and levels of an M8 texture.
//
// What each kind of image becomes, palette and level 0:
//   indexed (ImagePixels::Indices)  its palette entries in order, black past
//       them; the indices as given. For an image of a PCX's indices and
//       palette, every byte of the M8 is what the PCX job writes.
//   grey (Grey)  the grey ramp, entry i = (i, i, i); the grey values.
//   anything else (Rgb, Rgba; alpha ignored):
//       - at most 256 distinct colours: those colours in order of first
//         appearance, row by row; each pixel the index of its colour; the
//         entries past them free for the smaller levels: the first black
//         unless a colour is, the others colours made by libimagequant from
//         the averages of the smaller levels' blocks, the image's colours
//         and that black fixed, so that the palette holds every colour of
//         the colours with black past them and no pixel of any level is
//         farther from its average than on those alone;
//       - more: 256 colours made by libimagequant at its default speed (with
//         `chain_palette`, from the smaller levels' averages beside level
//         0); each pixel the nearest entry (the chain's rule,
//         pcxconv/finder.h), or with `dither` the library's Floyd-Steinberg
//         remapping.
// With a given palette (`palette`), every image ends on it: each pixel's
// colour (for an indexed image, the colour its index stands for) takes the
// palette's nearest entry, or with `dither` level 0 is diffused onto the
// palette (FloydSteinberg below).
//
// The smaller levels always follow the chain's rule from the image's own
// colours (pcxconv/mip.h): a block's average of the colours the image
// holds, mapped to the nearest entry of the M8's palette, never averaged
// from a reduced level 0; with `linear`, the average of their light
// (colours/linear.h), an indexed image's too.
//
// Memory: no image is held in colour. Its rows pass from the reader into
// the chain's sums and into level 0 (level 0 and the smaller levels, 4/3 of
// the pixels, and a few rows). An image of more than 256 colours is read
// again from the source (Rewind) for each of libimagequant's passes over it
// and for the chain (three or four passes in all, one more with
// `chain_palette`), beside the library's own tables. The free entries of
// an image of few colours cost one more pass of sums over level 0 (held as
// indices) and the library's histogram of the distinct averages (at most
// one entry a pixel of the smaller levels).
//
// The chain of an M8 file is addressed by 32-bit offsets: an image so large
// that the later levels would start past 4 GiB (sides near 65535) gets the
// levels whose starts fit, down to level 1 at least (LayOutImageChain).
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "conversion/conversion.h"
#include "formats/image.h"
#include "formats/m8.h"
#include "images/source.h"

struct ColourOptions {
  // The palette every image ends on (--palette); null for each image's own.
  const Palette* palette = nullptr;
  // Floyd-Steinberg for level 0 where colours are reduced (--dither).
  bool dither = false;
  // The colour that pixels less than opaque are laid on (--background).
  std::uint8_t background[3] = {0, 0, 0};
  // The cut-out index N (--transparent-index), 0 to 255; -1 for none.
  int transparent_index = -1;
  // The smaller levels averaged in linear light (--linear).
  bool linear = false;
  // The palette of an image of more than 256 colours made for its whole
  // chain: libimagequant's histogram takes the averages of the smaller
  // levels beside level 0 (--chain-palette).
  bool chain_palette = false;
  // With a palette, the entries that pixels take, first_entry to
  // last_entry (--use-entries A-B); N stays the key of a cut-out texture
  // either way. An indexed image on the palette keeps its indices, the
  // entries outside the range included (see ConvertImageToM8).
  int first_entry = 0;
  int last_entry = 255;
};

// Whether `options` keeps pixels within a range of the palette's entries.
inline bool UsesEntryRange(const ColourOptions& options) {
  return options.palette != nullptr && (options.first_entry > 0 || options.last_entry < 255);
}

// A level of the chain painted by hand (--mip-images): its image, started,
// read from `path`, replaces the computed level `level` (1 to 15).
struct PaintedLevel {
  int level = 0;
  ImageSource* source = nullptr;
  const char* path = nullptr;
};

// Converts the image of `source`, started and read from `path`, into `out`,
// under `host`: level 0's block is taken first, then the output opened, so
// that an image that cannot be held leaves no output. Failures of the
// source are reported as ImageFailure gives them.
//
// With a range of entries (UsesEntryRange), every pixel of every level,
// dithered or not, in linear light or not, takes an entry of the range
// (less N for a cut-out texture), except that an indexed or grey image on
// the given palette keeps its indices as they are in level 0, its entries
// outside the range included: one whose every pixel's value stands for the
// colour of the palette's entry of that index (its colour laid on the
// background; for a cut-out texture, every transparent pixel N and no
// opaque one). An indexed image on another palette is taken by its
// colours. The M8 holds the whole palette.
//
// Each of `painted` (sized as its level, at most one a level, each a level
// of the chain) replaces its level once the chain is computed (in linear
// light too), so the levels below it are still averaged from level 0: an
// indexed or grey image on the texture's palette (by the rule above) keeps
// its indices; any other is conformed to the palette by its colours (laid
// on the background, or cut out), each pixel the nearest entry that level 0
// may take (on an image's own palette of few colours, the free entries
// too, which are made before, from the computed levels' averages), or with
// `dither` by FloydSteinberg (colours/dither.h). A painted level whose
// source fails fails the conversion with its own path's message.
ConversionResult ConvertImageToM8(ImageSource& source, const char* path, const ColourOptions& options,
                                  M8Output& out, ConversionHost& host,
                                  std::span<const PaintedLevel> painted = {});

// The rows of the image of `source` (started) as a conversion with
// `options` sees their colours, in one pass from the top: each row's
// colours (3 x width bytes; laid on the background, or for a cut-out
// texture each pixel's own) and whether each pixel is opaque (width bytes
// of 1 or 0: alpha of at least 128 for a cut-out texture, else all 1),
// handed to `row`. Returns the source's status, or OutOfMemory.
ImageStatus ReadImageColours(
    ImageSource& source, const ColourOptions& options,
    const std::function<void(const std::uint8_t* rgb, const std::uint8_t* opaque)>& row);

// Makes each quantization that the calling thread starts from now on run on
// one thread (libimagequant otherwise takes one per processor for every
// image), for a program that converts several images at once, one a
// thread. Nothing where the library has no threads of its own.
void UseOneQuantizerThread();

// The result for a source that failed with `status` (not Ok), with its
// kind's message: "Invalid input .png file: %s\n", "%s is %u x %u pixels,
// more than 65535 on a side. Not converted.\n", "Not enough memory to
// convert %s\n", and so on.
ConversionResult ImageFailure(ImageStatus status, const ImageSource& source, const char* path);

// The M8 chain for a level 0 of width x height (1 to 65535 each): as
// LayOutM8Chain, but with only the levels whose offsets fit in 32 bits.
M8ChainLayout LayOutImageChain(std::uint32_t width, std::uint32_t height);
