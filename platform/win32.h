// The window-system calls of the dialog program and its conversion engine.
// On Windows this is the real platform. Elsewhere it is our own small layer,
// with the same names and argument shapes, implemented over Qt 6 Widgets;
// only the calls, types and constants that the programs use are offered.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <commdlg.h>
#else
#include <cstdint>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// The display title of a file: the last component of `file`. Returns 0 with
// the title in `title`; when `size` is too small, the size the title needs
// (terminator included), with `title` untouched; a negative value for a path
// that ends in a separator.
short GetFileTitleA(LPCSTR file, LPSTR title, WORD size);
#endif
