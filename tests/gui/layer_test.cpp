// The window layer's promises that the dialog code relies on, checked with
// a small probe dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/gui/find.h"
#include "win32/testing.h"
#include "win32/win32.h"

namespace {

constexpr int LIST = 101;
constexpr int BAR = 102;
constexpr UINT FIRST = WM_USER + 1;
constexpr UINT SECOND = WM_USER + 2;

const DialogItemTemplate PROBE_ITEMS[] = {
    {LIST, "listbox", "", 4, 4, 100, 60, WS_CHILD | WS_VISIBLE | LBS_SORT | WS_TABSTOP},
    {BAR, "msctls_progress32", "", 4, 70, 100, 10, WS_CHILD | WS_VISIBLE},
};
const DialogTemplate PROBE = {
    "Probe",     "Probe", "MS Sans Serif", 8, 0, 0, 120, 90, WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_CENTER,
    PROBE_ITEMS, 2};
// The dialog test expects creation to fail for the template holding this combobox item.
const DialogItemTemplate ODD_ITEMS[] = {{1, "combobox", "", 0, 0, 10, 10, WS_CHILD}};
const DialogTemplate ODD = {"Odd", "Odd", "MS Sans Serif", 8, 0, 0, 50, 50, WS_POPUP, ODD_ITEMS, 1};
const DialogTemplate* const TEMPLATES[] = {&PROBE, &ODD};
const ResourceModule MODULE = {TEMPLATES, 2};

// What the probe's dialog procedure saw, in order.
std::vector<std::string> g_log;
int g_ticks = 0;
int g_ticks_in_box = 0;
bool g_in_box = false;

// Posts one message while starting up and another after ending the dialog, so the log shows which
// of them were delivered and when. The end result is 7.
INT_PTR CALLBACK QueueProc(HWND window, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      // Posting comes before logging on purpose: if the layer delivered the message at once,
      // "first" would land ahead of "init".
      PostMessageA(window, FIRST, 0, 0);
      g_log.push_back("init");
      return TRUE;
    case FIRST:
      // The handler keeps running after this call, so "first" is still logged, while SECOND is
      // posted to a dialog that is already ending.
      EndDialog(window, 7);
      PostMessageA(window, SECOND, 0, 0);
      g_log.push_back("first");
      return TRUE;
    case SECOND:
      g_log.push_back("second");
      return TRUE;
    default:
      return FALSE;
  }
}

// The first tick opens a message box and stays inside that call until the box closes. Ticks
// arriving meanwhile re-enter this procedure and are only counted. The first tick after the box
// has closed stops the timer and ends the dialog with 1.
INT_PTR CALLBACK TimerProc(HWND window, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetTimer(window, 1, 500, nullptr);
      return TRUE;
    case WM_TIMER:
      ++g_ticks;
      // This must be tested before the tick number, or a tick during the box would fall to the
      // last branch and end the dialog underneath it.
      if (g_in_box) {
        ++g_ticks_in_box;
      } else if (g_ticks == 1) {
        g_in_box = true;
        MessageBoxA(window, "busy", "Probe", MB_OK);
        g_in_box = false;
      } else {
        KillTimer(window, 1);
        EndDialog(window, 1);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_ticks = g_ticks_in_box = 0;
    // Shrinks the probe's 500 ms timer to 10 ms, which is why a 100 ms wait spans ten periods.
    win32_testing::SetTimerScale(0.02);
  }
  void TearDown() override {
    // Hooks in these tests capture locals of the test body by reference, so none may stay
    // installed once the test is over.
    win32_testing::SetModalWindowHook({});
    win32_testing::SetTimerScale(1.0);
  }
};

TEST_F(LayerTest, PostedMessagesWaitAndEndDialogTakesEffectAfterTheCurrentMessage) {
  EXPECT_EQ(DialogBoxParamA(&MODULE, "Probe", nullptr, QueueProc, 0), 7);
  // "second" must be missing: a message posted after EndDialog is not delivered to the procedure.
  EXPECT_EQ(g_log, (std::vector<std::string>{"init", "first"}));
}

