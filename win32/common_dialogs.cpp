// Message boxes and the open-file dialog over Qt Widgets.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <cstring>
#include <vector>

#include "win32/qt_modal.h"
#include "win32/win32.h"

namespace {

using win32_qt::Widget;

DWORD g_common_dialog_error = 0;

QString Text(LPCSTR text) { return QString::fromLocal8Bit(text != nullptr ? text : ""); }

struct Filter {
  QString description;
  QString qt_filter;  // "Description (pattern ...)" as QFileDialog wants it
};

// The request's filter list: pairs of description and pattern, each ended by
// a NUL, the list by an empty string. Patterns are separated by ';'. "*.*"
// means every file, as on the platform, even names without a dot; matching
// ignores letter case (the dialog's file model is told so below).
std::vector<Filter> ParseFilters(LPCSTR list) {
  std::vector<Filter> filters;
  if (list == nullptr) return filters;
  const char* p = list;
  while (*p != '\0') {
    const QString description = Text(p);
    p += std::strlen(p) + 1;
    if (*p == '\0') break;  // a description without a pattern ends the list
    QStringList patterns = Text(p).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    p += std::strlen(p) + 1;
    for (QString& pattern : patterns) {
      pattern = pattern.trimmed();
      if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
    }
    filters.push_back({description, description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                                        QLatin1Char(')')});
  }
  return filters;
}

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  win32_qt::PrepareApplication();
  QWidget* owner_widget = Widget(owner);
  QMessageBox box;
  box.setWindowTitle(caption != nullptr ? Text(caption) : QStringLiteral("Error"));
  box.setTextFormat(Qt::PlainText);
  box.setText(Text(text));
  switch (type & 0xF0) {
    case MB_ICONERROR:
      box.setIcon(QMessageBox::Critical);
      break;
    case MB_ICONWARNING:
      box.setIcon(QMessageBox::Warning);
      break;
    case MB_ICONINFORMATION:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      box.setIcon(QMessageBox::NoIcon);
      break;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  win32_qt::ModalLoop loop(&box, owner_widget);
  QObject::connect(&box, &QDialog::finished, &box, [&loop] { loop.Finish(); });
  win32_qt::PlaceWindow(&box, owner_widget);
  loop.Run();
  return IDOK;
}

BOOL GetOpenFileNameA(LPOPENFILENAMEA request) {
  win32_qt::PrepareApplication();
  if (request == nullptr) {
    g_common_dialog_error = CDERR_INITIALIZATION;
    return FALSE;
  }
  if (request->lStructSize != OPENFILENAME_SIZE_VERSION_400A &&
      request->lStructSize != sizeof(OPENFILENAMEA)) {
    g_common_dialog_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (request->lpstrFile == nullptr || request->nMaxFile == 0) {
    g_common_dialog_error = CDERR_INITIALIZATION;
    return FALSE;
  }
  g_common_dialog_error = 0;

  QWidget* owner = Widget(request->hwndOwner);
  QFileDialog dialog;
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setWindowTitle(request->lpstrTitle != nullptr ? Text(request->lpstrTitle) : QStringLiteral("Open"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Several files only exist as existing files in Qt; typed quoted names
  // ("a.pcx" "b.pcx") choose several.
  const bool several = (request->Flags & OFN_ALLOWMULTISELECT) != 0;
  if (several) {
    dialog.setFileMode(QFileDialog::ExistingFiles);
  } else {
    dialog.setFileMode((request->Flags & OFN_FILEMUSTEXIST) != 0 ? QFileDialog::ExistingFile
                                                                 : QFileDialog::AnyFile);
  }
  // Name patterns match in any letter case, as they do on the platform.
  dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
  if (request->lpstrInitialDir != nullptr) dialog.setDirectory(Text(request->lpstrInitialDir));
  if (request->lpstrDefExt != nullptr) dialog.setDefaultSuffix(Text(request->lpstrDefExt));

  const std::vector<Filter> filters = ParseFilters(request->lpstrFilter);
  if (!filters.empty()) {
    QStringList names;
    for (const Filter& filter : filters) names.push_back(filter.qt_filter);
    dialog.setNameFilters(names);
    DWORD index = request->nFilterIndex == 0 ? 1 : request->nFilterIndex;
    if (index > filters.size()) index = 1;
    dialog.selectNameFilter(filters[index - 1].qt_filter);
  }

  win32_qt::ModalLoop loop(&dialog, owner);
  QObject::connect(&dialog, &QDialog::finished, &dialog, [&loop] { loop.Finish(); });
  win32_qt::PlaceWindow(&dialog, owner);
  loop.Run();

  const QStringList chosen = dialog.selectedFiles();
  if (dialog.result() != QDialog::Accepted || chosen.isEmpty()) return FALSE;  // cancelled

  // One file: its full path. Several: the folder they share, then each
  // name relative to it, every string ended by a NUL, the list by another.
  QByteArray result;
  int name_start = 0;
  if (chosen.size() == 1 || !several) {
    result = QFile::encodeName(QFileInfo(chosen.front()).absoluteFilePath());
    name_start = result.lastIndexOf('/') + 1;
  } else {
    QStringList paths;
    for (const QString& file : chosen) paths.push_back(QFileInfo(file).absoluteFilePath());
    QString folder = QFileInfo(paths.front()).absolutePath();
    for (const QString& path : paths) {
      while (!path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'))) {
        folder = QFileInfo(folder).absolutePath();  // up to "/" at the most
      }
    }
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    result = QFile::encodeName(folder);
    result.append('\0');
    name_start = static_cast<int>(result.size());
    for (const QString& path : paths) {
      result.append(QFile::encodeName(path.mid(prefix.size())));
      result.append('\0');
    }
  }
  const QByteArray& path = result;
  const auto needed = static_cast<std::size_t>(path.size()) + 1;
  if (needed > request->nMaxFile) {
    // As on the platform: the size the path needs in the buffer's first
    // two bytes, when it has room for them.
    if (request->nMaxFile >= 2) {
      const auto size = static_cast<WORD>(needed > 0xffff ? 0xffff : needed);
      std::memcpy(request->lpstrFile, &size, sizeof size);
    }
    g_common_dialog_error = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  std::memcpy(request->lpstrFile, path.constData(), needed);

  const auto offset = [](qsizetype value) { return static_cast<WORD>(std::min<qsizetype>(value, 0xffff)); };
  const qsizetype dot = path.lastIndexOf('.');
  request->nFileOffset = offset(name_start);
  request->nFileExtension = chosen.size() == 1 ? offset(dot >= name_start ? dot + 1 : path.size()) : WORD{0};
  // With the patterns hidden, Qt names the filter by its description.
  const QString shown_filter = dialog.selectedNameFilter();
  for (std::size_t i = 0; i < filters.size(); ++i) {
    if (filters[i].qt_filter == shown_filter || filters[i].description == shown_filter) {
      request->nFilterIndex = static_cast<DWORD>(i + 1);
    }
  }
  return TRUE;
}

DWORD CommDlgExtendedError() { return g_common_dialog_error; }
