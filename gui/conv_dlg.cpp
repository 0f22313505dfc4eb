// The progress dialog: one list entry converted per timer tick.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "colours/colours.h"
#include "files/report.h"
#include "gui/mipsmith.h"
#include "gui/resource.h"
#include "importer/importer.h"

namespace {

constexpr UINT_PTR TICK_TIMER = 1;
constexpr UINT TICK_PERIOD_MS = 500;
constexpr int CAPTION_SIZE = 11 + LISTED_PATH_SIZE;  // "Converting " and a path
constexpr int BAR_LIMIT = 0xFFFF;                    // the bar's range is 16-bit

// One run at a time; set up by WM_INITDIALOG.
struct Run {
  int done = 0;   // entries converted, and the position of the next one
  int total = 0;  // entries listed when the run started
  HWND main_window = nullptr;
  ConversionRun* request = nullptr;  // the main window's, for the notes
  bool converting = false;           // a conversion (and maybe its failure box) is under way
};
Run g_run;

// Each conversion's host: its progress lines on standard output as they
// come, as the console programs print them; its notes kept for the run.
class DialogHost : public ConversionHost {
 public:
  explicit DialogHost(std::vector<std::string>& notes) : notes_(notes) {}
  void Progress(const std::string& line) override {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
  void Note(const std::string& text) override { notes_.push_back(text); }

 private:
  std::vector<std::string>& notes_;
};

// The bar's range: the entry count, or the largest 16-bit range for longer
// lists, which then advance the bar once per 1/65535 of the run.
WORD BarRange() { return static_cast<WORD>(g_run.total < BAR_LIMIT ? g_run.total : BAR_LIMIT); }
std::int64_t BarPosition(int done) {
  return g_run.total <= BAR_LIMIT ? done : static_cast<std::int64_t>(done) * BAR_LIMIT / g_run.total;
}

void StartRun(HWND dialog, LPARAM request) {
  g_run = Run{};
  g_run.request = reinterpret_cast<ConversionRun*>(request);
  g_run.main_window = g_run.request->main_window;
  g_run.total = static_cast<int>(SendDlgItemMessageA(g_run.main_window, IDC_FILELIST, LB_GETCOUNT, 0, 0));
  if (SetTimer(dialog, TICK_TIMER, TICK_PERIOD_MS, nullptr) == 0) {
    EndDialog(dialog, 0);  // without ticks the run could never end
    return;
  }
  SendDlgItemMessageA(dialog, IDC_CONVPROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, BarRange()));
  SendDlgItemMessageA(dialog, IDC_CONVPROGRESS, PBM_SETSTEP, 1, 0);
}

void EndRun(HWND dialog) {
  KillTimer(dialog, TICK_TIMER);
  EndDialog(dialog, 1);
}

void Tick(HWND dialog) {
  // A tick that falls due while a failure message of the running conversion
  // is on screen does nothing; the next entry waits for the next tick.
  if (g_run.converting) return;

  // Read the entry only if it is still there and fits the path buffer.
  const LRESULT length =
      SendDlgItemMessageA(g_run.main_window, IDC_FILELIST, LB_GETTEXTLEN, static_cast<WPARAM>(g_run.done), 0);
  if (g_run.done >= g_run.total || length == LB_ERR || length >= LISTED_PATH_SIZE) {
    EndRun(dialog);
    return;
  }
  char path[LISTED_PATH_SIZE];
  SendDlgItemMessageA(g_run.main_window, IDC_FILELIST, LB_GETTEXT, static_cast<WPARAM>(g_run.done),
                      reinterpret_cast<LPARAM>(path));

  SetDlgItemTextA(dialog, IDC_CONVPATH, path);
  char caption[CAPTION_SIZE];
  wsprintfA(caption, "Converting %s", path);
  SetWindowTextA(dialog, caption);

  g_run.converting = true;
  DialogHost host(g_run.request->notes);
  const ConversionResult result = ImportImageToM8(path, ALL_IMAGE_KINDS, ColourOptions{}, host);
  if (!result.converted()) ReportError("%s", result.message.c_str());
  g_run.converting = false;

  const std::int64_t before = BarPosition(g_run.done);
  ++g_run.done;
  if (BarPosition(g_run.done) > before) {
    SendDlgItemMessageA(dialog, IDC_CONVPROGRESS, PBM_STEPIT, 0, 0);
  }
  if (g_run.done == g_run.total) EndRun(dialog);
}

}  // namespace

INT_PTR CALLBACK ConvDlgProc(HWND window, UINT message, WPARAM /*wparam*/, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      StartRun(window, lparam);
      return TRUE;

    case WM_TIMER:  // only timer 1 exists
      Tick(window);
      return TRUE;

    default:  // no commands: Escape and close requests change nothing
      return FALSE;
  }
}
