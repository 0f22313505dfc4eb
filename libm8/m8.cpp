// The C interface over the engine (m8.h). Every entry point checks its
// arguments, runs the engine under a host that shows nothing, and turns
// what the engine reports into an m8_status. The engine throws nothing of
// its own, but the standard containers behind its messages may throw
// std::bad_alloc: no exception passes the C boundary (Guarded).
#define M8_BUILDING
#include "libm8/m8.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "colours/colours.h"
#include "conversion/conversion.h"
#include "files/file.h"
#include "files/report.h"
#include "files/stream.h"
#include "formats/m8.h"
#include "images/source.h"
#include "importer/importer.h"
#include "importer/kinds.h"
#include "version/version.h"

static_assert(M8_VERSION_MAJOR == TEXTURE_TOOLKIT_VERSION_MAJOR &&
                  M8_VERSION_MINOR == TEXTURE_TOOLKIT_VERSION_MINOR &&
                  M8_VERSION_PATCH == TEXTURE_TOOLKIT_VERSION_PATCH,
              "m8.h's version macros are the project's VERSION (top-level CMakeLists.txt)");

// The options' layout is part of the binary interface: these are its
// offsets on every target, 32-bit and 64-bit.
static_assert(offsetof(m8_import_options, size) == 0);
static_assert(offsetof(m8_import_options, palette) == sizeof(void*));
static_assert(offsetof(m8_import_options, dither) == 2 * sizeof(void*));
static_assert(offsetof(m8_import_options, transparent_index) == 2 * sizeof(void*) + 4);
static_assert(offsetof(m8_import_options, background) == 2 * sizeof(void*) + 8);
static_assert(offsetof(m8_import_options, reserved_byte) == 2 * sizeof(void*) + 11);
static_assert(offsetof(m8_import_options, linear) == 2 * sizeof(void*) + 12);
static_assert(offsetof(m8_import_options, chain_palette) == 2 * sizeof(void*) + 16);
static_assert(offsetof(m8_import_options, reserved_int) == 2 * sizeof(void*) + 20);
static_assert(offsetof(m8_import_options, reserved_pointer) == (sizeof(void*) == 8 ? 64 : 52));
static_assert(sizeof(m8_import_options) == (sizeof(void*) == 8 ? 96 : 68));

struct m8_texture {
  struct Level {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Block<std::uint8_t> pixels;  // null for a level left out
  };

  std::uint32_t version = 0;
  char name[M8_NAME_BYTES + 1] = {};
  char aux_name[M8_NAME_BYTES + 1] = {};
  std::uint32_t attributes[3] = {};
  Palette palette = {};
  unsigned count = 0;
  Level levels[M8_MIP_LEVELS];
};

// The engine's reporter, in the library's form: nothing is shown. Only the
// plain forms of the jobs report, and the library runs none of them.
void ReportError(const char* format, ...) { (void)format; }

namespace {

// Runs `body`, which returns an m8_status, with every exception turned into
// M8_OUT_OF_MEMORY: the only ones that the engine's containers throw.
template <typename Body>
m8_status Guarded(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return M8_OUT_OF_MEMORY;
  }
}

// The host of every conversion here: no lines, no notes, outputs kept in
// memory; a second thread where the job wants one, ended before it returns.
class SilentHost : public ConversionHost {
 public:
  void Progress(const std::string& line) override { (void)line; }
};

m8_status StatusOf(ConversionStatus status) {
  switch (status) {
    case ConversionStatus::Converted:
      return M8_OK;
    case ConversionStatus::InvalidInput:
      return M8_INVALID_IMAGE;
    case ConversionStatus::Unsupported:
      return M8_UNSUPPORTED;
    case ConversionStatus::CutShort:
      return M8_CUT_SHORT;
    case ConversionStatus::TooLarge:
      return M8_TOO_LARGE;
    case ConversionStatus::NotAnImage:
      return M8_NOT_AN_IMAGE;
    case ConversionStatus::OutOfMemory:
      return M8_OUT_OF_MEMORY;
    case ConversionStatus::CannotOpenOutput:
      return M8_CANNOT_CREATE;
    case ConversionStatus::CannotWriteOutput:
      return M8_CANNOT_WRITE;
  }
  return M8_INVALID_IMAGE;
}

