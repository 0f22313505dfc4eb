// The window-system calls of the dialog program. On Windows this is the real
// platform. Elsewhere it is our own small layer, with the same names and
// argument shapes, implemented over Qt 6 Widgets; only the calls, types and
// constants that the program uses are offered. The calls that need no window
// system (GetFileTitleA) are in win32/base/base.h, included here.
//
// What the layer delivers, and what the dialog code may rely on:
// - Modal dialogs built from templates (DialogTemplate below), each running
//   its own nested event loop. Sizes are in dialog units of the desktop's
//   default UI font at 8 points (a quarter of its average character width,
//   an eighth of its height).
// - Messages reach a dialog procedure one at a time; EndDialog takes effect
//   once the current message has been handled; PostMessageA queues.
// - Enter sends WM_COMMAND with the focused push button's identifier, or with
//   the default push button's when the focus is elsewhere; Escape sends
//   IDCANCEL; a close request sends WM_CLOSE, and IDCANCEL when the procedure
//   leaves WM_CLOSE unhandled. A disabled window ignores close requests.
// - Timers post WM_TIMER through the event loop, at most one pending per
//   timer, also while a nested modal loop (a message box) is running.
// - MessageBoxA and GetOpenFileNameA disable their owner while they are open.
// - Focus is kept as the platform's dialog manager keeps it: a dialog that
//   loses activation to another window of the program (a modal dialog, a
//   message box, the open-file dialog) gives the focus back to the control
//   that had it when it is active again; a modal window ends by activating
//   the window that was active before it. Tab onto a push button makes it the
//   default button (Enter presses it); Tab onto any other control gives the
//   template's default button its role back.
// - A dialog that accepts dropped files (DragAcceptFiles) receives a drop of
//   local files or folders as a posted WM_DROPFILES; a disabled window takes
//   no drop.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#else
#include <cstddef>
#include <cstdint>

#include "win32/base/base.h"

using BOOL = int;
using BYTE = std::uint8_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using CHAR = char;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Calling conventions matter only on 32-bit Windows.
#define WINAPI
#define CALLBACK

// A window: a dialog or one of its controls. Opaque to the dialog code.
struct PlatformWindow;
using HWND = PlatformWindow*;

// ---------------------------------------------------------------------------
// Dialog templates. On Windows they are resources that the linker embeds in
// the module; here a module is a table of templates kept as data, and the
// instance handle points at it.

struct DialogItemTemplate {
  WORD id;
  LPCSTR class_name;  // "button", "listbox", "static" or "msctls_progress32"
  LPCSTR text;
  short x, y, cx, cy;  // dialog units
  DWORD style;
};

struct DialogTemplate {
  LPCSTR name;
  LPCSTR caption;
  LPCSTR font;  // the font the template names; the layer uses the desktop's
  WORD point_size;
  short x, y, cx, cy;  // dialog units
  DWORD style;
  const DialogItemTemplate* items;
  std::size_t item_count;
};

struct ResourceModule {
  const DialogTemplate* const* dialogs;
  std::size_t dialog_count;
};
using HINSTANCE = const ResourceModule*;

// Window and dialog styles.
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD DS_3DLOOK = 0x0004;
inline constexpr DWORD DS_SETFONT = 0x0040;
inline constexpr DWORD DS_MODALFRAME = 0x0080;
inline constexpr DWORD DS_CENTER = 0x0800;
inline constexpr DWORD DS_CONTEXTHELP = 0x2000;
inline constexpr DWORD BS_PUSHBUTTON = 0x0000;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
inline constexpr DWORD BS_CENTER = 0x0300;
inline constexpr DWORD LBS_NOTIFY = 0x0001;
inline constexpr DWORD LBS_SORT = 0x0002;
inline constexpr DWORD SS_LEFT = 0x0000;
inline constexpr DWORD PBS_SMOOTH = 0x0001;

// ---------------------------------------------------------------------------
// Messages.

inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_DROPFILES = 0x0233;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Button and list box notifications (high word of WM_COMMAND's wParam).
inline constexpr WORD BN_CLICKED = 0;
inline constexpr WORD LBN_SELCHANGE = 1;
inline constexpr WORD LBN_DBLCLK = 2;

// List box messages. Texts travel as NUL-terminated strings in lParam;
// LB_GETTEXT copies the entry into the caller's buffer, which must hold
// LB_GETTEXTLEN + 1 characters. Failures return LB_ERR.
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
inline constexpr UINT LB_GETTEXT = 0x0189;
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr LRESULT LB_ERR = -1;

// Progress bar messages. The range is two 16-bit values: the minimum in the
// low word of lParam, the maximum in the high word. Stepping past the maximum
// starts the bar over from the minimum.
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;
inline constexpr UINT PBM_SETSTEP = WM_USER + 4;
inline constexpr UINT PBM_STEPIT = WM_USER + 5;

inline constexpr WORD LOWORD(UINT_PTR value) { return static_cast<WORD>(value & 0xffff); }
inline constexpr WORD HIWORD(UINT_PTR value) { return static_cast<WORD>((value >> 16) & 0xffff); }
inline constexpr LPARAM MAKELPARAM(WORD low, WORD high) {
  return static_cast<LPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
inline constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
  return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}

// ---------------------------------------------------------------------------
// Dialogs, windows, timers.

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

inline constexpr int SW_SHOWDEFAULT = 10;

// Runs the dialog `template_name` of `instance` as a modal dialog with
// `dialog_proc`, handing `init_param` to WM_INITDIALOG, and returns the value
// given to EndDialog; -1 when the dialog cannot be created (no such template,
// an unknown control class). A non-null `owner` is disabled meanwhile.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND owner, DLGPROC dialog_proc,
                        LPARAM init_param);
// Ends the modal dialog `dialog` with `result` once the current message has
// been handled.
BOOL EndDialog(HWND dialog, INT_PTR result);
// Queues a message for `window`'s dialog procedure and returns at once.
BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Sends a message to the control `item_id` of `dialog` and returns its result;
// 0 when there is no such control.
LRESULT SendDlgItemMessageA(HWND dialog, int item_id, UINT message, WPARAM wparam, LPARAM lparam);
HWND GetDlgItem(HWND dialog, int item_id);
BOOL SetDlgItemTextA(HWND dialog, int item_id, LPCSTR text);
BOOL SetWindowTextA(HWND window, LPCSTR text);
// Enables or disables input to `window`; returns nonzero if it was disabled.
BOOL EnableWindow(HWND window, BOOL enable);
// Starts (or restarts) timer `id` of `window`; returns `id`, 0 on failure.
// Only a null `timer_proc` is supported: ticks arrive as WM_TIMER.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT period_ms, TIMERPROC timer_proc);
BOOL KillTimer(HWND window, UINT_PTR id);
// printf-style formatting into `buffer`, at most 1024 characters and the NUL.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
int wsprintfA(LPSTR buffer, LPCSTR format, ...);

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
// Shows `text` in a message box with one OK button, `owner` disabled until it
// is dismissed. Returns IDOK.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// ---------------------------------------------------------------------------
// The open-file dialog.

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCSTR lpstrFilter;  // pairs of description and pattern, ended by ""
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1-based; 0 selects the first pair
  LPSTR lpstrFile;
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
using LPOPENFILENAMEA = OPENFILENAMEA*;

// The record's size without the fields that later platform versions added.
inline constexpr DWORD OPENFILENAME_SIZE_VERSION_400A = offsetof(OPENFILENAMEA, pvReserved);

inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;

