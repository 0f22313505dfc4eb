// PNG images, through libspng: any PNG file read into what a palettised
// texture is made of, and 24-bit RGB and 8-bit indexed images written.
//
// Read:
//   - every colour type and bit depth of the PNG standard, interlaced (Adam7)
//     or not; of an animated PNG, its first image (the IDAT image, which is
//     also what a viewer without animation shows);
//   - what each kind of image gives, one value or one triple per pixel:
//       indexed (colour type 3; 1, 2, 4 or 8 bits): the index as stored, and
//         the PLTE entries (1 to 256; the palette is black past them). An
//         index past the entries is kept as it is;
//       grey of 1, 2, 4 or 8 bits without alpha (colour type 0): the grey
//         value scaled to 8 bits by bit replication, which is x255, x85 and
//         x17 for 1, 2 and 4 bits;
//       everything else (16-bit grey, grey with alpha, RGB, RGB with alpha,
//         any of them at 16 bits): red, green and blue of 8 bits, a 16-bit
//         sample by its high byte.
//     Nothing is applied on top: no gAMA, sBIT or colour profile. Each
//     pixel keeps the colour it stores;
//   - transparency only when asked (PngReader::Alpha::Keep; by default it
//     is dropped, alpha channels and tRNS alike, and every image is opaque):
//       grey with alpha and RGB with alpha (colour types 4 and 6, 8 or 16
//         bits): red, green, blue and alpha, each of 8 bits, a 16-bit sample
//         by its high byte; grey with alpha as red = green = blue = grey;
//       indexed with tRNS: the rows stay indices, and each entry's alpha is
//         the tRNS byte of its place (entries past tRNS's bytes opaque);
//       grey of 1 to 8 bits with a tRNS key: the rows stay grey, and the key
//         is reported scaled to 8 bits as the values are (PngInfo::grey_key):
//         pixels of that value are transparent;
//       16-bit grey, and RGB of 8 or 16 bits, with a tRNS key: red, green,
//         blue and alpha, alpha 0 where every sample of the pixel equals the
//         key's at its full precision, 255 elsewhere (a key that no pixel has
//         leaves the image opaque, though it is read as RGBA);
//       a key of fewer than 16 bits is taken without the bits above the
//         depth, which PNG has 0 and a decoder drops;
//     the tRNS chunk is judged as libspng judges it, by PNG's rules for it,
//     and one that breaks them is ignored, the image read as if it had none:
//     in an image with an alpha channel; after the image data; in an indexed
//     image before PLTE; of the wrong length (2 bytes for grey, 6 for RGB, 1
//     to the PLTE entries for indexed); with a CRC error; after a first tRNS
//     of the right length (even one ignored for its CRC). A PLTE after a
//     tRNS of the right length, in a grey or RGB image, breaks PNG's order
//     of chunks, and libspng refuses it as it refuses any critical chunk out
//     of place: Invalid with Keep, while Drop, which never shows libspng the
//     tRNS, reads the file. But for that one order, Keep reads exactly the
//     files that Drop reads, every pixel of the same colour;
//   - only a whole, sound file: the signature; IHDR first; for an indexed
//     image a PLTE before the image data; the IDAT chunks one after the other
//     and holding the whole image; the CRCs of those chunks; compressed data
//     that decompress; IEND at the end. Anything else is Invalid. A file
//     that cannot hold its image's data even at deflate's greatest ratio
//     (1032 bytes of one) is Invalid at Start, before any memory is taken
//     for the image, where the source's length is known (memory, files);
//   - ancillary chunks (text, colour profiles, Exif, animation control and
//     frames, ...; tRNS too unless transparency is kept) are skipped before
//     libspng sees them, unread: however many or large they are, they take
//     no memory and no decompression. Their CRCs are not checked (a damaged
//     one would only be dropped anyway).
// Sides above 65535 are refused (TooLarge) before any pixel is decoded: no
// texture here can have them.
//
// Write: 8-bit RGB (colour type 2) or 8-bit indices (colour type 3, bit
// depth 8) with a PLTE of all 256 entries of a palette, in order, whatever
// indices the image uses (so that the palette comes back whole, duplicate
// entries included); not interlaced; no tRNS; no ancillary chunk but a tEXt
// chunk naming the software when asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "blocks/block.h"
#include "formats/image.h"

class OutputFile;

// The widest and tallest image that is read.
inline constexpr std::uint32_t PNG_MAX_SIDE = 65535;

enum class PngStatus {
  Ok,
  Invalid,      // not a readable PNG (or a file that cannot be read at all)
  TooLarge,     // a side above PNG_MAX_SIDE; PngInfo has the sides
  OutOfMemory,  // the memory the image needs cannot be had
};

