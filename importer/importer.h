// The import job: an image file into an M8 texture beside it, read by the
// reader of its kind and given its colours by the colour pipeline
// (colours/colours.h), with the messages, progress lines and committing of
// the PCX job.
#pragma once

#include "colours/colours.h"
#include "conversion/conversion.h"

// Converts the PNG image at `path` into an M8 texture beside it
// (M8PathFor) under `host`. PNG failures are reported with their kind's
// messages (ImageFailure).
ConversionResult ConvertPngToM8(const char* path, const ColourOptions& options, ConversionHost& host);
