#include "importer/palette_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "files/file.h"
#include "files/stream.h"
#include "formats/m8.h"
#include "messages/messages.h"
#include "pcxconv/engine.h"
#include "png/png_codec.h"

namespace {

constexpr std::uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// A text palette of 256 coloured lines with long colour names fits in a
// fraction of this; a larger file is no text palette.
constexpr std::uint64_t TEXT_LIMIT = std::uint64_t{1} << 20;

// The bytes of a palette file, read where they lie.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Copies `count` bytes from `offset`; false when they are not all there.
  virtual bool ReadAt(std::uint64_t offset, std::uint8_t* dest, std::size_t count) = 0;
  // Starts the PNG reader on the whole file.
  virtual PngStatus StartPng(PngReader& reader) = 0;
  // The system's reason (an errno value) when a read of the file failed,
  // else 0.
  virtual int error() const { return 0; }
  // Tries a read of the first byte, for a file that was refused without a
  // read that failed: one whose length is all it showed (a length of 0
  // that no read gets past).
  virtual void TryRead() {}
};

class MemorySource : public Source {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, std::uint8_t* dest, std::size_t count) override {
    if (offset > size_ || count > size_ - offset) return false;
    if (count > 0) std::memcpy(dest, data_ + offset, count);
    return true;
  }
  PngStatus StartPng(PngReader& reader) override { return reader.Start(data_, size_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

class FileSource : public Source {
 public:
  FileSource(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, std::uint8_t* dest, std::size_t count) override {
    errno = 0;
    const bool read = SeekStream(file_, offset) && std::fread(dest, 1, count, file_) == count;
    Check();
    return read;
  }
  PngStatus StartPng(PngReader& reader) override {
    errno = 0;
    const PngStatus status = SeekStream(file_, 0) ? reader.Start(file_) : PngStatus::Invalid;
    Check();
    return status;
  }
  int error() const override { return error_; }
  void TryRead() override {
    std::uint8_t byte;
    ReadAt(0, &byte, 1);
  }

 private:
  void Check() {
    if (error_ == 0 && std::ferror(file_)) error_ = errno != 0 ? errno : EIO;
  }

  std::FILE* file_;
  std::uint64_t size_;
  int error_ = 0;
};

// The lines of a text, each without its line end and without white space
// around it.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    const std::size_t first = line.find_first_not_of(" \t\r");
    const std::size_t last = line.find_last_not_of(" \t\r");
    lines.push_back(first == std::string_view::npos ? std::string_view()
                                                    : line.substr(first, last - first + 1));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The white-space separated words of a line.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while ((at = line.find_first_not_of(" \t", at)) != std::string_view::npos) {
    const std::size_t end = line.find_first_of(" \t", at);
    words.push_back(line.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) break;
    at = end;
  }
  return words;
}

// A decimal number of up to `digits` digits, digits only.
bool Digits(std::string_view word, std::size_t digits, unsigned& value) {
  if (word.empty() || word.size() > digits) return false;
  value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

// A decimal number from 0 to `max`, digits only.
bool Number(std::string_view word, int max, int& value) {
  unsigned number = 0;
  if (!Digits(word, 3, number) || number > static_cast<unsigned>(max)) return false;
  value = static_cast<int>(number);
  return true;
}

// "red green blue" as the first three words of `words`, into entry `i`.
bool Colour(const std::vector<std::string_view>& words, Palette& palette, int i) {
  if (words.size() < 3) return false;
  for (int c = 0; c < 3; ++c) {
    int value = 0;
    if (!Number(words[static_cast<std::size_t>(c)], 255, value)) return false;
    palette.bytes[3 * i + c] = static_cast<std::uint8_t>(value);
  }
  return true;
}

// Line numbers in reasons count from 1, as editors show them.
unsigned LineNumber(std::size_t index) { return static_cast<unsigned>(index + 1); }

// A file whose first line is "JASC-PAL"; `why` says what is wrong with it
// when it is no sound one.
bool ParseJasc(const std::vector<std::string_view>& lines, PaletteFile& out, std::string& why) {
  if (lines.size() < 2 || lines[1] != "0100") {
    why = PaletteJascVersionReason();
    return false;
  }
  unsigned count = 0;
  if (lines.size() < 3 || !Digits(lines[2], 9, count) || count < 1) {
    why = PaletteJascCountReason();
    return false;
  }
  if (count > 256) {
    why = PaletteTooManyColoursReason(count);
    return false;
  }
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t at = 3 + std::size_t{i};
    if (at >= lines.size()) {
      why = PaletteEndsEarlyReason(i, count);
      return false;
    }
    const std::vector<std::string_view> words = Words(lines[at]);
    if (words.size() != 3 || !Colour(words, out.palette, static_cast<int>(i))) {
      why = PaletteLineNotAColourReason(LineNumber(at));
      return false;
    }
  }
  for (std::size_t i = 3 + std::size_t{count}; i < lines.size(); ++i) {
    if (!lines[i].empty()) {
      why = PaletteLineAfterColoursReason(LineNumber(i));
      return false;
    }
  }
  out.kind = PaletteFileKind::Jasc;
  out.entries = static_cast<int>(count);
  return true;
}

// A file whose first line is "GIMP Palette"; `why` as for ParseJasc.
bool ParseGimp(const std::vector<std::string_view>& lines, PaletteFile& out, std::string& why) {
  unsigned count = 0;
  Palette ignored;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty() || line[0] == '#') continue;
    if (count == 0 && (line.starts_with("Name:") || line.starts_with("Columns:"))) continue;
    // Colours past 256 are counted for the reason, not kept.
    if (!Colour(Words(line), count < 256 ? out.palette : ignored, static_cast<int>(count % 256))) {
      why = PaletteLineNotAColourReason(LineNumber(i));
      return false;
    }
    ++count;
  }
  if (count == 0) {
    why = PaletteWithoutColoursReason();
    return false;
  }
  if (count > 256) {
    why = PaletteTooManyColoursReason(count);
    return false;
  }
  out.kind = PaletteFileKind::Gimp;
  out.entries = static_cast<int>(count);
  return true;
}

