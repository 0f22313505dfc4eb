// Program entry, main window, Add File and the dialog form of ReportError.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "formats/report.h"
#include "gui/mipsmith.h"
#include "gui/resource.h"

namespace {

HINSTANCE g_instance = nullptr;
HWND g_main_window = nullptr;  // owner of every ReportError box
OPENFILENAMEA g_open_request{};

struct OpenFileError {
  DWORD code;
  const char* message;
};

// Reasons for a failed open-file dialog that are worth a message. A cancel
// (code 0) and codes not listed here show nothing.
constexpr OpenFileError kOpenFileErrors[] = {
    {CDERR_STRUCTSIZE, "Incorrect struct size!"},
    {CDERR_INITIALIZATION, "Initialization error!"},
    {CDERR_NOTEMPLATE, "No template!"},
    {CDERR_NOHINSTANCE, "No hinstance!"},
    {CDERR_LOADSTRFAILURE, "Load string error!"},
    {CDERR_FINDRESFAILURE, "Find resource failure!"},
    {CDERR_LOADRESFAILURE, "Load resource error!"},
    {CDERR_LOCKRESFAILURE, "Lock resource error!"},
    {CDERR_MEMALLOCFAILURE, "Memory allocation error!"},
    {CDERR_MEMLOCKFAILURE, "Memory lock failure!"},
    {CDERR_NOHOOK, "No hook!"},
    {FNERR_SUBCLASSFAILURE, "Subclassing failure!"},
    {FNERR_INVALIDFILENAME, "Invalid filename!"},
    {FNERR_BUFFERTOOSMALL, "Filename buffer too small!"},
};

void ConvertList(HWND window) {
  if (SendDlgItemMessageA(window, IDC_FILELIST, LB_GETCOUNT, 0, 0) <= 0) {
    ReportError("Nothing to convert!");
    return;
  }
  // The run reads the list by position: keep the user from changing it, or
  // starting a second run, until the run has ended.
  EnableWindow(window, FALSE);
  DialogBoxParamA(g_instance, "ConvDlg", nullptr, ConvDlgProc, reinterpret_cast<LPARAM>(window));
  EnableWindow(window, TRUE);
}

void AddFile(HWND window) {
  char path[PCX_PATH_SIZE];
  if (BrowseForPcxFile(path)) {
    SendDlgItemMessageA(window, IDC_FILELIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path));
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*command_line*/,
                   int /*show*/) {
  g_instance = instance;
  const INT_PTR result = DialogBoxParamA(instance, "MainDlg", nullptr, MainDlgProc, 0);
  g_main_window = nullptr;
  if (result == -1) {
    MessageBoxA(nullptr, "Error creating Main Dialog", "Error", MB_OK | MB_ICONERROR);
    return 0;
  }
  return 1;
}

INT_PTR CALLBACK MainDlgProc(HWND window, UINT message, WPARAM wparam, LPARAM /*lparam*/) {
  switch (message) {
    case WM_INITDIALOG:
      g_main_window = window;
      InitOpenFileName(window);
      return TRUE;  // focus on the first tab stop, Convert

    case WM_CLOSE:  // close box, system menu, Exit
      EndDialog(window, 1);
      return TRUE;

    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDC_CONVERT:
          ConvertList(window);
          break;
        case IDC_ADDFILE:
          AddFile(window);
          break;
        case IDC_EXIT:
          PostMessageA(window, WM_CLOSE, 0, 0);
          break;
        case IDC_CLEAR:
          SendDlgItemMessageA(window, IDC_FILELIST, LB_RESETCONTENT, 0, 0);
          break;
        default:  // list notifications; IDCANCEL from Escape
          break;
      }
      return TRUE;

    default:
      return FALSE;
  }
}

void InitOpenFileName(HWND owner) {
  g_open_request = OPENFILENAMEA{};
  g_open_request.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  g_open_request.hwndOwner = owner;
  g_open_request.lpstrFilter = "PCX Files\0*.pcx\0All Files\0*.*\0";
  g_open_request.nFilterIndex = 0;  // the first pair
  g_open_request.nMaxFile = PCX_PATH_SIZE;
  g_open_request.lpstrTitle = "Open PCX File";
  g_open_request.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  g_open_request.lpstrDefExt = "pcx";
}

BOOL BrowseForPcxFile(LPSTR path) {
  path[0] = '\0';
  g_open_request.lpstrFile = path;
  g_open_request.nMaxFile = PCX_PATH_SIZE;
  if (GetOpenFileNameA(&g_open_request)) return TRUE;
  const DWORD code = CommDlgExtendedError();
  for (const OpenFileError& error : kOpenFileErrors) {
    if (error.code == code) ReportError("%s", error.message);
  }
  return FALSE;
}

// The message is formatted into a buffer sized to it, so a long path is
// neither cut nor written past the end.
void ReportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::vector<char> message(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(message.data(), message.size(), format, args);
  va_end(args);
  MessageBoxA(g_main_window, message.data(), "Error", MB_OK | MB_ICONWARNING);
}
