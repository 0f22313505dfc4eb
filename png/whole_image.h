// The quick way through the commonest PNG of a texture: an 8-bit indexed or
// grey image, not interlaced, read whole and inflated in one call to
// libdeflate, which is several times faster than zlib's inflate in the pieces
// that libspng asks for. Inside png/ only: PngReader (png_codec.h) takes this
// way where it can and libspng's for everything else.
//
// The way is strict, never the last word: it takes a file only when the file
// is plainly sound by every rule that libspng applies to such an image, and
// gives up at anything else (a CRC error, a chunk out of its place, a
// compressed stream with bytes after its end, a filter type past 4, a tRNS
// chunk that libspng would ignore, when transparency is kept). The
// reader then reads the same file with libspng from the start, which decides
// what it is. So a file that this way takes is one that libspng takes, with
// the same info and pixels, and the same file taken either way reads the
// same.
//
// What it takes, chunk by chunk (lengths and CRCs big-endian, each CRC over
// the chunk's type and data):
//   the signature; IHDR (13 bytes, CRC right): 1 to 65535 on a side, bit
//       depth 8, colour type 3 (indexed) or 0 (grey), compression 0, filter
//       0, interlace 0;
//   for an indexed image one PLTE before the image data (1 to 256 entries,
//       CRC right); for a grey image none;
//   when transparency is kept, at most one tRNS before the image data (CRC
//       right): for an indexed image after PLTE, of 1 to its entries bytes;
//       for a grey image of 2 bytes. Where it is dropped, tRNS is skipped
//       as any ancillary chunk;
//   the IDAT chunks, one after the other (CRCs right), whose data are one
//       zlib stream that ends exactly where they end and inflates to exactly
//       the filtered rows (a filter byte, 0 to 4, and the row);
//   IEND (empty, CRC right). Nothing after it is read.
//   Between them, the other ancillary chunks (a lower-case first letter)
//   are passed over unread, CRC unchecked, as libspng is never shown them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blocks/block.h"
#include "png/png_codec.h"

// The most bytes of filtered rows ((width + 1) x height) that this way
// inflates at once, with the file in memory beside them: a 4096 x 4096
// image. Larger images stream through libspng, row by row.
inline constexpr std::size_t WHOLE_IMAGE_MAX_BYTES = std::size_t{4097} * 4096;

// What the first 33 bytes of a file (the signature and IHDR) say of this way:
// whether it may take the file at all, and if so the sides.
struct WholeImageHead {
  bool eligible = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
inline constexpr std::size_t WHOLE_IMAGE_HEAD_BYTES = 33;
WholeImageHead ReadWholeImageHead(const std::uint8_t* head);

// The most bytes that a file of an eligible image of these sides may have for
// this way to read it into memory: the filtered rows and a little for the
// compressed stream's own bytes and the chunks around them.
std::uint64_t WholeImageFileLimit(std::uint32_t width, std::uint32_t height);

// A decoded image: info as PngReader gives it, and the rows unfiltered in
// `rows`, row y at rows + y * stride + 1 (the byte before each row is its
// filter type, spent).
struct WholeImage {
  PngInfo info;
  Block<std::uint8_t> rows;
  std::size_t stride = 0;
};

// Decodes the PNG file `file` (`size` bytes from its signature), whose head
// ReadWholeImageHead found eligible, with its transparency kept or dropped
// as PngReader's Alpha says. Gathers the image data in place in `file` (its
// bytes are not kept). True with `out` filled when the file is taken; false
// when this way gives up or memory runs out.
bool DecodeWholeImage(std::uint8_t* file, std::size_t size, PngReader::Alpha alpha, WholeImage& out);
