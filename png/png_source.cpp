#include "png/png_source.h"

#include <cassert>
#include <cstring>

#include "files/stream.h"

namespace {

ImageStatus StatusOf(PngStatus status) {
  switch (status) {
    case PngStatus::Ok:
      return ImageStatus::Ok;
    case PngStatus::Invalid:
      return ImageStatus::Invalid;
    case PngStatus::TooLarge:
      return ImageStatus::TooLarge;
    case PngStatus::OutOfMemory:
      return ImageStatus::OutOfMemory;
  }
  return ImageStatus::Invalid;
}

ImagePixels PixelsOf(PngPixels pixels) {
  switch (pixels) {
    case PngPixels::Indices:
      return ImagePixels::Indices;
    case PngPixels::Grey:
      return ImagePixels::Grey;
    case PngPixels::Rgb:
      return ImagePixels::Rgb;
    case PngPixels::Rgba:
      return ImagePixels::Rgba;
  }
  return ImagePixels::Rgb;
}

ImageInfo InfoOf(const PngInfo& png) {
  ImageInfo info;
  info.width = png.width;
  info.height = png.height;
  info.pixels = PixelsOf(png.pixels);
  info.palette_entries = png.palette_entries;
  info.palette = png.palette;
  std::memcpy(info.palette_alpha, png.palette_alpha, sizeof info.palette_alpha);
  info.grey_key = png.grey_key;
  return info;
}

// Whether two starts on a file read the same image: sides, kind, palette
// and transparency.
bool SameImage(const PngInfo& a, const PngInfo& b) {
  return a.width == b.width && a.height == b.height && a.colour_type == b.colour_type &&
         a.bit_depth == b.bit_depth && a.interlaced == b.interlaced && a.pixels == b.pixels &&
         a.palette_entries == b.palette_entries &&
         std::memcmp(a.palette.bytes, b.palette.bytes, PALETTE_BYTES) == 0 &&
         std::memcmp(a.palette_alpha, b.palette_alpha, sizeof a.palette_alpha) == 0 &&
         a.grey_key == b.grey_key;
}

}  // namespace

PngSource::PngSource() = default;
PngSource::~PngSource() = default;

ImageStatus PngSource::Start(const std::uint8_t* data, std::size_t size) {
  assert(!reader_);
  data_ = data;
  size_ = size;
  return Begin();
}

ImageStatus PngSource::Start(std::FILE* stream) {
  assert(!reader_);
  stream_ = stream;
  stream_seeks_ = StreamPosition(stream, stream_start_);
  stream_length_known_ = StreamLength(stream, stream_length_);
  return Begin();
}

ImageStatus PngSource::Begin() {
  reader_ = std::make_unique<PngReader>(PngReader::Alpha::Keep);
  const PngStatus status = stream_ != nullptr ? reader_->Start(stream_) : reader_->Start(data_, size_);
  png_info_ = reader_->info();
  info_ = InfoOf(png_info_);
  started_ = failed_ = StatusOf(status);
  return started_;
}

ImageStatus PngSource::ReadRow(std::uint8_t* row) {
  assert(reader_);
  if (failed_ != ImageStatus::Ok) return failed_;
  failed_ = StatusOf(reader_->ReadRow(row));
  return failed_;
}

ImageStatus PngSource::Rewind() {
  assert(reader_);
  if (started_ != ImageStatus::Ok) return started_;
  reader_.reset();  // its memory goes before the new reader takes any
  reader_ = std::make_unique<PngReader>(PngReader::Alpha::Keep);
  if (stream_ != nullptr) {
    std::uint64_t length = 0;
    const bool length_known = StreamLength(stream_, length);
    if (!stream_seeks_ || length_known != stream_length_known_ || length != stream_length_ ||
        !SeekStream(stream_, stream_start_)) {
      failed_ = ImageStatus::Invalid;
      return failed_;
    }
  }
  const PngStatus status = stream_ != nullptr ? reader_->Start(stream_) : reader_->Start(data_, size_);
  failed_ = StatusOf(status);
  // Anything but the first start's image, its sides above the limit
  // included, is a changed file.
  if (failed_ == ImageStatus::TooLarge ||
      (failed_ == ImageStatus::Ok && !SameImage(reader_->info(), png_info_))) {
    failed_ = ImageStatus::Invalid;
  }
  return failed_;
}
