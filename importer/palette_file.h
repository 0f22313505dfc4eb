// Palette files, for pngimport --palette FILE: a palette of 256 colours from
// a file of one of these kinds, known by its content whatever its name:
//   raw       exactly 768 bytes: 256 x red, green, blue (the raw palette of
//             many games' files)
//   JASC-PAL  text: "JASC-PAL", "0100", a count of 1 to 256, then that many
//             lines of "red green blue" (Paint Shop Pro and many others)
//   GIMP      text: "GIMP Palette", optional "Name:" and "Columns:" lines,
//             comments ('#') and blank lines, then 1 to 256 lines of
//             "red green blue" and an optional colour name (GIMP's .gpl)
//   PCX       a 256-colour PCX, its header as the PCX reader requires it
//             (Manufacturer 10, run-length encoding, 8 bits, one plane, a
//             window with pixels): the last 768 bytes of the file
//   PNG       an indexed PNG whose chunks up to the image data are sound:
//             its PLTE entries (the image itself is not read)
//   M8        no magic number: at least 1040 bytes, version 2, and a level
//             table that makes sense (a level 0 of at least 1 x 1, further
//             levels one after the other with the sides of the halving
//             rule, and nothing after the first absent level): the
//             header's palette
// Values are taken as full 8-bit intensities in every kind; a file with
// fewer than 256 colours leaves the rest black (0, 0, 0). Text lines may end
// in LF or CR LF; numbers are decimal, 0 to 255. Anything else is not a
// palette file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/image.h"

enum class PaletteFileKind { Raw, Jasc, Gimp, Pcx, Png, M8 };

struct PaletteFile {
  Palette palette = {};
  PaletteFileKind kind = PaletteFileKind::Raw;
  int entries = 0;  // colours the file gives, 1 to 256; the rest are black
};

// Reads the palette of the file at `path`, reading only the parts of it
// that the kind needs. False when the file is none of the kinds, or cannot
// be read; `out` is then left as it was, and `why`, when given, says why
// in words that follow "Not a palette file: FILE: " (messages.h): the
// system's reason when the file cannot be read ("No such file or
// directory"); for a text whose first line names JASC-PAL or GIMP, what in
// it breaks that kind's rules ("line 5 is not a colour of three numbers
// from 0 to 255", "it has 448 colours, more than 256"); else that it is
// none of the kinds.
bool ReadPaletteFile(const char* path, PaletteFile& out, std::string* why = nullptr);

// The same for a file held in memory.
bool ParsePaletteFile(const std::uint8_t* data, std::size_t size, PaletteFile& out,
                      std::string* why = nullptr);

// The kind of palette file that the name `path` asks for, by its extension
// in any letter case: JASC-PAL for ".pal", GIMP for ".gpl", PNG for ".png",
// raw for any other name.
PaletteFileKind PaletteKindByName(const char* path);

// The bytes of a palette file of `kind` (raw, JASC-PAL, GIMP or PNG) that
// holds all 256 entries of `palette` in order, each of which ReadPaletteFile
// reads back to `palette`: raw, its 768 bytes; JASC-PAL, the three lines of
// its head and a line "R G B" per entry, each line ending in CR LF; GIMP,
// "GIMP Palette", "Name: NAME", "Columns: 16" and a line "R G B\tIndex I"
// per entry, ending in LF; PNG, a 16 x 16 image of 8-bit indices whose
// pixel (x, y) is entry 16 y + x, on a PLTE of the 256 entries. False when
// memory runs out.
bool EncodePaletteFile(const Palette& palette, PaletteFileKind kind, const char* name,
                       std::vector<std::uint8_t>& out);
