#include "importer/importer.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bmp/bmp.h"
#include "colours/set_palette.h"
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
                                 const ColourOptions& options, ConversionHost& host,
                                 std::span<const PaintedFile> painted) {
  M8FileSink sink(output, path);
  M8Output out(sink, path, host);
  return ImportImageToM8(path, kinds, options, out, host, painted);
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

namespace {

// Opens the file at `path` and finds its kind (the one of `kinds`, or by
// DetectImageKind): a failure with ImportImageToM8's messages, or
// converted with `file` open and `kind` known.
ConversionResult OpenImageFile(const char* path, ImageKinds kinds, FilePtr& file,
                               std::optional<ImageKind>& kind) {
  kind = OnlyKind(kinds);
  // Of several kinds, mipsmith shows the message of the kind the name
  // gives, as a program of one kind would; the console shows what was
  // found.
  const std::optional<ImageKind> named = kind ? kind : KindByName(path);
  const auto message = [&](const std::string& found) {
    return named ? InvalidInputText(ImageKindExtension(*named), path) : found;
  };
  errno = 0;
  file.reset(std::fopen(path, "rb"));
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
  return {};
}

// The reader of `kind` started on `file`, opened from `path`: a failure
// with its kind's messages, or converted with `source` set.
ConversionResult StartSource(ImageKind kind, std::FILE* file, const char* path,
                             std::unique_ptr<ImageSource>& source) {
  ImageStatus status = ImageStatus::Invalid;
  source = StartImageSource(kind, file, path, status);
  if (!source) return Failed(ConversionStatus::OutOfMemory, OutOfMemoryText(path));
  // A PCX by its colours is read by its own reader; the stream opened here
  // on the same file says all the same whether that file reads.
  if (status != ImageStatus::Ok) return WithReadFailure(ImageFailure(status, *source, path), file, path);
  return {};
}

// A painted level's file, opened and started.
struct OpenedLevel {
  FilePtr file;
  std::unique_ptr<ImageSource> source;
};

}  // namespace

ConversionResult ImportImageToM8(const char* path, ImageKinds kinds, const ColourOptions& options,
                                 M8Output& out, ConversionHost& host, std::span<const PaintedFile> painted) {
  // A PCX of its own colours, and no level painted, goes to the PCX job,
  // which decodes straight into level 0 and builds the chain beside it.
  const bool pcx_job = !ByColours(options) && painted.empty();
  if (OnlyKind(kinds) == ImageKind::Pcx && pcx_job) return ConvertPcxToM8(path, out, host);
  FilePtr file;
  std::optional<ImageKind> kind;
  if (ConversionResult opened = OpenImageFile(path, kinds, file, kind); !opened.converted()) return opened;
  if (*kind == ImageKind::Pcx && pcx_job) return ConvertPcxToM8(path, out, host);
  std::unique_ptr<ImageSource> source;
  if (ConversionResult started = StartSource(*kind, file.get(), path, source); !started.converted())
    return started;
  // The painted levels, each read by its content as m8import reads it.
  std::vector<OpenedLevel> opened(painted.size());
  std::vector<PaintedLevel> levels(painted.size());
  for (std::size_t i = 0; i < painted.size(); ++i) {
    const char* level_path = painted[i].path.c_str();
    std::optional<ImageKind> level_kind;
    ConversionResult level = OpenImageFile(level_path, ALL_IMAGE_KINDS, opened[i].file, level_kind);
    if (level.converted())
      level = StartSource(*level_kind, opened[i].file.get(), level_path, opened[i].source);
    if (!level.converted()) return level;
    levels[i] = PaintedLevel{painted[i].level, opened[i].source.get(), level_path};
  }
  ConversionResult result = ConvertImageToM8(*source, path, options, out, host, levels);
  // A failure of a painted level's reading says why its file does not read.
  for (std::size_t i = 0; i < painted.size() && !result.converted() && result.detailed.empty(); ++i) {
    if (std::ferror(opened[i].file.get()))
      result = WithReadFailure(std::move(result), opened[i].file.get(), levels[i].path);
  }
  return WithReadFailure(std::move(result), file.get(), path);
}

ConversionResult CountImageColours(const char* path, ImageKinds kinds, const ColourOptions& options,
                                   SetColours& colours) {
  FilePtr file;
  std::optional<ImageKind> kind;
  if (ConversionResult opened = OpenImageFile(path, kinds, file, kind); !opened.converted()) return opened;
  std::unique_ptr<ImageSource> source;
  if (ConversionResult started = StartSource(*kind, file.get(), path, source); !started.converted())
    return started;
  const ImageStatus status = colours.Add(*source, options);
  if (status == ImageStatus::Ok) return {};
  return WithReadFailure(ImageFailure(status, *source, path), file.get(), path);
}
