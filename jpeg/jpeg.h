// JPEG images, through libjpeg-turbo, read row by row as an ImageSource
// (images/source.h).
//
// Read:
//   - baseline, extended sequential (8-bit) and progressive files, Huffman
//     coded, interleaved or one scan per component, with or without restart
//     markers, every sampling factor that the library upsamples (1 to 4,
//     each component's a whole fraction of the largest);
//   - one component: grey (ImagePixels::Grey, the grey ramp, no key);
//     three components, YCbCr or RGB as the JFIF and Adobe markers say:
//     red, green, blue (Rgb);
//   - four components, CMYK and YCCK (Adobe's files): red, green, blue as
//     libjpeg-turbo's djpeg, ImageMagick and Pillow make them. The values
//     are taken as Adobe stores them, inverted (255 is no ink), whether or
//     not the file carries Adobe's marker, as those tools take them, and
//     red = C x K / 255, green = M x K / 255, blue = Y x K / 255, each
//     rounded to the nearest whole number. No colour profile is applied;
//   - decoded as djpeg decodes by default, so that a file gives the colours
//     the common tools give: the accurate integer transform (JDCT_ISLOW),
//     smooth ("fancy") upsampling of subsampled colour, block smoothing of
//     progressive files whose scans leave coefficients unrefined. The rows
//     are djpeg -ppm's (-pnm for grey) byte for byte, on every build;
//   - as stored: EXIF orientation, JFIF density and colour profiles are
//     not applied;
//   - only a sound file: every error of the library and every warning (data
//     cut short, a bad Huffman code, a restart marker out of place, bytes
//     between markers, an inconsistent progression) is Invalid, and the
//     last row is read only once the data up to EOI are read and checked.
//     Bytes after EOI are not read.
// Not read (Unsupported, unsupported() naming the variant): 12-bit samples,
// lossless and hierarchical files (which libjpeg-turbo 2.1 cannot decode),
// arithmetic coding (see the rules below), other numbers of components
// than 1, 3 and 4, sampling factors that are not whole multiples of one
// another, and files of more than JPEG_MAX_SCANS scans.
//
// Sides: JPEG's fields hold up to 65535, and libjpeg-turbo takes at most
// JPEG_MAX_SIDE: a larger side is TooLarge, with the sides in info(). A side
// of 0 (an image whose height would come later, in a DNL marker) is Invalid.
//
// Memory and work, bounded before the library allocates for the image:
//   - A file too short for the image it claims is Invalid at Start. Each
//     8 x 8 block of every component is coded at least once: in a
//     sequential file by a Huffman code for its DC difference and one for
//     its first AC symbol, at least 2 bits; in a progressive file by its DC
//     code in the first DC scan, at least 1 bit. So a file of B bytes holds
//     at most 8B / 2 blocks (sequential) or 8B blocks (progressive), counted
//     over each component's own blocks (ceil(w / 8) x ceil(h / 8) of its
//     subsampled sides). A grey sequential image of 65500 x 65500 needs at
//     least 16.8 MB, a 4:2:0 colour one 25 MB.
//   - Arithmetic coding has no such bound (a few hundred bytes can hold a
//     65500 x 65500 image of one colour), so it is not read; web browsers
//     do not show such files either.
//   - A sequential file of one scan is decoded as it goes: the library
//     holds a few rows of 8 or 16 pixels. A file of several scans
//     (progressive, or one scan per component) is decoded into the
//     coefficients of the whole image first, 128 bytes per block, at Start:
//     2 bytes per pixel for grey, 3 for 4:2:0, 4 for 4:2:2, 6 for 4:4:4.
//     By the rule above that is at most about 1 KiB per byte of a
//     progressive file and 512 bytes per byte of a sequential one (more
//     only by the blocks that round each component up to its sampling
//     factors). The need is worked out in 64 bits from the header, refused
//     as OutOfMemory where it cannot be addressed, and set as the library's
//     own limit (max_memory_to_use), so that the library fails with an
//     error instead of allocating more. On builds whose `long` has 32 bits
//     (Windows, 32-bit Linux) that limit, and so a multi-scan image's
//     coefficients, stays below 2 GiB.
//   - Once every scan is read and checked, those coefficients are written
//     again, losslessly, as a sequential file of one interleaved scan held
//     in memory (the copy: no restart markers, the standard Huffman tables
//     or, where those would take it past its bound, tables made for it),
//     and let go; every pass, the first included, decodes the copy as a
//     file of one scan is decoded, and the file itself is not read again.
//     The rows are the same: the same coefficients under the same
//     quantization tables give the same transform and upsampling. The
//     copy takes at most half the coefficients' bytes, and 4 KiB for its
//     tables and headers (in pieces of 128 KiB, taken as it is written;
//     commonly about the size of the file itself), so at Start the reader
//     holds the coefficients and the copy, at most 1.5 times the
//     coefficients, and from then on the copy alone. Writing it costs Start
//     about half a decoding more; each pass then decodes one scan, in a
//     third of the time that the file's own scans take.
//   - Where a copy would not decode to the same rows or cannot be made, the
//     file is decoded into its coefficients again for each pass, held while
//     the pass lasts: a progressive file whose scans leave one of the first
//     nine AC coefficients (in zigzag order) of a component unrefined, whose
//     blocks libjpeg smooths; a DC coefficient beyond -1024 to 1023 or an AC
//     one beyond 1023 either way, more than the transform of 8-bit samples
//     gives, which a sequential file may not code (only a hostile file has
//     them); a quantization table redefined after a component's first scan;
//     a copy larger than its bound; any other error of the compressor, or
//     memory for the copy that cannot be had.
//   - A file of more than JPEG_MAX_SCANS scans is Unsupported, found when
//     the scan after the last one allowed starts: each scan passes over the
//     blocks of its components, and a progressive scan of a few bytes can
//     pass over all of them (runs of empty blocks), so a flood of scans
//     would cost far more work than the image. The common encoders write 10
//     scans or fewer; libjpeg's cjpeg writes at most 100.
//
// Safe for any bytes. A reader holds no global state, so several may work
// at once on different threads. Nothing is printed, on any path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "images/source.h"

