// Template dialogs, their controls, messages and timers over Qt Widgets.
#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "win32/qt_modal.h"
#include "win32/testing.h"
#include "win32/win32.h"

namespace {

using win32_qt::Handle;
using win32_qt::Widget;

// Applied when StartTimer arms a timer, so a timer that is already running keeps its old period
// until it is set again.
double g_timer_scale = 1.0;

// registerEventType hands out a new number on each call; the static keeps the first, so that
// event() recognises what the constructor stamped.
QEvent::Type MessageEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// A message queued by PostMessageA or a timer.
class MessageEvent : public QEvent {
 public:
  MessageEvent(UINT msg, WPARAM wp, LPARAM lp)
      : QEvent(MessageEventType()), message(msg), wparam(wp), lparam(lp) {}
  const UINT message;
  const WPARAM wparam;
  const LPARAM lparam;
};

}  // namespace

// The paths of one drop, as the dialog procedure reads them through
// DragQueryFileA until DragFinish.
struct DropHandle {
  std::vector<std::string> paths;
  // DragFinish only sets this flag. The memory belongs to the queued DropEvent, so a query made
  // after DragFinish still finds a live object and answers 0.
  bool finished = false;
};

namespace {

// WM_DROPFILES as it waits in the queue; it owns the drop, which lives until
// the dialog procedure has handled the message.
class DropEvent : public MessageEvent {
 public:
  // The base class is initialised before drop_, so drop.get() is read while the parameter still
  // owns the object. Moving the pointer does not move the object, and wparam stays valid as long
  // as the event exists.
  explicit DropEvent(std::unique_ptr<DropHandle> drop)
      : MessageEvent(WM_DROPFILES, reinterpret_cast<WPARAM>(drop.get()), 0), drop_(std::move(drop)) {}

 private:
  std::unique_ptr<DropHandle> drop_;
};

// The local files and folders of a drag, as full paths in the file system's
// bytes; empty when it brings none.
std::vector<std::string> DroppedPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    // A drag that mixes web addresses and files brings only the files.
    if (!url.isLocalFile()) continue;
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    if (!path.isEmpty()) paths.emplace_back(path.constData(), static_cast<std::size_t>(path.size()));
  }
  return paths;
}

// Dialog units: the platform's base units of the dialog font are its average
// character width (measured over the alphabet, rounded) and its height; a
// horizontal unit is a quarter of the first, a vertical one an eighth of the
// second.
struct BaseUnits {
  int x;
  int y;
};

QFont DialogFont() {
  QFont font = QApplication::font();
  font.setPointSize(8);
  return font;
}

BaseUnits MeasureBaseUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Fifty-two letters divided by 26 give twice the average width, and adding 1 before halving
  // rounds it. A width of 340 gives 13, then 14 / 2 = 7, for a true average of 6.54; 317 gives 12,
  // then 13 / 2 = 6.
  return {(width / 26 + 1) / 2, metrics.height()};
}

