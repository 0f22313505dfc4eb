#include "images/source.h"

#include <cstring>

#include "threads/handoff.h"

const char* ImageKindExtension(ImageKind kind) {
  switch (kind) {
    case ImageKind::Pcx:
      return ".pcx";
    case ImageKind::Png:
      return ".png";
    case ImageKind::Tga:
      return ".tga";
    case ImageKind::Jpeg:
      return ".jpg";
    case ImageKind::Bmp:
      return ".bmp";
  }
  return "";
}

const char* ImageKindName(ImageKind kind) {
  switch (kind) {
    case ImageKind::Pcx:
      return "PCX";
    case ImageKind::Png:
      return "PNG";
    case ImageKind::Tga:
      return "TGA";
    case ImageKind::Jpeg:
      return "JPEG";
    case ImageKind::Bmp:
      return "BMP";
  }
  return "";
}

ImageInfo::ImageInfo() { std::memset(palette_alpha, 255, sizeof palette_alpha); }

std::size_t ImageInfo::bytes_per_pixel() const {
  switch (pixels) {
    case ImagePixels::Indices:
    case ImagePixels::Grey:
      return 1;
    case ImagePixels::Rgb:
      return 3;
    case ImagePixels::Rgba:
      return 4;
  }
  return 1;
}

bool ImageInfo::palette_has_alpha() const {
  if (pixels != ImagePixels::Indices) return false;
  for (const std::uint8_t alpha : palette_alpha) {
    if (alpha != 255) return true;
  }
  return false;
}

ImageStatus ImageSource::ReadAll(std::uint8_t* pixels, RowCounter* rows_ready) {
  const ImageInfo& image = info();
  const std::size_t row_bytes = image.row_bytes();
  ImageStatus status = ImageStatus::Ok;
  std::uint32_t done = 0;
  for (; done < image.height; ++done) {
    status = ReadRow(pixels + std::size_t{done} * row_bytes);
    if (status != ImageStatus::Ok) break;
    // Every 16 rows: a waiter that takes pairs of rows gains nothing from a
    // wake-up for each.
    if (rows_ready && (done % 16 == 15 || done + 1 == image.height)) rows_ready->Publish(done + 1);
  }
  if (status != ImageStatus::Ok) {
    std::memset(pixels + std::size_t{done} * row_bytes, 0, std::size_t{image.height - done} * row_bytes);
    if (rows_ready) rows_ready->Publish(image.height);
  }
  return status;
}