// What the pixels of an image are read as.
enum class PngPixels {
  Indices,  // one palette index per pixel (colour type 3)
  Grey,     // one 8-bit grey value per pixel (colour type 0, 1 to 8 bits)
  Rgb,      // red, green, blue per pixel (everything else)
  Rgba,     // red, green, blue, alpha per pixel: with Alpha::Keep, colour
            // types 4 and 6, and 16-bit grey and RGB with a tRNS key
};

struct PngInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t colour_type = 0;  // as in IHDR: 0, 2, 3, 4 or 6
  std::uint8_t bit_depth = 0;    // as in IHDR: 1, 2, 4, 8 or 16
  bool interlaced = false;
  PngPixels pixels = PngPixels::Rgb;
  // Indexed images: the number of PLTE entries (1 to 256) and the entries,
  // black past them. Other images: 0 and all black.
  int palette_entries = 0;
  Palette palette = {};
  // Indexed images read with Alpha::Keep: each entry's alpha from tRNS, 255
  // past tRNS's bytes. 255 everywhere otherwise.
  std::uint8_t palette_alpha[256];
  // Grey images read with Alpha::Keep: the tRNS key scaled to 8 bits, the
  // one value whose pixels are transparent; -1 for none, and otherwise.
  int grey_key = -1;

  PngInfo();

  // 1 for Indices and Grey, 3 for Rgb, 4 for Rgba.
  std::size_t bytes_per_pixel() const;
  // Bytes of one row as ReadRow() delivers it.
  std::size_t row_bytes() const { return bytes_per_pixel() * width; }
};

// The message for a failed read of `path`, as the programs print it:
//   Invalid      "Invalid input .png file: PATH\n"
//   TooLarge     "PATH is W x H pixels, more than 65535 on a side. Not converted.\n"
//   OutOfMemory  "Not enough memory to convert PATH\n"
// and "" for Ok. `info` gives the sides for TooLarge.
std::string PngFailureMessage(PngStatus status, const char* path, const PngInfo& info);

// Reads one PNG image row by row, so that a consumer can work on the top of
// the image while the rest is still being decoded. Rows of an image that is
// not interlaced pass through a buffer of a few rows; an interlaced image is
// decoded whole into a block of its own at the first row (its rows are only
// complete at the last pass), which Start() allocates. An image that takes
// the quick way (Way below) is decoded whole by Start(), its file and its
// rows in memory until the rows are read.
//
//   PngReader reader;
//   if (reader.Start(data, size) != PngStatus::Ok) ...;
//   for (y = 0; y < reader.info().height; ++y)
//     if (reader.ReadRow(row) != PngStatus::Ok) ...;   // the last Ok: all sound
//
// Safe for any bytes. A reader reads one image; it holds no global state, so
// several may work at once on different threads.
class PngReader {
 public:
  // How the image data are decoded:
  //   Quickest  an 8-bit indexed or grey image that is not interlaced, of up
  //             to 4096 x 4096, is read whole and inflated at once
  //             (whole_image.h) when its file is plainly sound, its tRNS
  //             included where transparency is kept; everything else, and
  //             such a file with anything unusual in it, streams through
  //             libspng from the start. Either way reads the same.
  //   Streamed  every image through libspng, row by row (for tests that
  //             hold the two ways against each other).
  enum class Way { Quickest, Streamed };
  // What is done with transparency (see the top of this file): dropped,
  // every image read as opaque colours, or kept as alpha in the rows and
  // in the info.
  enum class Alpha { Drop, Keep };

  explicit PngReader(Way way = Way::Quickest, Alpha alpha = Alpha::Drop);
  explicit PngReader(Alpha alpha) : PngReader(Way::Quickest, alpha) {}
  ~PngReader();
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  // Starts on a PNG held in memory, which must stay in place while the reader
  // reads. Reads and checks everything before the image data: the
  // signature, IHDR, PLTE, the sides, and with Alpha::Keep tRNS. info() is
  // valid after Ok; after TooLarge, and OutOfMemory for an interlaced image,
  // as far as it goes: the sides, the kind and (for an indexed image) the
  // palette and its alpha. After TooLarge the kind is the one IHDR alone
  // gives: Rgb for an RGB or 16-bit grey image, whatever tRNS it has.
  PngStatus Start(const std::uint8_t* data, std::size_t size);
  // The same from `stream`, read from where it stands; it stays the caller's
  // and must stay open while the reader reads.
  PngStatus Start(std::FILE* stream);
  // The same from the file at `path`, opened for reading and closed when the
  // reader goes away; a file that cannot be opened is Invalid.
  PngStatus StartFile(const char* path);

  const PngInfo& info() const { return info_; }