// The product is formed in double, so it cannot overflow an int, and halves round away from zero:
// 7 * 6 / 4 is 10.5 and becomes 11.
int MulDiv(int value, int numerator, int denominator) {
  return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

// With base units of 6 by 13, a control at 7, 7 of size 50 by 14 lands at pixel 11, 11 with size
// 75 by 23.
QRect ToPixels(const BaseUnits& base, int x, int y, int cx, int cy) {
  return QRect(MulDiv(x, base.x, 4), MulDiv(y, base.y, 8), MulDiv(cx, base.x, 4), MulDiv(cy, base.y, 8));
}

QString Text(LPCSTR text) { return QString::fromLocal8Bit(text != nullptr ? text : ""); }

// SetDefaultButton, UpdateProgress and SendToControl cast the widget by this value without a
// check, so kind and widget must be set together.
enum class ControlKind { Button, ListBox, Static, Progress };

struct Control {
  ControlKind kind;
  QWidget* widget;  // owned by the dialog window
  DWORD style;
  // Progress bar state, kept as the platform keeps it: a 16-bit range, the
  // position and the step.
  int minimum = 0;
  int maximum = 100;
  int position = 0;
  int step = 10;
};

// The name must match exactly, letter case included, and the first match wins. A null result makes
// DialogBoxParamA return -1.
const DialogTemplate* FindTemplate(HINSTANCE instance, LPCSTR name) {
  if (instance == nullptr || name == nullptr) return nullptr;
  for (std::size_t i = 0; i < instance->dialog_count; ++i) {
    const DialogTemplate* dialog = instance->dialogs[i];
    if (dialog != nullptr && std::strcmp(dialog->name, name) == 0) return dialog;
  }
  return nullptr;
}

bool ClassIs(LPCSTR class_name, const char* wanted) {
  return class_name != nullptr &&
         QLatin1String(class_name).compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0;
}

// One dialog from its creation in DialogBoxParamA until that call returns. Build makes the
// controls from the template; after that, Qt's clicks, keys, drops and posted events are turned
// into messages, which Dispatch hands to the dialog procedure. In the other direction the platform
// functions below find the window by its handle and change its controls or timers.
class DialogWindow : public QWidget {
 public:
  DialogWindow(const DialogTemplate& dialog_template, DLGPROC proc)
      : template_(dialog_template), proc_(proc) {}

  // Creates the controls; false when the template names an unknown class.
  bool Build();

  INT_PTR Dispatch(UINT message, WPARAM wparam, LPARAM lparam);
  // Records the result and tells the loop to finish, but destroys nothing: the dialog procedure
  // that ends the dialog can still use its controls until it returns.
  void End(INT_PTR result) {
    ended_ = true;
    result_ = result;
    if (loop_ != nullptr) loop_->Finish();
  }
  INT_PTR result() const { return result_; }
  void set_loop(win32_qt::ModalLoop* loop) { loop_ = loop; }

  Control* Item(int id) {
    const auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : &found->second;
  }
  // Goes through the controls in template order, which is why it reads controls_order_ and not the
  // map, whose order is by id.
  QWidget* FirstTabStop() const {
    for (const auto& [id, control] : controls_order_) {
      if ((control->style & WS_TABSTOP) != 0) return control->widget;
    }
    return nullptr;
  }

  UINT_PTR StartTimer(UINT_PTR id, UINT period_ms);
  // The dialog procedure may stop a timer while handling its WM_TIMER: the message came through
  // the queue, so the QTimer destroyed here is not in the middle of its timeout signal.
  bool StopTimer(UINT_PTR id) { return timers_.erase(id) != 0; }

  LRESULT SendToControl(Control& control, UINT message, WPARAM wparam, LPARAM lparam);

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct Timer {
    std::unique_ptr<QTimer> timer;
    bool pending = false;  // a WM_TIMER of this timer waits in the queue
  };

  bool HandleDialogKey(QKeyEvent* event);
  void FocusChanged(QWidget* control);
  void SetDefaultButton(int id);
  // The low four bits of the style hold the button type. Window styles such as WS_TABSTOP sit in
  // the high bits and have to be masked off before comparing.
  bool IsPushButton(const Control& control) const {
    const DWORD type = control.style & 0x0F;
    return control.kind == ControlKind::Button && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
  }
  // The id goes into the low word and the notification code into the high word: id 5 with code 2
  // gives 0x00020005. The widget is null when Escape, or Enter without a button to press, causes
  // the command.
  void Command(int id, WORD code, QWidget* control) {
    Dispatch(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code), reinterpret_cast<LPARAM>(Handle(control)));
  }
  void UpdateProgress(const Control& control);

  // Held by reference, so the template must outlive the window.
  const DialogTemplate& template_;
  DLGPROC proc_;
  // A map keeps its elements in place when others are added; the pointers in controls_order_
  // depend on that.
  std::map<int, Control> controls_;
  std::vector<std::pair<int, Control*>> controls_order_;
  std::map<UINT_PTR, Timer> timers_;
  // Borrowed from DialogBoxParamA, and null while no loop exists.
  win32_qt::ModalLoop* loop_ = nullptr;
  // Once set, queued messages, close requests and new drops no longer reach the dialog procedure.
  bool ended_ = false;
  bool sending_ = false;  // inside SendDlgItemMessageA: no notifications
  INT_PTR result_ = 0;
  int template_default_ = 0;  // the template's default push button; 0 for none
  int default_ = 0;           // the push button that Enter presses now
};