void CopyName(char (&out)[M8_NAME_BYTES + 1], const char (&field)[M8_NAME_BYTES]) {
  std::memcpy(out, field, M8_NAME_BYTES);
  out[M8_NAME_BYTES] = '\0';
}

// Where the bytes of an M8 come from: `length` bytes, read at any offset,
// with the bytes past the end as zero. Read returns 0 or an errno.
class M8Bytes {
 public:
  virtual ~M8Bytes() = default;
  virtual int Read(std::uint64_t offset, std::uint8_t* out, std::size_t count) = 0;
  std::uint64_t length = 0;
};

class MemoryBytes : public M8Bytes {
 public:
  explicit MemoryBytes(const std::uint8_t* data, std::size_t size) : data_(data) { length = size; }
  int Read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
    std::size_t have = 0;
    if (offset < length) have = static_cast<std::size_t>(std::min<std::uint64_t>(count, length - offset));
    if (have > 0) std::memcpy(out, data_ + offset, have);
    std::memset(out + have, 0, count - have);
    return 0;
  }

 private:
  const std::uint8_t* data_;
};

class FileBytes : public M8Bytes {
 public:
  explicit FileBytes(std::FILE* file) : file_(file) {}
  int Read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
    return ReadM8Bytes(file_, offset, out, count);
  }

 private:
  std::FILE* file_;
};

// Reads the texture whose header is `header` from `bytes`, by the rules of
// formats/m8.h ("Reading levels") as m8export and m8preview apply them:
// level 0 refused when too large, cut short (checked in that order, as
// m8preview does) or without pixels; the further levels held when sound.
m8_status ReadTexture(const M8Header& header, M8Bytes& bytes, m8_texture** texture) {
  if (M8Level0TooLarge(header)) return M8_TOO_LARGE;
  if (M8Level0CutShort(header, bytes.length)) return M8_CUT_SHORT;
  if (header.level_width[0] == 0 || header.level_height[0] == 0) return M8_NO_PIXELS;

  std::unique_ptr<m8_texture> made(new (std::nothrow) m8_texture);
  if (!made) return M8_OUT_OF_MEMORY;
  made->version = header.version;
  CopyName(made->name, header.texture_name);
  CopyName(made->aux_name, header.aux_name);
  std::memcpy(made->attributes, header.attributes, sizeof made->attributes);
  made->palette = header.palette;
  made->count = static_cast<unsigned>(M8PresentLevelCount(header));
  for (unsigned level = 0; level < made->count; ++level) {
    const int i = static_cast<int>(level);
    if (level > 0 && CheckM8Level(header, i, bytes.length) != M8LevelState::Sound) continue;
    const std::uint64_t size = M8LevelSize(header, i);
    if (size > SIZE_MAX) return M8_OUT_OF_MEMORY;
    m8_texture::Level& out = made->levels[level];
    out.pixels = AllocateBlock<std::uint8_t>(static_cast<std::size_t>(size));
    if (!out.pixels) return M8_OUT_OF_MEMORY;
    if (const int error =
            bytes.Read(header.level_offset[i], out.pixels.get(), static_cast<std::size_t>(size))) {
      errno = error;
      return M8_CANNOT_READ;
    }
    out.width = header.level_width[i];
    out.height = header.level_height[i];
  }
  *texture = made.release();
  return M8_OK;
}

m8_status ReadMemory(const void* data, std::size_t size, m8_texture** texture) {
  MemoryBytes bytes(static_cast<const std::uint8_t*>(data), size);
  M8Header header = MakeZeroM8Header();
  bytes.Read(0, reinterpret_cast<std::uint8_t*>(&header), std::min<std::size_t>(size, sizeof header));
  return ReadTexture(header, bytes, texture);
}