  // Decodes the next row, from the top, into `row` (info().row_bytes()
  // bytes). Before the last row returns Ok, the rest of the file is read up
  // to IEND and checked, so the last row's Ok means the whole file is sound.
  // Returns Invalid (bad or missing data) or OutOfMemory otherwise, with
  // `row` undefined; from then on, and past the last row, every call fails
  // the same way (Invalid past the last row). Only after an Ok Start().
  PngStatus ReadRow(std::uint8_t* row);

 private:
  struct State;
  enum class WholeImageTry { Taken, NotTaken, Failed };

  // Takes the quick way when it can; otherwise leaves the source where it
  // was (Failed: it could not go back there).
  WholeImageTry TryWholeImage();
  PngStatus Begin();
  PngStatus Fail(PngStatus status);
  PngStatus DecodeInterlaced();
  PngStatus Finish();

  PngInfo info_;
  std::unique_ptr<State> state_;
};

// A whole image read at once: info and info.row_bytes() x height bytes, rows
// from the top.
struct PngImage {
  PngInfo info;
  Block<std::uint8_t> pixels;
};

// Reads a whole PNG from memory or from the file at `path`, with the block
// for its pixels sized in 64 bits and refused (OutOfMemory) when it cannot be
// had. On failure `out.pixels` is empty and `out.info` as far as it was read.
PngStatus DecodePng(const std::uint8_t* data, std::size_t size, PngImage& out,
                    PngReader::Alpha alpha = PngReader::Alpha::Drop);
PngStatus ReadPngFile(const char* path, PngImage& out, PngReader::Alpha alpha = PngReader::Alpha::Drop);

// Writes an 8-bit RGB or indexed PNG row by row. The bytes go to a sink as
// they are made, in pieces of any size; a sink that returns false stops the
// writer.
//
//   PngWriter writer;
//   writer.Start(width, height, PngWriter::To(output_file));   // or StartIndexed
//   for (each row from the top) writer.WriteRow(row);          // false: failed
//
// After the last row the file is complete (IEND written). Nothing is
// written past a failure; the sink's owner discards what it got.
class PngWriter {
 public:
  using Sink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

  PngWriter();
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // How rows are filtered before they are compressed. The filters work on
  // bytes, so they apply to rows of indices as they do to colours.
  enum class Filter {
    Adaptive,  // for each row, libspng's pick of the five PNG filters
    Paeth,     // the Paeth filter on every row: several times faster than
               // Adaptive (whose trials dominate the cost of small images),
               // and as small for textures and their reductions
    Up,        // each row less the row above: the cheapest filter that
               // still helps textures' runs of equal rows
  };

  // How hard zlib works on the filtered rows.
  enum class Compression {
    Default,  // zlib's default level (6)
    Fastest,  // level 1: of a 256 x 256 texture with the Up filter, less
              // than half the instructions of Paeth at the default level,
              // for a file about a third larger
  };

  // Starts an RGB image of width x height pixels (each 1 to 2^31 - 1):
  // writes the signature and IHDR, and with `software` a tEXt chunk of the
  // keyword "Software" and that text before the image data. Rows are then
  // 3 x width bytes of red, green, blue. False when the sink fails or memory
  // runs out.
  bool Start(std::uint32_t width, std::uint32_t height, Sink sink, Filter filter = Filter::Adaptive,
             Compression compression = Compression::Default, const char* software = nullptr);

  // The same for an image of 8-bit indices into `palette` (copied): IHDR,
  // a PLTE of its 256 entries in order, then the text when asked. Rows are
  // then `width` indices.
  bool StartIndexed(std::uint32_t width, std::uint32_t height, const Palette& palette, Sink sink,
                    Filter filter = Filter::Adaptive, Compression compression = Compression::Default,
                    const char* software = nullptr);

  // Writes the next row from the top, of the kind started: 3 x width bytes
  // of red, green, blue, or width indices. The last row also finishes the
  // file. False on failure, and for every row after a failure or past the
  // last.
  bool WriteRow(const std::uint8_t* row);

  // Sinks: an output file (its first failure is kept there, for its message),
  // a stream, a byte vector (appended to).
  static Sink To(OutputFile& file);
  static Sink To(std::FILE* stream);
  static Sink To(std::vector<std::uint8_t>& bytes);

 private:
  struct State;

  // Start() and StartIndexed(): `palette` null for RGB.
  bool Begin(std::uint32_t width, std::uint32_t height, const Palette* palette, Sink sink, Filter filter,
             Compression compression, const char* software);

  std::unique_ptr<State> state_;
};

// Whether the PNG file at `path` names `software` as its maker: a tEXt
// chunk of the keyword "Software" and exactly that text among its first
// chunks, before the image data (where PngWriter puts it). False for
// anything else, a file that cannot be read included.
bool PngMadeBy(const char* path, const char* software);

// A whole 8-bit RGB image (3 x width x height bytes, rows from the top)
// written as PNG through `sink`.
bool EncodeRgbPng(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, PngWriter::Sink sink);