// A JASC-PAL or GIMP text. `why` is set when the text's first line names
// one of them and the rest does not follow it; a file that names neither
// leaves it empty.
bool ParseText(Source& source, PaletteFile& out, std::string& why) {
  if (source.size() > TEXT_LIMIT) return false;
  std::string text(static_cast<std::size_t>(source.size()), '\0');
  if (!source.ReadAt(0, reinterpret_cast<std::uint8_t*>(text.data()), text.size())) return false;
  std::string_view view = text;
  if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);  // a UTF-8 byte order mark
  const std::vector<std::string_view> lines = Lines(view);
  if (lines.empty()) return false;
  if (lines[0] == "JASC-PAL") return ParseJasc(lines, out, why);
  if (lines[0] == "GIMP Palette") return ParseGimp(lines, out, why);
  return false;
}

// The header checks of the PCX reader (pcxconv/pcx.h): the one kind of
// image it reads, and a window that holds pixels.
bool IsPcxHeader(const std::uint8_t* bytes) {
  PcxHeader header;
  std::memcpy(&header, bytes, sizeof header);
  return header.manufacturer == PCX_MANUFACTURER && header.encoding == PCX_ENCODING_RLE &&
         header.bits_per_pixel == PCX_BITS_PER_PIXEL && header.planes == PCX_PLANES && header.xmin >= 0 &&
         header.ymin >= 0 && header.xmax >= header.xmin && header.ymax >= header.ymin;
}

// Version 2 and level sides that follow one another as M8 chains do.
bool IsM8Header(const M8Header& header) {
  if (header.version != M8_VERSION || header.level_width[0] == 0 || header.level_height[0] == 0) return false;
  bool ended = false;
  for (int i = 1; i < M8_MIP_LEVELS; ++i) {
    const std::uint32_t width = header.level_width[i];
    const std::uint32_t height = header.level_height[i];
    if (width == 0 || ended) {
      if (width != 0 || height != 0) return false;
      ended = true;
      continue;
    }
    if (width != MipLevelSide(header.level_width[0], i) ||
        height != MipLevelSide(header.level_height[0], i)) {
      return false;
    }
  }
  return true;
}

