// mipsmith: the program entry, its two dialog procedures and the Add File
// step. The dialog form of ReportError (formats/report.h) is defined beside
// them: a warning box captioned "Error", owned by the main window.
#pragma once

#include "platform/win32.h"

// Runs the main window until it closes. Returns the exit code: 1 after the
// main window has closed, 0 when it cannot be created. Only `instance` is
// used.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show);

// The main window: a sorted list of PCX paths; Add File, Clear, Convert, Exit.
INT_PTR CALLBACK MainDlgProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The progress dialog: converts every entry of the main window's list (the
// creation parameter), one per 500 ms tick, in list order, then ends with 1.
INT_PTR CALLBACK ConvDlgProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Sets up the open-file request once, for the main window `owner`.
void InitOpenFileName(HWND owner);

// Lets the user pick an existing PCX file. TRUE with its full path in `path`
// (a buffer of PCX_PATH_SIZE characters); FALSE otherwise, after showing the
// reason when there is one to show.
BOOL BrowseForPcxFile(LPSTR path);

// The capacity of a path in mipsmith's windows, terminator included.
inline constexpr int PCX_PATH_SIZE = 256;
