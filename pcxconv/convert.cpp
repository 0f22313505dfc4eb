// PCX images to M8 textures: the conversion job.
#include "pcxconv/convert.h"

void ConvertPcxToM8(const char* path) {
  (void)path;
}
