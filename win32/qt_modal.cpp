#include "win32/qt_modal.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "win32/testing.h"

namespace {
win32_testing::ModalWindowHook g_modal_hook;
}  // namespace

namespace win32_testing {

void SetModalWindowHook(ModalWindowHook hook) { g_modal_hook = std::move(hook); }

QWidget* WidgetOf(HWND window) { return win32_qt::Widget(window); }
HWND HandleOf(QWidget* widget) { return win32_qt::Handle(widget); }

}  // namespace win32_testing

namespace win32_qt {

void PrepareApplication() {
  // The layer's loops end only through EndDialog and the common dialogs'
  // own buttons; Qt must not quit when a window goes away.
  QApplication::setQuitOnLastWindowClosed(false);
}

ModalLoop::ModalLoop(QWidget* window, QWidget* owner) : window_(window), owner_(owner) {}

ModalLoop::~ModalLoop() {
  if (owner_disabled_) owner_->setEnabled(true);
}

void ModalLoop::Run() {
  // As on the platform: the owner is disabled only if it was enabled, and
  // enabled again only by the box that disabled it, so nested boxes and a
  // window that was disabled on purpose keep their state.
  if (finished_) return;
  // A disabled window loses its focus: the control that had it is kept and
  // given the focus back when the owner is enabled again, so that it has it
  // once the owner is active.
  QPointer<QWidget> owner_focus;
  if (owner_ != nullptr && owner_->isEnabled()) {
    owner_focus = owner_->focusWidget();
    owner_->setEnabled(false);
    owner_disabled_ = true;
  }
  // The window to activate again at the end: the one active now, which is
  // the owner or, for a window without one, whichever started it.
  const QPointer<QWidget> previous = QApplication::activeWindow();
  window_->show();
  window_->raise();
  window_->activateWindow();
  QEventLoop loop;
  loop_ = &loop;
  NotifyModalShown(window_);
  loop.exec();
  loop_ = nullptr;
  // The owner is enabled before the window goes, so that activation can
  // pass back to it, as on the platform.
  if (owner_disabled_) {
    owner_->setEnabled(true);
    owner_disabled_ = false;
    if (owner_focus != nullptr && owner_focus->isEnabled()) owner_focus->setFocus();
  }
  window_->hide();
  QWidget* next = previous;
  if (next == nullptr || next == window_ || !next->isVisible()) next = owner_;
  if (next != nullptr && next->isVisible() && next->isEnabled()) {
    next->activateWindow();
  }
}

void ModalLoop::Finish() {
  finished_ = true;
  if (loop_ != nullptr) loop_->exit(0);
}

void PlaceWindow(QWidget* window, QWidget* owner) {
  QRect area;
  if (owner != nullptr && owner->isVisible()) {
    area = owner->frameGeometry();
  } else {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) area = screen->availableGeometry();
  }
  window->adjustSize();
  QRect frame = window->frameGeometry();
  if (area.isValid()) {
    frame.moveCenter(area.center());
    window->move(frame.topLeft());
  }
  if (owner != nullptr) {
    window->winId();
    owner->winId();
    if (window->windowHandle() != nullptr) {
      window->windowHandle()->setTransientParent(owner->windowHandle());
    }
  }
}

void NotifyModalShown(QWidget* window) {
  if (!g_modal_hook) return;
  // Queued so that the hook acts from inside the window's own loop, the way
  // a user's input would arrive.
  QTimer::singleShot(0, window, [window] {
    // A copy: the hook may replace itself.
    const win32_testing::ModalWindowHook hook = g_modal_hook;
    if (hook) hook(window);
  });
}

}  // namespace win32_qt