inline constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
inline constexpr DWORD CDERR_INITIALIZATION = 0x0002;
inline constexpr DWORD CDERR_NOTEMPLATE = 0x0003;
inline constexpr DWORD CDERR_NOHINSTANCE = 0x0004;
inline constexpr DWORD CDERR_LOADSTRFAILURE = 0x0005;
inline constexpr DWORD CDERR_FINDRESFAILURE = 0x0006;
inline constexpr DWORD CDERR_LOADRESFAILURE = 0x0007;
inline constexpr DWORD CDERR_LOCKRESFAILURE = 0x0008;
inline constexpr DWORD CDERR_MEMALLOCFAILURE = 0x0009;
inline constexpr DWORD CDERR_MEMLOCKFAILURE = 0x000A;
inline constexpr DWORD CDERR_NOHOOK = 0x000B;
inline constexpr DWORD CDERR_REGISTERMSGFAIL = 0x000C;
inline constexpr DWORD CDERR_DIALOGFAILURE = 0xFFFF;
inline constexpr DWORD FNERR_SUBCLASSFAILURE = 0x3001;
inline constexpr DWORD FNERR_INVALIDFILENAME = 0x3002;
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

// Runs the open-file dialog (modal over hwndOwner). Nonzero when the user
// chose an existing file: its full path is in lpstrFile and the filter then
// shown is written back to nFilterIndex. Zero otherwise, with the reason in
// CommDlgExtendedError (0 when the user cancelled). A result that does not
// fit in nMaxFile characters fails with FNERR_BUFFERTOOSMALL, the size it
// needs in the first two bytes of lpstrFile.
// With OFN_ALLOWMULTISELECT (the layer always gives OFN_EXPLORER's form)
// several files may be chosen, also by typing quoted names ("a.pcx" "b.pcx")
// in the name field. One chosen file gives its full path as above; several
// give their folder, then each name relative to it, every string ended by a
// NUL and the whole by a second NUL. nFileOffset is where the first name
// starts.
BOOL GetOpenFileNameA(LPOPENFILENAMEA request);
DWORD CommDlgExtendedError();

// ---------------------------------------------------------------------------
// Files dropped on a window.

// A drop: the files and folders in it, as full paths. Owned by the layer;
// valid until DragFinish.
struct DropHandle;
using HDROP = DropHandle*;

// Lets `window` receive WM_DROPFILES (wParam the HDROP) when files or
// folders are dropped on it; FALSE stops it.
void DragAcceptFiles(HWND window, BOOL accept);
// With `index` 0xFFFFFFFF the number of paths in the drop. Otherwise the
// length of path `index` without its NUL when `buffer` is null; else copies
// at most `size` - 1 characters of it and a NUL, and returns the characters
// copied. 0 for an index past the end.
UINT DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT size);
// Ends the use of `drop`.
void DragFinish(HDROP drop);

// ---------------------------------------------------------------------------
// The file system (no window system needed).

inline constexpr DWORD MAX_PATH = 260;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x00000040;  // anything not a file or folder
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// The full path of `name` (taken from the current folder when relative),
// with "." and ".." components resolved by name. Returns its length when it
// fits in `size` characters with its NUL, else the size it needs (NUL
// included) with `buffer` untouched; 0 on failure. `file_part`, when not
// null, gets the start of the last component.
DWORD GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR* file_part);
// FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_NORMAL (a regular file) or
// FILE_ATTRIBUTE_DEVICE (anything else) for what `path` names, following
// symbolic links; INVALID_FILE_ATTRIBUTES when it names nothing.
DWORD GetFileAttributesA(LPCSTR path);

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  CHAR cFileName[MAX_PATH];
};
struct FindListing;
using HANDLE = FindListing*;
inline const HANDLE INVALID_HANDLE_VALUE = nullptr;

// Lists a folder. Only the pattern "FOLDER/*" (every entry) is supported.
// Entries whose name does not fit cFileName are passed over. Returns
// INVALID_HANDLE_VALUE when the folder cannot be read or is empty.
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* found);
BOOL FindNextFileA(HANDLE listing, WIN32_FIND_DATAA* found);
BOOL FindClose(HANDLE listing);
#endif
