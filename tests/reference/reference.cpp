#include "tests/reference/reference.h"

#include <cstring>

PcxStatus ReadPcxImage(const char* path, PcxImage& out, std::uint64_t max_pixels) {
  PcxFileReader reader;
  const PcxStatus status = reader.Open(path, out, max_pixels);
  if (status != PcxStatus::Ok) return status;
  if (reader.DecodePixels() == PcxStatus::CutShort) {
    out.image.pixels.reset();
    return PcxStatus::CutShort;
  }
  return PcxStatus::Ok;
}

std::size_t M8NameLength(const char (&field)[M8_NAME_BYTES]) {
  const void* nul = std::memchr(field, 0, sizeof field);
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : sizeof field;
}
