// m8export: every M8 texture in the current directory becomes a 24-bit TGA
// image of its full-size level, named like the texture with ".tga". --help
// and --version print and convert nothing; any other argument is a mistake
// (exit code 2): it takes no FILE or FOLDER.
#include <optional>

#include "console/batch.h"
#include "console/options.h"
#include "files/file.h"
#include "m8export/convert.h"
#include "messages/messages.h"

namespace {

constexpr char USAGE[] =
    "Usage: m8export [--help | --version]\n"
    "\n"
    "Turns every M8 texture in the current directory (*.m8, any letter case)\n"
    "into an uncompressed 24-bit TGA image of its full-size level, beside it:\n"
    "name.m8 becomes name.tga. Existing TGA files are replaced. Prints each\n"
    "output's name as it goes. It takes no FILE or FOLDER: run it in the\n"
    "folder of the textures.\n"
    "\n"
    "Exit codes:\n"
    "  0  every texture was converted\n"
    "  1  no .m8 file was found, an output could not be created or written\n"
    "     (the run stops there), or a texture was skipped\n"
    "  2  a FILE, FOLDER or unknown option was given (nothing converted)\n";

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> done =
          ReadNoArguments(argc, argv, "m8export", USAGE, TakesNoFileOrFolderText("*.m8"))) {
    return *done;
  }
  InstallInterruptCleanup();
  return RunBatch("\\*.m8", ConvertM8ToTga);
}
