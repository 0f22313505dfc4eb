// The palette that every M8 file written by walimport carries. WAL textures
// hold palette indices only; the colours they refer to are this fixed table
// of 256 red, green, blue entries at full 8-bit intensity.
#pragma once

#include "formats/image.h"

extern const Palette BuiltinPalette;
