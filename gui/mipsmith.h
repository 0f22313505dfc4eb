// mipsmith: the program entry, its two dialog procedures and the Add File
// step. The dialog form of ReportError (files/report.h) is defined beside
// them: a warning box captioned "Error", owned by the main window.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "win32/win32.h"

// Runs the main window until it closes. Returns the exit code: 1 after the
// main window has closed, 0 when it cannot be created. Each argument in
// `command_line` (SplitCommandLine) that names an existing file is listed at
// start, as a full path; `previous` and `show` are not used.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show);

// The main window: a sorted list of PCX paths; Add File, Clear, Convert, Exit.
// Files and folders dropped on it join the list (a folder with its own PCX
// files), except during a run.
INT_PTR CALLBACK MainDlgProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The progress dialog: converts every entry of the main window's list (the
// creation parameter), one per 500 ms tick, in list order, then ends with 1.
INT_PTR CALLBACK ConvDlgProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Sets up the open-file request once, for the main window `owner`.
void InitOpenFileName(HWND owner);

// The capacity of a path in mipsmith's windows, terminator included.
inline constexpr int PCX_PATH_SIZE = 256;
// The open-file dialog's buffer: room for a folder's worth of names.
inline constexpr DWORD PCX_CHOICE_SIZE = 65536;

// Lets the user pick one or more existing files. TRUE with the choice in
// `choice` (a buffer of PCX_CHOICE_SIZE characters) in the open-file
// dialog's form, which ChosenPaths reads; FALSE otherwise, after showing the
// reason when there is one to show.
BOOL BrowseForPcxFile(LPSTR choice);

// The full paths of a choice of the open-file dialog in `choice` (`size`
// characters): one whole path, or a folder followed by names, each ended by
// a NUL and the list by a second one. Reads nothing past `size`.
std::vector<std::string> ChosenPaths(LPCSTR choice, std::size_t size);

// The arguments of a command line, split as the Windows C runtime splits
// them: at spaces and tabs outside double quotes; 2n backslashes before a
// quote give n and the quote opens or closes a quoted part, 2n + 1 give n and
// a literal quote; "" inside a quoted part is a literal quote; other
// backslashes are kept.
std::vector<std::string> SplitCommandLine(LPCSTR command_line);
// `argument` quoted so that SplitCommandLine gives it back unchanged.
std::string QuoteArgument(LPCSTR argument);
