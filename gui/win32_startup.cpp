// Start-up glue of mipsmith on Windows, linked into the program itself.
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

// WinMain is in the gui library. The C runtime's start-up code, which calls
// it, is searched only after the program's libraries, so the program names
// WinMain itself to have it taken from there.
[[gnu::used]] const auto g_entry = &WinMain;

}  // namespace