TEST_F(LayerTest, TimerTicksArriveWhileAMessageBoxIsOpen) {
  win32_testing::SetModalWindowHook([](QWidget* window) {
    // The hook is also called for the probe dialog itself, so anything but the message box is
    // passed over.
    if (auto* box = qobject_cast<QMessageBox*>(window)) {
      QTest::qWait(100);  // ten periods
      box->button(QMessageBox::Ok)->click();
    }
  });
  EXPECT_EQ(DialogBoxParamA(&MODULE, "Probe", nullptr, TimerProc, 0), 1);
  // Ten ticks are possible, but asking for two leaves room for a slow machine.
  EXPECT_GE(g_ticks_in_box, 2);
}

TEST_F(LayerTest, SortedListIgnoresCaseKeepsDuplicatesAndReturnsExactBytes) {
  std::vector<std::string> texts;
  // Starts at a value other than LB_ERR, so the last check fails if the hook never runs.
  LRESULT past_end = 0;
  win32_testing::SetModalWindowHook([&](QWidget* window) {
    HWND dialog = win32_testing::HandleOf(window);
    for (const char* text : {"b", "A", "a", "C", "a", "\xc3\xa9t\xc3\xa9"}) {
      SendDlgItemMessageA(dialog, LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    const LRESULT count = SendDlgItemMessageA(dialog, LIST, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      char buffer[32];
      const LRESULT length = SendDlgItemMessageA(dialog, LIST, LB_GETTEXT, static_cast<WPARAM>(i),
                                                 reinterpret_cast<LPARAM>(buffer));
      // Building the string from the returned length checks that length as well as the bytes; the
      // accented text takes five bytes for three letters.
      texts.emplace_back(buffer, static_cast<std::size_t>(length));
    }
    char buffer[32];
    // Valid indexes end at count - 1, so count is the first one that must be refused.
    past_end = SendDlgItemMessageA(dialog, LIST, LB_GETTEXT, static_cast<WPARAM>(count),
                                   reinterpret_cast<LPARAM>(buffer));
    EndDialog(dialog, 1);
  });
  DialogBoxParamA(&MODULE, "Probe", nullptr, QueueProc, 0);
  // Plain byte order would give A, C, a, a, b; ignoring case puts C after b, and both copies of
  // "a" are kept.
  EXPECT_EQ(texts, (std::vector<std::string>{"A", "a", "a", "b", "C", "\xc3\xa9t\xc3\xa9"}));
  EXPECT_EQ(past_end, LB_ERR);
}

TEST_F(LayerTest, ProgressBarStepsAndStartsOverPastItsMaximum) {
  std::vector<int> positions;
  win32_testing::SetModalWindowHook([&](QWidget* window) {
    HWND dialog = win32_testing::HandleOf(window);
    auto* bar = gui_test::Control<QProgressBar>(window, BAR);
    SendDlgItemMessageA(dialog, BAR, PBM_SETRANGE, 0, MAKELPARAM(0, 3));
    SendDlgItemMessageA(dialog, BAR, PBM_SETSTEP, 1, 0);
    positions.push_back(bar->value());
    for (int i = 0; i < 4; ++i) {
      SendDlgItemMessageA(dialog, BAR, PBM_STEPIT, 0, 0);
      // The value is read from the Qt widget rather than by message, so the test sees what is
      // really displayed.
      positions.push_back(bar->value());
    }
    EXPECT_EQ(bar->maximum(), 3);
    EXPECT_FALSE(bar->isTextVisible());
    EndDialog(dialog, 1);
  });
  DialogBoxParamA(&MODULE, "Probe", nullptr, QueueProc, 0);
  // The fourth step would make 4, which is past the maximum of 3, and comes out as 1, not as 0 or
  // a bar stuck at 3.
  EXPECT_EQ(positions, (std::vector<int>{0, 1, 2, 3, 1}));
}

// Covers a name the module lacks, a template with an item that cannot be made, and a null module.
// The empty log shows that the procedure was not called even for WM_INITDIALOG.
TEST_F(LayerTest, DialogThatCannotBeCreatedGivesMinusOne) {
  EXPECT_EQ(DialogBoxParamA(&MODULE, "Nope", nullptr, QueueProc, 0), -1);
  EXPECT_EQ(DialogBoxParamA(&MODULE, "Odd", nullptr, QueueProc, 0), -1);
  EXPECT_EQ(DialogBoxParamA(nullptr, "Probe", nullptr, QueueProc, 0), -1);
  EXPECT_TRUE(g_log.empty());
}

TEST(Wsprintf, FormatsLikePrintfUpTo1024Characters) {
  char buffer[1100];
  // "Converting " is 11 characters and the path 8, so the result of 19 leaves out the terminating
  // NUL.
  EXPECT_EQ(wsprintfA(buffer, "Converting %s", "/a/b.pcx"), 19);
  EXPECT_STREQ(buffer, "Converting /a/b.pcx");
  const std::string long_text(2000, 'x');
  EXPECT_EQ(wsprintfA(buffer, "%s", long_text.c_str()), 1024);
  // Reading the buffer back as a C string also proves that a NUL follows the 1024th character; the
  // array has room for it.
  EXPECT_EQ(std::string(buffer), long_text.substr(0, 1024));
}

}  // namespace

namespace {

// The open-file dialog's multiple choice, in the platform's form: the folder,
// each name, a NUL after each and a second at the end; the size it needs in
// the first two bytes when the buffer is too small.
TEST_F(LayerTest, SeveralChosenFilesComeAsTheFolderAndTheirNames) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const char* name : {"b.pcx", "a.pcx"}) {
    QFile file(dir.filePath(QLatin1String(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  win32_testing::SetModalWindowHook([&](QWidget* window) {
    auto* dialog = qobject_cast<QFileDialog*>(window);
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(dir.path());
    auto* edit = gui_test::LabelledField<QLineEdit>(dialog, QFileDialog::FileName);
    // The names are typed in non-alphabetical order, and the result must keep that order.
    edit->setText(QStringLiteral("\"b.pcx\" \"a.pcx\""));
    QTest::keyClick(edit, Qt::Key_Return);
  });
  const QByteArray folder = QFile::encodeName(dir.path());
  // The length is explicit because the text contains NULs: 1 + 5 + 1 + 5 + 2 = 14 bytes after the
  // folder.
  const QByteArray expected = folder + QByteArray("\0b.pcx\0a.pcx\0\0", 14);

  // Filled with 'x' so that each NUL found later must have been written by the call.
  std::vector<char> buffer(1024, 'x');
  OPENFILENAMEA request{};
  request.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  request.lpstrFile = buffer.data();
  request.nMaxFile = static_cast<DWORD>(buffer.size());
  request.Flags = OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT | OFN_EXPLORER;
  ASSERT_TRUE(GetOpenFileNameA(&request));
  EXPECT_EQ(QByteArray(buffer.data(), expected.size()), expected);
  // The offset points at the first name, just past the folder and its NUL.
  EXPECT_EQ(request.nFileOffset, folder.size() + 1);

  std::fill(buffer.begin(), buffer.end(), 'x');
  // One byte short of the full list, final NUL included, to test the exact limit. The hook is
  // still installed and makes the same choice again.
  request.nMaxFile = static_cast<DWORD>(expected.size() - 1);
  EXPECT_FALSE(GetOpenFileNameA(&request));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  WORD needed = 0;
  std::memcpy(&needed, buffer.data(), sizeof needed);
  EXPECT_EQ(needed, expected.size());
}

}  // namespace