bool DialogWindow::Build() {
  setObjectName(QLatin1String(template_.name));
  setWindowTitle(Text(template_.caption));
  // The font that is measured must also be the one the controls inherit, or their texts would not
  // fit the rectangles computed from it.
  const QFont font = DialogFont();
  setFont(font);
  const BaseUnits base = MeasureBaseUnits(font);

  // CustomizeWindowHint switches off Qt's default decorations, so the title bar gets just the
  // parts the template's style asks for.
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
  // WS_CAPTION consists of two bits, one of which is WS_BORDER. Testing for any bit would give a
  // title bar to a dialog that has only a border.
  if ((template_.style & WS_CAPTION) == WS_CAPTION) flags |= Qt::WindowTitleHint;
  if ((template_.style & WS_SYSMENU) != 0) {
    flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  }
  if ((template_.style & WS_MINIMIZEBOX) != 0) flags |= Qt::WindowMinimizeButtonHint;
  setWindowFlags(flags);
  const QRect frame = ToPixels(base, template_.x, template_.y, template_.cx, template_.cy);
  setFixedSize(frame.size());

  for (std::size_t i = 0; i < template_.item_count; ++i) {
    const DialogItemTemplate& item = template_.items[i];
    // A placeholder that the matching branch below replaces; an unknown class returns before the
    // null widget could be used.
    Control control{ControlKind::Static, nullptr, item.style};
    const int id = item.id;
    if (ClassIs(item.class_name, "button")) {
      auto* button = new QPushButton(Text(item.text), this);
      // Qt must not choose a default button by itself, since SetDefaultButton decides that.
      button->setAutoDefault(false);
      // If the template marks several default buttons, the first one counts.
      if ((item.style & 0x0F) == BS_DEFPUSHBUTTON && template_default_ == 0) {
        template_default_ = id;
      }
      connect(button, &QPushButton::clicked, this, [this, id, button] { Command(id, BN_CLICKED, button); });
      control = Control{ControlKind::Button, button, item.style};
    } else if (ClassIs(item.class_name, "listbox")) {
      auto* list = new QListWidget(this);
      // No horizontal extent is kept, so the horizontal bar never shows and
      // long entries are cut at the right edge.
      list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      list->setVerticalScrollBarPolicy((item.style & WS_VSCROLL) != 0 ? Qt::ScrollBarAsNeeded
                                                                      : Qt::ScrollBarAlwaysOff);
      list->setTextElideMode(Qt::ElideNone);
      list->setFrameShape((item.style & WS_BORDER) != 0 ? QFrame::StyledPanel : QFrame::NoFrame);
      list->setSelectionMode(QAbstractItemView::SingleSelection);
      list->setUniformItemSizes(true);
      if ((item.style & LBS_NOTIFY) != 0) {
        // Changes made through SendToControl, such as LB_RESETCONTENT removing the current row,
        // also raise this signal. The flag keeps them from coming back to the dialog procedure as
        // a choice by the user.
        connect(list, &QListWidget::currentRowChanged, this, [this, id, list] {
          if (!sending_) Command(id, LBN_SELCHANGE, list);
        });
        connect(list, &QListWidget::itemDoubleClicked, this,
                [this, id, list] { Command(id, LBN_DBLCLK, list); });
      }
      control = Control{ControlKind::ListBox, list, item.style};
    } else if (ClassIs(item.class_name, "static")) {
      auto* label = new QLabel(Text(item.text), this);
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      control = Control{ControlKind::Static, label, item.style};
    } else if (ClassIs(item.class_name, "msctls_progress32")) {
      auto* bar = new QProgressBar(this);
      bar->setTextVisible(false);
      control = Control{ControlKind::Progress, bar, item.style};
    } else {
      // The controls made so far are children of this window and are deleted with it.
      return false;
    }
    control.widget->setObjectName(QString::number(id));
    control.widget->setGeometry(ToPixels(base, item.x, item.y, item.cx, item.cy));
    // Buttons and list boxes without WS_TABSTOP are skipped by the Tab key but still take the
    // focus on a click. Labels and progress bars never take it.
    if (control.kind != ControlKind::Static && control.kind != ControlKind::Progress) {
      control.widget->setFocusPolicy((item.style & WS_TABSTOP) != 0 ? Qt::StrongFocus : Qt::ClickFocus);
    } else {
      control.widget->setFocusPolicy(Qt::NoFocus);
    }
    // A key press goes to the focused control first. The filter lets the dialog see Enter and
    // Escape before that control can use them, and also reports focus changes.
    control.widget->installEventFilter(this);
    auto [where, inserted] = controls_.insert_or_assign(id, control);
    (void)inserted;
    // The pointer must lead to the map's copy, because the local control ends with this pass of
    // the loop.
    controls_order_.emplace_back(id, &where->second);
    if (control.kind == ControlKind::Progress) UpdateProgress(where->second);
  }
  // Comes after the loop because it sets or clears the default mark on every button, and so needs
  // all of them to exist.
  SetDefaultButton(template_default_);
  return true;
}

