// The texts that the toolkit's programs show, each written once. A program
// prints them exactly as they are here; where a program's line needs a
// final newline that a text lacks, the program adds it.
//
// Every text names the file it is about. Paths are shown as they were
// given or listed.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "files/report.h"

// printf rules into a string.
std::string FormatText(const char* format, ...) TEXTURE_PRINTF_FORMAT(1, 2);
std::string FormatTextV(const char* format, va_list args) TEXTURE_PRINTF_FORMAT(1, 0);

// ---- Inputs ----

// "Invalid input .pcx file: PATH\n": a file that is not what its kind
// claims, or that cannot be read (for that the console programs show
// CouldNotReadText, with the system's reason, where mipsmith shows this).
// `extension` is the kind's, with its dot.
std::string InvalidInputText(const char* extension, const char* path);

// "Not a 256-colour PCX image: PATH\n".
std::string NotA256ColourPcxText(const char* path);

// "PATH is a TGA image of a kind that is not read: DETAIL. Not converted.\n"
std::string UnsupportedImageText(const char* path, const char* kind_name, const char* detail);

// "PATH is cut short before the end of its W x H pixels. Not converted.\n"
std::string CutShortText(const char* path, unsigned width, unsigned height);

// "Image too large to convert: PATH\n": a PCX window of more than 32768
// pixels on a side.
std::string PcxTooLargeText(const char* path);

// "PATH is W x H pixels, more than 65535 on a side. Not converted.\n", with
// the kind's largest side (65535, or JPEG's 65500).
std::string SidesTooLargeText(const char* path, unsigned width, unsigned height, unsigned largest = 65535);

// "Not enough memory to convert PATH\n".
std::string OutOfMemoryText(const char* path);

// "Could not read PATH: REASON\n".
std::string CouldNotReadText(const char* path, const char* reason);

// "not a regular file": the reason shown for an entry that exists but is
// neither a file nor a folder (a FIFO, a device), which has no errno.
const char* NotARegularFileReason();

// "Could not list the folder FOLDER\n".
std::string CouldNotListText(const char* folder);

// "PATH is not an image that m8import reads (PCX, PNG, TGA, JPEG, BMP). Not
// converted.\n".
std::string NotAnImageText(const char* path);

// "art holds no *.pcx file; subfolders are searched only with
// --recursive.\n", or for a tree "art and its subfolders hold no *.pcx
// file.\n"; `folder` null for the current directory ("The current
// directory holds ..."). `patterns`: "*.pcx", or "*.pcx, *.png or *.bmp".
std::string NoInputText(const char* folder, const char* patterns, bool recursive);

// "b.tga.png is not converted: its output b.m8 is that of a.tga.png.\n":
// two inputs of one run with one output, the later refused.
std::string SharedOutputText(const char* later, const char* output, const char* earlier);

// "Could not make the folder FOLDER: REASON\n".
std::string CouldNotMakeFolderText(const char* folder, const char* reason);

// "2 of 10 inputs failed:\n", the first line of a run's summary.
std::string FailuresSummaryText(std::size_t failed, std::size_t inputs);

// "Not a palette file: PATH: REASON\n", REASON one of the palette reasons
// below or the system's reason ("No such file or directory").
std::string NotAPaletteFileText(const char* path, const char* reason);

// Why a file is no palette file, the REASON of NotAPaletteFileText:
// "it is none of the kinds of palette file: 768 bytes, JASC-PAL, GIMP, PCX,
// indexed PNG, M8".
std::string PaletteOfNoKindReason();
// "it has N colours, more than 256".
std::string PaletteTooManyColoursReason(unsigned colours);
// "line N is not a colour of three numbers from 0 to 255".
std::string PaletteLineNotAColourReason(unsigned line);
// "it has no colours" (a GIMP palette of none).
std::string PaletteWithoutColoursReason();
// "line 2 is not the version 0100 of JASC-PAL".
std::string PaletteJascVersionReason();
// "line 3 is not a number of colours from 1 to 256".
std::string PaletteJascCountReason();
// "it ends after N of the M colours it announces".
std::string PaletteEndsEarlyReason(unsigned colours, unsigned announced);
// "line N follows its last colour" (a line that is not blank after it).
std::string PaletteLineAfterColoursReason(unsigned line);

// "PATH has transparent pixels: laid on R,G,B, as M8 textures are opaque
// (see --transparent-index).\n": a note, not a failure.
std::string TransparencyNoteText(const char* path, unsigned red, unsigned green, unsigned blue);

// "PATH gives a texture name longer than 31 characters: it is named
// NAME.\n": a note on an input whose output's name is cut to the 31 bytes
// that an M8 header holds.
std::string LongTextureNameNoteText(const char* path, const char* name);

// ---- Command lines ----

// "takes no FILE or FOLDER: it converts every PATTERN file of the current
// directory" (PATTERN "*.m8"): the problem of a FILE or FOLDER given to
// m8export or walimport, after "PROGRAM: " (console/options.h UsageError).
std::string TakesNoFileOrFolderText(const char* pattern);

// ---- Outputs ----

// "Could not open PATH for writing." — without a newline, as the console
// batch of m8export and walimport prints it and mipsmith shows it.
std::string CouldNotOpenText(const char* path);

// "Could not open PATH for writing: REASON\n", the same with the system's
// reason, as the importers and m8preview print it.
std::string CouldNotOpenReasonText(const char* path, const char* reason);

// "Could not write PATH: REASON\n".
std::string CouldNotWriteText(const char* path, const char* reason);

// ---- Records and dependency files of the importers ----

// "PATH cannot be named in the depfile FILE: make and ninja read no such
// name.\n": a path that the dependency file's syntax cannot hold
// (records/depfile.h).
std::string DepfileCannotNameText(const char* path, const char* depfile);

// ---- Palettes of a set, and levels painted by hand ----

// "PAINTED is W x H pixels, not the W x H of level K of INPUT's texture.
// Not converted.\n": a painted level (--mip-images) of another size.
std::string PaintedLevelSizeText(const char* painted, unsigned width, unsigned height, int level,
                                 const char* input, unsigned level_width, unsigned level_height);

// "PAINTED is level K of INPUT's texture, which has levels 0 to L. Not
// converted.\n": a painted level past the end of the chain.
std::string PaintedLevelPastChainText(const char* painted, int level, const char* input, int last_level);

// "INPUT has two painted levels K, FIRST and SECOND. Not converted.\n".
std::string TwoPaintedLevelsText(const char* input, int level, const char* first, const char* second);
