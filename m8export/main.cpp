// m8export: every M8 texture in the current directory becomes a 24-bit TGA
// image of its full-size level, named like the texture with ".tga".
#include "console/batch.h"
#include "formats/file.h"
#include "m8export/convert.h"

int main() {
  InstallInterruptCleanup();
  return RunBatch("\\*.m8", ConvertM8ToTga);
}