// `why` is set on failure: the text's own reason, or that the file is of no
// kind (a read that failed is for the caller to find in source.error()).
bool Identify(Source& source, PaletteFile& out, std::string& why) {
  why = PaletteOfNoKindReason();
  const std::uint64_t size = source.size();
  std::uint8_t head[M8_HEADER_SIZE] = {};
  const std::size_t head_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof head));
  if (!source.ReadAt(0, head, head_size)) return false;

  if (head_size >= sizeof PNG_SIGNATURE && std::memcmp(head, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0) {
    // The chunks up to the image data; an image too large to read still
    // has its palette.
    PngReader reader;
    const PngStatus status = source.StartPng(reader);
    if (status == PngStatus::Invalid || reader.info().pixels != PngPixels::Indices ||
        reader.info().palette_entries < 1) {
      return false;
    }
    out.palette = reader.info().palette;
    out.kind = PaletteFileKind::Png;
    out.entries = reader.info().palette_entries;
    return true;
  }
  std::string text_why;
  if (ParseText(source, out, text_why)) return true;
  // A text that names its kind is judged by that kind's rules, unless it is
  // a file of another kind all the same (768 bytes that begin so).
  if (!text_why.empty()) why = text_why;
  if (size == PALETTE_BYTES) {
    std::memcpy(out.palette.bytes, head, PALETTE_BYTES);
    out.kind = PaletteFileKind::Raw;
    out.entries = 256;
    return true;
  }
  if (size >= PCX_HEADER_SIZE + PALETTE_BYTES && IsPcxHeader(head)) {
    if (!source.ReadAt(size - PALETTE_BYTES, out.palette.bytes, PALETTE_BYTES)) return false;
    out.kind = PaletteFileKind::Pcx;
    out.entries = 256;
    return true;
  }
  if (size >= M8_HEADER_SIZE) {
    M8Header header;
    std::memcpy(&header, head, sizeof header);
    if (IsM8Header(header)) {
      out.palette = header.palette;
      out.kind = PaletteFileKind::M8;
      out.entries = 256;
      return true;
    }
  }
  return false;
}

// Fills `out` only on success; else `why` says why, the system's reason
// where a read failed.
bool IdentifyInto(Source& source, PaletteFile& out, std::string* why) {
  PaletteFile found;
  std::string reason;
  if (Identify(source, found, reason)) {
    out = found;
    return true;
  }
  if (source.error() == 0) source.TryRead();
  if (why) *why = source.error() != 0 ? std::string(std::strerror(source.error())) : reason;
  return false;
}

}  // namespace

bool ReadPaletteFile(const char* path, PaletteFile& out, std::string* why) {
  errno = 0;
  const FilePtr file(std::fopen(path, "rb"));
  std::uint64_t size = 0;
  if (!file || !StreamLength(file.get(), size)) {
    if (why) *why = std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  FileSource source(file.get(), size);
  return IdentifyInto(source, out, why);
}

bool ParsePaletteFile(const std::uint8_t* data, std::size_t size, PaletteFile& out, std::string* why) {
  MemorySource source(data, size);
  return IdentifyInto(source, out, why);
}

PaletteFileKind PaletteKindByName(const char* path) {
  const std::string_view name(path);
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.find_last_of("/\\");
  if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot))
    return PaletteFileKind::Raw;
  std::string extension(name.substr(dot));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".pal") return PaletteFileKind::Jasc;
  if (extension == ".gpl") return PaletteFileKind::Gimp;
  if (extension == ".png") return PaletteFileKind::Png;
  return PaletteFileKind::Raw;
}

bool EncodePaletteFile(const Palette& palette, PaletteFileKind kind, const char* name,
                       std::vector<std::uint8_t>& out) {
  out.clear();
  std::string text;
  switch (kind) {
    case PaletteFileKind::Jasc:
      text = "JASC-PAL\r\n0100\r\n256\r\n";
      for (int i = 0; i < 256; ++i)
        text += FormatText("%u %u %u\r\n", palette.red(i), palette.green(i), palette.blue(i));
      break;
    case PaletteFileKind::Gimp:
      text = FormatText("GIMP Palette\nName: %s\nColumns: 16\n#\n", name);
      for (int i = 0; i < 256; ++i)
        text += FormatText("%3u %3u %3u\tIndex %d\n", palette.red(i), palette.green(i), palette.blue(i), i);
      break;
    case PaletteFileKind::Png: {
      PngWriter writer;
      if (!writer.StartIndexed(16, 16, palette, PngWriter::To(out))) return false;
      std::uint8_t row[16];
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) row[x] = static_cast<std::uint8_t>(16 * y + x);
        if (!writer.WriteRow(row)) return false;
      }
      return true;
    }
    default:
      out.assign(palette.bytes, palette.bytes + sizeof palette.bytes);
      return true;
  }
  out.assign(text.begin(), text.end());
  return true;
}
