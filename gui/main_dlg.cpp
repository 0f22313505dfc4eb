// Program entry, main window, Add File and the dialog form of ReportError.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/paths.h"
#include "files/report.h"
#include "gui/mipsmith.h"
#include "gui/resource.h"
#include "importer/kinds.h"

namespace {

HINSTANCE g_instance = nullptr;
HWND g_main_window = nullptr;  // owner of every ReportError box
OPENFILENAMEA g_open_request{};
std::vector<std::string> g_start_files;  // existing files named on the command line
bool g_running = false;                  // a conversion run is under way

// Posted by WM_INITDIALOG when a command-line file did not fit the list, so
// that the message shows over the main window.
constexpr UINT REPORT_TOO_LONG = WM_APP + 1;

#if defined(_WIN32)
constexpr char SEPARATOR = '\\';
#else
constexpr char SEPARATOR = '/';
#endif

constexpr char BUFFER_TOO_SMALL[] = "Filename buffer too small!";
constexpr char NOTES_CAPTION[] = "Notes";

struct OpenFileError {
  DWORD code;
  const char* message;
};

// Reasons for a failed open-file dialog that are worth a message. A cancel
// (code 0) and codes not listed here show nothing.
constexpr OpenFileError OPEN_FILE_ERRORS[] = {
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
    {FNERR_BUFFERTOOSMALL, BUFFER_TOO_SMALL},
};

// A run's notes, all in one box once the progress dialog has closed: they
// need no answer, so the run never stops for them, and one look after the
// run reads them all. A blank line between notes keeps apart those that the
// box wraps onto several lines. No box for a run without notes.
void ShowNotes(const std::vector<std::string>& notes) {
  if (notes.empty()) return;
  std::string text;
  for (const std::string& note : notes) {
    if (!text.empty()) text += "\n\n";
    text.append(note, 0, note.find_last_not_of('\n') + 1);
  }
  MessageBoxA(g_main_window, text.c_str(), NOTES_CAPTION, MB_OK | MB_ICONINFORMATION);
}

void ConvertList(HWND window) {
  if (SendDlgItemMessageA(window, IDC_FILELIST, LB_GETCOUNT, 0, 0) <= 0) {
    ReportError("Nothing to convert!");
    return;
  }
  // The run reads the list by position: the main window, as the progress
  // dialog's owner, stays disabled until the run has ended, so the list
  // cannot change and no second run can start; and the platform enables and
  // activates it again when the dialog ends.
  ConversionRun run;
  run.main_window = window;
  g_running = true;
  DialogBoxParamA(g_instance, "ConvDlg", window, ConvDlgProc, reinterpret_cast<LPARAM>(&run));
  g_running = false;
  ShowNotes(run.notes);
}

// Lists `path` at its sorted place; false when it does not fit an entry.
bool AddToList(HWND window, const std::string& path) {
  if (path.size() >= static_cast<std::size_t>(LISTED_PATH_SIZE)) return false;
  SendDlgItemMessageA(window, IDC_FILELIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path.c_str()));
  return true;
}

// Whether `name` ends in one of the images' extensions, in any letter case.
bool HasImageExtension(const char* name) {
  const std::size_t length = std::strlen(name);
  for (const char* extension : IMAGE_EXTENSIONS) {
    const std::size_t size = std::strlen(extension);
    if (length < size) continue;
    const char* end = name + length - size;
    std::size_t i = 0;
    while (i < size && std::tolower(static_cast<unsigned char>(end[i])) == extension[i]) ++i;
    if (i == size) return true;
  }
  return false;
}

// Add File's filters: pairs of a description and its patterns (separated
// by ';'), each ended by a NUL, the list by a second one. "Image Files" are
// the names of every kind the toolkit reads.
const std::string& FilterList() {
  static const std::string list = [] {
    using namespace std::string_literals;
    std::string patterns;
    for (const char* extension : IMAGE_EXTENSIONS) {
      if (!patterns.empty()) patterns += ';';
      patterns += "*"s + extension;
    }
    return "Image Files\0"s + patterns + "\0PCX Files\0*.pcx\0All Files\0*.*\0\0"s;
  }();
  return list;
}