// As the platform's dialog manager does: the focused push button is the
// default one (it has the frame and Enter presses it); focus on any other
// control gives the role back to the template's default button.
void DialogWindow::FocusChanged(QWidget* control) {
  for (const auto& [id, item] : controls_order_) {
    if (item->widget != control) continue;
    SetDefaultButton(IsPushButton(*item) ? id : template_default_);
    return;
  }
}

// An id that belongs to no button, such as 0 for a template without a default, removes the mark
// from all buttons.
void DialogWindow::SetDefaultButton(int id) {
  default_ = id;
  for (const auto& [item_id, item] : controls_order_) {
    if (item->kind == ControlKind::Button) {
      static_cast<QPushButton*>(item->widget)->setDefault(item_id == id);
    }
  }
}

INT_PTR DialogWindow::Dispatch(UINT message, WPARAM wparam, LPARAM lparam) {
  const INT_PTR handled = proc_(Handle(this), message, wparam, lparam);
  // The default dialog handling: an unhandled close request becomes the
  // cancel command.
  if (handled == FALSE && message == WM_CLOSE) {
    // This goes one level deep at most, as the nested message is not WM_CLOSE. The procedure often
    // ends the dialog in there.
    Dispatch(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
  return handled;
}

UINT_PTR DialogWindow::StartTimer(UINT_PTR id, UINT period_ms) {
  // The first call for an id creates the slot. A later call finds the QTimer already connected and
  // just restarts it with the new period.
  Timer& slot = timers_[id];
  if (!slot.timer) {
    slot.timer = std::make_unique<QTimer>();
    slot.timer->setTimerType(Qt::PreciseTimer);
    connect(slot.timer.get(), &QTimer::timeout, this, [this, id] {
      // Like the platform's WM_TIMER: generated through the queue, and at
      // most one waiting, so ticks that fall due while the dialog is busy
      // are not made up later.
      const auto found = timers_.find(id);
      if (found == timers_.end() || found->second.pending) return;
      found->second.pending = true;
      // Low priority lets messages from PostMessageA and drops go ahead of timer ticks. The queue
      // takes ownership of the event.
      QCoreApplication::postEvent(this, new MessageEvent(WM_TIMER, id, 0), Qt::LowEventPriority);
    });
  }
  // A period of 55 with a scale of 0.1 gives 5.5 and is rounded to 6. The upper bound on the next
  // line is the largest int, since a UINT period can exceed what QTimer takes; 0 fires whenever
  // the event loop is idle.
  const double scaled = std::max(0.0, std::round(period_ms * g_timer_scale));
  slot.timer->start(static_cast<int>(std::min(scaled, 2147483647.0)));
  return id;
}

bool DialogWindow::event(QEvent* event) {
  if (event->type() != MessageEventType()) return QWidget::event(event);
  const auto* message = static_cast<const MessageEvent*>(event);
  if (message->message == WM_TIMER) {
    const auto found = timers_.find(message->wparam);
    if (found == timers_.end()) return true;  // killed after it was queued
    // Cleared before the dispatch: the procedure may open a message box with its own loop, and
    // ticks must be able to queue up during that time. It may also kill the timer, after which
    // this iterator would be invalid.
    found->second.pending = false;
  }
  // Messages still queued when EndDialog was called are dropped here.
  if (!ended_) Dispatch(message->message, message->wparam, message->lparam);
  return true;
}

void DialogWindow::closeEvent(QCloseEvent* event) {
  // The window goes away only through EndDialog; a disabled window takes no
  // input, close requests included.
  event->ignore();
  if (isEnabled() && !ended_) Dispatch(WM_CLOSE, 0, 0);
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
  if (!HandleDialogKey(event)) QWidget::keyPressEvent(event);
}

// Returning true keeps a handled key from the control. Focus events are only observed and go on to
// the control, which needs them itself.
bool DialogWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && HandleDialogKey(static_cast<QKeyEvent*>(event))) {
    return true;
  }
  if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
    FocusChanged(static_cast<QWidget*>(watched));
  }
  return QWidget::eventFilter(watched, event);
}

