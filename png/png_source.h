// PNG images as the conversions read them (images/source.h): a PngReader
// (png_codec.h) that keeps transparency (Alpha::Keep), behind the face that
// every reader gives.
//
// What the info says, from PngInfo: Indices for an indexed image, with the
// PLTE entries and each entry's alpha from tRNS; Grey for grey of 1 to 8 bits,
// with the tRNS key as grey_key; Rgba for grey or RGB with alpha and for
// 16-bit grey or RGB with a tRNS key; Rgb for the other grey and RGB images.
// Every PNG variant is read, so Unsupported never comes.
//
// Passes: each Rewind() decodes the file again from the start, as a new
// reader does; nothing of the image is kept between passes. A plain 8-bit
// indexed or grey image takes the quick way (whole_image.h) at each start,
// decoded whole there, so that its rows and ReadAll() are copies. A stream
// is sought back to where Start() found it, and must seek; its file's
// length, and the header, palette and transparency that the new start
// reads, must be those of the first start, or the pass is Invalid (the file
// changed under the reader). A change that keeps all of them gives the new
// rows: the image data are not compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "images/source.h"
#include "png/png_codec.h"

static_assert(PNG_MAX_SIDE == IMAGE_MAX_SIDE);

class PngSource final : public ImageSource {
 public:
  PngSource();
  ~PngSource() override;
  PngSource(const PngSource&) = delete;
  PngSource& operator=(const PngSource&) = delete;

  // Starts on a PNG held in memory, which must stay in place while the source
  // reads. Reads and checks everything before the image data (PngReader's
  // Start); info() is then valid as PngReader's is. Once only.
  ImageStatus Start(const std::uint8_t* data, std::size_t size);
  // The same from `stream`, read from where it stands; it stays the caller's
  // and must stay open while the source reads. Rewind() needs it to seek.
  ImageStatus Start(std::FILE* stream);

  ImageKind kind() const override { return ImageKind::Png; }
  const ImageInfo& info() const override { return info_; }
  // What the reader found, in PNG's terms (colour type, bit depth,
  // interlacing).
  const PngInfo& png_info() const { return png_info_; }

  ImageStatus ReadRow(std::uint8_t* row) override;
  // After a Start() that failed, that failure again.
  ImageStatus Rewind() override;

 private:
  ImageStatus Begin();

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_ = nullptr;
  std::uint64_t stream_start_ = 0;
  bool stream_seeks_ = false;
  std::uint64_t stream_length_ = 0;
  bool stream_length_known_ = false;
  std::unique_ptr<PngReader> reader_;
  PngInfo png_info_;
  ImageInfo info_;
  ImageStatus started_ = ImageStatus::Invalid;
  ImageStatus failed_ = ImageStatus::Ok;  // of the pass under way
};
