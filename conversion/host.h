// The program that runs a conversion, as the job sees it.
#pragma once

#include <memory>
#include <string>

#include "conversion/result.h"
#include "formats/image.h"

class BackgroundCloser;
class ConversionHost;
class NearestColorFinder;
class OutputFile;

// A complete output file that is still to be moved into place under its
// name. Going away without Commit() leaves nothing behind and the name as
// it was.
class FinishedOutput {
 public:
  FinishedOutput(std::unique_ptr<OutputFile> file, std::string path, ConversionHost& host);
  FinishedOutput(FinishedOutput&& other) noexcept;
  FinishedOutput& operator=(FinishedOutput&& other) noexcept;
  ~FinishedOutput();

  // Moves the file into place; CannotWriteOutput ("Could not write %s:
  // %s\n") when that fails, the name then left as it was.
  ConversionResult Commit();

 private:
  std::unique_ptr<OutputFile> file_;
  std::string path_;
  ConversionHost* host_;
};

// The program that runs a conversion: it decides how the job may use
// threads (SecondThread), takes the job's progress lines and notes, decides
// when a complete output file is moved into place and so in what order the
// outputs of several jobs are committed (Finished), where an older output
// that the new one replaces is closed (ReplacedOutputs), and whether the
// job's colour finder is one kept across conversions (FinderFor). The job
// itself returns its result. The plain host prints progress lines on
// standard output, commits at once and closes in place; a driver that runs
// several conversions at once hands each a host of its own, shows their
// lines in input order and commits their outputs in that order.
class ConversionHost {
 public:
  virtual ~ConversionHost() = default;
  // A progress line, "Writing mip %d...\n" formatted, before the level is
  // written.
  virtual void Progress(const std::string& line) = 0;
  // A note on the input that is not a failure (one line, with its
  // newline), before the first progress line: what the conversion did
  // that the user should know of. Ignored unless the host shows notes.
  virtual void Note(const std::string& text) { (void)text; }
  // Takes the complete output file. It is moved into place at once unless
  // a driver keeps it to commit later, in an order of its own (then
  // Converted is returned, and the driver learns the commit's result); the
  // host must outlive it.
  virtual ConversionResult Finished(FinishedOutput output) { return output.Commit(); }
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
