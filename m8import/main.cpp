// m8import: converts images of every kind the toolkit reads (PCX, PNG, TGA,
// JPEG, BMP) into M8 textures from the console. See importer/program.h.
#include <iterator>

#include "importer/program.h"

namespace {

constexpr char ABOUT[] =
    "Usage: m8import [--palette FILE | --shared-palette FILE] [--use-entries A-B] [--dither]\n"
    "                [--background R,G,B] [--transparent-index N] [--linear] [--chain-palette]\n"
    "                [--mip-images] [--recursive] [--output DIR] [--jobs N] [--quiet]\n"
    "                [--update] [--depfile FILE] [--help | --version] [--] [FILE | FOLDER]...\n"
    "\n"
    "Converts images into M8 textures with their whole mip chain: PCX, PNG,\n"
    "TGA, JPEG and BMP, each known by its content (a TGA by its .tga name or\n"
    "its footer). Without arguments it converts every file of the current\n"
    "directory named *.pcx, *.png, *.tga, *.jpg, *.jpeg or *.bmp (any letter\n"
    "case); a FOLDER stands for its own such files (not its subfolders); a\n"
    "FILE is converted whatever its name.\n"
    "\n"
    "An indexed image keeps its palette and indices (a PCX gives exactly what\n"
    "mipsmith writes); a grey one gets the grey ramp; any other image with at\n"
    "most 256 colours gets those colours, the entries left free colours for\n"
    "the smaller levels' blends, and one with more gets 256 colours made for\n"
    "it. Pixels that are not opaque are laid on the background, with a note,\n"
    "unless --transparent-index makes a cut-out texture. Smaller levels\n"
    "average the image's own colours (in linear light with --linear).\n"
    "\n"
    "Each output is written beside its input (or under --output DIR), named\n"
    "like it up to the first '.' of the file name, with \".m8\":\n"
    "art/brick.final.png gives art/brick.m8. Existing files are replaced once\n"
    "the new one is complete. For each input the output's path is printed,\n"
    "then one line per mip level written, or the reason it failed; the run\n"
    "goes on with the next input, and ends with a summary of the inputs that\n"
    "failed.\n";

}  // namespace

int main(int argc, char** argv) {
  const ImporterProgram program{
      "m8import", ABOUT, ALL_IMAGE_KINDS, {std::begin(IMAGE_EXTENSIONS), std::end(IMAGE_EXTENSIONS)}};
  return RunImporter(argc, argv, program);
}
