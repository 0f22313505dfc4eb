// mipsmith's windows driven as a user would, on the real widgets, with a
// stand-in engine that records what the progress dialog showed.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "gui/mipsmith.h"
#include "gui/resource.h"
#include "importer/kinds.h"
#include "messages/messages.h"
#include "tests/gui/fake_engine.h"
#include "tests/gui/find.h"
#include "win32/testing.h"

namespace {

struct ShownBox {
  std::string caption;
  std::string text;
  QMessageBox::Icon icon;
  bool main_window_enabled;
  bool progress_open;     // a progress dialog is on screen
  bool progress_enabled;  // the progress dialog, when one is open
};

using FileAnswer = std::function<void(QFileDialog*)>;

// Types `path` into the dialog's file name field and presses Enter.
FileAnswer Choose(const QString& path) {
  return [path](QFileDialog* dialog) {
    auto* edit = gui_test::LabelledField<QLineEdit>(dialog, QFileDialog::FileName);
    ASSERT_NE(edit, nullptr);
    edit->setText(path);
    QTest::keyClick(edit, Qt::Key_Return);
  };
}

FileAnswer Cancel() {
  return [](QFileDialog* dialog) { dialog->reject(); };
}

QComboBox* FilterBox(QFileDialog* dialog) {
  return gui_test::LabelledField<QComboBox>(dialog, QFileDialog::FileType);
}

class MipsmithTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine() = FakeEngine{};
    ASSERT_TRUE(dir_.isValid());
    win32_testing::SetTimerScale(0.02);  // 10 ms ticks
    win32_testing::SetModalWindowHook([this](QWidget* window) { OnModal(window); });
  }
  void TearDown() override {
    win32_testing::SetModalWindowHook({});
    win32_testing::SetTimerScale(1.0);
  }

  QString MakeFile(const QString& relative) {
    const QString path = dir_.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
    return path;
  }

  // Starts the program; `actions` run once the main window is shown, then the
  // test leaves through Exit unless `exit_after` is false. Returns WinMain's
  // result, the process exit code.
  int RunProgram(std::function<void()> actions, bool exit_after = true,
                 HINSTANCE module = &MIPSMITH_RESOURCES, std::string command_line = "") {
    actions_ = std::move(actions);
    exit_after_ = exit_after;
    return WinMain(module, nullptr, command_line.data(), SW_SHOWDEFAULT);
  }

  void OnModal(QWidget* window) {
    if (auto* dialog = qobject_cast<QFileDialog*>(window)) {
      ++file_dialogs_;
      ASSERT_FALSE(file_answers_.empty()) << "unexpected open-file dialog";
      FileAnswer answer = file_answers_.front();
      file_answers_.pop_front();
      answer(dialog);
    } else if (auto* box = qobject_cast<QMessageBox*>(window)) {
      QWidget* progress = gui_test::VisibleDialog(CONV_DLG_TEMPLATE);
      boxes_.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon(),
                        main_ == nullptr || main_->isEnabled(), progress != nullptr,
                        progress == nullptr || progress->isEnabled()});
      if (while_box_open_) while_box_open_(box);
      box->button(QMessageBox::Ok)->click();
    } else if (gui_test::IsDialog(window, MAIN_DLG_TEMPLATE)) {
      main_ = window;
      if (actions_) actions_();
      if (exit_after_) Click(IDC_EXIT);
    } else if (gui_test::IsDialog(window, CONV_DLG_TEMPLATE)) {
      ++progress_dialogs_;
      if (on_progress_) on_progress_(window);
    }
  }

  QPushButton* Button(int id) const { return gui_test::Control<QPushButton>(main_, id); }
  QListWidget* List() const { return gui_test::Control<QListWidget>(main_, IDC_FILELIST); }
  void Click(int id) const { Button(id)->click(); }
  void AddFile(FileAnswer answer) {
    file_answers_.push_back(std::move(answer));
    Click(IDC_ADDFILE);
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> entries;
    for (int i = 0; i < List()->count(); ++i) entries.push_back(List()->item(i)->text().toStdString());
    return entries;
  }
  static std::vector<std::string> Converted() {
    std::vector<std::string> paths;
    for (const ConversionCall& call : Engine().calls) paths.push_back(call.path);
    return paths;
  }

  QTemporaryDir dir_;
  QWidget* main_ = nullptr;
  std::function<void()> actions_;
  bool exit_after_ = true;
  std::deque<FileAnswer> file_answers_;
  std::vector<ShownBox> boxes_;
  std::function<void(QMessageBox*)> while_box_open_;
  std::function<void(QWidget*)> on_progress_;
  int file_dialogs_ = 0;
  int progress_dialogs_ = 0;
};

