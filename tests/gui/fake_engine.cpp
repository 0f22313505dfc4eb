#include "tests/gui/fake_engine.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>
#include <algorithm>
#include <cstdio>

#include "files/report.h"
#include "gui/resource.h"
#include "pcxconv/engine.h"
#include "tests/gui/find.h"

FakeEngine& Engine() {
  static FakeEngine engine;
  return engine;
}

namespace {
int g_depth = 0;
}  // namespace

ConversionResult ConvertPcxToM8(const char* path) {
  ++g_depth;
  FakeEngine& engine = Engine();
  engine.max_depth = std::max(engine.max_depth, g_depth);
  ConversionCall call;
  call.path = path;
  call.depth = g_depth;
  if (QWidget* dialog = gui_test::VisibleDialog(CONV_DLG_TEMPLATE)) {
    call.caption = dialog->windowTitle().toStdString();
    if (auto* line = gui_test::Control<QLabel>(dialog, IDC_CONVPATH)) {
      call.path_line = line->text().toStdString();
    }
    if (auto* bar = gui_test::Control<QProgressBar>(dialog, IDC_CONVPROGRESS)) {
      call.bar_value = bar->value();
      call.bar_maximum = bar->maximum();
    }
  }
  if (QWidget* main_window = gui_test::VisibleDialog(MAIN_DLG_TEMPLATE)) {
    call.main_window_enabled = main_window->isEnabled();
  }
  engine.calls.push_back(call);
  if (engine.during) engine.during(call);
  ConversionResult result;
  if (std::FILE* file = std::fopen(path, "rb")) {
    std::fclose(file);
  } else {
    result = Failed(ConversionStatus::InvalidInput, std::string("Invalid input .pcx file: ") + path + "\n");
    ReportError("%s", result.message.c_str());
  }
  --g_depth;
  return result;
}
