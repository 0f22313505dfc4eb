// PCX images to M8 textures: the conversion job. Part of the engine's face;
// programs include pcxconv/engine.h.
#pragma once

#include <memory>
#include <string>

#include "formats/image.h"
#include "formats/m8.h"

class BackgroundCloser;
class ConversionHost;
class NearestColorFinder;
class OutputFile;

// A complete output that is still to be moved into place under its name.
// Going away without Commit() leaves nothing behind and the name as it was.
class FinishedOutput {
 public:
  FinishedOutput(std::unique_ptr<OutputFile> file, std::string path, ConversionHost& host);
  FinishedOutput(FinishedOutput&& other) noexcept;
  FinishedOutput& operator=(FinishedOutput&& other) noexcept;
  ~FinishedOutput();

  // Moves the file into place. A failure is reported to the conversion's
  // host ("Could not write %s: %s\n"), the name left as it was.
  void Commit();

 private:
  std::unique_ptr<OutputFile> file_;
  std::string path_;
  ConversionHost* host_;
};

// The program that runs a conversion, as the job sees it: it decides how
// the job may use threads (SecondThread), takes the job's progress lines
// and failure messages (Progress, Message), decides when the complete
// output is moved into place and so in what order the outputs of several
// jobs are committed (Finished), where an older output that the new one
// replaces is closed (ReplacedOutputs), and whether the job's colour finder
// is one kept across conversions (FinderFor). The plain form of the job runs
// under a host that prints its lines on standard output, delivers its
// messages through ReportError, commits at once and closes in place; a
// driver that runs several conversions at once hands each a host of its
// own, shows their lines in input order and commits their outputs in that
// order.
class ConversionHost {
 public:
  virtual ~ConversionHost() = default;
  // A progress line, "Writing mip %d...\n" formatted, before the level is
  // written.
  virtual void Progress(const std::string& line) = 0;
  // A failure message, formatted exactly as the job passes it to ReportError
  // in its plain form (with or without a final newline).
  virtual void Message(const std::string& text) = 0;
  // Takes the complete output (not called when the job fails before). It
  // is moved into place at once unless a driver keeps it to commit later,
  // in an order of its own; the host must outlive it.
  virtual void Finished(FinishedOutput output) { output.Commit(); }
  // Whether the job may build the smaller levels on a second thread while
  // its own thread decodes (the bytes are the same either way). A driver
  // that already keeps every processor busy with conversions of its own
  // says no: more threads than processors only take turns.
  virtual bool SecondThread() const { return true; }
  // Where an older output that the new one replaces is released: null for
  // at once, by the move itself.
  virtual BackgroundCloser* ReplacedOutputs() { return nullptr; }
  // A colour finder for `palette` that the host keeps across conversions,
  // so that the inputs of a run that share a palette build it once
  // (FinderCache); null, the default, for one of the job's own. The job
  // uses it on one thread at a time and not after it returns. The bytes are
  // the same either way.
  virtual NearestColorFinder* FinderFor(const Palette& palette) {
    (void)palette;
    return nullptr;
  }
};

// The M8 texture that a job writes for one input, as every job writes it:
// beside the input (M8PathForPcx), version 2, the texture name from the
// output's file name (M8TextureNameFor), the level table of the chain, the
// palette, zeros elsewhere; then level 0 and the smaller levels back to
// back, each announced to the host ("Writing mip %d...\n", level 0 as mip
// 1) before it is written; then the complete file handed to the host
// (FinishedOutput), which moves it into place. Going away before Finish()
// leaves nothing behind.
class M8Output {
 public:
  M8Output(const char* input_path, ConversionHost& host);
  ~M8Output();
  M8Output(const M8Output&) = delete;
  M8Output& operator=(const M8Output&) = delete;

  // Creates the new file. On failure reports "Could not open %s for
  // writing." with the output path (or "Not enough memory to convert %s\n"
  // with the input path) to the host and returns false.
  bool Open();

  const std::string& path() const { return path_; }

  // The header of a texture with the levels of `chain` and `palette`.
  // Once, after Open(), before the levels.
  void WriteHeader(const M8ChainLayout& chain, const Palette& palette);

  // Level k, the levels in order from 0.
  void WriteLevel(int k, const IndexedImage& level);

  // Hands the complete file to the host.
  void Finish();

 private:
  std::string input_;
  std::string path_;
  ConversionHost& host_;
  std::unique_ptr<OutputFile> file_;
};

// Converts the PCX image at `path` into an M8 texture beside it, with its
// whole mip chain. Failures are reported through ReportError; nothing is
// returned.
void ConvertPcxToM8(const char* path);

// The same job under `host`.
void ConvertPcxToM8(const char* path, ConversionHost& host);

// The output path for an input path: the input cut at the first '.' of its
// file name (folders keep their dots), followed by ".m8"; a file name
// without a '.' just gets ".m8" appended. brick.old.pcx gives brick.m8.
std::string M8PathForPcx(const char* path);

// The texture name stored in the M8 file: the file name of `m8_path` without
// its folder, cut at its first '.' and after 31 characters.
std::string M8TextureNameFor(const char* m8_path);