TEST_F(MipsmithTest, ConvertWithEmptyListWarnsAndOpensNoProgressDialog) {
  const int code = RunProgram([&] {
    Click(IDC_CLEAR);  // on an empty list: nothing happens, nothing is shown
    EXPECT_TRUE(boxes_.empty());
    Click(IDC_CONVERT);
  });
  EXPECT_EQ(code, 1);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Error");
  EXPECT_EQ(boxes_[0].text, "Nothing to convert!");
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Warning);
  EXPECT_FALSE(boxes_[0].main_window_enabled) << "a message box disables its owner";
  EXPECT_EQ(progress_dialogs_, 0);
  EXPECT_TRUE(Engine().calls.empty());
}

TEST_F(MipsmithTest, CancelledOpenFileDialogAddsNothingAndShowsNothing) {
  RunProgram([&] {
    AddFile(Cancel());
    EXPECT_TRUE(Entries().empty());
  });
  EXPECT_EQ(file_dialogs_, 1);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(MipsmithTest, EntriesSortIgnoringCaseAndConvertInListOrderOnePerTick) {
  const QString c = MakeFile("c.pcx");
  const QString a = MakeFile("a.pcx");
  const QString b = MakeFile("B.pcx");
  RunProgram([&] {
    AddFile(Choose(c));
    AddFile(Choose(a));
    AddFile(Choose(b));
    EXPECT_EQ(Entries(), (std::vector<std::string>{a.toStdString(), b.toStdString(), c.toStdString()}));
    Click(IDC_CONVERT);
    // After the run: every entry still listed, the main window usable again.
    EXPECT_EQ(List()->count(), 3);
    EXPECT_TRUE(main_->isEnabled());
    EXPECT_EQ(gui_test::VisibleDialog(CONV_DLG_TEMPLATE), nullptr);
  });
  EXPECT_EQ(Converted(), (std::vector<std::string>{a.toStdString(), b.toStdString(), c.toStdString()}));
  ASSERT_EQ(Engine().calls.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const ConversionCall& call = Engine().calls[static_cast<std::size_t>(i)];
    EXPECT_EQ(call.caption, "Converting " + call.path);
    EXPECT_EQ(call.path_line, call.path);
    EXPECT_EQ(call.bar_value, i) << "the bar counts finished entries";
    EXPECT_EQ(call.bar_maximum, 3);
    EXPECT_FALSE(call.main_window_enabled) << "the list must not change during a run";
    EXPECT_EQ(call.kinds, ALL_IMAGE_KINDS) << "each file is taken by its content";
    EXPECT_TRUE(call.default_options) << "converted as m8import converts without options";
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(MipsmithTest, PathListedTwiceIsConvertedTwiceAndAgainOnTheNextConvert) {
  const QString a = MakeFile("a.pcx");
  RunProgram([&] {
    AddFile(Choose(a));
    AddFile(Choose(a));
    EXPECT_EQ(List()->count(), 2);
    Click(IDC_CONVERT);
    Click(IDC_CONVERT);
  });
  EXPECT_EQ(Converted(), std::vector<std::string>(4, a.toStdString()));
}

TEST_F(MipsmithTest, ClearEmptiesTheList) {
  const QString a = MakeFile("a.pcx");
  RunProgram([&] {
    AddFile(Choose(a));
    AddFile(Choose(MakeFile("b.pcx")));
    Click(IDC_CLEAR);
    EXPECT_EQ(List()->count(), 0);
    Click(IDC_CONVERT);
  });
  EXPECT_TRUE(Engine().calls.empty());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Nothing to convert!");
}

// The failure box of the middle entry stays open for several tick periods:
// the ticks that arrive meanwhile start no conversion; the run goes on after
// it is dismissed and counts the failed entry.
TEST_F(MipsmithTest, MissingFileMidRunIsReportedAndTheRunGoesOn) {
  const QString a = MakeFile("a.pcx");
  const QString b = MakeFile("b.pcx");
  const QString c = MakeFile("c.pcx");
  std::size_t started_while_open = 0;
  while_box_open_ = [&](QMessageBox*) {
    const std::size_t before = Engine().calls.size();
    QTest::qWait(100);
    started_while_open += Engine().calls.size() - before;
  };
  RunProgram([&] {
    AddFile(Choose(a));
    AddFile(Choose(b));
    AddFile(Choose(c));
    QFile::remove(b);
    Click(IDC_CONVERT);
  });
  EXPECT_EQ(Converted(), (std::vector<std::string>{a.toStdString(), b.toStdString(), c.toStdString()}));
  EXPECT_EQ(Engine().max_depth, 1) << "a tick started a conversion while another was running";
  EXPECT_EQ(started_while_open, 0u) << "a tick started a conversion while the failure box was open";
  ASSERT_EQ(Engine().calls.size(), 3u);
  EXPECT_EQ(Engine().calls[2].bar_value, 2);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Error");
  EXPECT_EQ(boxes_[0].text, CouldNotReadText(QFile::encodeName(b).constData(), std::strerror(ENOENT)));
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Warning);
  EXPECT_FALSE(boxes_[0].main_window_enabled);
  EXPECT_TRUE(boxes_[0].progress_enabled) << "the box is owned by the main window";
}

TEST_F(MipsmithTest, EscapeAndCloseRequestsAreIgnoredWhereTheyShouldBe) {
  const QString a = MakeFile("a.pcx");
  const QString b = MakeFile("b.pcx");
  bool progress_has_close_box = true;
  on_progress_ = [&](QWidget* progress) {
    progress_has_close_box = progress->windowFlags().testFlag(Qt::WindowCloseButtonHint);
    QTest::keyClick(progress, Qt::Key_Escape);
    progress->close();
    main_->close();  // disabled during the run
  };
  const int code = RunProgram(
      [&] {
        EXPECT_TRUE(main_->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_TRUE(main_->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QTest::keyClick(List(), Qt::Key_Escape);
        AddFile(Choose(a));
        AddFile(Choose(b));
        Click(IDC_CONVERT);
        EXPECT_TRUE(main_->isVisible());
        main_->close();  // enabled again: now the close box ends the program
      },
      /*exit_after=*/false);
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(progress_has_close_box);
  EXPECT_EQ(Converted(), (std::vector<std::string>{a.toStdString(), b.toStdString()}));
}

TEST_F(MipsmithTest, CloseBoxEndsTheProgramWithExitCodeOne) {
  const int code = RunProgram([&] { main_->close(); }, /*exit_after=*/false);
  EXPECT_EQ(code, 1);
}

// Enter activates Convert while the focus is on the list or on Convert, and
// a push button that has the focus otherwise.
TEST_F(MipsmithTest, EnterStartsConvertFromTheListAndFromConvert) {
  const QString a = MakeFile("a.pcx");
  RunProgram([&] {
    EXPECT_EQ(main_->focusWidget(), Button(IDC_CONVERT)) << "focus starts on Convert";
    QTest::keyClick(Button(IDC_CONVERT), Qt::Key_Return);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Nothing to convert!");

    Button(IDC_ADDFILE)->setFocus();
    file_answers_.push_back(Choose(a));
    QTest::keyClick(Button(IDC_ADDFILE), Qt::Key_Return);
    EXPECT_EQ(List()->count(), 1);

    List()->setFocus();
    QTest::keyClick(List(), Qt::Key_Return);
  });
  EXPECT_EQ(file_dialogs_, 1);
  EXPECT_EQ(progress_dialogs_, 1);
  EXPECT_EQ(Converted(), std::vector<std::string>{a.toStdString()});
}

// The filter list, in order, starts on "Image Files"; the filter chosen
// last is shown the next time. The dialog's title names what it opens.
TEST_F(MipsmithTest, FilterListStartsOnImageFilesAndKeepsTheLastChoice) {
  const QString a = MakeFile("a.pcx");
  const QString notes = MakeFile("notes.txt");
  QStringList offered;
  std::string title;
  std::vector<std::string> shown;
  const auto record_then = [&](FileAnswer then) {
    return [&, then](QFileDialog* dialog) {
      shown.push_back(FilterBox(dialog)->currentText().toStdString());
      QTest::keyClick(FilterBox(dialog), Qt::Key_Down);  // the next filter
      then(dialog);
    };
  };
  RunProgram([&] {
    AddFile([&](QFileDialog* dialog) {
      title = dialog->windowTitle().toStdString();
      for (int i = 0; i < FilterBox(dialog)->count(); ++i) offered << FilterBox(dialog)->itemText(i);
      record_then(Choose(a))(dialog);
    });
    AddFile(record_then(Choose(notes)));
    AddFile([&](QFileDialog* dialog) {
      shown.push_back(FilterBox(dialog)->currentText().toStdString());
      dialog->reject();  // a cancel keeps the choice too
    });
    AddFile([&](QFileDialog* dialog) {
      shown.push_back(FilterBox(dialog)->currentText().toStdString());
      dialog->reject();
    });
    EXPECT_EQ(Entries(), (std::vector<std::string>{a.toStdString(), notes.toStdString()}));
  });
  EXPECT_EQ(title, "Open Image File");
  EXPECT_EQ(offered, (QStringList{"Image Files", "PCX Files", "All Files"}));
  EXPECT_EQ(shown, (std::vector<std::string>{"Image Files", "PCX Files", "All Files", "All Files"}));
}

// `window` and the popup list of its combo box `box` as the screen shows
// them, in one picture.
QPixmap WithPopup(QWidget* window, QComboBox* box) {
  QWidget* popup = box->view()->window();
  const QRect whole = window->frameGeometry().united(popup->frameGeometry());
  QPixmap picture(whole.size());
  picture.fill(Qt::white);
  QPainter painter(&picture);
  painter.drawPixmap(window->geometry().topLeft() - whole.topLeft(), window->grab());
  painter.drawPixmap(popup->geometry().topLeft() - whole.topLeft(), popup->grab());
  return picture;
}

// What each filter lets the user see: "Image Files" the names of every kind
// the toolkit reads and "PCX Files" *.pcx, in any letter case; "All Files"
// ("*.*") every file, names without a dot included. Saves a picture of the
// dialog with its filter list open.
TEST_F(MipsmithTest, FiltersMatchTheirNamesInAnyCaseAndAllFilesShowsEverything) {
  const QStringList pcx = {"Mixed.Pcx", "UPPER.PCX", "lower.pcx"};
  const QStringList images = {"Mixed.Pcx", "SHOT.PNG", "UPPER.PCX", "a.JPG",     "b.jpeg",
                              "c.JpeG",    "d.Bmp",    "lower.pcx", "photo.png", "wall.tga"};
  const QStringList others = {"README", "e.gif", "f.png.bak", "g.jpe", "notes.txt"};
  QStringList all = images + others;
  all.sort();
  for (const QString& name : all) MakeFile(name);
  const auto listed = [](QFileDialog* dialog) {
    auto* view = gui_test::FileListView(dialog);
    QStringList names;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row) {
      const QModelIndex index = view->model()->index(row, 0, root);
      if (view->model()->flags(index) & Qt::ItemIsEnabled) names << index.data().toString();
    }
    names.sort();
    return names;
  };
  std::vector<std::string> seen;  // what each filter listed
  const QString out = QStringLiteral(GUI_TEST_OUTPUT_DIR);
  RunProgram([&] {
    AddFile([&](QFileDialog* dialog) {
      dialog->setDirectory(dir_.path());
      for (const QStringList* expected : {&images, &pcx, static_cast<const QStringList*>(&all)}) {
        if (!seen.empty()) QTest::keyClick(FilterBox(dialog), Qt::Key_Down);
        (void)QTest::qWaitFor([&] { return listed(dialog) == *expected; }, 5000);  // else seen tells
        seen.push_back(listed(dialog).join(QLatin1String(", ")).toStdString());
      }
      QTest::keyClick(FilterBox(dialog), Qt::Key_Up);
      QTest::keyClick(FilterBox(dialog), Qt::Key_Up);
      FilterBox(dialog)->showPopup();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(FilterBox(dialog)->view()->window()));
      EXPECT_TRUE(WithPopup(dialog, FilterBox(dialog)).save(out + "/mipsmith-open-filters.png"));
      FilterBox(dialog)->hidePopup();
      dialog->reject();
    });
  });
  const auto text = [](const QStringList& names) { return names.join(QLatin1String(", ")).toStdString(); };
  EXPECT_EQ(seen, (std::vector<std::string>{text(images), text(pcx), text(all)}));
}

TEST_F(MipsmithTest, PathTooLongForTheBufferIsReportedAndNotAdded) {
  const QString segment(80, QLatin1Char('d'));
  const QString path = MakeFile(segment + "/" + segment + "/" + segment + "/long.pcx");
  ASSERT_GT(QFile::encodeName(path).size(), 255);
  RunProgram([&] { AddFile(Choose(path)); });
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Filename buffer too small!");
  EXPECT_EQ(boxes_[0].caption, "Error");
  EXPECT_TRUE(Engine().calls.empty());
}

// The longest path that fits: listed whole, shown whole in the caption and
// the path line, cut only by the list's right edge, with no horizontal bar.
TEST_F(MipsmithTest, PathOf255CharactersIsCarriedWhole) {
  const QString base = dir_.path() + "/";
  const QString path = MakeFile(QString(255 - base.size() - 4, QLatin1Char('p')) + ".pcx");
  ASSERT_EQ(QFile::encodeName(path).size(), 255);
  RunProgram([&] {
    AddFile(Choose(path));
    ASSERT_EQ(Entries(), std::vector<std::string>{path.toStdString()});
    EXPECT_FALSE(List()->horizontalScrollBar()->isVisible());
    Click(IDC_CONVERT);
  });
  ASSERT_EQ(Engine().calls.size(), 1u);
  EXPECT_EQ(Engine().calls[0].caption.size(), 266u);
  EXPECT_EQ(Engine().calls[0].caption, "Converting " + path.toStdString());
  EXPECT_EQ(Engine().calls[0].path_line, path.toStdString());
}

TEST_F(MipsmithTest, MissingMainDialogTemplateGivesStartupErrorAndExitCodeZero) {
  const DialogTemplate* const only_progress[] = {&CONV_DLG_TEMPLATE};
  const ResourceModule module = {only_progress, 1};
  const int code = RunProgram([] {}, true, &module);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Error");
  EXPECT_EQ(boxes_[0].text, "Error creating Main Dialog");
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);
}

// Both windows as laid out from their templates: saved as PNG files in the
// build folder, every control inside its window and every text inside its
// control.
TEST_F(MipsmithTest, WindowsAreLaidOutWithNothingCutOff) {
  const auto expect_fits = [](QWidget* window) {
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      EXPECT_TRUE(window->rect().contains(child->geometry()))
          << window->objectName().toStdString() << " control " << child->objectName().toStdString();
      QString text;
      if (auto* button = qobject_cast<QPushButton*>(child)) text = button->text();
      if (auto* label = qobject_cast<QLabel*>(child)) text = label->text();
      if (text.isEmpty()) continue;
      const QFontMetrics metrics(child->font());
      EXPECT_LE(metrics.horizontalAdvance(text), child->width()) << text.toStdString();
      EXPECT_LE(metrics.height(), child->height()) << text.toStdString();
    }
  };
  const QString out = QStringLiteral(GUI_TEST_OUTPUT_DIR);
  on_progress_ = [&](QWidget*) {};
  Engine().during = [&](const ConversionCall&) {
    QWidget* progress = gui_test::VisibleDialog(CONV_DLG_TEMPLATE);
    ASSERT_NE(progress, nullptr);
    if (Engine().calls.size() != 2) return;
    expect_fits(progress);
    EXPECT_TRUE(progress->grab().save(out + "/mipsmith-progress.png"));
  };
  RunProgram([&] {
    for (const char* name : {"sunset.pcx", "letter.pcx", "rings.pcx"}) {
      AddFile(Choose(MakeFile(QLatin1String(name))));
    }
    expect_fits(main_);
    EXPECT_TRUE(main_->grab().save(out + "/mipsmith-main.png"));
    Click(IDC_CONVERT);
  });
  EXPECT_EQ(Engine().calls.size(), 3u);
}

}  // namespace