// The levels that a texture writes: from level 0 up to the first that it
// does not hold, each starting within the 32-bit offsets of the header.
M8ChainLayout WrittenLayout(const m8_texture& texture) {
  M8ChainLayout layout;
  std::uint64_t offset = M8_HEADER_SIZE;
  for (unsigned level = 0; level < texture.count; ++level) {
    const m8_texture::Level& held = texture.levels[level];
    if (!held.pixels || offset > UINT32_MAX) break;
    layout.width[layout.count] = held.width;
    layout.height[layout.count] = held.height;
    layout.offset[layout.count] = static_cast<std::uint32_t>(offset);
    offset += std::uint64_t{held.width} * held.height;
    ++layout.count;
  }
  return layout;
}

M8Header WrittenHeader(const m8_texture& texture, const M8ChainLayout& layout) {
  M8Header header = MakeZeroM8Header();
  header.version = texture.version;
  SetM8Name(header.texture_name, texture.name);
  SetM8Name(header.aux_name, texture.aux_name);
  FillM8LevelTable(header, layout);
  header.palette = texture.palette;
  std::memcpy(header.attributes, texture.attributes, sizeof header.attributes);
  return header;
}

// Checks `options` (null: the defaults) and gives the engine's form of them.
m8_status ColoursOf(const m8_import_options* options, ColourOptions& colours, Palette& palette) {
  colours = ColourOptions();
  if (!options) return M8_OK;
  if (options->size != sizeof(m8_import_options)) return M8_INVALID_ARGUMENT;
  if (options->reserved_byte != 0) return M8_INVALID_ARGUMENT;
  for (const int value : options->reserved_int) {
    if (value != 0) return M8_INVALID_ARGUMENT;
  }
  for (const void* pointer : options->reserved_pointer) {
    if (pointer != nullptr) return M8_INVALID_ARGUMENT;
  }
  if (options->transparent_index < -1 || options->transparent_index > 255) return M8_INVALID_ARGUMENT;
  if (options->palette) {
    std::memcpy(palette.bytes, options->palette, PALETTE_BYTES);
    colours.palette = &palette;
  }
  colours.dither = options->dither != 0;
  colours.linear = options->linear != 0;
  colours.chain_palette = options->chain_palette != 0;
  std::memcpy(colours.background, options->background, sizeof colours.background);
  colours.transparent_index = options->transparent_index;
  return M8_OK;
}

// Pixels in the caller's memory as any reader's rows: indices on a palette
// (read as a PCX's are, so that the pipeline writes the PCX job's bytes), or
// RGBA (as a PNG's).
class MemoryImage : public ImageSource {
 public:
  MemoryImage(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
              const std::uint8_t* palette)
      : pixels_(pixels), kind_(palette ? ImageKind::Pcx : ImageKind::Png) {
    info_.width = width;
    info_.height = height;
    info_.pixels = palette ? ImagePixels::Indices : ImagePixels::Rgba;
    if (palette) {
      info_.palette_entries = 256;
      std::memcpy(info_.palette.bytes, palette, PALETTE_BYTES);
    }
  }

  ImageKind kind() const override { return kind_; }
  const ImageInfo& info() const override { return info_; }
  ImageStatus ReadRow(std::uint8_t* row) override {
    if (row_ >= info_.height) return ImageStatus::Invalid;
    const std::size_t bytes = info_.row_bytes();
    std::memcpy(row, pixels_ + std::size_t{row_} * bytes, bytes);
    ++row_;
    return ImageStatus::Ok;
  }
  ImageStatus Rewind() override {
    row_ = 0;
    return ImageStatus::Ok;
  }

 private:
  const std::uint8_t* pixels_;
  ImageKind kind_;
  ImageInfo info_;
  std::uint32_t row_ = 0;
};

// The name of a made texture: `name` up to 31 characters, as the programs
// cut the names they derive from paths.
std::string MadeName(const char* name) { return std::string(name, strnlen(name, M8_NAME_BYTES - 1)); }

