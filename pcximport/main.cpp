// pcximport: converts PCX images into M8 textures from the console, by the
// same job as mipsmith, so that each input gives exactly the file that
// mipsmith writes for that path; the PCX form of m8import (see
// importer/program.h).
#include "importer/program.h"

namespace {

constexpr char ABOUT[] =
    "Usage: pcximport [--palette FILE | --shared-palette FILE] [--use-entries A-B] [--dither]\n"
    "                 [--background R,G,B] [--transparent-index N] [--linear] [--chain-palette]\n"
    "                 [--mip-images] [--recursive] [--output DIR] [--jobs N] [--quiet]\n"
    "                 [--update] [--depfile FILE] [--help | --version] [--] [FILE | FOLDER]...\n"
    "\n"
    "Converts PCX images (8 bits per pixel, run-length encoded, 256-colour\n"
    "palette) into M8 textures with their whole mip chain, exactly as mipsmith\n"
    "does. Without arguments it converts every *.pcx file of the current\n"
    "directory (any letter case); a FOLDER stands for its own *.pcx files (not\n"
    "its subfolders); a FILE is converted whatever its extension. With\n"
    "--palette, --shared-palette, --transparent-index or --linear, or with\n"
    "levels painted by hand (--mip-images), an image is taken by its colours,\n"
    "as m8import takes it.\n"
    "\n"
    "Each output is written beside its input (or under --output DIR), named\n"
    "like it up to the first '.' of the file name, with \".m8\":\n"
    "art/brick.old.pcx gives art/brick.m8. Existing files are replaced once\n"
    "the new one is complete. For each input the output's path is printed,\n"
    "then one line per mip level written, or the reason it failed; the run\n"
    "goes on with the next input, and ends with a summary of the inputs that\n"
    "failed.\n";

}  // namespace

int main(int argc, char** argv) {
  const ImporterProgram program{"pcximport", ABOUT, KindBit(ImageKind::Pcx), {".pcx"}};
  return RunImporter(argc, argv, program);
}
