// walimport: converts every WAL texture in the current directory into an M8
// texture beside it. No arguments; exit code 0, or 1 when nothing matches or
// a file could not be converted.
#include "console/batch.h"
#include "formats/file.h"
#include "walimport/convert.h"

int main() {
  InstallInterruptCleanup();
  return RunBatch("\\*.wal", ConvertWalToM8);
}