m8_status Make(const char* name, unsigned width, unsigned height, const unsigned char* pixels,
               const unsigned char* palette, const m8_import_options* options, m8_texture** texture) {
  if (!texture) return M8_INVALID_ARGUMENT;
  if (!name || !pixels || width == 0 || height == 0) return M8_INVALID_ARGUMENT;
  ColourOptions colours;
  Palette given;
  if (const m8_status status = ColoursOf(options, colours, given); status != M8_OK) return status;
  *texture = nullptr;
  if (width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE) return M8_TOO_LARGE;
  // The caller's block holds width x height pixels; on a 32-bit system the
  // largest sides need more than the address space.
  const std::uint64_t bytes = std::uint64_t{width} * height * (palette ? 1 : 4);
  if (bytes > SIZE_MAX) return M8_OUT_OF_MEMORY;

  MemoryImage image(width, height, pixels, palette);
  SilentHost host;
  const std::string texture_name = MadeName(name);
  M8MemorySink sink(texture_name);
  M8Output out(sink, texture_name, host);
  const ConversionResult result = ConvertImageToM8(image, texture_name.c_str(), colours, out, host);
  if (!result.converted()) return StatusOf(result.status);
  return ReadMemory(sink.bytes().get(), sink.size(), texture);
}

}  // namespace

extern "C" {

const char* m8_version(void) { return TEXTURE_TOOLKIT_VERSION; }

const char* m8_status_text(m8_status status) {
  switch (status) {
    case M8_OK:
      return "no error";
    case M8_INVALID_ARGUMENT:
      return "invalid argument";
    case M8_OUT_OF_MEMORY:
      return "not enough memory";
    case M8_CANNOT_OPEN:
      return "the file cannot be opened";
    case M8_CANNOT_READ:
      return "the file cannot be read";
    case M8_CANNOT_CREATE:
      return "the output file cannot be created";
    case M8_CANNOT_WRITE:
      return "the output file cannot be written";
    case M8_INVALID_IMAGE:
      return "not a readable image of its kind";
    case M8_UNSUPPORTED:
      return "a kind of image that is not read";
    case M8_CUT_SHORT:
      return "the file is cut short before the end of its pixels";
    case M8_TOO_LARGE:
      return "more than 65535 pixels on a side";
    case M8_NOT_AN_IMAGE:
      return "not an image of a kind that is read (PCX, PNG, TGA, JPEG, BMP)";
    case M8_NO_PIXELS:
      return "the texture has no pixels";
  }
  return "unknown status";
}

m8_status m8_read_memory(const void* data, size_t size, m8_texture** texture) {
  if (!texture || (!data && size > 0)) return M8_INVALID_ARGUMENT;
  *texture = nullptr;
  return Guarded([&] { return ReadMemory(data, size, texture); });
}

m8_status m8_read_file(const char* path, m8_texture** texture) {
  if (!texture || !path) return M8_INVALID_ARGUMENT;
  *texture = nullptr;
  return Guarded([&] {
    errno = 0;
    const FilePtr file(std::fopen(path, "rb"));
    if (!file) return M8_CANNOT_OPEN;
    M8Header header = MakeZeroM8Header();
    ReadM8Header(file.get(), header);
    if (std::ferror(file.get())) return M8_CANNOT_READ;
    FileBytes bytes(file.get());
    if (!StreamLength(file.get(), bytes.length)) return M8_CANNOT_READ;
    return ReadTexture(header, bytes, texture);
  });
}

m8_status m8_write_memory(const m8_texture* texture, void** data, size_t* size) {
  if (!data || !size) return M8_INVALID_ARGUMENT;
  *data = nullptr;
  *size = 0;
  if (!texture) return M8_INVALID_ARGUMENT;
  const M8ChainLayout layout = WrittenLayout(*texture);
  const std::uint64_t total = layout.end();
  if (total > SIZE_MAX) return M8_OUT_OF_MEMORY;
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(total)));
  if (!bytes) return M8_OUT_OF_MEMORY;
  const M8Header header = WrittenHeader(*texture, layout);
  std::memcpy(bytes, &header, sizeof header);
  for (int level = 0; level < layout.count; ++level) {
    std::memcpy(bytes + layout.offset[level], texture->levels[level].pixels.get(),
                static_cast<std::size_t>(layout.size(level)));
  }
  *data = bytes;
  *size = static_cast<std::size_t>(total);
  return M8_OK;
}

