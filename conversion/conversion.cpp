#include "conversion/conversion.h"

#include <cassert>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "files/file.h"
#include "files/paths.h"
#include "messages/messages.h"
#include "win32/base/base.h"

FinishedOutput::FinishedOutput(std::unique_ptr<OutputFile> file, std::string path, ConversionHost& host)
    : file_(std::move(file)), path_(std::move(path)), host_(&host) {}
FinishedOutput::FinishedOutput(FinishedOutput&& other) noexcept = default;
FinishedOutput& FinishedOutput::operator=(FinishedOutput&& other) noexcept = default;
FinishedOutput::~FinishedOutput() = default;

ConversionResult FinishedOutput::Commit() {
  if (!file_) return {};
  ConversionResult result;
  if (!file_->Commit(host_->ReplacedOutputs())) {
    result =
        Failed(ConversionStatus::CannotWriteOutput, CouldNotWriteText(path_.c_str(), file_->error().c_str()));
  }
  file_.reset();
  return result;
}

M8FileSink::M8FileSink(std::string path, std::string input_path)
    : path_(std::move(path)), input_(std::move(input_path)) {}

M8FileSink::~M8FileSink() = default;

ConversionResult M8FileSink::Open(std::uint64_t size) {
  (void)size;
  file_.reset(new (std::nothrow) OutputFile);
  if (!file_) return Failed(ConversionStatus::OutOfMemory, OutOfMemoryText(input_.c_str()));
  if (!file_->Open(path_)) {
    const std::string reason = file_->error();
    file_.reset();
    return Failed(ConversionStatus::CannotOpenOutput, CouldNotOpenText(path_.c_str()),
                  reason.empty() ? std::string() : CouldNotOpenReasonText(path_.c_str(), reason.c_str()));
  }
  return {};
}

void M8FileSink::Write(const void* data, std::size_t size) { file_->Write(data, size); }

ConversionResult M8FileSink::Finish(ConversionHost& host) {
  return host.Finished(FinishedOutput(std::move(file_), path_, host));
}

M8MemorySink::M8MemorySink(std::string label) : label_(std::move(label)) {}

ConversionResult M8MemorySink::Open(std::uint64_t size) {
  if (size > SIZE_MAX) return Failed(ConversionStatus::OutOfMemory, OutOfMemoryText(label_.c_str()));
  bytes_ = AllocateBlock<std::uint8_t>(static_cast<std::size_t>(size));
  if (!bytes_) return Failed(ConversionStatus::OutOfMemory, OutOfMemoryText(label_.c_str()));
  size_ = static_cast<std::size_t>(size);
  written_ = 0;
  return {};
}

void M8MemorySink::Write(const void* data, std::size_t size) {
  // The texture is written to the size it was opened for.
  assert(size <= size_ - written_);
  std::memcpy(bytes_.get() + written_, data, size);
  written_ += size;
}

ConversionResult M8MemorySink::Finish(ConversionHost& host) {
  (void)host;
  return {};
}

M8Output::M8Output(M8Sink& sink, std::string texture_name, ConversionHost& host)
    : sink_(sink), name_(std::move(texture_name)), host_(host) {}

M8Output::M8Output(M8FileSink& sink, const char* input_path, ConversionHost& host)
    : sink_(sink), host_(host) {
  bool cut = false;
  name_ = M8TextureNameFor(sink.path().c_str(), &cut);
  if (cut) name_note_ = LongTextureNameNoteText(input_path, name_.c_str());
}

ConversionResult M8Output::Open(const M8ChainLayout& chain) { return sink_.Open(chain.end()); }

void M8Output::WriteHeader(const M8ChainLayout& chain, const Palette& palette) {
  if (!name_note_.empty()) host_.Note(name_note_);
  M8Header header = MakeZeroM8Header();
  header.version = M8_VERSION;
  SetM8Name(header.texture_name, name_.c_str());
  FillM8LevelTable(header, chain);
  header.palette = palette;
  // The file is new, so the header goes in at offset 0.
  sink_.Write(&header, sizeof header);
}

void M8Output::WriteLevel(int k, const IndexedImage& level) {
  // Announced as mip k + 1, and written in one piece.
  host_.Progress("Writing mip " + std::to_string(k + 1) + "...\n");
  sink_.Write(level.pixels.get(), level.pixel_count());
}

ConversionResult M8Output::Finish() { return sink_.Finish(host_); }

std::string M8PathFor(const char* path) {
  std::string result(path);
  const std::size_t dot = result.find('.', FileNameOffset(path));
  if (dot != std::string::npos) result.erase(dot);
  result += ".m8";
  return result;
}

std::string M8TextureNameFor(const char* m8_path, bool* cut) {
  // The file's display title; it may lack the extension where the user's
  // settings hide extensions, which the cut at the first '.' makes moot. A
  // title too long for its buffer comes from the path itself.
  char title[M8_NAME_BYTES];
  std::string name = GetFileTitleA(m8_path, title, sizeof title) == 0
                         ? std::string(title)
                         : std::string(m8_path + FileNameOffset(m8_path));
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  const bool longer = name.size() > M8_NAME_BYTES - 1;
  if (longer) name.erase(M8_NAME_BYTES - 1);
  if (cut) *cut = longer;
  return name;
}
