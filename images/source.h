// What every image reader of the toolkit gives a conversion: the image's
// size and kind (ImageInfo), then its rows from the top, as often as the
// conversion asks (ImageSource). Readers live beside their formats (png/,
// tga/, bmp/, jpeg/, pcxconv/); the conversions know only this face.
//
// The rules every reader keeps:
//   - Safe for any bytes. A reader reads one image and holds no global
//     state, so several may work at once on different threads.
//   - Only a sound file is read: anything that is not what its kind claims,
//     a file cut short, data that do not decode, is Invalid (the last row's
//     Ok means the whole image was sound).
//   - Sides above IMAGE_MAX_SIDE are TooLarge, found from the header before
//     any pixel is decoded; info() then has the sides.
//   - A file too short to hold the image it claims, even at the format's
//     best compression, is Invalid when it is opened, before any memory is
//     taken for the image. Sizes are computed in 64 bits and checked before
//     anything is allocated.
//   - Alpha is straight (not premultiplied), 0 transparent to 255 opaque.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/image.h"

class RowCounter;

// The widest and tallest image that is read: no texture here can have more.
inline constexpr std::uint32_t IMAGE_MAX_SIDE = 65535;

// The kinds of file the toolkit reads, for messages and detection.
enum class ImageKind { Pcx, Png, Tga, Jpeg, Bmp };

// The kind's extension as messages show it (".pcx", ".png", ".tga",
// ".jpg", ".bmp") and its name ("PCX", "PNG", "TGA", "JPEG", "BMP").
const char* ImageKindExtension(ImageKind kind);
const char* ImageKindName(ImageKind kind);

enum class ImageStatus {
  Ok,
  Invalid,      // not a readable file of its kind, or one that cannot be read
  TooLarge,     // a side above the kind's limit; info() has the sides
  Unsupported,  // a sound file of a variant that is not read (e.g. a PCX
                // that is not 256-colour); the kind's message says which
  CutShort,     // a PCX image whose data end before its last pixel
  OutOfMemory,  // the memory the image needs cannot be had
};

// What each pixel of a row is.
enum class ImagePixels {
  Indices,  // 1 byte: an index into info.palette, of alpha info.palette_alpha
  Grey,     // 1 byte: an 8-bit grey value, standing for the grey ramp
            // (entry i is i, i, i); transparent where it equals grey_key
  Rgb,      // 3 bytes: red, green, blue
  Rgba,     // 4 bytes: red, green, blue, alpha
};

struct ImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ImagePixels pixels = ImagePixels::Rgb;
  // Indices: the entries the file gives (1 to 256) and their colours, black
  // past them; other kinds: 0 and all black. An index past the entries is
  // kept as it is.
  int palette_entries = 0;
  Palette palette = {};
  // Indices: each entry's alpha, 255 (opaque) past the entries and where
  // the file gives none.
  std::uint8_t palette_alpha[256];
  // Grey: the one grey value whose pixels are fully transparent (a PNG's
  // tRNS key), or -1 for none.
  int grey_key = -1;

  ImageInfo();

  std::size_t bytes_per_pixel() const;
  // Bytes of one row as ReadRow() delivers it.
  std::size_t row_bytes() const { return bytes_per_pixel() * width; }
  // Whether any palette entry is less than opaque (Indices).
  bool palette_has_alpha() const;
};

// One opened image. The conversion reads it in passes: each pass takes the
// rows from the top, one after another, and Rewind() starts another pass,
// which gives the same rows again (a file that changed under the reader
// meanwhile is Invalid). Readers of formats whose rows are stored bottom-up
// or compressed across rows keep what they need to serve rows from the top
// (where each row starts, or the whole image where the format leaves no
// other way; their headers say which, and what it costs).
class ImageSource {
 public:
  virtual ~ImageSource() = default;

  virtual ImageKind kind() const = 0;
  // Valid once the reader has started, also after TooLarge (the sides).
  virtual const ImageInfo& info() const = 0;
  // The largest side read; a larger one is TooLarge.
  virtual std::uint32_t max_side() const { return IMAGE_MAX_SIDE; }
  // After Unsupported: the variant, in a few words that follow "a kind
  // that is not read: " in the message ("colour-mapped with 16-bit
  // indices"); null otherwise.
  virtual const char* unsupported() const { return nullptr; }

  // The next row from the top into `row` (info().row_bytes() bytes).
  // Returns Invalid or OutOfMemory otherwise, `row` then undefined; from
  // then on, and past the last row, every call fails the same way (Invalid
  // past the last row). Before the last row returns Ok, the rest of the
  // image's data is read and checked, so the last Ok means it was sound.
  virtual ImageStatus ReadRow(std::uint8_t* row) = 0;

  // Starts a new pass at the top row.
  virtual ImageStatus Rewind() = 0;

  // One whole pass into `pixels` (row_bytes() x height bytes, rows from the
  // top). With `rows_ready`, the count of complete rows from the top is
  // raised as they are done, and to the height on every path out (rows
  // that could not be decoded are then zeros), so that a thread waiting on
  // it always finishes. The default reads row after row, raising the count
  // every 16 rows; a reader of bottom-up rows decodes straight into place
  // and raises it once at the end. Returns what the pass found.
  virtual ImageStatus ReadAll(std::uint8_t* pixels, RowCounter* rows_ready);
};
