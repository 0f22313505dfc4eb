// BMP images (Windows and OS/2 1.x bitmaps), read row by row for a
// conversion (images/source.h).
//
// Read, the kinds that editors write:
//   - the 14-byte file header ("BM"), then a header of 12 bytes (OS/2 1.x
//     core), 40 (info), 52 or 56 (info with the colour masks, without and
//     with alpha), 108 (V4) or 124 (V5). Of the header only the sides, the
//     planes (1), the bits per pixel, the compression, the colours used and
//     the masks are looked at: resolution, colour space, end points, gamma,
//     intent and profile are passed over, and the colours are as stored;
//   - 1, 4 and 8 bits of indices into the colour table that follows the
//     header (3-byte blue, green, red entries after the 12-byte header,
//     4-byte blue, green, red, unused otherwise), of as many entries as the
//     header's colours used, or 2^bits when it gives 0: Indices, every entry
//     opaque, black past the entries. An index past them is kept as it is;
//   - RLE8 and RLE4: runs of one index (RLE4: of two alternating ones),
//     literal runs padded to two bytes, end of line, end of image and the
//     delta that moves right and down. Pixels that a delta passes over, that
//     an early end of line leaves and that an early end of image leaves are
//     index 0. Pixels that a run or literal gives past the end of its row
//     are dropped (ImageMagick encodes the padding of its rows as pixels);
//   - 16, 24 and 32 bits of colour: BI_RGB (16 bits as 5-5-5 with the top
//     bit unused, 24 as blue, green, red, 32 as blue, green, red and an
//     unused byte), BI_BITFIELDS (three masks after a 40-byte header, or
//     those of a larger header, with the alpha mask of a 56-byte header and
//     up) and BI_ALPHABITFIELDS (four masks after a 40-byte header). A
//     channel of fewer than 8 bits widens by repeating its bits (5 bits v
//     as v << 3 | v >> 2), a wider one gives its top 8 bits, a mask of 0
//     gives 0. Rgb, or Rgba when there is an alpha mask; alpha only ever
//     comes from one, so a 32-bit BI_RGB image is opaque whatever its
//     fourth bytes hold;
//   - rows bottom-up, or top-down for a negative height (uncompressed
//     images only), each padded to 4 bytes, from the header's pixel offset.
// Not read (Unsupported, unsupported() names them): embedded JPEG and PNG
// (BI_JPEG, BI_PNG), CMYK, 2 and 64 bits per pixel, and the OS/2 2.x
// headers (16 to 64 bytes, but for 40, 52 and 56).
//
// Invalid: anything else that does not hold together. Another header size;
// planes other than 1; a depth that does not go with the compression (RLE8
// at other than 8 bits, RLE4 at other than 4, masks at other than 16, 24 or
// 32); a compressed image stored top-down; a width of 0 or below or a
// height of 0; a mask that is not one run of bits or lies outside the
// pixel; more colours used than the indices can reach; a colour table or
// masks that run into the pixel data or past the file; fewer bytes than the
// rows; a delta that leaves its row or the image, or RLE data that end
// before the end-of-image code; a stream that cannot be read.
// The file size and image size fields are not looked at (writers get them
// wrong): the pixel data run to the rows' end, RLE data to the end of the
// file, and what follows is not read.
//
// The sides are at most IMAGE_MAX_SIDE (TooLarge above it, found from the
// header, after the header has been checked). A file too short for its
// image is Invalid at Start, before anything is allocated for it:
// uncompressed, when it ends before its last row; RLE, when it cannot hold
// the smallest encoding of the image. An end-of-image code makes any image
// in 2 bytes, every pixel index 0: that is read as the legal file it is
// while the image has at most BMP_RLE_SKIP_IMAGE_PIXELS pixels (a tiny
// file then costs at most a megabyte of indices). A larger image must be
// at least as long as any encoding that gives every pixel from its data:
// each row its runs of at most 255 pixels, 2 bytes each, and the 2 bytes of
// its end of line (or of the end of the image) — BmpRleLeastBytes(). Deltas
// and early ends are still read in such a file; what they leave costs no
// more than the runs could have made.
//
// Memory, beside the reader's few hundred bytes:
//   - rows of colour and uncompressed indices are read straight from where
//     they lie, from memory in place or from the stream by seeking to them,
//     a window of up to 256 KiB of rows at a time (at least one row); a
//     colour image is never held whole;
//   - RLE images, read row by row, keep where each row's codes start: 16
//     bytes a row (at most a megabyte), found by one pass over the codes at
//     the first row, which also checks them all. Rather than the image
//     itself (up to 4 GiB of indices, which the caller holds already): a
//     row then costs only its own codes, read again from where they lie.
//     ReadAll decodes the codes straight into the caller's block and needs
//     no such table;
//   - ReadAll puts rows stored bottom-up into their places as they come,
//     and raises the row count once at the end; top-down rows raise it
//     every 16 rows.
// Rewind() passes over the same rows again; a stream whose length changed
// meanwhile, or whose codes no longer meet where they did, is Invalid.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "images/source.h"

