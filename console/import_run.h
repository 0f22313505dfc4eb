// The run of an importer (pcximport): its inputs converted by the program's
// job, with the console text, the files and the exit code of converting one
// input after another, in order, although two inputs may be converted at
// once (import_run.cpp says when).
//
// For each input handled the run prints the output's path on a line of its
// own, then the job's notes and progress lines, then, if it failed, its
// message on a line of its own; a failure does not stop the run. With the job's `update`,
// an input whose output is up to date prints nothing and counts as
// converted.
//
// Each of the run's two workers keeps the colour finders of the last few
// palettes it converted with (FinderCache), so that the inputs of a texture
// set that share a palette build its finder once per worker.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "conversion/conversion.h"

class ImportRecords;

// One input, in the order of the run.
struct ImportInput {
  std::string path;
  // Found in a listing: skipped without a word when it does not open as a
  // regular file.
  bool listed = false;
  // A folder that could not be listed: this message takes the input's place.
  std::string failure;
};

// What the run knows of the program's job.
struct ImportJob {
  // Converts the input at `path` under `host`, which takes its lines, its
  // notes and its finished output (ConvertPcxToM8), and returns its result.
  std::function<ConversionResult(const char* path, ConversionHost& host)> convert;
  // The path of the output that the input at `path` gives (M8PathFor).
  std::function<std::string(const char* path)> output_path;
  // The extension, any letter case, that every output's name ends in
  // (".m8"): a file named so may be an output of the run.
  std::string output_extension;
  // The pixels of the image in `file` (open at offset 0, named `path`) as
  // the job will find them, read from its header; nothing when the job refuses the file
  // before it allocates anything (too short, no pixels). Decides whether
  // the input is small enough to be converted beside another.
  std::function<std::optional<std::uint64_t>(std::FILE* file, const std::string& path)> image_pixels;
  // The largest image, in pixels, that may be converted beside another one,
  // so that two at once cannot run out of memory where one at a time would
  // not.
  std::uint64_t overlap_pixels = std::uint64_t{4096} * 4096;
  // Only what changed: an input is converted only when `records` does not
  // show its output up to date. The others print nothing and count as
  // converted. Each input is judged when its turn comes, with the outputs
  // that the run wrote before it in place, as a run of one input after
  // another would judge it.
  bool update = false;
  // The files that every output is made from besides its own input
  // (pngimport's --palette FILE).
  std::vector<std::string> shared_inputs;
  // Records (records/import_records.h): with `update`, what judges each
  // output; with a depfile, what lists them. Told of each input's turn, of
  // each output in place or up to date (in input order) and of the end of
  // the run, whose text it adds and which it may fail. Null for neither.
  ImportRecords* records = nullptr;
};

// The inputs that a program's file and folder arguments stand for, in
// order: with none, every entry of the current directory whose name ends in
// one of `extensions` (".pcx", any letter case), in listing order; otherwise each
// argument in turn, a folder standing for its own such entries (not its
// subfolders), named as the folder was given, a '/' unless it ends in one,
// and the entry's name; anything else a file, whatever its extension. Listed
// entries are marked `listed`; a named folder that cannot be listed stands
// for the message "Could not list the folder FOLDER\n".
std::vector<ImportInput> ImportInputs(const std::vector<const char*>& operands,
                                      const std::vector<std::string>& extensions);

// Converts every input by `job` and prints what it shows (see above).
// Returns the exit code: 0 when at least one input was handled (converted,
// or up to date) and none failed, 1 otherwise; so a run that finds nothing
// to convert at all ends with 1, and one whose every input is up to date
// with 0.
int RunImport(const std::vector<ImportInput>& inputs, const ImportJob& job);
