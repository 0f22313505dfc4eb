#include "tests/gui/fake_engine.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gui/resource.h"
#include "importer/importer.h"
#include "messages/messages.h"
#include "tests/gui/find.h"

FakeEngine& Engine() {
  static FakeEngine engine;
  return engine;
}

namespace {
int g_depth = 0;
}  // namespace

ConversionResult ImportImageToM8(const char* path, ImageKinds kinds, const ColourOptions& options,
                                 ConversionHost& host) {
  ++g_depth;
  FakeEngine& engine = Engine();
  engine.max_depth = std::max(engine.max_depth, g_depth);
  ConversionCall call;
  call.path = path;
  call.depth = g_depth;
  call.kinds = kinds;
  call.default_options = options.palette == nullptr && !options.dither && options.background[0] == 0 &&
                         options.background[1] == 0 && options.background[2] == 0 &&
                         options.transparent_index == -1;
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
  errno = 0;
  if (std::FILE* file = std::fopen(path, "rb")) {
    std::fclose(file);
    const auto notes = engine.notes.find(path);
    if (notes != engine.notes.end()) {
      for (const std::string& note : notes->second) host.Note(note);
    }
  } else {
    result = Failed(ConversionStatus::InvalidInput, CouldNotReadText(path, std::strerror(errno)));
  }
  --g_depth;
  return result;
}
