// pcximport: converts PCX images into M8 textures from the console, by the
// same job as mipsmith, so that each input gives exactly the file that
// mipsmith writes for that path.
//
//   pcximport [--update] [--help | --version] [--] [FILE | FOLDER]...
//
// Inputs: with no arguments, every entry of the current directory whose name
// ends in ".pcx" (any letter case), in listing order; otherwise each argument
// in order, a folder standing for its own *.pcx entries (not its subfolders),
// named folder + '/' + entry, and anything else taken as a file whatever its
// extension. Listed entries that do not open as regular files are skipped
// without a word; a named file that cannot be read is reported.
//
// Output, for each input handled: the path of the M8 file it becomes, on a
// line of its own, then the job's "Writing mip N..." lines or its message,
// each message on a line of its own. A failure does not stop the run. Two
// inputs may be converted at once (console/import_run.cpp), but what the
// console, the files and the exit code show is what converting one after
// another shows.
//
// --update converts only the inputs whose output is missing or not newer
// than the input (console/up_to_date.h); the others print nothing and count as
// converted.
//
// Exit codes: 0 when every input was converted (or up to date); 1 when any
// failed, or when there was nothing to convert; 2 for an unknown option
// (nothing converted).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "console/batch.h"
#include "console/import_run.h"
#include "console/options.h"
#include "files/file.h"
#include "pcxconv/engine.h"

namespace {

constexpr char USAGE[] =
    "Usage: pcximport [--update] [--help | --version] [--] [FILE | FOLDER]...\n"
    "\n"
    "Converts PCX images (8 bits per pixel, run-length encoded, 256-colour\n"
    "palette) into M8 textures with their whole mip chain, exactly as mipsmith\n"
    "does. Without arguments it converts every *.pcx file of the current\n"
    "directory (any letter case); a FOLDER stands for its own *.pcx files (not\n"
    "its subfolders); a FILE is converted whatever its extension.\n"
    "\n"
    "Each output is written beside its input, named like it up to the first '.'\n"
    "of the file name, with \".m8\": art/brick.old.pcx gives art/brick.m8.\n"
    "Existing files are replaced once the new one is complete. For each input\n"
    "the output's path is printed, then one line per mip level written, or the\n"
    "reason it failed; the run goes on with the next input.\n"
    "\n"
    "Options:\n"
    "  --update   convert only the inputs whose output is missing or not newer\n"
    "             than the input; print nothing for the others, which count as\n"
    "             converted\n"
    "  --help     show this text and convert nothing\n"
    "  --version  show the version and convert nothing\n"
    "  --         take every later argument as a file or folder\n"
    "\n"
    "Exit codes:\n"
    "  0  every input was converted or up to date\n"
    "  1  an input failed, or there was nothing to convert\n"
    "  2  an unknown option (nothing converted)\n";

constexpr char EXTENSION[] = ".pcx";

// The size of the image whose header `file` starts with, as the job finds
// it; nothing for a file that the job refuses before it allocates anything.
std::optional<std::uint64_t> PcxPixels(std::FILE* file) {
  PcxHeader header;
  if (std::fread(&header, sizeof header, 1, file) != 1) return std::nullopt;
  const int width = header.xmax - header.xmin + 1;
  const int height = header.ymax - header.ymin + 1;
  if (header.xmin < 0 || header.ymin < 0 || width <= 0 || height <= 0) return std::nullopt;
  return std::uint64_t(width) * std::uint64_t(height);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> operands;
  bool update = false;
  const CommandOption options[] = {
      {"--update", 0, nullptr, [&](const char*) { return update = true, std::string(); }},
  };
  if (const std::optional<int> done = ReadCommandLine(argc, argv, "pcximport", USAGE, options, operands))
    return *done;

  // A run stopped from outside leaves no temporary file behind.
  InstallInterruptCleanup();

  const std::vector<ImportInput> inputs = ImportInputs(operands, EXTENSION);

  ImportJob job;
  job.convert = [](const char* path, ConversionHost& host) { return ConvertPcxToM8(path, host); };
  job.output_path = M8PathFor;
  job.output_extension = ".m8";
  job.image_pixels = PcxPixels;
  job.update = update;
  return RunImport(inputs, job);
}
