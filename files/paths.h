// Splitting and joining paths, by the one rule of the programs' home,
// Windows, kept on every system so that a path gives the same names
// everywhere: folders are separated by '/' or '\', and on Windows a
// drive's ':' ends the drive ("C:brick.pcx" is brick.pcx in the current
// folder of drive C). A POSIX file whose name holds a '\' is taken as a
// folder and a name, as Windows would take it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Whether `c` ends a folder or a drive in a path.
bool IsPathSeparator(char c);

// Where the file name of `path` starts: behind its last separator, or 0.
std::size_t FileNameOffset(std::string_view path);

// The folder of `path` with its final separator ("art/" for
// "art/brick.m8"); "" for a bare name.
std::string FolderOf(std::string_view path);

// A folder's entry: `folder` as given, then `separator` unless it ends in
// one already, then `name`. "art" and "brick.pcx" give "art/brick.pcx", as
// does "art/"; on Windows "C:" gives "C:brick.pcx". An empty folder gives
// the name alone.
std::string JoinPath(std::string_view folder, std::string_view name, char separator = '/');
