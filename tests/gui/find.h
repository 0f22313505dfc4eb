// How the GUI tests find what they act on: dialogs by their template, their
// controls by the identifiers of gui/resource.h (or of a test's own template)
// through the layer's GetDlgItem, and the parts of an open-file dialog by the
// labels the user reads beside them.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QWidget>

#include "win32/testing.h"
#include "win32/win32.h"

namespace gui_test {

// True when `window` is a dialog made from `dialog` (the layer names each
// dialog window after its template).
inline bool IsDialog(const QWidget* window, const DialogTemplate& dialog) {
  return window->objectName() == QLatin1String(dialog.name);
}

// The visible top-level dialog made from `dialog`, or nullptr.
inline QWidget* VisibleDialog(const DialogTemplate& dialog) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (IsDialog(widget, dialog) && widget->isVisible()) return widget;
  }
  return nullptr;
}

// The control `id` of a dialog window, as the program reaches it.
template <typename Widget>
Widget* Control(QWidget* window, int id) {
  HWND item = GetDlgItem(win32_testing::HandleOf(window), id);
  return item == nullptr ? nullptr : qobject_cast<Widget*>(win32_testing::WidgetOf(item));
}

// The field of an open-file dialog that the label `which` (as the dialog
// shows it, e.g. "File name:") stands for: the label's buddy, or else the
// widget beside it in the dialog's grid.
template <typename Widget>
Widget* LabelledField(QFileDialog* dialog, QFileDialog::DialogLabel which) {
  const QString text = dialog->labelText(which);
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (label->text() != text) continue;
    if (label->buddy() != nullptr) return qobject_cast<Widget*>(label->buddy());
    auto* grid = qobject_cast<QGridLayout*>(label->parentWidget()->layout());
    const int index = grid == nullptr ? -1 : grid->indexOf(label);
    if (index < 0) continue;
    int row, column, rows, columns;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    if (QLayoutItem* beside = grid->itemAtPosition(row, column + columns)) {
      if (beside->widget() != nullptr) return qobject_cast<Widget*>(beside->widget());
    }
  }
  return nullptr;
}

// The view of an open-file dialog that lists the folder's files.
inline QListView* FileListView(QFileDialog* dialog) {
  for (QListView* view : dialog->findChildren<QListView*>()) {
    const QAbstractItemModel* model = view->model();
    if (const auto* proxy = qobject_cast<const QSortFilterProxyModel*>(model)) model = proxy->sourceModel();
    if (qobject_cast<const QFileSystemModel*>(model) != nullptr) return view;
  }
  return nullptr;
}

}  // namespace gui_test
