#include "importer/program.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "colours/set_palette.h"
#include "console/import_run.h"
#include "console/options.h"
#include "files/file.h"
#include "files/paths.h"
#include "importer/fingerprint.h"
#include "importer/importer.h"
#include "importer/palette_file.h"
#include "importer/set_run.h"
#include "messages/messages.h"
#include "records/hash.h"
#include "records/import_records.h"
#include "version/version.h"

namespace {

constexpr char OPTIONS[] =
    "Options:\n"
    "  --palette FILE         put every image on the palette of FILE: 768 bytes\n"
    "                         of red, green, blue; a JASC-PAL or GIMP palette;\n"
    "                         or the palette of a PCX, indexed PNG or M8 file\n"
    "  --shared-palette FILE  make one palette of the colours of every input and\n"
    "                         put every image on it, as --palette does; FILE gets\n"
    "                         it: JASC-PAL for a .pal name, GIMP for .gpl, a\n"
    "                         16 x 16 indexed PNG for .png, else 768 bytes. With\n"
    "                         --update it depends on every input, so a change to\n"
    "                         any input converts them all again\n"
    "  --use-entries A-B      with --palette or --shared-palette, pixels take only\n"
    "                         the entries A to B (every level, dithered or not);\n"
    "                         an indexed image on the palette keeps its indices,\n"
    "                         those outside A-B too\n"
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
    "  --mip-images           a file NAME_mipK.EXT (K from 1 to 15, any kind read)\n"
    "                         beside NAME.EXT replaces level K of its texture;\n"
    "                         such files are never converted on their own\n"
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

// The name of a palette that a GIMP file gives: its file name up to the
// first '.'.
std::string PaletteName(const char* path) {
  const std::string file(path + FileNameOffset(path));
  return file.substr(0, file.find('.'));
}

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

// "A-B", two entries of 0 to 255, A at most B; the problem shown, or "".
std::string ParseEntryRange(const char* text, ColourOptions& options) {
  const std::string value(text);
  const std::size_t dash = value.find('-');
  unsigned first = 0, last = 0;
  if (dash == std::string::npos || !ParseNumber(value.substr(0, dash), 255, first) ||
      !ParseNumber(value.substr(dash + 1), 255, last)) {
    return "--use-entries takes a range A-B of palette entries from 0 to 255, not '" + value + "'";
  }
  if (first > last) return "--use-entries takes A-B with A at most B, not '" + value + "'";
  options.first_entry = static_cast<int>(first);
  options.last_entry = static_cast<int>(last);
  return {};
}

// The hash of every input's bytes, as their records know them (records
// read by `settings`), in order of the hashes: the same for the same files
// in any order.
std::uint64_t SetHash(const std::vector<ImportInput>& inputs, const RecordSettings& settings) {
  ImportRecords records(settings);
  std::vector<std::uint64_t> hashes;
  for (const ImportInput& input : inputs) {
    if (!input.failure.empty()) continue;
    if (const std::optional<std::uint64_t> hash = records.InputHash(input.path, input.output))
      hashes.push_back(*hash);
  }
  std::sort(hashes.begin(), hashes.end());
  return HashBytes(hashes.data(), hashes.size() * sizeof(std::uint64_t));
}

// Whether the output of every input is up to date by the records read by
// `settings`.
bool AllUpToDate(const std::vector<ImportInput>& inputs, const RecordSettings& settings) {
  ImportRecords records(settings);
  for (const ImportInput& input : inputs) {
    if (!input.failure.empty()) continue;
    std::vector<std::string> painted;
    for (const std::string& level : input.painted) {
      if (!level.empty()) painted.push_back(level);
    }
    if (!records.Begin(input.path, input.output, painted).up_to_date) return false;
  }
  return true;
}

// The palette of every input (--shared-palette), written to `file` (open
// at `path`) and taken as `palette`; the inputs that fail to read take
// their failure. The exit code when the run stops here: no palette can be
// made, or its file not written.
std::optional<int> MakeSharedPalette(const char* path, OutputFile& file, std::vector<ImportInput>& inputs,
                                     ImageKinds kinds, const ColourOptions& options, unsigned jobs,
                                     bool quiet, Palette& palette) {
  std::unique_ptr<SetColours> colours(new (std::nothrow) SetColours);
  if (!colours) {
    std::fputs(OutOfMemoryText(path).c_str(), stdout);
    return 1;
  }
  const ImportJob defaults;
  // Without an input that reads, there is nothing to make a palette of, and
  // each input has failed by name.
  if (CountInputColours(inputs, kinds, options, jobs, defaults.memory_budget, *colours) == 0)
    return std::nullopt;
  std::vector<std::uint8_t> bytes;
  if (!colours->MakePalette(options, palette) ||
      !EncodePaletteFile(palette, PaletteKindByName(path), PaletteName(path).c_str(), bytes)) {
    std::fputs(OutOfMemoryText(path).c_str(), stdout);
    return 1;
  }
  if (!quiet) std::printf("%s\n", path);
  std::fflush(stdout);
  file.Write(bytes.data(), bytes.size());
  if (!file.Commit()) {
    std::fputs(
        CouldNotWriteText(path, file.error().empty() ? "cannot be renamed" : file.error().c_str()).c_str(),
        stdout);
    return 1;
  }
  return std::nullopt;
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
  const char* shared_path = nullptr;
  const char* entries_text = nullptr;
  const char* depfile = nullptr;
  bool update = false, quiet = false;
  unsigned jobs = 0;
  ColourOptions options;
  ImportListing listing;
  listing.extensions = program.extensions;
  listing.painted_extensions.assign(std::begin(IMAGE_EXTENSIONS), std::end(IMAGE_EXTENSIONS));
  listing.program = program.name;
  const CommandOption command_options[] = {
      {"--palette", 0, "option needs a file: --palette",
       [&](const char* value) {
         palette_path = value;
         return std::string();
       }},
      {"--shared-palette", 0, "option needs a file: --shared-palette",
       [&](const char* value) {
         if (*value == '\0') return std::string("--shared-palette needs a file, not ''");
         shared_path = value;
         return std::string();
       }},
      {"--use-entries", 0, "option needs a range: --use-entries",
       [&](const char* value) {
         entries_text = value;
         return ParseEntryRange(value, options);
       }},
      {"--mip-images", 0, nullptr, [&](const char*) { return listing.mip_images = true, std::string(); }},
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

  if (palette_path != nullptr && shared_path != nullptr)
    return UsageError(program.name, "--palette and --shared-palette both give the palette: take one of them");
  if (entries_text != nullptr && palette_path == nullptr && shared_path == nullptr) {
    return UsageError(program.name, std::string("--use-entries ") + entries_text +
                                        " takes the entries of the palette of --palette or --shared-palette");
  }
  if (options.first_entry == options.last_entry && options.first_entry == options.transparent_index) {
    return UsageError(program.name, std::string("--use-entries ") + entries_text +
                                        " leaves no entry beside the transparent index");
  }

  // A run stopped from outside leaves no temporary file behind.
  InstallInterruptCleanup();

  // The shared palette's file is checked before anything is read: a name
  // that cannot be written stops the run at once.
  OutputFile shared_file;
  if (shared_path != nullptr && !shared_file.Open(shared_path)) {
    std::fputs(CouldNotOpenReasonText(shared_path, shared_file.error().c_str()).c_str(), stderr);
    return 2;
  }

  PaletteFile palette_file;
  std::string why;
  if (palette_path != nullptr && !ReadPaletteFile(palette_path, palette_file, &why)) {
    std::fputs(NotAPaletteFileText(palette_path, why.c_str()).c_str(), stderr);
    return 2;
  }
  options.palette = palette_path != nullptr ? &palette_file.palette : nullptr;

  std::vector<ImportInput> inputs = ImportInputs(operands, listing);
  // The shared palette's file of an earlier run (a PNG among the images)
  // is no input of the palette made anew.
  if (shared_path != nullptr) {
    std::error_code ec;
    std::erase_if(inputs, [&](const ImportInput& input) {
      return input.failure.empty() && std::filesystem::equivalent(input.path, shared_path, ec);
    });
  }
  const ImageKinds kinds = program.kinds;
  // Records (records/import_records.h): what judges --update, and the depfile.
  RecordSettings record_settings;
  record_settings.update = update;
  record_settings.depfile = depfile != nullptr ? depfile : "";
  record_settings.version = TEXTURE_TOOLKIT_VERSION;
  FingerprintExtras extras;
  extras.mip_images = listing.mip_images;
  Palette shared_palette = {};
  if (shared_path != nullptr) {
    extras.shared_palette = true;
    // With --update, the palette that FILE holds stands when every output
    // is up to date with it: then nothing is read.
    bool fresh = false;
    if (update) {
      extras.set = SetHash(inputs, record_settings);
      PaletteFile held;
      if (ReadPaletteFile(shared_path, held)) {
        options.palette = &held.palette;
        RecordSettings judged = record_settings;
        judged.depfile.clear();
        judged.options = ImportFingerprint(options, kinds, extras);
        fresh = AllUpToDate(inputs, judged);
        shared_palette = held.palette;
        options.palette = nullptr;
      }
    }
    if (!fresh) {
      if (std::optional<int> stop = MakeSharedPalette(shared_path, shared_file, inputs, kinds, options, jobs,
                                                      quiet, shared_palette)) {
        return *stop;
      }
    }
    options.palette = &shared_palette;
  }
  ImportJob job;
  job.convert = [&options, kinds](const ImportInput& input, ConversionHost& host) {
    std::vector<PaintedFile> painted;
    for (std::size_t level = 0; level < input.painted.size(); ++level) {
      if (!input.painted[level].empty()) painted.push_back({static_cast<int>(level), input.painted[level]});
    }
    return ImportImageToM8(input.path.c_str(), input.output, kinds, options, host, painted);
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
  record_settings.options = ImportFingerprint(options, kinds, extras);
  record_settings.shared_inputs = job.shared_inputs;
  ImportRecords records(std::move(record_settings));
  if (update || depfile != nullptr) job.records = &records;
  return RunImport(inputs, job);
}