static_assert(std::endian::native == std::endian::little, "the records are read as they lie in the file");

// The 14-byte file header. Packed: the file size and the pixel offset lie
// at offsets 2 and 10.
#pragma pack(push, 1)
struct BmpFileHeader {
  std::uint8_t type[2];       // "BM"
  std::uint32_t file_size;    // not looked at
  std::uint16_t reserved[2];  // not looked at
  std::uint32_t pixel_offset;
};
#pragma pack(pop)
static_assert(sizeof(BmpFileHeader) == 14 && offsetof(BmpFileHeader, file_size) == 2 &&
              offsetof(BmpFileHeader, reserved) == 6 && offsetof(BmpFileHeader, pixel_offset) == 10);

// The 12-byte header of OS/2 1.x (BITMAPCOREHEADER): unsigned sides, rows
// always bottom-up, never compressed.
struct BmpCoreHeader {
  std::uint32_t size;  // 12
  std::uint16_t width;
  std::uint16_t height;
  std::uint16_t planes;
  std::uint16_t bit_count;
};
static_assert(sizeof(BmpCoreHeader) == 12 && offsetof(BmpCoreHeader, width) == 4 &&
              offsetof(BmpCoreHeader, height) == 6 && offsetof(BmpCoreHeader, planes) == 8 &&
              offsetof(BmpCoreHeader, bit_count) == 10);

// The 40-byte header (BITMAPINFOHEADER), the first part of every larger one.
struct BmpInfoHeader {
  std::uint32_t size;
  std::int32_t width;
  std::int32_t height;  // negative: rows top-down
  std::uint16_t planes;
  std::uint16_t bit_count;
  std::uint32_t compression;
  std::uint32_t image_size;  // not looked at
  std::int32_t x_pixels_per_metre;
  std::int32_t y_pixels_per_metre;
  std::uint32_t colours_used;
  std::uint32_t colours_important;
};
static_assert(sizeof(BmpInfoHeader) == 40 && offsetof(BmpInfoHeader, width) == 4 &&
              offsetof(BmpInfoHeader, height) == 8 && offsetof(BmpInfoHeader, planes) == 12 &&
              offsetof(BmpInfoHeader, bit_count) == 14 && offsetof(BmpInfoHeader, compression) == 16 &&
              offsetof(BmpInfoHeader, image_size) == 20 &&
              offsetof(BmpInfoHeader, x_pixels_per_metre) == 24 &&
              offsetof(BmpInfoHeader, y_pixels_per_metre) == 28 &&
              offsetof(BmpInfoHeader, colours_used) == 32 &&
              offsetof(BmpInfoHeader, colours_important) == 36);

// A CIE XYZ end point in 2.30 fixed point (CIEXYZ).
struct BmpXyz {
  std::int32_t x;
  std::int32_t y;
  std::int32_t z;
};
static_assert(sizeof(BmpXyz) == 12);

// The largest header, V5 (BITMAPV5HEADER); the 52-, 56- and 108-byte
// headers are its first bytes, and a smaller header is read into it with
// the rest zero.
struct BmpV5Header {
  BmpInfoHeader info;
  std::uint32_t red_mask;  // from 52 bytes
  std::uint32_t green_mask;
  std::uint32_t blue_mask;
  std::uint32_t alpha_mask;    // from 56 bytes
  std::uint32_t colour_space;  // from 108 bytes (V4)
  BmpXyz end_points[3];
  std::uint32_t gamma_red;
  std::uint32_t gamma_green;
  std::uint32_t gamma_blue;
  std::uint32_t intent;  // from 124 bytes (V5)
  std::uint32_t profile_offset;
  std::uint32_t profile_size;
  std::uint32_t reserved;
};
static_assert(sizeof(BmpV5Header) == 124 && offsetof(BmpV5Header, red_mask) == 40 &&
              offsetof(BmpV5Header, green_mask) == 44 && offsetof(BmpV5Header, blue_mask) == 48 &&
              offsetof(BmpV5Header, alpha_mask) == 52 && offsetof(BmpV5Header, colour_space) == 56 &&
              offsetof(BmpV5Header, end_points) == 60 && offsetof(BmpV5Header, gamma_red) == 96 &&
              offsetof(BmpV5Header, gamma_blue) == 104 && offsetof(BmpV5Header, intent) == 108 &&
              offsetof(BmpV5Header, profile_offset) == 112 && offsetof(BmpV5Header, profile_size) == 116 &&
              offsetof(BmpV5Header, reserved) == 120);

