// Whether an importer's output still stands for its input: the rule of the
// importers' --update.
//
// An output is up to date when it is a file (or a link to one) whose
// modification time is strictly later than its input's and than that of
// every other file it is made from. Equal times count as out of date: file
// systems stamp files from a coarse clock (a few milliseconds on Linux,
// whose stamps only show nanoseconds; two seconds on FAT), so an input
// edited just after its output was written can carry the output's very
// time, and keeping that output would lose the edit, while converting again
// costs only the time. Times are compared at the file system's full
// precision: nanoseconds on Linux, the 100 ns ticks of Windows.
//
// An input or another file that is a link counts with the later of the
// link's own time and its target's, so that a link pointed at another file
// makes the output out of date (on Windows, the link's own time). An output
// counts with its target's time. Each of them must be a regular file (or a
// link to one): a folder or a device in the place of the output or of an
// input is never up to date, so the conversion reports it. A file whose time
// cannot be read (missing, unreadable) makes the output out of date, and the
// conversion then says what is wrong with it.
#pragma once

#include <string>
#include <vector>

// Whether `output` is up to date for `input` and `others` (the other files
// every output is made from), by the rule above.
bool OutputUpToDate(const std::string& input, const std::string& output,
                    const std::vector<std::string>& others);
