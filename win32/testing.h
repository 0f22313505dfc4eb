// Test access to the Qt layer: the windows behind handles, a hook that is
// handed every modal window once its loop runs, so that a test can act on the
// real widgets as a user would, and a faster clock for timers.
#pragma once

#include <functional>

#include "win32/win32.h"

class QWidget;

namespace win32_testing {

// Called with every window that the layer runs modally (template dialogs,
// open-file dialogs, message boxes) from inside that window's own loop, once
// it is shown. A dialog's window has the template name as its object name.
// An empty hook removes it.
using ModalWindowHook = std::function<void(QWidget* window)>;
void SetModalWindowHook(ModalWindowHook hook);

// Multiplies every timer period by `scale` (0 gives ticks whenever the loop
// is idle). Programs
// never call this; tests shorten the 500 ms ticks with it.
void SetTimerScale(double scale);

QWidget* WidgetOf(HWND window);
HWND HandleOf(QWidget* widget);

}  // namespace win32_testing
