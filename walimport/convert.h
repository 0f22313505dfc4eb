// walimport's conversion step: one WAL texture in the current directory
// becomes an M8 texture beside it, with the WAL's four levels and name fields
// carried over and BuiltinPalette as its palette.
#pragma once

#include <cstddef>
#include <cstdio>

#include "console/batch.h"
#include "files/file.h"

// Bytes moved per read and write when the pixel data are copied.
inline constexpr std::size_t WAL_COPY_BLOCK = std::size_t{1} << 20;

enum class CopyStatus { Done, ReadFailed, WriteFailed };

// Copies every byte from `in`'s current position up to its end onto `out`, in
// order and each once, `block_size` bytes at a time. Stops at the first read
// error (ReadFailed, errno as the read left it) or write error (WriteFailed,
// the reason kept in `out`). Holds one block in memory, never the whole data.
CopyStatus CopyToEnd(std::FILE* in, OutputFile& out, std::size_t block_size = WAL_COPY_BLOCK);

// The ConversionStep of walimport. `found_name` ends in ".wal"; the output is
// the same name with ".m8" in place of its last four characters.
//
// - OutputNotOpened: the output name cannot be written (a directory, a
//   read-only file, a read-only folder); nothing is printed or created and
//   `input` stays open.
// - Otherwise the texture name is printed as a line ("%.32s\n") and the M8
//   file is written under a temporary name and moved over the output name
//   only when complete; a failed conversion leaves an earlier file of that
//   name untouched and no temporary file behind.
// - Converted: the output is in place; it was closed before `input`.
// - WriteFailed: writing, closing or moving the output failed; reported as
//   "Could not write <output>: <reason>\n".
// - Refused: reading the WAL failed; reported as
//   "Could not read <input>: <reason>\n".
StepResult ConvertWalToM8(FilePtr& input, const char* found_name);
