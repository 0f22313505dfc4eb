// m8preview: a PNG picture of an M8 texture, of its full-size level or of
// its whole mip chain side by side, at full size or fitted into a square
// (what a file manager asks of a thumbnailer). See m8preview/run.h.
#include "files/file.h"
#include "m8preview/run.h"

int main(int argc, char** argv) {
  // A run stopped from outside leaves no temporary file behind.
  InstallInterruptCleanup();
  return RunM8Preview(argc, argv);
}
