// The M8 texture that a job writes, as every job writes it, and where it
// goes: a file beside the input, or a block of memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "blocks/block.h"
#include "conversion/result.h"
#include "formats/image.h"
#include "formats/m8.h"

class ConversionHost;
class OutputFile;

// Where the bytes of one M8 texture go, from its first byte to its last.
class M8Sink {
 public:
  virtual ~M8Sink() = default;
  // Ready for a texture of `size` bytes; CannotOpenOutput or OutOfMemory
  // with its message otherwise.
  virtual ConversionResult Open(std::uint64_t size) = 0;
  // The next bytes, in order. A failure is kept for Finish.
  virtual void Write(const void* data, std::size_t size) = 0;
  // The texture is complete.
  virtual ConversionResult Finish(ConversionHost& host) = 0;
};

// A file at `path`, which replaces an earlier one only once it is complete
// (OutputFile), handed to the host to be moved into place (Finished).
// Failures: "Could not open %s for writing." with the output path (and
// as the detailed text "Could not open %s for writing: %s\n" with the
// system's reason), "Not enough memory to convert %s\n" with `input_path`,
// "Could not write %s: %s\n".
class M8FileSink : public M8Sink {
 public:
  M8FileSink(std::string path, std::string input_path);
  ~M8FileSink() override;

  const std::string& path() const { return path_; }

  ConversionResult Open(std::uint64_t size) override;
  void Write(const void* data, std::size_t size) override;
  ConversionResult Finish(ConversionHost& host) override;

 private:
  std::string path_;
  std::string input_;
  std::unique_ptr<OutputFile> file_;
};

// A block of memory of the texture's size, for callers without files.
class M8MemorySink : public M8Sink {
 public:
  // `label` names the texture in the out-of-memory message.
  explicit M8MemorySink(std::string label);

  ConversionResult Open(std::uint64_t size) override;
  void Write(const void* data, std::size_t size) override;
  ConversionResult Finish(ConversionHost& host) override;

  // The complete texture, after a Converted Finish.
  Block<std::uint8_t>& bytes() { return bytes_; }
  std::size_t size() const { return size_; }

 private:
  std::string label_;
  Block<std::uint8_t> bytes_;
  std::size_t size_ = 0;
  std::size_t written_ = 0;
};

// The M8 texture that a job writes, as every job writes it: version 2, the
// texture name, the level table of the chain, the palette, zeros
// elsewhere; then level 0 and the smaller levels back to back, each
// announced to the host ("Writing mip %d...\n", level 0 as mip 1) before it
// is written; then the sink's Finish. Going away before Finish() leaves
// nothing behind.
class M8Output {
 public:
  M8Output(M8Sink& sink, std::string texture_name, ConversionHost& host);
  // The texture of a file beside its input at `input_path`: named for the
  // sink's path (M8TextureNameFor); when that name is cut to fit, the host
  // has a note of it ("%s gives a texture name longer than 31 characters:
  // it is named %s.\n") just before the header is written.
  M8Output(M8FileSink& sink, const char* input_path, ConversionHost& host);
  M8Output(const M8Output&) = delete;
  M8Output& operator=(const M8Output&) = delete;

  // Opens the sink for a texture of `chain`.
  ConversionResult Open(const M8ChainLayout& chain);

  // The header of a texture with the levels of `chain` and `palette`, after
  // the note on its name, if any. Once, after Open(), before the levels.
  void WriteHeader(const M8ChainLayout& chain, const Palette& palette);

  // Level k, the levels in order from 0.
  void WriteLevel(int k, const IndexedImage& level);

  // The texture is complete: the sink's result.
  ConversionResult Finish();

 private:
  M8Sink& sink_;
  std::string name_;
  std::string name_note_;  // empty for none
  ConversionHost& host_;
};

// The output path for an input path: the input cut at the first '.' of its
// file name (folders keep their dots), followed by ".m8"; a file name
// without a '.' just gets ".m8" appended. brick.old.pcx gives brick.m8.
std::string M8PathFor(const char* path);

// The texture name stored in the M8 file: the file name of `m8_path` without
// its folder, cut at its first '.' and after 31 characters (then `cut`, when
// given, is set).
std::string M8TextureNameFor(const char* m8_path, bool* cut = nullptr);