namespace {

// The bar's range is 16-bit: a longer list still fills it exactly once, at
// the end, one step at a time.
TEST_F(MipsmithTest, ListLongerThanTheBarRangeStillEndsWithTheBarFull) {
  constexpr int ENTRIES = 70000;
  win32_testing::SetTimerScale(0);
  RunProgram([&] {
    HWND window = win32_testing::HandleOf(main_);
    const QByteArray path = QFile::encodeName(MakeFile("a.pcx"));
    for (int i = 0; i < ENTRIES; ++i) {
      SendDlgItemMessageA(window, IDC_FILELIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path.constData()));
    }
    Click(IDC_CONVERT);
  });
  ASSERT_EQ(Engine().calls.size(), static_cast<std::size_t>(ENTRIES));
  EXPECT_EQ(Engine().calls.front().bar_maximum, 65535);
  EXPECT_EQ(Engine().calls.front().bar_value, 0);
  EXPECT_EQ(Engine().calls.back().bar_value, 65534);
  int previous = 0;
  for (const ConversionCall& call : Engine().calls) {
    ASSERT_GE(call.bar_value, previous);
    ASSERT_LE(call.bar_value, previous + 1);
    previous = call.bar_value;
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The keyboard: focus kept where the platform's dialog manager keeps it.

bool FocusComesTo(QWidget* control) {
  return QTest::qWaitFor([control] { return QApplication::focusWidget() == control; }, 2000);
}

// Space presses the focused button: after Add File's dialog (chosen or
// cancelled) the focus is back on Add File, so space opens the dialog again
// instead of converting the list.
TEST_F(MipsmithTest, FocusReturnsToAddFileAfterItsDialog) {
  const QString a = MakeFile("a.pcx");
  RunProgram([&] {
    Button(IDC_ADDFILE)->setFocus();
    file_answers_.push_back(Cancel());
    QTest::keyClick(Button(IDC_ADDFILE), Qt::Key_Space);
    ASSERT_TRUE(FocusComesTo(Button(IDC_ADDFILE)));
    file_answers_.push_back(Choose(a));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(FocusComesTo(Button(IDC_ADDFILE)));
    EXPECT_TRUE(Button(IDC_ADDFILE)->isDefault()) << "the focused push button is the default one";
    EXPECT_FALSE(Button(IDC_CONVERT)->isDefault());
  });
  EXPECT_EQ(file_dialogs_, 2);
  EXPECT_EQ(progress_dialogs_, 0);
  EXPECT_TRUE(Engine().calls.empty());
}

// Enter on the empty list raises "Nothing to convert!"; once it is gone the
// list has the focus again. A run gives the focus back to the control that
// started it: the list (Enter) or Convert (space).
TEST_F(MipsmithTest, FocusReturnsToTheListAfterItsErrorBoxAndToWhatStartedARun) {
  const QString a = MakeFile("a.pcx");
  RunProgram([&] {
    List()->setFocus();
    QTest::keyClick(List(), Qt::Key_Return);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(FocusComesTo(List()));

    AddFile(Choose(a));
    List()->setFocus();
    QTest::keyClick(List(), Qt::Key_Return);
    EXPECT_EQ(progress_dialogs_, 1);
    EXPECT_TRUE(FocusComesTo(List()));
    EXPECT_TRUE(main_->isActiveWindow());

    Button(IDC_CONVERT)->setFocus();
    QTest::keyClick(Button(IDC_CONVERT), Qt::Key_Space);
    EXPECT_EQ(progress_dialogs_, 2);
    ASSERT_TRUE(FocusComesTo(Button(IDC_CONVERT)));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);  // a third run
  });
  EXPECT_EQ(progress_dialogs_, 3);
  EXPECT_EQ(Converted(), std::vector<std::string>(3, a.toStdString()));
}

// Tab onto a push button moves the default-button frame to it, and Enter
// presses it; Tab onto the list gives the role back to Convert.
TEST_F(MipsmithTest, TabMovesTheDefaultButtonFrame) {
  std::vector<std::string> defaults;
  const auto record = [&] {
    std::string shown;
    for (int id : {IDC_CONVERT, IDC_ADDFILE, IDC_EXIT, IDC_CLEAR}) {
      if (Button(id)->isDefault()) shown += Button(id)->text().toStdString() + " ";
    }
    defaults.push_back(shown);
  };
  RunProgram([&] {
    ASSERT_TRUE(QTest::qWaitForWindowActive(main_));
    record();                                                   // focus on Convert at start
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // the list
    record();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // Add File
    record();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // Exit
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // Clear
    record();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // presses Clear
    EXPECT_TRUE(boxes_.empty()) << "Enter pressed Convert, not Clear";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // Convert
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // the list
    record();
  });
  EXPECT_EQ(defaults, (std::vector<std::string>{"Convert ", "Convert ", "Add File ", "Clear ", "Convert "}));
}

// ---------------------------------------------------------------------------
// Many files at once.

// Quoted names typed in the name field choose several files; each joins the
// list at its sorted place.
TEST_F(MipsmithTest, SeveralFilesChosenAtOnceAreEachListed) {
  const QString b = MakeFile("b.pcx");
  const QString a = MakeFile("A.pcx");
  const QString c = MakeFile("c.pcx");
  RunProgram([&] {
    AddFile([&](QFileDialog* dialog) {
      dialog->setDirectory(dir_.path());
      Choose(QStringLiteral("\"c.pcx\" \"b.pcx\" \"A.pcx\""))(dialog);
    });
    EXPECT_EQ(Entries(), (std::vector<std::string>{a.toStdString(), b.toStdString(), c.toStdString()}));
    AddFile(Choose(b));  // one file on its own still gives its whole path
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{a.toStdString(), b.toStdString(), b.toStdString(), c.toStdString()}));
  });
  EXPECT_TRUE(boxes_.empty());
}

