// walimport: converts every WAL texture in the current directory into an M8
// texture beside it. Exit code 0, or 1 when nothing matches or a file could
// not be converted. --help and --version print and convert nothing; any
// other argument is a mistake (exit code 2): it takes no FILE or FOLDER.
#include <optional>

#include "console/batch.h"
#include "console/options.h"
#include "files/file.h"
#include "messages/messages.h"
#include "walimport/convert.h"

namespace {

constexpr char USAGE[] =
    "Usage: walimport [--help | --version]\n"
    "\n"
    "Converts every WAL texture in the current directory (*.wal, any letter\n"
    "case) into an M8 texture beside it: name.wal becomes name.m8, with the\n"
    "WAL's four mip levels, its names and the built-in palette. Existing M8\n"
    "files are replaced. Prints each texture's name as it goes. It takes no\n"
    "FILE or FOLDER: run it in the folder of the textures.\n"
    "\n"
    "Exit codes:\n"
    "  0  every match was converted\n"
    "  1  nothing matched, an output could not be created or written (the run\n"
    "     stops there), or a WAL could not be read\n"
    "  2  a FILE, FOLDER or unknown option was given (nothing converted)\n";

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> done =
          ReadNoArguments(argc, argv, "walimport", USAGE, TakesNoFileOrFolderText("*.wal"))) {
    return *done;
  }
  InstallInterruptCleanup();
  return RunBatch("\\*.wal", ConvertWalToM8);
}
