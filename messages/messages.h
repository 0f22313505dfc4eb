// The texts that the toolkit's programs show, each written once. A program
// prints them exactly as they are here; where a program's line needs a
// final newline that a text lacks, the program adds it.
//
// Every text names the file it is about. Paths are shown as they were
// given or listed.
#pragma once

#include <cstdarg>
#include <string>

#include "files/report.h"

// printf rules into a string.
std::string FormatText(const char* format, ...) TEXTURE_PRINTF_FORMAT(1, 2);
std::string FormatTextV(const char* format, va_list args) TEXTURE_PRINTF_FORMAT(1, 0);

// ---- Inputs ----

// "Invalid input .pcx file: PATH\n": a file that is not what its kind
// claims, or that cannot be read. `extension` is the kind's, with its dot.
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

// "Could not list the folder FOLDER\n".
std::string CouldNotListText(const char* folder);

// "PATH is not an image that m8import reads (PCX, PNG, TGA, JPEG, BMP). Not
// converted.\n".
std::string NotAnImageText(const char* path);

// "Not a palette file: PATH\n".
std::string NotAPaletteFileText(const char* path);

// "PATH has transparent pixels: laid on R,G,B, as M8 textures are opaque
// (see --transparent-index).\n": a note, not a failure.
std::string TransparencyNoteText(const char* path, unsigned red, unsigned green, unsigned blue);

// ---- Outputs ----

// "Could not open PATH for writing." — without a newline, as the console
// batch of m8export and walimport prints it; the importers' and
// m8preview's lines end it with one.
std::string CouldNotOpenText(const char* path);

// "Could not write PATH: REASON\n".
std::string CouldNotWriteText(const char* path, const char* reason);

// ---- Records and dependency files of the importers ----

// "PATH cannot be named in the depfile FILE: make and ninja read no such
// name.\n": a path that the dependency file's syntax cannot hold
// (records/depfile.h).
std::string DepfileCannotNameText(const char* path, const char* depfile);