// A choice with a path too long for a list entry: the others are listed and
// one "Filename buffer too small!" is shown for the choice.
TEST_F(MipsmithTest, ChoiceWithPathsTooLongListsTheOthersAndWarnsOnce) {
  const QString segment(80, QLatin1Char('d'));
  const QString deep = segment + "/" + segment + "/" + segment;
  MakeFile(deep + "/long1.pcx");
  MakeFile(deep + "/long2.pcx");
  const QString a = MakeFile("a.pcx");
  RunProgram([&] {
    AddFile([&](QFileDialog* dialog) {
      dialog->setDirectory(dir_.path());
      Choose("\"" + deep + "/long1.pcx\" \"a.pcx\" \"" + deep + "/long2.pcx\"")(dialog);
    });
    EXPECT_EQ(Entries(), std::vector<std::string>{a.toStdString()});
  });
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Filename buffer too small!");
}

// Each argument that names an existing file is listed at start as a full
// path: absolute, relative to the folder the program starts in, quoted with
// spaces. Folders, missing files and empty arguments change nothing; a path
// too long for an entry is refused with one message once the window is up.
TEST_F(MipsmithTest, CommandLineFilesAreListedAtStart) {
  const QString absolute = MakeFile("zeta.pcx");
  const QString spaced = MakeFile("with space/Beta file.pcx");
  const QString relative = MakeFile("sub/alpha.pcx");
  const QString segment(90, QLatin1Char('e'));
  const QString too_long = MakeFile(segment + "/" + segment + "/" + segment + "/x.pcx");
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir_.path()));
  std::string command_line;
  for (const QString& argument :
       {absolute, QStringLiteral("./sub/../sub/alpha.pcx"), spaced, QStringLiteral("missing.pcx"),
        QStringLiteral("sub"), QString(), too_long}) {
    command_line += QuoteArgument(QFile::encodeName(argument).constData()) + " ";
  }
  std::vector<std::string> at_start;
  QTimer exit_when_enabled;  // the box may still be open when the actions run
  RunProgram(
      [&] {
        at_start = Entries();
        QObject::connect(&exit_when_enabled, &QTimer::timeout, main_, [&] {
          if (main_->isEnabled()) Click(IDC_EXIT);
        });
        exit_when_enabled.start(10);
      },
      false, &MIPSMITH_RESOURCES, command_line);
  QDir::setCurrent(previous);
  EXPECT_EQ(at_start,
            (std::vector<std::string>{relative.toStdString(), spaced.toStdString(), absolute.toStdString()}));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Filename buffer too small!");
}

