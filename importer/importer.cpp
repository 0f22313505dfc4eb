#include "importer/importer.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "bmp/bmp.h"
#include "files/file.h"
#include "jpeg/jpeg.h"
#include "messages/messages.h"
#include "pcxconv/engine.h"
#include "png/png_source.h"
#include "tga/tga.h"

namespace {

bool ByColours(const ColourOptions& options) {
  return options.palette != nullptr || options.transparent_index >= 0 || options.linear;
}

// The system's reason why the file of `file` does not read, or 0 when it
// does: the error of one more read of its first byte (a folder, a file
// that no read gets through), or EIO when that read works but an earlier
// read of the stream failed (a bad block further in). The read is tried
// again because the errno of a reader's failed read may not outlive the
// reader's way out of it.
int ReadFailure(std::FILE* file) {
  const bool failed = std::ferror(file) != 0;
  std::rewind(file);
  errno = 0;
  std::uint8_t byte;
  if (std::fread(&byte, 1, 1, file) != 1 && std::ferror(file)) return errno != 0 ? errno : EIO;
  return failed ? EIO : 0;
}

// `result` of a reader that failed on `file`: a file that does not read
// keeps its kind's message and gets the system's reason as its detailed
// text.
ConversionResult WithReadFailure(ConversionResult result, std::FILE* file, const char* path) {
  const bool unread = result.status == ConversionStatus::InvalidInput ||
                      result.status == ConversionStatus::CutShort ||
                      result.status == ConversionStatus::NotAnImage;
  if (!unread || !result.detailed.empty()) return result;
  if (const int error = ReadFailure(file)) result.detailed = CouldNotReadText(path, std::strerror(error));
  return result;
}

}  // namespace

ConversionResult ImportImageToM8(const char* path, const std::string& output, ImageKinds kinds,
                                 const ColourOptions& options, ConversionHost& host) {
  M8FileSink sink(output, path);
  M8Output out(sink, path, host);
  return ImportImageToM8(path, kinds, options, out, host);
}

ConversionResult ImportImageToM8(const char* path, ImageKinds kinds, const ColourOptions& options,
                                 ConversionHost& host) {
  return ImportImageToM8(path, M8PathFor(path), kinds, options, host);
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
  // Of several kinds, mipsmith shows the message of the kind the name
  // gives, as a program of one kind would; the console shows what was
  // found.
  const std::optional<ImageKind> named = kind ? kind : KindByName(path);
  const auto message = [&](const std::string& found) {
    return named ? InvalidInputText(ImageKindExtension(*named), path) : found;
  };
  errno = 0;
  const FilePtr file(std::fopen(path, "rb"));
  if (!file) {
    const std::string unread = CouldNotReadText(path, std::strerror(errno != 0 ? errno : EIO));
    return Failed(ConversionStatus::InvalidInput, message(unread), unread);
  }
  if (!kind) {
    kind = DetectImageKind(file.get(), path);
    if (!kind || (KindBit(*kind) & kinds) == 0) {
      if (const int error = ReadFailure(file.get())) {
        const std::string unread = CouldNotReadText(path, std::strerror(error));
        return Failed(ConversionStatus::InvalidInput, message(unread), unread);
      }
      const std::string none = NotAnImageText(path);
      return Failed(ConversionStatus::NotAnImage, message(none), none);
    }
  }
  // A PCX of its own colours goes to the PCX job, which decodes straight into
  // level 0 and builds the chain beside it.
  if (*kind == ImageKind::Pcx && !ByColours(options)) return ConvertPcxToM8(path, out, host);
  ImageStatus status = ImageStatus::Invalid;
  const std::unique_ptr<ImageSource> source = StartImageSource(*kind, file.get(), path, status);
  if (!source) return Failed(ConversionStatus::OutOfMemory, OutOfMemoryText(path));
  // A PCX by its colours is read by its own reader; the stream opened here
  // on the same file says all the same whether that file reads.
  if (status != ImageStatus::Ok)
    return WithReadFailure(ImageFailure(status, *source, path), file.get(), path);
  return WithReadFailure(ConvertImageToM8(*source, path, options, out, host), file.get(), path);
}
