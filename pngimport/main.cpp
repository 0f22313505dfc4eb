// pngimport: converts PNG images into M8 textures from the console, with the
// conventions of pcximport: the same inputs for the same arguments (.png in
// place of .pcx), the same outputs beside them, console lines, exit codes
// and the run of two inputs at a time that shows what one after another
// shows (console/import_run.h). What each kind of image becomes:
// colours/colours.h.
//
//   pngimport [--palette FILE] [--dither] [--update] [--help | --version] [--] [FILE | FOLDER]...
//
// --update converts only the inputs whose output is missing or not newer
// than the input, and with --palette than the palette file too
// (console/up_to_date.h); the others print nothing and count as converted.
//
// Exit codes: 0 when every input was converted (or up to date); 1 when any
// failed, or when there was nothing to convert; 2 for an unknown option, a
// --palette without its file, or a file that is not a palette file (nothing
// converted).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "console/import_run.h"
#include "console/options.h"
#include "files/file.h"
#include "importer/importer.h"
#include "messages/messages.h"
#include "pcxconv/engine.h"
#include "pngimport/palette_file.h"

namespace {

constexpr char USAGE[] =
    "Usage: pngimport [--palette FILE] [--dither] [--update] [--help | --version] [--] [FILE | FOLDER]...\n"
    "\n"
    "Converts PNG images (every colour type and bit depth, interlaced or not)\n"
    "into M8 textures with their whole mip chain. Without arguments it converts\n"
    "every *.png file of the current directory (any letter case); a FOLDER\n"
    "stands for its own *.png files (not its subfolders); a FILE is converted\n"
    "whatever its extension.\n"
    "\n"
    "An indexed image keeps its palette and indices; a grey one gets the grey\n"
    "ramp; any other image with at most 256 colours gets those colours, and one\n"
    "with more gets 256 colours made for it. Smaller levels average the\n"
    "image's own colours.\n"
    "\n"
    "Each output is written beside its input, named like it up to the first '.'\n"
    "of the file name, with \".m8\": art/brick.final.png gives art/brick.m8.\n"
    "Existing files are replaced once the new one is complete. For each input\n"
    "the output's path is printed, then one line per mip level written, or the\n"
    "reason it failed; the run goes on with the next input.\n"
    "\n"
    "Options:\n"
    "  --palette FILE  put every image on the palette of FILE: 768 bytes of\n"
    "                  red, green, blue; a JASC-PAL or GIMP palette; or the\n"
    "                  palette of a PCX, indexed PNG or M8 file\n"
    "  --dither        Floyd-Steinberg dithering of level 0 where colours are\n"
    "                  reduced\n"
    "  --update        convert only the inputs whose output is missing or not\n"
    "                  newer than the input (and than the palette FILE); print\n"
    "                  nothing for the others, which count as converted\n"
    "  --help          show this text and convert nothing\n"
    "  --version       show the version and convert nothing\n"
    "  --              take every later argument as a file or folder\n"
    "\n"
    "Exit codes:\n"
    "  0  every input was converted or up to date\n"
    "  1  an input failed, or there was nothing to convert\n"
    "  2  an unknown option or a bad palette file (nothing converted)\n";

constexpr char EXTENSION[] = ".png";

// The pixels that the job holds for the image whose file `file` is, in
// indices' worth: one per pixel for images that never need their colours
// held (indexed and grey ones, and every image with --palette), four for
// the others (their colours and level 0). Nothing for a file whose header is
// not a PNG's, which the job refuses before it allocates anything.
std::optional<std::uint64_t> PngWeight(std::FILE* file, bool on_palette) {
  std::uint8_t head[8 + 8 + 13];
  if (std::fread(head, sizeof head, 1, file) != 1) return std::nullopt;
  static const std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (std::memcmp(head, SIGNATURE, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) return std::nullopt;
  auto big_endian = [&](int at) {
    return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 |
           std::uint32_t{head[at + 2]} << 8 | head[at + 3];
  };
  const std::uint64_t pixels = std::uint64_t{big_endian(16)} * big_endian(20);
  const int depth = head[24], colour_type = head[25];
  const bool indices = colour_type == 3 || (colour_type == 0 && depth <= 8);
  return pixels * (indices || on_palette ? 1 : 4);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> operands;
  const char* palette_path = nullptr;
  bool dither = false, update = false;
  const CommandOption command_options[] = {
      {"--palette", 0, "option needs a file: --palette",
       [&](const char* value) {
         palette_path = value;
         return std::string();
       }},
      {"--dither", 0, nullptr, [&](const char*) { return dither = true, std::string(); }},
      {"--update", 0, nullptr, [&](const char*) { return update = true, std::string(); }},
  };
  if (const std::optional<int> done =
          ReadCommandLine(argc, argv, "pngimport", USAGE, command_options, operands))
    return *done;

  PaletteFile palette_file;
  if (palette_path != nullptr && !ReadPaletteFile(palette_path, palette_file)) {
    std::fputs(NotAPaletteFileText(palette_path).c_str(), stderr);
    return 2;
  }
  ColourOptions options;
  options.palette = palette_path != nullptr ? &palette_file.palette : nullptr;
  options.dither = dither;

  // A run stopped from outside leaves no temporary file behind.
  InstallInterruptCleanup();

  const std::vector<ImportInput> inputs = ImportInputs(operands, EXTENSION);
  ImportJob job;
  job.convert = [&options](const char* path, ConversionHost& host) {
    return ConvertPngToM8(path, options, host);
  };
  job.output_path = M8PathFor;
  job.output_extension = ".m8";
  const bool on_palette = options.palette != nullptr;
  job.image_pixels = [on_palette](std::FILE* file) { return PngWeight(file, on_palette); };
  job.update = update;
  // Every output is made from the palette file too.
  if (palette_path != nullptr) job.shared_inputs.push_back(palette_path);
  return RunImport(inputs, job);
}
