// pngimport: converts PNG images into M8 textures from the console; the PNG
// form of m8import (see importer/program.h), with the conventions of
// pcximport throughout. What each kind of image becomes: colours/colours.h.
#include "importer/program.h"

namespace {

constexpr char ABOUT[] =
    "Usage: pngimport [--palette FILE | --shared-palette FILE] [--use-entries A-B] [--dither]\n"
    "                 [--background R,G,B] [--transparent-index N] [--linear] [--chain-palette]\n"
    "                 [--mip-images] [--recursive] [--output DIR] [--jobs N] [--quiet]\n"
    "                 [--update] [--depfile FILE] [--help | --version] [--] [FILE | FOLDER]...\n"
    "\n"
    "Converts PNG images (every colour type and bit depth, interlaced or not)\n"
    "into M8 textures with their whole mip chain. Without arguments it converts\n"
    "every *.png file of the current directory (any letter case); a FOLDER\n"
    "stands for its own *.png files (not its subfolders); a FILE is converted\n"
    "whatever its extension.\n"
    "\n"
    "An indexed image keeps its palette and indices; a grey one gets the grey\n"
    "ramp; any other image with at most 256 colours gets those colours, the\n"
    "entries left free colours for the smaller levels' blends, and one with\n"
    "more gets 256 colours made for it. Pixels that are not opaque are laid on\n"
    "the background, with a note, unless --transparent-index makes a cut-out\n"
    "texture. Smaller levels average the image's own colours (in linear light\n"
    "with --linear).\n"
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
  const ImporterProgram program{"pngimport", ABOUT, KindBit(ImageKind::Png), {".png"}};
  return RunImporter(argc, argv, program);
}