// Drops a set of local paths on `window` as the window system would.
void Drop(QWidget* window, const QStringList& paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& path : paths) urls.push_back(QUrl::fromLocalFile(path));
  data.setUrls(urls);
  const QPointF where(window->width() / 2.0, window->height() / 2.0);
  QDragEnterEvent enter(where.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  QDropEvent drop(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &drop);
  QTest::qWait(50);  // the drop arrives as a posted message
}

// A dropped file joins the list, whatever its name; a dropped folder adds
// its own images by name (IMAGE_EXTENSIONS, in any letter case), not other
// files, not its subfolders' files, not a folder named like an image.
TEST_F(MipsmithTest, DroppedFilesAndFoldersJoinTheList) {
  std::vector<std::string> expected;
  for (const char* name : {"a.pcx", "B.PCX", "c.Pcx", "d.png", "E.PNG", "f.tga", "G.TGA", "h.jpg", "I.JPG",
                           "j.jpeg", "K.JpEg", "l.bmp", "M.BMP"}) {
    expected.push_back(MakeFile(QStringLiteral("folder/") + QLatin1String(name)).toStdString());
  }
  for (const char* name :
       {"notes.txt", "a.pcx.bak", "n.gif", "o.jpe", "png", "p.tiff", "sub/deep.png", "dir.png/inner.pcx"}) {
    MakeFile(QStringLiteral("folder/") + QLatin1String(name));
  }
  const QString loose = MakeFile("loose.txt");
  expected.push_back(loose.toStdString());
  RunProgram([&] {
    Drop(main_, {dir_.filePath("folder"), loose, dir_.filePath("missing.pcx")});
    EXPECT_EQ(Entries(), expected);
  });
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(MipsmithTest, DropWithPathsTooLongListsTheOthersAndWarnsOnce) {
  const QString segment(90, QLatin1Char('f'));
  const QString relative = segment + "/" + segment + "/" + segment;
  const QString deep = dir_.filePath(relative);
  MakeFile(relative + "/x.pcx");
  MakeFile(relative + "/y.pcx");
  const QString a = MakeFile("a.pcx");
  RunProgram([&] {
    Drop(main_, {deep, a, deep + "/x.pcx"});
    EXPECT_EQ(Entries(), std::vector<std::string>{a.toStdString()});
  });
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Filename buffer too small!");
}

// Nothing can be dropped during a run: the run's list stays as it was.
TEST_F(MipsmithTest, NothingIsDroppedDuringARun) {
  const QString a = MakeFile("a.pcx");
  const QString b = MakeFile("b.pcx");
  Engine().during = [&](const ConversionCall&) { Drop(main_, {b}); };
  RunProgram([&] {
    Drop(main_, {a});
    ASSERT_EQ(Entries(), std::vector<std::string>{a.toStdString()});
    Click(IDC_CONVERT);
    EXPECT_EQ(Entries(), std::vector<std::string>{a.toStdString()});
  });
  EXPECT_EQ(Converted(), std::vector<std::string>{a.toStdString()});
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Notes: what a conversion tells that is not a failure.

std::string NoteOn(const QString& path) {
  return TransparencyNoteText(QFile::encodeName(path).constData(), 0, 0, 0);
}

// A run's notes come together in one information box once the progress
// dialog has closed, in list order with a blank line between them, owned by
// the main window; a failure
// still has its own box during the run. Each run shows its own notes, and a
// run without notes shows no box. Saves a picture of the box.
TEST_F(MipsmithTest, NotesOfARunAreShownInOneBoxAfterIt) {
  const QString a = MakeFile("a.png");
  const QString b = MakeFile("b.pcx");
  const QString c = MakeFile("c.tga");
  const QString d = MakeFile("d.png");
  Engine().notes[a.toStdString()] = {NoteOn(a)};
  Engine().notes[c.toStdString()] = {NoteOn(c), "A second note on c.tga.\n"};
  const QString out = QStringLiteral(GUI_TEST_OUTPUT_DIR);
  bool saved = false;
  while_box_open_ = [&](QMessageBox* box) {
    if (box->windowTitle() == QLatin1String("Notes") && !saved) {
      saved = box->grab().save(out + "/mipsmith-notes.png");
    }
  };
  std::size_t boxes_of_two_runs = 0;
  RunProgram([&] {
    for (const QString& path : {c, a, d, b}) AddFile(Choose(path));
    QFile::remove(d);
    Click(IDC_CONVERT);
    Click(IDC_CONVERT);
    boxes_of_two_runs = boxes_.size();
    Click(IDC_CLEAR);
    AddFile(Choose(b));
    Click(IDC_CONVERT);  // no notes: no box
  });
  EXPECT_TRUE(saved);
  EXPECT_EQ(Engine().calls.size(), 9u);
  const std::string notes = NoteOn(a) + "\n" + NoteOn(c) + "\nA second note on c.tga.";
  ASSERT_EQ(boxes_of_two_runs, 4u);
  EXPECT_EQ(boxes_.size(), 4u);
  for (std::size_t run = 0; run < 2; ++run) {
    const ShownBox& failure = boxes_[2 * run];
    const ShownBox& shown = boxes_[2 * run + 1];
    EXPECT_EQ(failure.caption, "Error");
    EXPECT_TRUE(failure.progress_open) << "a failure is shown during the run";
    EXPECT_EQ(shown.caption, "Notes");
    EXPECT_EQ(shown.icon, QMessageBox::Information);
    EXPECT_EQ(shown.text, notes);
    EXPECT_FALSE(shown.progress_open) << "the notes are shown after the run";
    EXPECT_FALSE(shown.main_window_enabled) << "the box is owned by the main window";
  }
}

// The notes box gives the focus back as the other boxes do: to the list
// after a run started with Enter on it, to Convert after one started with
// space on it.
TEST_F(MipsmithTest, FocusReturnsToWhatStartedTheRunAfterTheNotesBox) {
  const QString a = MakeFile("a.png");
  Engine().notes[a.toStdString()] = {NoteOn(a)};
  RunProgram([&] {
    AddFile(Choose(a));
    List()->setFocus();
    QTest::keyClick(List(), Qt::Key_Return);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(FocusComesTo(List()));
    EXPECT_TRUE(main_->isActiveWindow());

    Button(IDC_CONVERT)->setFocus();
    QTest::keyClick(Button(IDC_CONVERT), Qt::Key_Space);
    ASSERT_EQ(boxes_.size(), 2u);
    ASSERT_TRUE(FocusComesTo(Button(IDC_CONVERT)));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);  // a third run
  });
  EXPECT_EQ(progress_dialogs_, 3);
  ASSERT_EQ(boxes_.size(), 3u);
  for (const ShownBox& box : boxes_) EXPECT_EQ(box.caption, "Notes");
}

}  // namespace
