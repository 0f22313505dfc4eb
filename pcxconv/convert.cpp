// PCX images to M8 textures: the conversion job.
//
// The M8 file gets the PCX image as level 0 and the chain of smaller levels
// that LayOutM8Chain lays out (down to the first 1 x 1 level after level
// 0), the PCX palette, the texture name from the output's file name, and
// zeros elsewhere. The header, with every offset, is written first and the
// levels follow back to back. The file is written under a temporary name and
// only replaces an earlier output once it is complete.
#include "pcxconv/convert.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "files/file.h"
#include "files/paths.h"
#include "files/report.h"
#include "formats/m8.h"
#include "pcxconv/mip.h"
#include "pcxconv/pcx.h"
#include "threads/handoff.h"
#include "win32/base/base.h"

namespace {

std::string Format(const char* format, va_list args) TEXTURE_PRINTF_FORMAT(1, 0);
std::string Format(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// Formats one failure message for `host`.
void Tell(ConversionHost& host, const char* format, ...) TEXTURE_PRINTF_FORMAT(2, 3);
void Tell(ConversionHost& host, const char* format, ...) {
  va_list args;
  va_start(args, format);
  host.Message(Format(format, args));
  va_end(args);
}

// The plain form: progress on standard output, messages through ReportError.
class PlainHost : public ConversionHost {
 public:
  void Progress(const std::string& line) override {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
  void Message(const std::string& text) override { ReportError("%s", text.c_str()); }
};

}  // namespace

std::string M8PathForPcx(const char* path) {
  std::string result(path);
  const std::size_t dot = result.find('.', FileNameOffset(path));
  if (dot != std::string::npos) result.erase(dot);
  result += ".m8";
  return result;
}

std::string M8TextureNameFor(const char* m8_path) {
  // The file's display title; it may lack the extension where the user's
  // settings hide extensions, which the cut at the first '.' makes moot. A
  // title too long for its buffer comes from the path itself.
  char title[M8_NAME_BYTES];
  std::string name = GetFileTitleA(m8_path, title, sizeof title) == 0
                         ? std::string(title)
                         : std::string(m8_path + FileNameOffset(m8_path));
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  if (name.size() > M8_NAME_BYTES - 1) name.erase(M8_NAME_BYTES - 1);
  return name;
}

FinishedOutput::FinishedOutput(std::unique_ptr<OutputFile> file, std::string path, ConversionHost& host)
    : file_(std::move(file)), path_(std::move(path)), host_(&host) {}
FinishedOutput::FinishedOutput(FinishedOutput&& other) noexcept = default;
FinishedOutput& FinishedOutput::operator=(FinishedOutput&& other) noexcept = default;
FinishedOutput::~FinishedOutput() = default;

void FinishedOutput::Commit() {
  if (!file_) return;
  if (!file_->Commit(host_->ReplacedOutputs())) {
    Tell(*host_, "Could not write %s: %s\n", path_.c_str(), file_->error().c_str());
  }
  file_.reset();
}

void ConvertPcxToM8(const char* path) {
  PlainHost host;
  ConvertPcxToM8(path, host);
}

M8Output::M8Output(const char* input_path, ConversionHost& host)
    : input_(input_path), path_(M8PathForPcx(input_path)), host_(host) {}

M8Output::~M8Output() = default;

bool M8Output::Open() {
  file_.reset(new (std::nothrow) OutputFile);
  if (!file_) {
    Tell(host_, "Not enough memory to convert %s\n", input_.c_str());
    return false;
  }
  if (!file_->Open(path_)) {
    file_.reset();
    Tell(host_, "Could not open %s for writing.", path_.c_str());
    return false;
  }
  return true;
}

void M8Output::WriteHeader(const M8ChainLayout& chain, const Palette& palette) {
  M8Header header = MakeZeroM8Header();
  header.version = M8_VERSION;
  SetM8Name(header.texture_name, M8TextureNameFor(path_.c_str()).c_str());
  FillM8LevelTable(header, chain);
  header.palette = palette;
  // The file is new, so the header goes in at offset 0.
  file_->Write(&header, sizeof header);
}

void M8Output::WriteLevel(int k, const IndexedImage& level) {
  // Announced as mip k + 1, and written in one piece.
  host_.Progress("Writing mip " + std::to_string(k + 1) + "...\n");
  file_->Write(level.pixels.get(), level.pixel_count());
}

void M8Output::Finish() { host_.Finished(FinishedOutput(std::move(file_), path_, host_)); }

void ConvertPcxToM8(const char* path, ConversionHost& host) {
  PcxImage pcx;
  PcxFileReader reader;
  // A large image that its file cannot complete, known from the file's
  // length or once the decoder meets its end.
  auto cut_short = [&] {
    Tell(host, "%s is cut short before the end of its %u x %u pixels. Not converted.\n", path,
         static_cast<unsigned>(pcx.image.width), static_cast<unsigned>(pcx.image.height));
  };
  switch (reader.Open(path, pcx)) {
    case PcxStatus::Ok:
      break;
    case PcxStatus::CannotOpen:
    case PcxStatus::InvalidSize:
      Tell(host, "Invalid input .pcx file: %s\n", path);
      return;
    case PcxStatus::Not256Colour:
      Tell(host, "Not a 256-colour PCX image: %s\n", path);
      return;
    case PcxStatus::OutOfMemory:
      Tell(host, "Not enough memory to convert %s\n", path);
      return;
    case PcxStatus::TooLarge:
      Tell(host, "Image too large to convert: %s\n", path);
      return;
    case PcxStatus::CutShort:
      cut_short();
      return;
  }

  const M8ChainLayout chain = LayOutM8Chain(static_cast<std::uint32_t>(pcx.image.width),
                                            static_cast<std::uint32_t>(pcx.image.height));
  M8Output out(path, host);
  if (!out.Open()) return;

  // The smaller levels are built on a second thread from the rows that the
  // decoder has finished, while this thread decodes and then writes the
  // header and level 0. Without a second thread the same work runs in turn;
  // the bytes are the same either way.
  IndexedImage levels[M8_MIP_LEVELS];
  RowCounter rows_ready;
  bool chain_built = false;
  // The host's finder for the palette, kept across conversions, or else
  // one of the builder's own.
  NearestColorFinder* const finder = host.FinderFor(pcx.palette);
  auto build = [&](const RowCounter* rows) {
    return finder ? BuildMipChain(pcx.image, pcx.palette, *finder, chain, levels, rows)
                  : BuildMipChain(pcx.image, pcx.palette, chain, levels, rows);
  };
  auto build_chain = [&] { chain_built = build(&rows_ready); };
  JobThread worker;
  const bool threaded = host.SecondThread() && worker.Start(build_chain);
  // Publishes every row on every path out, so the builder always finishes.
  if (reader.DecodePixels(threaded ? &rows_ready : nullptr) == PcxStatus::CutShort) {
    worker.Join();
    cut_short();
    return;  // the unfinished output goes with `file`
  }

  out.WriteHeader(chain, pcx.palette);
  out.WriteLevel(0, pcx.image);
  if (threaded) {
    worker.Join();
  } else {
    chain_built = build(nullptr);
  }
  if (!chain_built) {
    Tell(host, "Not enough memory to convert %s\n", path);
    return;
  }
  for (int k = 1; k < chain.count; ++k) out.WriteLevel(k, levels[k]);
  out.Finish();
}
