// Start-up glue of mipsmith on Windows, linked into the program itself.
#include "files/file.h"
#include "gui/mipsmith.h"

namespace {

// ConvDlg names the progress bar class "msctls_progress32", which the common
// controls library registers only when asked. It is asked here, while the
// program loads and so before WinMain creates any dialog.
const bool g_progress_class_registered = [] {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_PROGRESS_CLASS;
  return InitCommonControlsEx(&controls) != FALSE;
}();

// A hidden top-level window on a thread of its own hears of the end of the
// session even while the dialogs' thread is busy converting: it removes the
// temporary name of an unfinished output and ends the process at once, which
// the session would do next anyway. A windowed program receives no console
// events, so this stands in for them.
LRESULT CALLBACK SessionWatcherProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) {
        RemoveTemporaryOutputs();
        // Not ExitProcess: the dialogs' thread may hold the C runtime's locks.
        TerminateProcess(GetCurrentProcess(), 1);
      }
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

DWORD WINAPI WatchForSessionEnd(LPVOID) {
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = SessionWatcherProc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = "MipsmithSessionWatcher";
  if (RegisterClassA(&window_class) == 0) return 1;
  if (CreateWindowExA(0, window_class.lpszClassName, "", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                      window_class.hInstance, nullptr) == nullptr) {
    return 1;
  }
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  return 0;
}

// Installed while the program loads, before WinMain converts anything.
const bool g_cleanup_installed = [] {
  InstallInterruptCleanup();
  const HANDLE watcher = CreateThread(nullptr, 0, WatchForSessionEnd, nullptr, 0, nullptr);
  if (watcher != nullptr) CloseHandle(watcher);
  return watcher != nullptr;
}();

// WinMain is in the gui library. The C runtime's start-up code, which calls
// it, is searched only after the program's libraries, so the program names
// WinMain itself to have it taken from there.
[[gnu::used]] const auto g_entry = &WinMain;

}  // namespace