bool DialogWindow::HandleDialogKey(QKeyEvent* event) {
  // Combinations with Ctrl or Alt are left to Qt. Shift and the keypad flag are not tested, so
  // Shift+Enter and the keypad's Enter work like Enter.
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      // The focused push button, else the default push button, else IDOK.
      QWidget* focus = focusWidget();
      for (const auto& [id, control] : controls_order_) {
        if (control->kind == ControlKind::Button && control->widget == focus) {
          Command(id, BN_CLICKED, control->widget);
          return true;
        }
      }
      if (Control* button = Item(default_)) {
        Command(default_, BN_CLICKED, button->widget);
        return true;
      }
      // Sent even when the dialog has no control with this id, so the procedure can react to Enter
      // in any case.
      Command(IDOK, BN_CLICKED, nullptr);
      return true;
    }
    case Qt::Key_Escape:
      Command(IDCANCEL, BN_CLICKED, nullptr);
      return true;
    default:
      return false;
  }
}

void DialogWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Qt delivers the move and drop events only after the enter event has been accepted, so a drag
  // without local files is turned away here.
  if (isEnabled() && !ended_ && !DroppedPaths(event->mimeData()).empty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void DialogWindow::dragMoveEvent(QDragMoveEvent* event) {
  // The contents were examined on entering; only the dialog's state can have changed since then.
  if (isEnabled() && !ended_) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void DialogWindow::dropEvent(QDropEvent* event) {
  // The paths are copied out now because the drag's data is not ours to keep until the posted
  // message is handled.
  std::vector<std::string> paths = DroppedPaths(event->mimeData());
  if (!isEnabled() || ended_ || paths.empty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // Posted, as on the platform: the drag has ended before the dialog
  // procedure sees the drop, which may open a message box.
  auto drop = std::make_unique<DropHandle>();
  drop->paths = std::move(paths);
  // The event owns the drop, so it is freed after handling, and also when the window is destroyed
  // with the event still queued.
  QCoreApplication::postEvent(this, new DropEvent(std::move(drop)));
}

void DialogWindow::UpdateProgress(const Control& control) {
  auto* bar = static_cast<QProgressBar*>(control.widget);
  // Qt shows an empty range as a busy bar; the platform shows it empty.
  if (control.maximum > control.minimum) {
    // The range has to come first, because QProgressBar ignores a value outside its current range.
    bar->setRange(control.minimum, control.maximum);
    bar->setValue(control.position);
  } else {
    bar->setRange(0, 1);
    bar->setValue(0);
  }
}

LRESULT DialogWindow::SendToControl(Control& control, UINT message, WPARAM wparam, LPARAM lparam) {
  // Stays set until the end of the method, so the cases below must leave by break. An early return
  // would silence the list box's selection messages for good.
  sending_ = true;
  LRESULT result = 0;
  switch (control.kind) {
    case ControlKind::ListBox: {
      auto* list = static_cast<QListWidget*>(control.widget);
      // WPARAM is unsigned, so an index of -1 arrives as a huge number and is rejected by the same
      // comparison as one past the end.
      const auto row_of = [list](WPARAM index) {
        return index < static_cast<WPARAM>(list->count()) ? static_cast<int>(index) : -1;
      };
      switch (message) {
        case LB_GETCOUNT:
          result = list->count();
          break;
        case LB_RESETCONTENT:
          list->clear();
          break;
        case LB_ADDSTRING: {
          if (lparam == 0) {
            result = LB_ERR;
            break;
          }
          // Copies the string, so the caller may reuse its buffer after the call.
          const QByteArray bytes(reinterpret_cast<const char*>(lparam));
          const QString shown = QString::fromLocal8Bit(bytes);
          int row = list->count();
          if ((control.style & LBS_SORT) != 0) {
            // After every entry that does not sort behind it: letter case
            // ignored, equal entries kept in the order they came.
            int low = 0;
            int high = list->count();
            // Rows before low do not sort behind the new text, rows from high on do. Adding "BETA"
            // to Apple, beta, Gamma: middle 1 is equal, so low becomes 2; then Gamma sorts behind,
            // so high becomes 2, and the entry goes to row 2, after beta.
            while (low < high) {
              const int middle = (low + high) / 2;
              if (QString::compare(list->item(middle)->text(), shown, Qt::CaseInsensitive) > 0) {
                high = middle;
              } else {
                low = middle + 1;
              }
            }
            row = low;
          }
          auto* entry = new QListWidgetItem(shown);
          entry->setData(Qt::UserRole, bytes);  // the exact bytes, for LB_GETTEXT
          // The list takes ownership of the entry. Without LBS_SORT the row equals the count,
          // which appends.
          list->insertItem(row, entry);
          result = row;
          break;
        }
        case LB_GETTEXTLEN:
        case LB_GETTEXT: {
          const int row = row_of(wparam);
          if (row < 0) {
            result = LB_ERR;
            break;
          }
          const QByteArray bytes = list->item(row)->data(Qt::UserRole).toByteArray();
          // Both messages return the length without the terminator. For LB_GETTEXT the caller
          // provides one byte more than that length, which LB_GETTEXTLEN tells beforehand.
          if (message == LB_GETTEXT) {
            char* buffer = reinterpret_cast<char*>(lparam);
            std::memcpy(buffer, bytes.constData(), static_cast<std::size_t>(bytes.size()));
            buffer[bytes.size()] = '\0';
          }
          result = bytes.size();
          break;
        }
        default:
          break;
      }
      break;
    }
    case ControlKind::Progress:
      switch (message) {
        case PBM_SETRANGE:
          // The old range is packed before the new one overwrites it. In both, the minimum is the
          // low word and the maximum the high word: 0 to 100 is 0x00640000.
          result = MAKELPARAM(static_cast<WORD>(control.minimum), static_cast<WORD>(control.maximum));
          control.minimum = LOWORD(static_cast<UINT_PTR>(lparam));
          control.maximum = HIWORD(static_cast<UINT_PTR>(lparam));
          // The inner max keeps the upper bound from falling below the lower one when the range is
          // reversed, since std::clamp is undefined for such bounds.
          control.position =
              std::clamp(control.position, control.minimum, std::max(control.minimum, control.maximum));
          UpdateProgress(control);
          break;
        case PBM_SETSTEP:
          result = control.step;
          // Going through the signed type preserves a negative step.
          control.step = static_cast<int>(static_cast<std::intptr_t>(wparam));
          break;
        case PBM_STEPIT:
          result = control.position;
          control.position += control.step;
          // Only a position beyond the maximum wraps: with 0 to 100 and a step of 10, 90 goes to
          // 100 and stays full, while 95 goes to 105 and wraps to 5. An empty range goes to the
          // minimum, which avoids a division by zero.
          if (control.position > control.maximum) {
            const int span = control.maximum - control.minimum;
            control.position =
                span > 0 ? (control.position - control.minimum) % span + control.minimum : control.minimum;
          }
          UpdateProgress(control);
          break;
        default:
          break;
      }
      break;
    case ControlKind::Button:
    case ControlKind::Static:
      break;
  }
  sending_ = false;
  return result;
}

// The handle of a control gives null, so functions meant for dialogs reject it.
DialogWindow* DialogOf(HWND window) { return dynamic_cast<DialogWindow*>(Widget(window)); }

// List boxes and progress bars have no text of this kind and are left unchanged.
void SetControlText(QWidget* widget, LPCSTR text) {
  if (auto* label = dynamic_cast<QLabel*>(widget)) {
    label->setText(Text(text));
  } else if (auto* button = dynamic_cast<QPushButton*>(widget)) {
    button->setText(Text(text));
  }
}

}  // namespace

namespace win32_testing {
void SetTimerScale(double scale) { g_timer_scale = scale; }
}  // namespace win32_testing

// Runs the dialog to its end and returns the value given to EndDialog, or -1 when the template or
// procedure is missing or a control cannot be built.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND owner, DLGPROC dialog_proc,
                        LPARAM init_param) {
  win32_qt::PrepareApplication();
  const DialogTemplate* dialog_template = FindTemplate(instance, template_name);
  if (dialog_template == nullptr || dialog_proc == nullptr) return -1;
  auto window = std::make_unique<DialogWindow>(*dialog_template, dialog_proc);
  if (!window->Build()) return -1;
  if ((dialog_template->style & DS_CENTER) != 0) {
    win32_qt::PlaceWindow(window.get(), nullptr);
  } else {
    window->move(dialog_template->x, dialog_template->y);
  }

  win32_qt::ModalLoop loop(window.get(), Widget(owner));
  // Must precede WM_INITDIALOG, so that a procedure which ends the dialog while initialising it
  // has a loop to finish.
  window->set_loop(&loop);
  QWidget* first = window->FirstTabStop();
  const INT_PTR focus_default =
      window->Dispatch(WM_INITDIALOG, reinterpret_cast<WPARAM>(Handle(first)), init_param);
  // FALSE from WM_INITDIALOG means that the procedure has placed the focus itself, and it must not
  // be moved.
  if (focus_default != FALSE && first != nullptr) first->setFocus();
  loop.Run();
  // The loop is declared after the window and so is destroyed before it; the window must not keep
  // a pointer to it.
  window->set_loop(nullptr);
  return window->result();
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  DialogWindow* window = DialogOf(dialog);
  if (window == nullptr) return FALSE;
  window->End(result);
  return TRUE;
}

// Returns before the message is handled, so anything that wparam or lparam points to has to live
// until then.
BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  DialogWindow* dialog = DialogOf(window);
  if (dialog == nullptr) return FALSE;
  QCoreApplication::postEvent(dialog, new MessageEvent(message, wparam, lparam));
  return TRUE;
}

