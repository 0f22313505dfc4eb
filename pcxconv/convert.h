// PCX images to M8 textures.
#pragma once

// Converts the PCX image at `path` into an M8 texture beside it, with its
// whole mip chain. Failures are reported through ReportError; nothing is
// returned.
void ConvertPcxToM8(const char* path);
