// A PCX image as a source of rows (images/source.h), for conversions that
// take a PCX by its colours (on a given palette, or cut out). The image is
// decoded whole when the source starts, by the PCX reader's rules
// (pcx.h), and its rows are then given from memory; the plain PCX job
// (convert.h) decodes straight into level 0 instead.
#pragma once

#include <cstdint>

#include "images/source.h"
#include "pcxconv/pcx.h"

class PcxSource : public ImageSource {
 public:
  // Opens and decodes the PCX file at `path`. Not256Colour is Unsupported,
  // a window of more than PCX_MAX_PIXELS TooLarge, a file that cannot be
  // opened or whose header is unsound Invalid, a large image whose data
  // end early CutShort (info() has its sides).
  ImageStatus Start(const char* path);

  ImageKind kind() const override { return ImageKind::Pcx; }
  const ImageInfo& info() const override { return info_; }
  ImageStatus ReadRow(std::uint8_t* row) override;
  ImageStatus Rewind() override;

 private:
  PcxImage pcx_;
  ImageInfo info_;
  std::uint32_t next_ = 0;
};
