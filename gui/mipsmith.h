// mipsmith: the program entry, its two dialog procedures and the Add File
// step. The dialog form of ReportError (files/report.h) is defined beside
// them: a warning box captioned "Error", owned by the main window. A run's
// notes, which are not failures, are shown together after the run in an
// information box captioned "Notes", owned by the main window too.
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

// The main window: a sorted list of image paths; Add File, Clear, Convert,
// Exit. Files and folders dropped on it join the list (a folder with its own
// images, by name), except during a run. After a run whose conversions gave
// notes, one box shows them all.
INT_PTR CALLBACK MainDlgProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// A conversion run, as the main window hands it to the progress dialog (a
// pointer to it is the dialog's creation parameter): the window whose list
// is converted, and what the run leaves for the main window to show.
struct ConversionRun {
  HWND main_window = nullptr;
  // The notes of the run's conversions (ConversionHost::Note), in list
  // order, each a line ended by its newline.
  std::vector<std::string> notes;
};

// The progress dialog: converts every entry of the run's list, one per
// 500 ms tick, in list order, each by its content as m8import converts it
// without options (ImportImageToM8 with every kind), then ends with 1.
// Progress lines go to standard output; a failure is shown through
// ReportError at once, and the run goes on; notes are gathered in the run.
INT_PTR CALLBACK ConvDlgProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Sets up the open-file request once, for the main window `owner`.
void InitOpenFileName(HWND owner);

// The capacity of a path in mipsmith's windows, terminator included.
inline constexpr int LISTED_PATH_SIZE = 256;
// The open-file dialog's buffer: room for a folder's worth of names.
inline constexpr DWORD OPEN_CHOICE_SIZE = 65536;

// Lets the user pick one or more existing files. TRUE with the choice in
// `choice` (a buffer of OPEN_CHOICE_SIZE characters) in the open-file
// dialog's form, which ChosenPaths reads; FALSE otherwise, after showing the
// reason when there is one to show.
BOOL BrowseForImageFiles(LPSTR choice);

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
