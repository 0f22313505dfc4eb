// Internals of the Qt layer shared by its dialogs and common dialogs.
#pragma once

#include <QEventLoop>
#include <QWidget>

#include "win32/win32.h"

namespace win32_qt {

inline QWidget* Widget(HWND window) { return reinterpret_cast<QWidget*>(window); }
inline HWND Handle(QWidget* widget) { return reinterpret_cast<HWND>(widget); }

// Makes sure the application is set up for the layer's own loops: closing
// the last window must never end them.
void PrepareApplication();

// Shows `window`, disables `owner` meanwhile (when it was enabled), runs a
// nested event loop until `finished` is called, and restores the owner.
// `start` is called once the window is shown, before the loop runs.
class ModalLoop {
 public:
  ModalLoop(QWidget* window, QWidget* owner);
  ModalLoop(const ModalLoop&) = delete;
  ModalLoop& operator=(const ModalLoop&) = delete;
  ~ModalLoop();

  void Run();
  void Finish();
  bool finished() const { return finished_; }

 private:
  QWidget* window_;
  QWidget* owner_;
  bool owner_disabled_ = false;
  bool finished_ = false;
  QEventLoop* loop_ = nullptr;
};

// Places a window of the layer: centred over `owner` when there is one,
// otherwise on the screen; and tells the window system whose window it is.
void PlaceWindow(QWidget* window, QWidget* owner);

// Hands `window` to the test hook from inside its loop, if a hook is set.
void NotifyModalShown(QWidget* window);

}  // namespace win32_qt
