// TGA images read for a conversion, through the face of images/source.h.
//
// Read:
//   - image types 1, 2 and 3 (colour-mapped, true colour, grey) and their
//     run-length forms 9, 10 and 11; a run or raw packet may cross the end
//     of a row;
//   - colour-mapped with 8-bit indices: ImagePixels::Indices, each index as
//     stored. Entry i of the colour map goes to palette index first + i (the
//     map's first-entry index); palette_entries is first + length, entries
//     below first are black and opaque. Map entries of 15, 16, 24 or 32
//     bits; a 5-bit channel widens as (v << 3) | (v >> 2). A 32-bit entry's
//     fourth byte is its alpha; a 16-bit entry's top bit is its alpha (1 =
//     opaque) when the descriptor gives 1 attribute bit;
//   - true colour of 15, 16, 24 and 32 bits (blue, green, red, then alpha):
//     ImagePixels::Rgb, or Rgba where the pixel carries alpha (below);
//   - grey of 8 bits: ImagePixels::Grey. Grey of 16 bits (a grey byte, then
//     an alpha byte) with 8 attribute bits is grey with alpha, Rgba with
//     red = green = blue = grey; with fewer, the second byte is not alpha
//     and the image is Grey;
//   - alpha where the descriptor's attribute bits (its low 4 bits) give it:
//     8 for 32-bit pixels (the fourth byte), 1 for 16-bit pixels (the top
//     bit; 1 = opaque). Elsewhere every pixel is opaque and spare bits are
//     ignored;
//   - both origins: descriptor bit 5 set means rows from the top (otherwise
//     from the bottom, the usual case), bit 4 set means each row from the
//     right.
// Skipped, never read: the image ID, the colour map of a true-colour or grey
// image, and everything after the image data (the extension and developer
// areas and the footer of TGA 2.0 files, or any other bytes).
//
// Not read (Unsupported, unsupported() naming it): colour-mapped images with
// indices of other sizes than 8 bits (16-bit indices, say); image type 0,
// which holds no image; the Huffman- and quadtree-compressed colour-mapped
// types 32 and 33; rows interleaved by descriptor bits 6 and 7.
//
// Invalid: an image type or colour map type of no other meaning, a pixel
// depth that its type cannot have, a colour-mapped image without a colour
// map, or with entries of another size, or one that does not fit its 8-bit
// indices (first + length above 256, or no entry); a side of 0; a file too
// short for what its header claims (found at Start, before any memory is
// taken for the image: the exact bytes of uncompressed data; for run-length
// data, the fewest bytes any encoding of that many pixels needs, one packet
// of 1 + depth bytes for every 128 pixels); a run-length packet that runs
// past the last pixel; a stream that cannot be read.
//
// Memory: nothing is held whole. Uncompressed rows are read where they lie,
// by seeking for each row. Run-length data are scanned once at Start, which
// reads every packet's header and checks it. Rows read in the file's order
// (ReadAll's, and ReadRow's of rows stored from the top) go on from the
// packet where the last row ended. For rows read against it, the first
// ReadRow that needs it scans the packets again for where each row starts
// (the packet's offset and how many of its pixels belong to the rows
// before: 16 bytes a row, taken at Start). A stream is read through a
// buffer of 64 KiB; going back through the file it holds the bytes before
// the row read, so that the rows above share one read. ReadAll decodes the
// file in its own order straight into the caller's block.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "files/file.h"
#include "images/source.h"
#include "tga/records.h"

// Sides are 16-bit fields, so no TGA image is TooLarge.
static_assert(IMAGE_MAX_SIDE >= 65535);

// Whether the last 26 of the `size` bytes at `tail` (the end of a file) are
// a TGA 2.0 footer. A TGA file has no signature at its start: a file is
// taken as TGA by its name (.tga in any letter case) or by this footer.
// False when `size` is below 26.
bool HasTgaFooter(const std::uint8_t* tail, std::size_t size);

// Reads one TGA image row by row (see ImageSource for the passes).
//
//   TgaReader reader;
//   if (reader.Start(data, size) != ImageStatus::Ok) ...;
//   for (y = 0; y < reader.info().height; ++y)
//     if (reader.ReadRow(row) != ImageStatus::Ok) ...;
//
// Safe for any bytes; holds no global state. Start once, then any number
// of passes; a failure (Start's too) leaves the reader failed, and every
// later call returns the same status.
class TgaReader : public ImageSource {
 public:
  TgaReader();
  ~TgaReader() override;
  TgaReader(const TgaReader&) = delete;
  TgaReader& operator=(const TgaReader&) = delete;

  // Starts on a TGA file held in memory, which must stay in place while the
  // reader reads. Reads the header and colour map and checks the sizes;
  // scans run-length data whole. info() is valid after Ok, and as far as it
  // was read otherwise (the sides once the header is read).
  ImageStatus Start(const std::uint8_t* data, std::size_t size);
  // The same from `stream`, a seekable stream of known length read from
  // offset 0; it stays the caller's and must stay open while the reader
  // reads. A stream whose length cannot be told is Invalid.
  ImageStatus Start(std::FILE* stream);
  // The same from the file at `path`, open while the reader lives; a file
  // that cannot be opened is Invalid.
  ImageStatus StartFile(const char* path);

  ImageKind kind() const override { return ImageKind::Tga; }
  const ImageInfo& info() const override { return info_; }
  const char* unsupported() const override;
  // The header as read (zeros before Start or for a file shorter than it).
  const TgaHeader& header() const { return header_; }

  ImageStatus ReadRow(std::uint8_t* row) override;
  ImageStatus Rewind() override;
  // A whole pass from the top row, whatever rows this pass has given: the
  // data decoded in the file's own order into place, `rows_ready` raised
  // every 16 rows for rows stored from the top, once at the end for rows
  // stored from the bottom. The reader then stands past the last row.
  ImageStatus ReadAll(std::uint8_t* pixels, RowCounter* rows_ready) override;

 private:
  struct State;

  ImageStatus Begin();
  ImageStatus Fail(ImageStatus status);
  ImageStatus Refuse(const char* variant);

  ImageInfo info_;
  TgaHeader header_{};
  std::unique_ptr<State> state_;
};
