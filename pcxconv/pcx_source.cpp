#include "pcxconv/pcx_source.h"

#include <cstring>

namespace {

ImageStatus FromPcx(PcxStatus status) {
  switch (status) {
    case PcxStatus::Ok:
      return ImageStatus::Ok;
    case PcxStatus::CannotOpen:
    case PcxStatus::InvalidSize:
      return ImageStatus::Invalid;
    case PcxStatus::Not256Colour:
      return ImageStatus::Unsupported;
    case PcxStatus::OutOfMemory:
      return ImageStatus::OutOfMemory;
    case PcxStatus::TooLarge:
      return ImageStatus::TooLarge;
    case PcxStatus::CutShort:
      return ImageStatus::CutShort;
  }
  return ImageStatus::Invalid;
}

}  // namespace

ImageStatus PcxSource::Start(const char* path) {
  PcxFileReader reader;
  PcxStatus status = reader.Open(path, pcx_);
  if (status == PcxStatus::Ok) status = reader.DecodePixels();
  info_.width = static_cast<std::uint32_t>(pcx_.image.width);
  info_.height = static_cast<std::uint32_t>(pcx_.image.height);
  info_.pixels = ImagePixels::Indices;
  info_.palette_entries = 256;
  info_.palette = pcx_.palette;
  next_ = 0;
  return FromPcx(status);
}

ImageStatus PcxSource::ReadRow(std::uint8_t* row) {
  if (next_ >= info_.height) return ImageStatus::Invalid;
  std::memcpy(row, pcx_.image.pixels.get() + std::size_t{next_} * info_.width, info_.width);
  ++next_;
  return ImageStatus::Ok;
}

ImageStatus PcxSource::Rewind() {
  next_ = 0;
  return ImageStatus::Ok;
}