// The widest and tallest image that libjpeg-turbo decodes (its
// JPEG_MAX_DIMENSION).
inline constexpr std::uint32_t JPEG_MAX_SIDE = 65500;
// The most scans a file may have.
inline constexpr int JPEG_MAX_SCANS = 100;

// How a reader decodes the rows of its file (see above).
enum class JpegDecoding {
  OneScan,       // a file of one scan, as it goes
  Copy,          // a file of several scans, from its copy of one scan
  Coefficients,  // a file of several scans, from all of its scans for each pass
};

// Reads one JPEG image row by row, from the top, pass after pass.
//
//   JpegReader reader;
//   if (reader.Start(data, size) != ImageStatus::Ok) ...;
//   for (y = 0; y < reader.info().height; ++y)
//     if (reader.ReadRow(row) != ImageStatus::Ok) ...;   // the last Ok: all sound
//   reader.Rewind();                                      // the same rows again
//
// Every failure leaves the reader failed: every later call, Rewind
// included, returns the same status.
class JpegReader : public ImageSource {
 public:
  std::uint32_t max_side() const override { return JPEG_MAX_SIDE; }
  JpegReader();
  ~JpegReader() override;
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  // Starts on a JPEG file held in memory, which must stay in place while the
  // reader reads. Reads everything up to the first scan's data (for a file
  // of several scans, all of them, and makes its copy), checks the rules
  // above and sets info().
  // Returns Ok; Invalid; TooLarge (the sides in info()); Unsupported
  // (unsupported() names the variant; info() as far as it was read); or
  // OutOfMemory. Only once per reader.
  ImageStatus Start(const std::uint8_t* data, std::size_t size);
  // The same from `stream`, read from where it stands to the end of its
  // file, which must be seekable: a stream whose position or length cannot
  // be told is Invalid, and so is any read error. It stays the caller's and
  // must stay open while the reader reads; the reader leaves it anywhere
  // (it reads ahead in pieces of 64 KiB) and seeks back to where it stood
  // for each Rewind() (not for a file of several scans read from its
  // copy, which is read from the stream only at Start).
  ImageStatus Start(std::FILE* stream);

  ImageKind kind() const override { return ImageKind::Jpeg; }
  const ImageInfo& info() const override { return info_; }
  const char* unsupported() const override;

  // The next row (info().row_bytes() bytes: 1 per pixel for Grey, 3 for
  // Rgb). The last row's Ok comes after the rest of the file up to EOI was
  // read and checked.
  ImageStatus ReadRow(std::uint8_t* row) override;

  // Decodes again from the start of the data (a seek back on a stream): the
  // same rows, at the cost of a new decoding (for a file of several scans,
  // of its copy, or where it has none, of all of its scans at once). A
  // file whose header now says otherwise is Invalid.
  ImageStatus Rewind() override;

  // How a started reader decodes the rows (for tests and benchmarks), and
  // the bytes of the copy it reads them from (0 for none).
  JpegDecoding decoding() const;
  std::uint64_t copy_bytes() const;

 private:
  struct State;
  ImageStatus Begin(bool again);
  ImageStatus StartCopy();
  ImageStatus Fail(ImageStatus status);

  ImageInfo info_;
  std::unique_ptr<State> state_;
};

// What a reader takes for a JPEG file, from its header alone.
struct JpegHeader {
  ImageInfo info;  // as Start() sets it
  // The most that a reader holds for the image besides the library's rows
  // and tables, nothing for a file of one scan: at Start, before any row is
  // read (for a file of several scans, its coefficients and its copy's
  // bound); and from then on, while rows are read (its coefficients, where
  // there is no copy, or the copy's bound if that is more).
  std::uint64_t held_at_start = 0;
  std::uint64_t held_while_reading = 0;
};

// Reads the header of the JPEG file of `stream`, from where it stands (and
// leaves it anywhere) up to its first scan, and checks it as Start() does,
// without decoding any scan. Returns Start()'s verdict on what the header
// shows: Ok; Invalid; TooLarge (the sides in header.info); Unsupported; or
// OutOfMemory.
ImageStatus ReadJpegHeader(std::FILE* stream, JpegHeader& header);