m8_status m8_write_file(const m8_texture* texture, const char* path) {
  if (!texture || !path) return M8_INVALID_ARGUMENT;
  return Guarded([&] {
    const M8ChainLayout layout = WrittenLayout(*texture);
    const M8Header header = WrittenHeader(*texture, layout);
    OutputFile file;
    if (!file.Open(path)) return M8_CANNOT_CREATE;
    file.Write(&header, sizeof header);
    for (int level = 0; level < layout.count; ++level) {
      file.Write(texture->levels[level].pixels.get(), static_cast<std::size_t>(layout.size(level)));
    }
    return file.Commit() ? M8_OK : M8_CANNOT_WRITE;
  });
}

void m8_texture_free(m8_texture* texture) { delete texture; }

void m8_free(void* data) { std::free(data); }

const char* m8_texture_name(const m8_texture* texture) { return texture ? texture->name : nullptr; }

const char* m8_texture_aux_name(const m8_texture* texture) { return texture ? texture->aux_name : nullptr; }

uint32_t m8_texture_version(const m8_texture* texture) { return texture ? texture->version : 0; }

void m8_texture_attributes(const m8_texture* texture, uint32_t attributes[3]) {
  if (!attributes) return;
  for (int i = 0; i < 3; ++i) attributes[i] = texture ? texture->attributes[i] : 0;
}

const unsigned char* m8_texture_palette(const m8_texture* texture) {
  return texture ? texture->palette.bytes : nullptr;
}

unsigned m8_level_count(const m8_texture* texture) { return texture ? texture->count : 0; }

const unsigned char* m8_level_pixels(const m8_texture* texture, unsigned level, unsigned* width,
                                     unsigned* height) {
  const m8_texture::Level* held =
      texture && level < texture->count && texture->levels[level].pixels ? &texture->levels[level] : nullptr;
  if (width) *width = held ? held->width : 0;
  if (height) *height = held ? held->height : 0;
  return held ? held->pixels.get() : nullptr;
}

void m8_import_options_init(m8_import_options* options) {
  if (!options) return;
  std::memset(options, 0, sizeof *options);
  options->size = sizeof *options;
  options->transparent_index = -1;
}

m8_status m8_import_file(const char* path, const m8_import_options* options, m8_texture** texture) {
  if (!texture || !path) return M8_INVALID_ARGUMENT;
  ColourOptions colours;
  Palette given;
  if (const m8_status status = ColoursOf(options, colours, given); status != M8_OK) return status;
  *texture = nullptr;
  return Guarded([&] {
    {
      // m8import tells a file that does not open, or does not read (a
      // folder), only in its text; here they are statuses of their own.
      errno = 0;
      const FilePtr probe(std::fopen(path, "rb"));
      if (!probe) return M8_CANNOT_OPEN;
      std::uint8_t byte;
      if (std::fread(&byte, 1, 1, probe.get()) != 1 && std::ferror(probe.get())) return M8_CANNOT_READ;
    }
    SilentHost host;
    M8MemorySink sink(path);
    M8Output out(sink, M8TextureNameFor(M8PathFor(path).c_str()), host);
    const ConversionResult result = ImportImageToM8(path, ALL_IMAGE_KINDS, colours, out, host);
    if (!result.converted()) return StatusOf(result.status);
    return ReadMemory(sink.bytes().get(), sink.size(), texture);
  });
}

m8_status m8_make_indexed(const char* name, unsigned width, unsigned height, const unsigned char* indices,
                          const unsigned char palette[768], m8_texture** texture) {
  if (!palette) return M8_INVALID_ARGUMENT;
  return Guarded([&] { return Make(name, width, height, indices, palette, nullptr, texture); });
}

m8_status m8_make_rgba(const char* name, unsigned width, unsigned height, const unsigned char* rgba,
                       const m8_import_options* options, m8_texture** texture) {
  return Guarded([&] { return Make(name, width, height, rgba, nullptr, options, texture); });
}

}  // extern "C"
