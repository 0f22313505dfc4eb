#include "importer/importer.h"

#include <cstdio>

#include "files/file.h"
#include "png/png_codec.h"

namespace {

ImageStatus FromPng(PngStatus status) {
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

// A PNG file as a source of rows: each pass a new reading of the file from
// its start, which must find the image the first reading found.
class PngFileSource : public ImageSource {
 public:
  explicit PngFileSource(std::FILE* file) : file_(file) {}

  ImageStatus Start() {
    reader_ = std::make_unique<PngReader>();
    const ImageStatus status = FromPng(reader_->Start(file_));
    const PngInfo& png = reader_->info();
    info_.width = png.width;
    info_.height = png.height;
    switch (png.pixels) {
      case PngPixels::Indices:
        info_.pixels = ImagePixels::Indices;
        break;
      case PngPixels::Grey:
        info_.pixels = ImagePixels::Grey;
        break;
      case PngPixels::Rgb:
        info_.pixels = ImagePixels::Rgb;
        break;
    }
    info_.palette_entries = png.palette_entries;
    info_.palette = png.palette;
    first_ = png;
    return status;
  }

  ImageKind kind() const override { return ImageKind::Png; }
  const ImageInfo& info() const override { return info_; }

  ImageStatus ReadRow(std::uint8_t* row) override {
    if (status_ != ImageStatus::Ok) return status_;
    return status_ = FromPng(reader_->ReadRow(row));
  }

  ImageStatus Rewind() override {
    reader_ = std::make_unique<PngReader>();
    if (std::fseek(file_, 0, SEEK_SET) != 0) return status_ = ImageStatus::Invalid;
    status_ = FromPng(reader_->Start(file_));
    const PngInfo& again = reader_->info();
    if (status_ == ImageStatus::Ok &&
        (again.width != first_.width || again.height != first_.height ||
         again.colour_type != first_.colour_type || again.bit_depth != first_.bit_depth ||
         again.interlaced != first_.interlaced)) {
      status_ = ImageStatus::Invalid;
    }
    return status_;
  }

 private:
  std::FILE* file_;
  std::unique_ptr<PngReader> reader_;
  PngInfo first_;
  ImageInfo info_;
  ImageStatus status_ = ImageStatus::Ok;
};

}  // namespace

ConversionResult ConvertPngToM8(const char* path, const ColourOptions& options, ConversionHost& host) {
  const FilePtr file(std::fopen(path, "rb"));
  PngFileSource source(file.get());
  const ImageStatus status = file ? source.Start() : ImageStatus::Invalid;
  if (status != ImageStatus::Ok) return ImageFailure(status, source, path);
  M8FileSink sink(M8PathFor(path), path);
  M8Output out(sink, M8TextureNameFor(sink.path().c_str()), host);
  return ConvertImageToM8(source, path, options, out, host);
}
