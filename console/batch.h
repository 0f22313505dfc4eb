// The batch frame of the console programs: every file of the current
// directory whose name ends in the program's extension (any letter case) is
// opened and handed to the program's conversion step, one at a time, in the
// order the directory listing gives.
//
// Exit codes of a run:
//   0  the listing ended and every step succeeded
//   1  nothing matched; an output could not be created or written (the run
//      stops there, earlier outputs stay, later matches are untouched); or a
//      step refused a file (the run goes on, but ends with 1)
#pragma once

#include <string>
#include <vector>

#include "files/file.h"

// Capacity of the console programs' name texts on their original platform,
// terminator included. Names are not limited to it here.
inline constexpr int PATH_BUFFER_SIZE = 260;

enum class StepOutcome {
  // The output is complete; both streams are closed, the output first.
  Converted,
  // The output could not be opened. Nothing was printed or written and the
  // input is still open; the driver prints "Could not open %s for writing."
  // and ends the run with exit code 1.
  OutputNotOpened,
  // Writing the output failed after it was opened. The step has reported it
  // and left no partial file; the run ends with exit code 1.
  WriteFailed,
  // The step refused this file and has reported why; nothing was written.
  // The run goes on and ends with exit code 1.
  Refused,
};

struct StepResult {
  StepOutcome outcome = StepOutcome::Converted;
  // The output name, for OutputNotOpened.
  std::string output_name;
};

// One file's conversion. `input` is open for binary reading at offset 0;
// `found_name` is the file's name in the current directory. On Converted the
// step has closed `input`; otherwise the driver closes it.
using ConversionStep = StepResult (*)(FilePtr& input, const char* found_name);

// Runs `step` on every match of "*<extension>" in the current directory,
// where `pattern_suffix` is "\\*.m8" or "\\*.wal". Returns the exit code.
int RunBatch(const char* pattern_suffix, ConversionStep step);

// True when `name` ends in `extension` (".wal"), letter case ignored.
bool NameHasExtension(const std::string& name, const std::string& extension);

// Opens `path` for binary reading when it is a regular file; null for
// anything else (a folder, a FIFO, a dangling link, a missing file). FIFOs
// are opened without blocking.
FilePtr OpenRegularFile(const std::string& path);

// The entries of `folder` ("" for the current directory) whose names end in
// one of `extensions` (".pcx"), letter case ignored, each once, in the order
// the listing gives them; bare names, without the folder. Folders are left
// out on Windows, where the system's listing of one extension also matches
// short names, as RunBatch does (of several, an entry matches by its name or
// its short name). False when the folder cannot be listed.
bool ListMatches(const std::string& folder, const std::vector<std::string>& extensions,
                 std::vector<std::string>& names);
