// The platform calls of the conversion engine, which need no window system:
// on Windows the real ones, elsewhere our own with the same names and
// argument shapes. The window layer (win32/win32.h) builds on this header;
// the engine uses only this one, never the window layer.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <commdlg.h>
#else
#include <cstdint>

using WORD = std::uint16_t;
using LPSTR = char*;
using LPCSTR = const char*;

// The display title of a file: the last component of `file`, behind its last
// '/' or '\'. Returns 0 with the title in `title`; when `size` is too small,
// the size the title needs (terminator included), with `title` untouched; a
// negative value for a path that ends in a separator.
short GetFileTitleA(LPCSTR file, LPSTR title, WORD size);
#endif
