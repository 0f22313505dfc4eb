#include "importer/kinds.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "bmp/bmp.h"
#include "files/stream.h"
#include "jpeg/jpeg.h"
#include "pcxconv/engine.h"
#include "tga/tga.h"

namespace {

bool EndsInTga(std::string_view path) {
  if (path.size() < 4) return false;
  const std::string_view end = path.substr(path.size() - 4);
  return end[0] == '.' && std::tolower(static_cast<unsigned char>(end[1])) == 't' &&
         std::tolower(static_cast<unsigned char>(end[2])) == 'g' &&
         std::tolower(static_cast<unsigned char>(end[3])) == 'a';
}

bool EndsInTgaFooter(std::FILE* file) {
  std::uint64_t length = 0;
  if (!StreamLength(file, length) || length < sizeof(TgaFooter)) return false;
  std::uint8_t footer[sizeof(TgaFooter)];
  const bool read =
      SeekStream(file, length - sizeof footer) && std::fread(footer, sizeof footer, 1, file) == 1;
  std::rewind(file);
  return read && HasTgaFooter(footer, sizeof footer);
}

std::uint32_t BigEndian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::optional<std::uint64_t> PcxWeight(std::FILE* file) {
  PcxHeader header;
  if (std::fread(&header, sizeof header, 1, file) != 1) return std::nullopt;
  const int width = header.xmax - header.xmin + 1;
  const int height = header.ymax - header.ymin + 1;
  if (header.xmin < 0 || header.ymin < 0 || width <= 0 || height <= 0) return std::nullopt;
  return std::uint64_t(width) * std::uint64_t(height);
}

std::optional<std::uint64_t> TgaWeight(std::FILE* file, bool on_palette) {
  TgaHeader header;
  if (std::fread(&header, sizeof header, 1, file) != 1) return std::nullopt;
  const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
  const int type = header.image_type & ~TGA_TYPE_RUN_LENGTH;
  const bool indices = type == TGA_TYPE_COLOUR_MAPPED || (type == TGA_TYPE_GREY && header.pixel_depth == 8);
  return pixels * (indices || on_palette ? 1 : 4);
}

std::optional<std::uint64_t> BmpWeight(std::FILE* file, bool on_palette) {
  BmpFileHeader head;
  std::uint8_t info[sizeof(BmpInfoHeader)] = {};
  if (std::fread(&head, sizeof head, 1, file) != 1 ||
      std::fread(info, 1, sizeof info, file) < sizeof(BmpCoreHeader))
    return std::nullopt;
  std::uint32_t size;
  std::memcpy(&size, info, sizeof size);
  std::uint64_t width = 0, height = 0;
  unsigned bits = 0;
  if (size == sizeof(BmpCoreHeader)) {
    BmpCoreHeader core;
    std::memcpy(&core, info, sizeof core);
    width = core.width, height = core.height, bits = core.bit_count;
  } else {
    BmpInfoHeader header;
    std::memcpy(&header, info, sizeof header);
    width = static_cast<std::uint64_t>(header.width < 0 ? -std::int64_t{header.width} : header.width);
    height = static_cast<std::uint64_t>(header.height < 0 ? -std::int64_t{header.height} : header.height);
    bits = header.bit_count;
  }
  return width * height * (bits <= 8 || on_palette ? 1 : 4);
}

std::optional<std::uint64_t> PngWeight(std::FILE* file, bool on_palette) {
  std::uint8_t head[8 + 8 + 13];
  if (std::fread(head, sizeof head, 1, file) != 1) return std::nullopt;
  static const std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (std::memcmp(head, SIGNATURE, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) return std::nullopt;
  const std::uint64_t pixels = std::uint64_t{BigEndian(head + 16)} * BigEndian(head + 20);
  const int depth = head[24], colour_type = head[25];
  const bool indices = colour_type == 3 || (colour_type == 0 && depth <= 8);
  return pixels * (indices || on_palette ? 1 : 4);
}

}  // namespace

std::optional<ImageKind> KindByName(const char* path) {
  const std::string_view name(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string extension(name.substr(dot));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".pcx") return ImageKind::Pcx;
  if (extension == ".png") return ImageKind::Png;
  if (extension == ".tga") return ImageKind::Tga;
  if (extension == ".jpg" || extension == ".jpeg") return ImageKind::Jpeg;
  if (extension == ".bmp") return ImageKind::Bmp;
  return std::nullopt;
}

std::optional<ImageKind> OnlyKind(ImageKinds kinds) {
  for (const ImageKind kind :
       {ImageKind::Pcx, ImageKind::Png, ImageKind::Tga, ImageKind::Jpeg, ImageKind::Bmp}) {
    if (kinds == KindBit(kind)) return kind;
  }
  return std::nullopt;
}

std::optional<ImageKind> DetectImageKind(std::FILE* file, const char* path) {
  std::uint8_t head[8] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::rewind(file);
  static const std::uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (got == 8 && std::memcmp(head, PNG_SIGNATURE, 8) == 0) return ImageKind::Png;
  if (got >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) return ImageKind::Jpeg;
  if (got >= 2 && head[0] == 'B' && head[1] == 'M') return ImageKind::Bmp;
  if (got >= 3 && head[0] == PCX_MANUFACTURER && head[1] <= 5 && head[1] != 1 && head[2] <= 1)
    return ImageKind::Pcx;
  if (EndsInTga(path) || EndsInTgaFooter(file)) return ImageKind::Tga;
  return std::nullopt;
}

std::optional<std::uint64_t> ImageWeight(std::FILE* file, ImageKind kind, bool on_palette) {
  switch (kind) {
    case ImageKind::Pcx:
      return PcxWeight(file);
    case ImageKind::Png:
      return PngWeight(file, on_palette);
    case ImageKind::Tga:
      return TgaWeight(file, on_palette);
    case ImageKind::Bmp:
      return BmpWeight(file, on_palette);
    case ImageKind::Jpeg: {
      // The sides and components from the header, without decoding, and
      // what the reader holds for a file of several scans: at Start, before
      // the conversion takes anything, and beside it while it reads.
      JpegHeader header;
      if (ReadJpegHeader(file, header) != ImageStatus::Ok) return std::nullopt;
      const ImageInfo& info = header.info;
      const std::uint64_t pixels =
          std::uint64_t{info.width} * info.height * (info.pixels == ImagePixels::Grey || on_palette ? 1 : 4);
      return std::max(header.held_at_start, pixels + header.held_while_reading);
    }
  }
  return std::nullopt;
}
