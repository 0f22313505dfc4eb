// The m8preview program: its command line, its messages and its output file.
//
//   m8preview [--size N] [--levels] [--indexed] [--help | --version] [--] INPUT.m8 [OUTPUT.png]
//
// --indexed (level 0 as it is, its indices on its palette) goes with neither
// --size nor --levels: together they are a mistake on the command line.
//
// Exit codes: 0 the PNG image was written; 1 the input could not be read or
// was refused, or the output could not be written (nothing is left behind);
// 2 a mistake on the command line (nothing is read or written).
#pragma once

#include <string>

struct PreviewRequest;

// The program's usage text, as --help prints it.
extern const char M8PREVIEW_USAGE[];

// The output path for an input path without OUTPUT: the input with its file
// name cut at the first '.' (folders keep their dots) and ".preview.png"
// added, ".levels.png" for a sheet of the levels (request.levels).
// art.v2/brick.old.m8 gives art.v2/brick.preview.png; stone gives
// stone.preview.png. A file of that name is replaced only when it is an
// earlier picture of m8preview's (PngMadeBy); any other file is left as it
// is with "PATH was not made by m8preview. No picture made.\n". A named
// OUTPUT is replaced whatever it holds.
std::string PngPathForM8(const std::string& path, const PreviewRequest& request);

// Runs the program on its arguments; returns the exit code. Messages about
// the files go to standard output, those about the command line to standard
// error. The caller has installed the clean-up of unfinished outputs.
int RunM8Preview(int argc, char** argv);
