#include "tests/gui/fake_engine.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <algorithm>
#include <cstdio>

#include "report/report.h"
#include "pcxconv/convert.h"

FakeEngine& Engine() {
  static FakeEngine engine;
  return engine;
}

namespace {
int g_depth = 0;

QWidget* TopLevel(const char* name) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QLatin1String(name) && widget->isVisible()) return widget;
  }
  return nullptr;
}
}  // namespace

void ConvertPcxToM8(const char* path) {
  ++g_depth;
  FakeEngine& engine = Engine();
  engine.max_depth = std::max(engine.max_depth, g_depth);
  ConversionCall call;
  call.path = path;
  call.depth = g_depth;
  if (QWidget* dialog = TopLevel("ConvDlg")) {
    call.caption = dialog->windowTitle().toStdString();
    if (auto* line = dialog->findChild<QLabel*>(QStringLiteral("102"))) {
      call.path_line = line->text().toStdString();
    }
    if (auto* bar = dialog->findChild<QProgressBar*>(QStringLiteral("103"))) {
      call.bar_value = bar->value();
      call.bar_maximum = bar->maximum();
    }
  }
  if (QWidget* main_window = TopLevel("MainDlg")) {
    call.main_window_enabled = main_window->isEnabled();
  }
  engine.calls.push_back(call);
  if (engine.during) engine.during(call);
  if (std::FILE* file = std::fopen(path, "rb")) {
    std::fclose(file);
  } else {
    ReportError("Invalid input .pcx file: %s\n", path);
  }
  --g_depth;
}
