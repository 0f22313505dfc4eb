#include "importer/importer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "bmp/bmp.h"
#include "files/file.h"
#include "jpeg/jpeg.h"
#include "messages/messages.h"
#include "pcxconv/engine.h"
#include "png/png_source.h"
#include "tga/tga.h"

namespace {

bool ByColours(const ColourOptions& options) {
  return options.palette != nullptr || options.transparent_index >= 0;
}

}  // namespace

ConversionResult ImportImageToM8(const char* path, const std::string& output, ImageKinds kinds,
                                 const ColourOptions& options, ConversionHost& host) {
  M8FileSink sink(output, path);
  M8Output out(sink, M8TextureNameFor(sink.path().c_str()), host);
  return ImportImageToM8(path, kinds, options, out, host);
}

std::unique_ptr<ImageSource> StartImageSource(ImageKind kind, std::FILE* file, const char* path,
                                              ImageStatus& status) {
  std::unique_ptr<ImageSource> source;
  status = ImageStatus::Invalid;
  switch (kind) {
    case ImageKind::Pcx: {
      std::unique_ptr<PcxSource> pcx(new (std::nothrow) PcxSource);
      if (pcx) status = pcx->Start(path);
      source = std::move(pcx);
      break;
    }
    case ImageKind::Png: {
      std::unique_ptr<PngSource> png(new (std::nothrow) PngSource);
      if (png && file) status = png->Start(file);
      source = std::move(png);
      break;
    }
    case ImageKind::Tga: {
      std::unique_ptr<TgaReader> tga(new (std::nothrow) TgaReader);
      if (tga && file) status = tga->Start(file);
      source = std::move(tga);
      break;
    }
    case ImageKind::Jpeg: {
      std::unique_ptr<JpegReader> jpeg(new (std::nothrow) JpegReader);
      if (jpeg && file) status = jpeg->Start(file);
      source = std::move(jpeg);
      break;
    }
    case ImageKind::Bmp: {
      std::unique_ptr<BmpReader> bmp(new (std::nothrow) BmpReader);
      if (bmp && file) status = bmp->Start(file);
      source = std::move(bmp);
      break;
    }
  }
  if (!source) status = ImageStatus::OutOfMemory;
  return source;
}

ConversionResult ImportImageToM8(const char* path, ImageKinds kinds, const ColourOptions& options,
                                 M8Output& out, ConversionHost& host) {
  std::optional<ImageKind> kind = OnlyKind(kinds);
  if (kind == ImageKind::Pcx && !ByColours(options)) return ConvertPcxToM8(path, out, host);
  errno = 0;
  const FilePtr file(std::fopen(path, "rb"));
  if (!kind) {
    // mipsmith shows the message of the kind the name gives, as a program
    // of one kind would; the console shows what was found.
    const std::optional<ImageKind> named = KindByName(path);
    if (!file) {
      const std::string reason = std::strerror(errno != 0 ? errno : EIO);
      return Failed(
          ConversionStatus::InvalidInput,
          named ? InvalidInputText(ImageKindExtension(*named), path) : CouldNotReadText(path, reason.c_str()),
          CouldNotReadText(path, reason.c_str()));
    }
    kind = DetectImageKind(file.get(), path);
    if (!kind || (KindBit(*kind) & kinds) == 0) {
      return Failed(ConversionStatus::NotAnImage,
                    named ? InvalidInputText(ImageKindExtension(*named), path) : NotAnImageText(path),
                    NotAnImageText(path));
    }
  }
  // A PCX of its own colours goes to the PCX job, which decodes straight into
  // level 0 and builds the chain beside it.
  if (*kind == ImageKind::Pcx && !ByColours(options)) return ConvertPcxToM8(path, out, host);
  ImageStatus status = ImageStatus::Invalid;
  const std::unique_ptr<ImageSource> source = StartImageSource(*kind, file.get(), path, status);
  if (!source) return Failed(ConversionStatus::OutOfMemory, OutOfMemoryText(path));
  if (status != ImageStatus::Ok) return ImageFailure(status, *source, path);
  return ConvertImageToM8(*source, path, options, out, host);
}
