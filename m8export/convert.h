// m8export's conversion step: the full-size level of an M8 texture written as
// a 24-bit TGA image (see tga.h), rows bottom first, each pixel as the blue,
// green and red of its palette entry.
//
// Only level_width[0], level_height[0], level_offset[0] and the palette of
// the M8 header are used; level 0 is read where level_offset[0] points.
// Files are trusted to be M8 files but not to be complete: header bytes
// missing from a short file read as zero, and level 0 is read by the rules
// of formats/m8.h ("Reading levels"): within M8_SHORT_LEVEL0_PIXELS every
// pixel the file does not supply is palette index 0, so the image always has
// the header's size; a larger level 0 must be in the file whole, as a
// damaged header of a small file could otherwise ask for gigabytes of
// output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "console/batch.h"
#include "formats/m8.h"

// Indices read per block when the level is streamed; a block holds at least
// one whole row, so memory stays at a few hundred KiB whatever the size. At
// 64 KiB a block and its 192 KiB of colour bytes stay in a 512 KiB L2 cache.
inline constexpr std::size_t TGA_EXPORT_BLOCK_BYTES = 64 * 1024;

// Receives output bytes in order; returns false when they could not be
// written, which ends the export.
using ByteSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

enum class TgaExportStatus {
  Written,      // the whole image went to the sink
  TooLarge,     // a side above TGA_MAX_SIDE; nothing went to the sink
  CutShort,     // above M8_SHORT_LEVEL0_PIXELS and not all of level 0 in the
                // file; nothing went to the sink
  ReadFailed,   // the input stream reported an error (not a short file)
  WriteFailed,  // the sink refused bytes
};

struct TgaExportResult {
  TgaExportStatus status = TgaExportStatus::Written;
  int read_error = 0;  // errno of a failed read, seek or stat, for ReadFailed
};

// The output name of a found M8 file: its last three characters (".m8" in
// any letter case) replaced by ".tga". stone.m8 -> stone.tga,
// STONE.M8 -> STONE.tga. No length limit.
std::string TgaOutputName(const char* found_name);

// Whether level 0 of the M8 file open as `in` can be exported, by the rules
// every reader shares (CheckM8Level0 in formats/m8.h): TooLarge first (a
// side above TGA_MAX_SIDE, which is M8_MAX_LEVEL0_SIDE), then CutShort, or
// ReadFailed when the file's length cannot be known; Written when it can.
TgaExportResult CheckM8ForTga(std::FILE* in, const M8Header& header);

// Writes the TGA header and image of level 0 of the M8 file open as `in`,
// whose header has been read into `header`, to `sink`. The level is read
// from level_offset[0] in blocks of whole rows, the bottom block first
// (`block_bytes` indices per block, raised to one row when a row is
// longer); memory use is about 4 x max(block_bytes, width) bytes. Refuses
// first what CheckM8ForTga refuses, with nothing sent to the sink. The
// output is 18 + 3 x width x height bytes even when the file ends early.
// Never seeks or reads outside the stream's own calls; 64-bit offsets.
TgaExportResult WriteM8Level0AsTga(std::FILE* in, const M8Header& header, const ByteSink& sink,
                                   std::size_t block_bytes = TGA_EXPORT_BLOCK_BYTES);

// The batch step of m8export (see console/batch.h). Prints the output name
// and a newline before the output is opened; refuses, with a message naming
// the file and its size and without a progress line, a texture too large for
// TGA or one cut short (see CheckM8ForTga); writes through a temporary file
// so that a failed write leaves no partial output.
StepResult ConvertM8ToTga(FilePtr& input, const char* found_name);