// Works at once, without the queue. An unknown dialog or control gives 0, which is also a valid
// answer to messages such as LB_GETCOUNT.
LRESULT SendDlgItemMessageA(HWND dialog, int item_id, UINT message, WPARAM wparam, LPARAM lparam) {
  DialogWindow* window = DialogOf(dialog);
  Control* control = window != nullptr ? window->Item(item_id) : nullptr;
  if (control == nullptr) return 0;
  return window->SendToControl(*control, message, wparam, lparam);
}

HWND GetDlgItem(HWND dialog, int item_id) {
  DialogWindow* window = DialogOf(dialog);
  Control* control = window != nullptr ? window->Item(item_id) : nullptr;
  return control != nullptr ? Handle(control->widget) : nullptr;
}

BOOL SetDlgItemTextA(HWND dialog, int item_id, LPCSTR text) {
  HWND item = GetDlgItem(dialog, item_id);
  if (item == nullptr) return FALSE;
  SetControlText(Widget(item), text);
  return TRUE;
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
  QWidget* widget = Widget(window);
  if (widget == nullptr) return FALSE;
  if (DialogOf(window) != nullptr) {
    widget->setWindowTitle(Text(text));
  } else {
    SetControlText(widget, text);
  }
  return TRUE;
}

// The result describes the state before the call: TRUE if the window was disabled.
BOOL EnableWindow(HWND window, BOOL enable) {
  QWidget* widget = Widget(window);
  if (widget == nullptr) return FALSE;
  const BOOL was_disabled = widget->isEnabled() ? FALSE : TRUE;
  widget->setEnabled(enable != FALSE);
  return was_disabled;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT period_ms, TIMERPROC timer_proc) {
  DialogWindow* dialog = DialogOf(window);
  // Timers with a callback are not supported and give 0, the sign of failure; ticks arrive only as
  // WM_TIMER.
  if (dialog == nullptr || timer_proc != nullptr) return 0;
  return dialog->StartTimer(id, period_ms);
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  DialogWindow* dialog = DialogOf(window);
  return dialog != nullptr && dialog->StopTimer(id) ? TRUE : FALSE;
}