bool IsFile(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Every path of an Add File choice joins the list; the ones that do not fit
// are refused together, with one message.
void AddFile(HWND window) {
  std::vector<char> choice(OPEN_CHOICE_SIZE);
  if (!BrowseForImageFiles(choice.data())) return;
  bool refused = false;
  for (const std::string& path : ChosenPaths(choice.data(), choice.size())) {
    if (!AddToList(window, path)) refused = true;
  }
  if (refused) ReportError("%s", BUFFER_TOO_SMALL);
}

// The images (by name: IMAGE_EXTENSIONS) directly inside `folder`.
void AddFolder(HWND window, const std::string& folder, bool& refused) {
  WIN32_FIND_DATAA found;
  const HANDLE listing = FindFirstFileA(JoinPath(folder, "*", SEPARATOR).c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) return;
  do {
    if (!IsFile(found.dwFileAttributes) || !HasImageExtension(found.cFileName)) continue;
    if (!AddToList(window, JoinPath(folder, found.cFileName, SEPARATOR))) refused = true;
  } while (FindNextFileA(listing, &found));
  FindClose(listing);
}

// A drop: each file joins the list, each folder its images. Nothing is
// taken during a run, which reads the list by position.
void AddDropped(HWND window, HDROP drop) {
  bool refused = false;
  const UINT count = g_running ? 0 : DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    std::string path(DragQueryFileA(drop, i, nullptr, 0), '\0');
    if (path.empty()) continue;
    DragQueryFileA(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      AddFolder(window, path, refused);
    } else if (IsFile(attributes) && !AddToList(window, path)) {
      refused = true;
    }
  }
  DragFinish(drop);
  if (refused) ReportError("%s", BUFFER_TOO_SMALL);
}

// The command line's existing files, as full paths taken from the folder
// the program starts in.
void CollectStartFiles(LPCSTR command_line) {
  g_start_files.clear();
  for (const std::string& argument : SplitCommandLine(command_line)) {
    const DWORD needed = GetFullPathNameA(argument.c_str(), 0, nullptr, nullptr);
    if (needed == 0) continue;
    std::string path(needed, '\0');
    const DWORD length = GetFullPathNameA(argument.c_str(), needed, path.data(), nullptr);
    if (length == 0 || length >= needed) continue;
    path.resize(length);
    if (IsFile(GetFileAttributesA(path.c_str()))) g_start_files.push_back(std::move(path));
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR command_line, int /*show*/) {
  g_instance = instance;
  CollectStartFiles(command_line);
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
    case WM_INITDIALOG: {
      g_main_window = window;
      InitOpenFileName(window);
      DragAcceptFiles(window, TRUE);
      bool refused = false;
      for (const std::string& path : g_start_files) {
        if (!AddToList(window, path)) refused = true;
      }
      if (refused) PostMessageA(window, REPORT_TOO_LONG, 0, 0);
      return TRUE;  // focus on the first tab stop, Convert
    }

    case REPORT_TOO_LONG:
      ReportError("%s", BUFFER_TOO_SMALL);
      return TRUE;

    case WM_DROPFILES:
      AddDropped(window, reinterpret_cast<HDROP>(wparam));
      return TRUE;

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
  g_open_request.lpstrFilter = FilterList().c_str();
  g_open_request.nFilterIndex = 0;  // the first pair, "Image Files"
  g_open_request.nMaxFile = OPEN_CHOICE_SIZE;
  g_open_request.lpstrTitle = "Open Image File";
  g_open_request.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT | OFN_EXPLORER;
  // A name typed without an extension stands for a PCX file.
  g_open_request.lpstrDefExt = "pcx";
}

BOOL BrowseForImageFiles(LPSTR choice) {
  // All zero, so that whatever the dialog writes is followed by NULs.
  std::memset(choice, 0, OPEN_CHOICE_SIZE);
  g_open_request.lpstrFile = choice;
  g_open_request.nMaxFile = OPEN_CHOICE_SIZE;
  if (GetOpenFileNameA(&g_open_request)) return TRUE;
  const DWORD code = CommDlgExtendedError();
  for (const OpenFileError& error : OPEN_FILE_ERRORS) {
    if (error.code == code) ReportError("%s", error.message);
  }
  return FALSE;
}

std::vector<std::string> ChosenPaths(LPCSTR choice, std::size_t size) {
  std::vector<std::string> paths;
  const auto next = [&](std::size_t start) {  // the string at `start`, cut at `size`
    std::size_t end = start;
    while (end < size && choice[end] != '\0') ++end;
    return std::string(choice + start, end - start);
  };
  const std::string first = next(0);
  if (first.empty()) return paths;
  std::size_t at = first.size() + 1;
  if (at >= size || choice[at] == '\0') {
    paths.push_back(first);  // one file: its whole path
    return paths;
  }
  while (at < size && choice[at] != '\0') {
    const std::string name = next(at);
    paths.push_back(JoinPath(first, name, SEPARATOR));
    at += name.size() + 1;
  }
  return paths;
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
