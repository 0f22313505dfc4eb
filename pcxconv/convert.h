// PCX images to M8 textures: the conversion job. Part of the engine's face;
// programs include pcxconv/engine.h.
#pragma once

#include "conversion/conversion.h"

// Converts the PCX image at `path` into an M8 texture beside it
// (M8PathFor), with its whole mip chain, under `host`. Failures:
// "Invalid input .pcx file: %s\n", "Not a 256-colour PCX image: %s\n",
// "%s is cut short before the end of its %u x %u pixels. Not
// converted.\n", "Image too large to convert: %s\n", "Not enough memory to
// convert %s\n", and those of the output (M8FileSink). A file that cannot
// be opened or read keeps its message ("Invalid input .pcx file: %s\n",
// or the cut-short one), as mipsmith shows it, and has "Could not read %s:
// %s\n" with the system's reason as its `detailed` text.
ConversionResult ConvertPcxToM8(const char* path, ConversionHost& host);

// The same into `out`, whatever its sink.
ConversionResult ConvertPcxToM8(const char* path, M8Output& out, ConversionHost& host);

// The plain form: progress on standard output, a failure through
// ReportError.
ConversionResult ConvertPcxToM8(const char* path);