void DragAcceptFiles(HWND window, BOOL accept) {
  if (DialogWindow* dialog = DialogOf(window)) dialog->setAcceptDrops(accept != FALSE);
}

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT size) {
  if (drop == nullptr || drop->finished) return 0;
  // The index 0xFFFFFFFF asks for the number of paths instead of a path.
  if (index == 0xFFFFFFFF) return static_cast<UINT>(drop->paths.size());
  if (index >= drop->paths.size()) return 0;
  const std::string& path = drop->paths[index];
  // Without a buffer the answer is the length without the terminator, so the caller needs one byte
  // more.
  if (buffer == nullptr) return static_cast<UINT>(path.size());
  if (size == 0) return 0;
  // The check for size 0 above keeps size - 1 from wrapping around. A path of 10 bytes with size 8
  // is cut to 7 bytes and a NUL, and 7 is returned.
  const std::size_t copied = std::min<std::size_t>(path.size(), size - 1);
  std::memcpy(buffer, path.data(), copied);
  buffer[copied] = '\0';
  return static_cast<UINT>(copied);
}

void DragFinish(HDROP drop) {
  if (drop != nullptr) drop->finished = true;
}

// Writes at most 1024 characters and a NUL; the buffer must have room for the text the format can
// produce, up to that limit.
int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  constexpr std::size_t LIMIT = 1024;
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, LIMIT + 1, format, args);
  va_end(args);
  if (written < 0) return 0;
  // vsnprintf returns the length the whole text would have had: for 1500 characters, 1024 were
  // written, and that is what the caller gets.
  return written > static_cast<int>(LIMIT) ? static_cast<int>(LIMIT) : written;
}
