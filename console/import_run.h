// The run of an importer (m8import, pcximport, pngimport): its inputs found
// (ImportInputs: files, folders, trees) and converted by the program's job,
// with the console text, the files and the exit code of converting one
// input after another, in order, although several inputs may be converted
// at once (import_run.cpp says when).
//
// For each input handled the run prints the output's path on a line of its
// own, then the job's notes and progress lines, then, if it failed, its
// message on a line of its own; a failure does not stop the run. Quiet, it
// prints only the notes and the messages. With the job's `update`, an input
// whose output is up to date prints nothing and counts as converted. At the
// end of a run in which anything failed, one line says how many of how many
// failed, and each failed input follows, one a line.
//
// Each worker keeps the colour finders of the last few palettes it
// converted with (FinderCache), so that the inputs of a texture set that
// share a palette build its finder once per worker.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/conversion.h"

class ImportRecords;

// One input, in the order of the run.
struct ImportInput {
  std::string path;
  // Where its texture goes.
  std::string output;
  // A message that takes the input's place, and counts as a failure (a
  // folder that could not be listed, or that holds no input; two inputs of
  // one output).
  std::string failure;
  // The entry stands for a folder argument (its message), not an input: it
  // fails the run but is not counted or named among the failed inputs.
  bool folder = false;
  // With painted levels (ImportListing::mip_images): the files that replace
  // its levels 1 to 15, each at the index of its level ("" for none).
  std::vector<std::string> painted;
};

// How a program's file and folder arguments stand for inputs.
struct ImportListing {
  // The extensions, any letter case, of the files a folder stands for
  // (".pcx").
  std::vector<std::string> extensions;
  // A folder stands for its inputs in every subfolder too (--recursive).
  bool recursive = false;
  // The folder every output goes to (--output), at its input's path
  // relative to the folder it was found in; "" for beside the input.
  std::string output_folder;
  // The program's name, for the message of a folder without input.
  std::string program;
  // Levels painted by hand (--mip-images): a file NAME_mipK.EXT, K from 1
  // to 15 (no leading zero), EXT one of `painted_extensions` (any letter
  // case), is level K of the texture of each input NAME.OTHER beside it
  // (NAME the input's file name up to its last '.', or all of it), never an
  // input of its own, whether a folder stands for it or it is named. Of
  // two files of one level, the input fails with a message naming both.
  bool mip_images = false;
  std::vector<std::string> painted_extensions;
};

// The level K of a painted level's file name NAME_mipK.EXT, EXT one of
// `extensions`; 0 for any other name. `stem` is then NAME.
int PaintedLevelOf(std::string_view name, const std::vector<std::string>& extensions, std::string_view& stem);

// The inputs that a program's file and folder arguments stand for, in
// order: with none, the current directory's; otherwise each argument in
// turn, a folder standing for its entries whose names end in one of the
// extensions (not its subfolders unless `recursive`), each named as the
// folder was given, a separator unless it ends in one, and the entry's
// name; anything else a file, whatever its name. A folder's entries come in
// listing order, or, recursive, in byte order of their names, a
// subfolder's inputs where its name falls (links to folders are not
// followed). Entries that are folders are not inputs. A named folder that
// cannot be listed stands for "Could not list the folder FOLDER\n", one
// that holds no input for "No input in FOLDER: ...\n".
//
// Each input's output is M8PathFor its path, or with an output folder that
// folder joined with the input's path relative to the folder argument it was
// found in (a file argument: its name alone), cut by the same rule. Of two
// inputs with one output, the later is refused with a message that names
// both and the output; nothing of it is written.
std::vector<ImportInput> ImportInputs(const std::vector<const char*>& operands, const ImportListing& listing);

// What the run knows of the program's job.
struct ImportJob {
  // Converts `input` (its path into its output, with its painted levels)
  // under `host`, which takes its lines, its notes and its finished output,
  // and returns its result.
  std::function<ConversionResult(const ImportInput& input, ConversionHost& host)> convert;
  // The extension, any letter case, that every output's name ends in
  // (".m8"): a file named so may be an output of the run.
  std::string output_extension;
  // The weight of the image in `file` (open at offset 0, named `path`) as
  // the job will hold it, read from its header: its pixels for an image
  // held as indices, four times that for one held in colour; nothing when
  // the job refuses the file before it allocates anything.
  std::function<std::optional<std::uint64_t>(std::FILE* file, const std::string& path)> image_pixels;
  // The largest image, in pixels, that may be converted beside another one.
  std::uint64_t overlap_pixels = std::uint64_t{4096} * 4096;
  // The most weight (image_pixels) in conversion at once: inputs beside
  // one another start only while their weights sum to no more. So N at a
  // time need at most about this much memory beside the largest single
  // image, which converts alone.
  std::uint64_t memory_budget = std::uint64_t{256} << 20;
  // At most this many conversions at a time (--jobs); 0 for as many as the
  // process has processors (ProcessorsAvailable).
  unsigned jobs = 0;
  // Only what changed: an input is converted only when `records` does not
  // show its output up to date. The others print nothing and count as
  // converted. Each input is judged when its turn comes, with the outputs
  // that the run wrote before it in place, as a run of one input after
  // another would judge it.
  bool update = false;
  // The files that every output is made from besides its own input
  // (--palette FILE).
  std::vector<std::string> shared_inputs;
  // Records (records/import_records.h): with `update`, what judges each
  // output; with a depfile, what lists them. Told of each input's turn, of
  // each output in place or up to date (in input order) and of the end of
  // the run, whose text comes before the summary and which may fail it.
  // Null for neither.
  ImportRecords* records = nullptr;
  // Only failures, notes and the summary are printed (--quiet).
  bool quiet = false;
  // Called on each worker thread before its first conversion when several
  // may run at once (the quantizer's threads are then limited to one).
  std::function<void()> worker_started;
};

// The processors this process may run on: its affinity on Linux, the
// active processors of its group on Windows; at least 1.
unsigned ProcessorsAvailable();

// Converts every input by `job` and prints what it shows (see above).
// Returns the exit code: 0 when at least one input was handled (converted,
// or up to date) and nothing failed, 1 otherwise.
int RunImport(const std::vector<ImportInput>& inputs, const ImportJob& job);
