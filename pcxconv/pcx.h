// PCX images: 8 bits per pixel, one plane, run-length encoded, with the
// 256-colour palette in the last 768 bytes of the file.
//
// Read:
//   - the 128-byte header, checked in this order: a file shorter than it is
//     invalid; Manufacturer 10, Encoding 1, BitsPerPixel 8 and NPlanes 1 are
//     required, anything else (true colour, 16 colours, monochrome, another
//     format under a .pcx name) is not a 256-colour PCX image; then the
//     window Xmin..Xmax, Ymin..Ymax (signed 16-bit) gives the size,
//     (Xmax - Xmin + 1) x (Ymax - Ymin + 1), and a negative Xmin or Ymin or
//     a size of 0 or less is invalid. At most 32768 x 32768;
//   - the pixels as one continuous run-length stream from offset 128: a byte
//     of 192..255 repeats the next byte (byte - 192) times (0 gives nothing),
//     any other byte is one pixel; runs may cross rows; a run that reaches
//     past the last pixel is cut;
//   - rows padded to BytesPerLine (offset 66) when that is larger than the
//     width: the padding columns are decoded and dropped;
//   - the end of the file (or a read error) reads as the byte 255, so missing
//     pixels come out as index 255, in an image of at most
//     PCX_SHORT_IMAGE_PIXELS pixels. A larger image whose data end before
//     its last pixel is refused (CutShort), so that a damaged header of a
//     small file cannot make gigabytes of made-up pixels: before anything
//     is allocated when the file is too short to hold the image at all
//     (PcxDataCanHold), else when the decoder meets the end;
//   - the palette from the last 768 bytes of the file, unscaled; a file
//     shorter than that reads as if zeros stood in front of it.
// Not looked at: Version, the resolution fields, PaletteInfo and the byte 12
// in front of the palette.
//
// Part of the engine's face; programs include pcxconv/engine.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "files/file.h"
#include "formats/image.h"

class RowCounter;

inline constexpr std::size_t PCX_HEADER_SIZE = 128;

// The 128-byte PCX header as it lies in the file (little-endian).
struct PcxHeader {
  std::uint8_t manufacturer;
  std::uint8_t version;
  std::uint8_t encoding;
  std::uint8_t bits_per_pixel;
  std::int16_t xmin;
  std::int16_t ymin;
  std::int16_t xmax;
  std::int16_t ymax;
  std::uint16_t hdpi;
  std::uint16_t vdpi;
  std::uint8_t colormap[48];
  std::uint8_t reserved;
  std::uint8_t planes;
  std::uint16_t bytes_per_line;
  std::uint16_t palette_info;
  std::uint16_t hscreen_size;
  std::uint16_t vscreen_size;
  std::uint8_t filler[54];
};

static_assert(sizeof(PcxHeader) == PCX_HEADER_SIZE);
static_assert(offsetof(PcxHeader, encoding) == 2);
static_assert(offsetof(PcxHeader, bits_per_pixel) == 3);
static_assert(offsetof(PcxHeader, xmin) == 4);
static_assert(offsetof(PcxHeader, ymin) == 6);
static_assert(offsetof(PcxHeader, xmax) == 8);
static_assert(offsetof(PcxHeader, ymax) == 10);
static_assert(offsetof(PcxHeader, colormap) == 16);
static_assert(offsetof(PcxHeader, planes) == 65);
static_assert(offsetof(PcxHeader, bytes_per_line) == 66);
static_assert(offsetof(PcxHeader, filler) == 74);

// The header fields of the one kind of PCX file that is read.
inline constexpr std::uint8_t PCX_MANUFACTURER = 10;
inline constexpr std::uint8_t PCX_ENCODING_RLE = 1;
inline constexpr std::uint8_t PCX_BITS_PER_PIXEL = 8;
inline constexpr std::uint8_t PCX_PLANES = 1;

// The largest image a PCX header can describe: 32768 x 32768.
inline constexpr std::uint64_t PCX_MAX_PIXELS = std::uint64_t{32768} * 32768;

// The most pixels of an image that is converted although its data end
// before it does (a 256 x 256 image): the end reads as index 255.
inline constexpr std::uint64_t PCX_SHORT_IMAGE_PIXELS = 65536;

// Whether `data_bytes` bytes of run-length data (the file from offset 128 to
// its end) can hold `stream_pixels` pixels of the stream. A pair of bytes
// gives at most 63 pixels (a run byte of 255 and its value), and an odd
// last byte at most one (a literal: a run byte there has no value), so the
// most that n bytes give is 63 x floor(n / 2) + (n mod 2), and every count up
// to that is reached by some data.
bool PcxDataCanHold(std::uint64_t data_bytes, std::uint64_t stream_pixels);

enum class PcxStatus {
  Ok,
  CannotOpen,    // the file cannot be opened, or is not a regular file
  InvalidSize,   // shorter than the header, or a window that starts below 0
                 // or has a width or height of 0 or less
  Not256Colour,  // Manufacturer, Encoding, BitsPerPixel or NPlanes of
                 // another kind of image
  OutOfMemory,   // the pixel block cannot be allocated
  TooLarge,      // more pixels than the caller's limit
  CutShort,      // more than PCX_SHORT_IMAGE_PIXELS pixels, and the data end
                 // before the last of them
};

struct PcxImage {
  IndexedImage image;
  Palette palette;
};

// Decodes a whole PCX file held in memory. Safe for any bytes: nothing is
// read outside [data, data + size). `max_pixels` lets a caller (a fuzzer)
// refuse large images before allocating; the default takes any size a
// header can give. On failure `out` holds no pixels, and is left empty but
// for the image's width and height on CutShort (for the message).
PcxStatus DecodePcx(const std::uint8_t* data, std::size_t size, PcxImage& out,
                    std::uint64_t max_pixels = PCX_MAX_PIXELS);

// The file reader in two steps, so that a consumer can work on the rows of
// the image while later rows are still being decoded.
class PcxFileReader {
 public:
  // Opens the file, checks the header, allocates the pixel block and reads the
  // palette into `out`; the pixels are not decoded yet. On failure nothing
  // stays open or allocated, and `out` is empty but for the image's width
  // and height on CutShort.
  PcxStatus Open(const char* path, PcxImage& out, std::uint64_t max_pixels = PCX_MAX_PIXELS);

  // Decodes the pixels into the image that Open() filled, which must stay in
  // place meanwhile, and closes the file. When `rows_done` is given, the
  // number of complete rows from the top is published there as decoding
  // proceeds, and the height at the end on every path out (a file cut short
  // is completed first), so that a thread waiting on it is never left
  // behind. Returns Ok, or CutShort for an image of more than
  // PCX_SHORT_IMAGE_PIXELS pixels whose data ended before its last pixel
  // (whole all the same, the rest 255, for the caller to drop). After a
  // failed Open() it decodes nothing, publishes nothing and returns
  // CannotOpen.
  PcxStatus DecodePixels(RowCounter* rows_done = nullptr);

  // The system's reason (an errno value) when the file could not be opened
  // (CannotOpen; EISDIR for a folder) or a read of it failed (a short header,
  // or pixel data that end early), else 0: a file that reads but is not a
  // sound PCX, or an entry that is neither a file nor a folder.
  int error() const { return error_; }

 private:
  PcxStatus Refuse(int error);

  FilePtr file_;
  Block<std::uint8_t> block_;
  std::size_t block_size_ = 0;
  std::uint8_t* pixels_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t stride_ = 0;
  bool has_pixel_data_ = false;
  int error_ = 0;
};
