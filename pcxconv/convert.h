// PCX images to M8 textures.
#pragma once

#include <string>

// Converts the PCX image at `path` into an M8 texture beside it, with its
// whole mip chain. Failures are reported through ReportError; nothing is
// returned.
void ConvertPcxToM8(const char* path);

// The output path for an input path: the input cut at the first '.' of its
// file name (folders keep their dots), followed by ".m8"; a file name
// without a '.' just gets ".m8" appended. brick.old.pcx gives brick.m8.
std::string M8PathForPcx(const char* path);

// The texture name stored in the M8 file: the file name of `m8_path` without
// its folder, cut at its first '.' and after 31 characters.
std::string M8TextureNameFor(const char* m8_path);