// The header sizes that are read.
inline constexpr std::uint32_t BMP_CORE_HEADER = 12;
inline constexpr std::uint32_t BMP_INFO_HEADER = 40;
inline constexpr std::uint32_t BMP_INFO_RGB_MASKS_HEADER = 52;
inline constexpr std::uint32_t BMP_INFO_MASKS_HEADER = 56;
inline constexpr std::uint32_t BMP_V4_HEADER = 108;
inline constexpr std::uint32_t BMP_V5_HEADER = 124;

// Colour table entries: blue, green, red (after the 12-byte header), and
// blue, green, red, unused (after the others).
struct BmpTriple {
  std::uint8_t blue, green, red;
};
struct BmpQuad {
  std::uint8_t blue, green, red, unused;
};
static_assert(sizeof(BmpTriple) == 3 && sizeof(BmpQuad) == 4);

// The compression field.
enum BmpCompression : std::uint32_t {
  BMP_RGB = 0,
  BMP_RLE8 = 1,
  BMP_RLE4 = 2,
  BMP_BITFIELDS = 3,
  BMP_JPEG = 4,
  BMP_PNG = 5,
  BMP_ALPHABITFIELDS = 6,
  BMP_CMYK = 11,
  BMP_CMYKRLE8 = 12,
  BMP_CMYKRLE4 = 13,
};

// The RLE codes: a count of 0 and then one of these, or a literal of 3 and
// more pixels.
inline constexpr std::uint8_t BMP_RLE_END_OF_LINE = 0;
inline constexpr std::uint8_t BMP_RLE_END_OF_IMAGE = 1;
inline constexpr std::uint8_t BMP_RLE_DELTA = 2;

// The most pixels of an RLE image that may leave any of them to deltas and
// early ends however short its file (1024 x 1024).
inline constexpr std::uint64_t BMP_RLE_SKIP_IMAGE_PIXELS = std::uint64_t{1} << 20;

// The fewest bytes of RLE data that give every pixel of a width x height
// image from the data: each row its runs of at most 255 pixels, 2 bytes
// each, and a 2-byte end of line or end of image. A literal gives fewer
// pixels for its bytes, and a row that is not ended leaves the next code
// outside it.
inline std::uint64_t BmpRleLeastBytes(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{height} * (2 * ((std::uint64_t{width} + 254) / 255) + 2);
}

// Reads one BMP image (see the top of this file).
//
//   BmpReader reader;
//   if (reader.Start(data, size) != ImageStatus::Ok) ...;  // or Start(stream)
//   for (y = 0; y < reader.info().height; ++y)
//     if (reader.ReadRow(row) != ImageStatus::Ok) ...;      // rows from the top
//   reader.Rewind();                                         // and again
//
// Safe for any bytes. A reader reads one image and holds no global state.
// Every failure leaves it failed: each later call returns the same status.
class BmpReader final : public ImageSource {
 public:
  BmpReader();
  ~BmpReader() override;
  BmpReader(const BmpReader&) = delete;
  BmpReader& operator=(const BmpReader&) = delete;

  // Starts on a BMP held in memory, which must stay in place while the
  // reader reads. Reads and checks the headers, the masks and the colour
  // table, and that the file holds its pixel data (see the top). info() is
  // valid after Ok, and after TooLarge (the sides and the kind).
  ImageStatus Start(const std::uint8_t* data, std::size_t size);
  // The same from `stream`, which must be seekable; it is read from offset
  // 0, stays the caller's and must stay open while the reader reads.
  ImageStatus Start(std::FILE* stream);

  ImageKind kind() const override { return ImageKind::Bmp; }
  const ImageInfo& info() const override { return info_; }
  const char* unsupported() const override { return unsupported_; }

  ImageStatus ReadRow(std::uint8_t* row) override;
  ImageStatus Rewind() override;
  // One whole pass from the top, whatever rows the current pass has given,
  // decoded in the file's order straight into place; the pass is then at
  // its end (Rewind() starts another).
  ImageStatus ReadAll(std::uint8_t* pixels, RowCounter* rows_ready) override;

 private:
  struct State;

  ImageStatus Begin();
  ImageStatus Fail(ImageStatus status);
  ImageStatus Refuse(const char* variant);

  ImageInfo info_;
  const char* unsupported_ = nullptr;
  std::unique_ptr<State> state_;
};
