#include "importer/program.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/import_run.h"
#include "console/options.h"
#include "files/file.h"
#include "importer/fingerprint.h"
#include "importer/importer.h"
#include "importer/palette_file.h"
#include "messages/messages.h"
#include "records/import_records.h"
#include "version/version.h"

namespace {

constexpr char OPTIONS[] =
    "Options:\n"
    "  --palette FILE         put every image on the palette of FILE: 768 bytes\n"
    "                         of red, green, blue; a JASC-PAL or GIMP palette;\n"
    "                         or the palette of a PCX, indexed PNG or M8 file\n"
    "  --dither               Floyd-Steinberg dithering of level 0 where colours\n"
    "                         are reduced\n"
    "  --background R,G,B     the colour that pixels which are not opaque are\n"
    "                         laid on: three numbers from 0 to 255, or #RRGGBB\n"
    "                         (black by default)\n"
    "  --transparent-index N  cut-out textures: pixels of alpha below 128 take\n"
    "                         palette entry N (0 to 255), which no other pixel\n"
    "                         takes, and the smaller levels keep the holes\n"
    "  --linear               average the smaller levels in linear light (the\n"
    "                         sRGB curve undone, the block averaged, the curve\n"
    "                         again), indexed images too\n"
    "  --chain-palette        make the palette of an image of more than 256\n"
    "                         colours for its smaller levels too\n"
    "  --recursive            (-r) a FOLDER, or the current directory, stands\n"
    "                         for its inputs in every subfolder too\n"
    "  --output DIR           (-o DIR) write every output into DIR, at its\n"
    "                         input's path relative to the FOLDER it was found\n"
    "                         in (a FILE's directly in DIR); folders are made\n"
    "                         as needed\n"
    "  --jobs N               (-j N) at most N conversions at a time (by\n"
    "                         default as many as there are processors)\n"
    "  --quiet                (-q) print only failures, notes and the summary\n"
    "  --update               convert only the inputs whose output is not up to\n"
    "                         date: made by this version from the same input\n"
    "                         bytes with the same palette and options, and not\n"
    "                         changed since, as the record .m8import-records in\n"
    "                         its folder shows; print nothing for the others,\n"
    "                         which count as converted. Only runs with --update\n"
    "                         keep records, so the first one converts every\n"
    "                         input once\n"
    "  --depfile FILE         write FILE, a make rule per output made or up to\n"
    "                         date (OUTPUT: INPUT [PALETTE]), for make's include\n"
    "                         and ninja's depfile\n"
    "  --help                 show this text and convert nothing\n"
    "  --version              show the version and convert nothing\n"
    "  --                     take every later argument as a file or folder\n"
    "\n"
    "Exit codes:\n"
    "  0  every input was converted or up to date\n"
    "  1  an input failed, or there was nothing to convert\n"
    "  2  a mistake on the command line or a bad palette file (nothing\n"
    "     converted)\n";

// A decimal number of 0 to `most`, digits only.
bool ParseNumber(const std::string& text, unsigned most, unsigned& value) {
  if (text.empty() || text.size() > 4) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= most;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseBackground(const char* text, std::uint8_t (&rgb)[3]) {
  const std::string value(text);
  std::uint8_t parsed[3];
  if (value.size() == 7 && value[0] == '#') {
    for (int c = 0; c < 3; ++c) {
      const int high = HexDigit(value[1 + 2 * c]), low = HexDigit(value[2 + 2 * c]);
      if (high < 0 || low < 0) return false;
      parsed[c] = static_cast<std::uint8_t>(high * 16 + low);
    }
  } else {
    std::size_t start = 0;
    for (int c = 0; c < 3; ++c) {
      const std::size_t end = c < 2 ? value.find(',', start) : value.size();
      if (end == std::string::npos) return false;
      unsigned channel = 0;
      if (!ParseNumber(value.substr(start, end - start), 255, channel)) return false;
      parsed[c] = static_cast<std::uint8_t>(channel);
      start = end + 1;
    }
  }
  for (int c = 0; c < 3; ++c) rgb[c] = parsed[c];
  return true;
}

std::string ImporterUsage(const ImporterProgram& program) {
  return std::string(program.about) + "\n" + OPTIONS;
}

int RunImporter(int argc, char** argv, const ImporterProgram& program) {
  std::vector<const char*> operands;
  const char* palette_path = nullptr;
  const char* depfile = nullptr;
  bool update = false, quiet = false;
  unsigned jobs = 0;
  ColourOptions options;
  ImportListing listing;
  listing.extensions = program.extensions;
  listing.program = program.name;
  const CommandOption command_options[] = {
      {"--palette", 0, "option needs a file: --palette",
       [&](const char* value) {
         palette_path = value;
         return std::string();
       }},
      {"--dither", 0, nullptr, [&](const char*) { return options.dither = true, std::string(); }},
      {"--background", 0, "option needs a colour: --background",
       [&](const char* value) {
         if (ParseBackground(value, options.background)) return std::string();
         return "--background takes R,G,B (three numbers from 0 to 255) or #RRGGBB, not '" +
                std::string(value) + "'";
       }},
      {"--transparent-index", 0, "option needs an index: --transparent-index",
       [&](const char* value) {
         unsigned index = 0;
         if (!ParseNumber(value, 255, index)) {
           return "--transparent-index takes a palette index from 0 to 255, not '" + std::string(value) + "'";
         }
         options.transparent_index = static_cast<int>(index);
         return std::string();
       }},
      {"--linear", 0, nullptr, [&](const char*) { return options.linear = true, std::string(); }},
      {"--chain-palette", 0, nullptr,
       [&](const char*) { return options.chain_palette = true, std::string(); }},
      {"--update", 0, nullptr, [&](const char*) { return update = true, std::string(); }},
      {"--recursive", 'r', nullptr, [&](const char*) { return listing.recursive = true, std::string(); }},
      {"--output", 'o', "option needs a folder: --output",
       [&](const char* value) {
         if (*value == '\0') return std::string("--output needs a folder, not ''");
         listing.output_folder = value;
         return std::string();
       }},
      {"--jobs", 'j', "option needs a number: --jobs",
       [&](const char* value) {
         unsigned count = 0;
         if (!ParseNumber(value, 4096, count) || count == 0) {
           return "--jobs takes a number of conversions at a time from 1 to 4096, not '" +
                  std::string(value) + "'";
         }
         jobs = count;
         return std::string();
       }},
      {"--quiet", 'q', nullptr, [&](const char*) { return quiet = true, std::string(); }},
      {"--depfile", 0, "option needs a file: --depfile",
       [&](const char* value) {
         depfile = value;
         return std::string();
       }},
  };
  const std::string usage = ImporterUsage(program);
  if (const std::optional<int> done =
          ReadCommandLine(argc, argv, program.name, usage.c_str(), command_options, operands)) {
    return *done;
  }

  PaletteFile palette_file;
  std::string why;
  if (palette_path != nullptr && !ReadPaletteFile(palette_path, palette_file, &why)) {
    std::fputs(NotAPaletteFileText(palette_path, why.c_str()).c_str(), stderr);
    return 2;
  }
  options.palette = palette_path != nullptr ? &palette_file.palette : nullptr;

  // A run stopped from outside leaves no temporary file behind.
  InstallInterruptCleanup();

  const std::vector<ImportInput> inputs = ImportInputs(operands, listing);
  const ImageKinds kinds = program.kinds;
  ImportJob job;
  job.convert = [&options, kinds](const char* path, const std::string& output, ConversionHost& host) {
    return ImportImageToM8(path, output, kinds, options, host);
  };
  job.output_extension = ".m8";
  job.jobs = jobs;
  job.quiet = quiet;
  job.worker_started = UseOneQuantizerThread;
  const bool on_palette = options.palette != nullptr;
  job.image_pixels = [kinds, on_palette](std::FILE* file,
                                         const std::string& path) -> std::optional<std::uint64_t> {
    std::optional<ImageKind> kind = OnlyKind(kinds);
    if (!kind) kind = DetectImageKind(file, path.c_str());
    if (!kind) return std::nullopt;  // refused before anything is allocated
    return ImageWeight(file, *kind, on_palette);
  };
  job.update = update;
  // Every output is made from the palette file too.
  if (palette_path != nullptr) job.shared_inputs.push_back(palette_path);
  // Records (records/import_records.h): what judges --update, and the depfile.
  RecordSettings record_settings;
  record_settings.update = update;
  record_settings.depfile = depfile != nullptr ? depfile : "";
  record_settings.options = ImportFingerprint(options, kinds);
  record_settings.shared_inputs = job.shared_inputs;
  record_settings.version = TEXTURE_TOOLKIT_VERSION;
  ImportRecords records(std::move(record_settings));
  if (update || depfile != nullptr) job.records = &records;
  return RunImport(inputs, job);
}
