// The one program that every importer is: m8import, and its one-kind forms
// pcximport and pngimport. The same options, the same listing of inputs
// (by the program's extensions), the same console text and exit codes
// (console/import_run.h); only the kinds each reads differ.
//
//   PROGRAM [--palette FILE | --shared-palette FILE] [--use-entries A-B]
//           [--dither] [--background R,G,B] [--transparent-index N]
//           [--linear] [--chain-palette] [--mip-images]
//           [--update] [--depfile FILE]
//           [--help | --version] [--] [FILE | FOLDER]...
//
// --shared-palette makes one palette of every input's colours
// (colours/set_palette.h, importer/set_run.h) and writes it to FILE before
// any input is converted on it; --use-entries keeps pixels within a range
// of the palette's entries; --mip-images takes NAME_mipK files beside an
// input as its painted levels (console/import_run.h lists them).
//
// --update and --depfile go through the records of records/import_records.h;
// the options that change an output's bytes make its fingerprint
// (importer/fingerprint.h).
//
// Exit codes: 0 when every input was converted (or up to date); 1 when any
// failed, when there was nothing to convert, or when the depfile could not
// be written or cannot name a path; 2 for a mistake on the
// command line (an unknown option, an option without its value, a value
// that is not one) or a file that is not a palette file (nothing
// converted).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "importer/kinds.h"

struct ImporterProgram {
  const char* name;  // "m8import"
  // What --help prints before the options: the usage line and what the
  // program reads.
  const char* about;
  ImageKinds kinds;
  // The extensions of the files that a folder stands for.
  std::vector<std::string> extensions;
};

// Runs the program on its arguments; returns the exit code.
int RunImporter(int argc, char** argv, const ImporterProgram& program);

// The whole --help text of the program.
std::string ImporterUsage(const ImporterProgram& program);

// "R,G,B" (three decimal numbers of 0 to 255) or "#RRGGBB" into `rgb`;
// false for anything else.
bool ParseBackground(const char* text, std::uint8_t (&rgb)[3]);
