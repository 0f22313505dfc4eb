// The import job: an image file into an M8 texture, read by the reader of
// its kind and given its colours by the colour pipeline
// (colours/colours.h), with the messages, progress lines and committing of
// the PCX job.
//
// A PCX on no palette of the caller's, without a transparent index, without
// linear light and without painted levels is converted by the PCX job
// itself (pcxconv/engine.h), to exactly the bytes that mipsmith writes; with
// any of them, it is taken by its colours like any other image.
#pragma once

#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "colours/colours.h"
#include "conversion/conversion.h"
#include "importer/kinds.h"

class SetColours;

// Converts the image file at `path` into the M8 texture at `output` under
// `host`. With one kind in `kinds`, the file is read as
// that kind whatever it holds; with several, its kind is found by
// DetectImageKind, and a file of none of them is refused with "%s is not
// an image that m8import reads (PCX, PNG, TGA, JPEG, BMP). Not
// converted.\n". Each kind's failures have their kind's messages
// (ImageFailure). A file that cannot be opened, or whose reading fails
// (the reader failed, and the file does not read: a folder, an I/O error),
// keeps its kind's message ("Invalid input .png file: %s\n") and has
// "Could not read %s: %s\n" with the system's reason as its `detailed`
// text; of several kinds, where no kind is known yet, the kind its name
// gives is that of the message (as mipsmith shows it), and without one the
// message is the detailed text. Written to `output`.
// A level painted by hand (--mip-images): the file at `path`, read by its
// content as m8import reads it (any kind), replaces level `level` (1 to
// 15) of the texture (ConvertImageToM8 says how). Its failures have its
// own path's messages.
struct PaintedFile {
  int level = 0;
  std::string path;
};

ConversionResult ImportImageToM8(const char* path, const std::string& output, ImageKinds kinds,
                                 const ColourOptions& options, ConversionHost& host,
                                 std::span<const PaintedFile> painted = {});

// The same beside the input, at M8PathFor(path), as mipsmith writes it.
ConversionResult ImportImageToM8(const char* path, ImageKinds kinds, const ColourOptions& options,
                                 ConversionHost& host);

// The same into `out`, whatever its sink.
ConversionResult ImportImageToM8(const char* path, ImageKinds kinds, const ColourOptions& options,
                                 M8Output& out, ConversionHost& host,
                                 std::span<const PaintedFile> painted = {});

// Counts the colours of the image file at `path` into `colours`
// (SetColours::Add), read by its kind as ImportImageToM8 reads it: a PCX by
// its colours, whatever `options` hold. Its failures have ImportImageToM8's
// messages; a converted result when it was counted.
ConversionResult CountImageColours(const char* path, ImageKinds kinds, const ColourOptions& options,
                                   SetColours& colours);

// The reader of `kind`, started on the file at `path`, open as `file` at
// its start (null when it could not be opened; a PCX is opened by its
// reader). `status` says how the start went; the file must stay open while
// the reader reads. Null, with OutOfMemory, when no reader can be made.
std::unique_ptr<ImageSource> StartImageSource(ImageKind kind, std::FILE* file, const char* path,
                                              ImageStatus& status);
