// OutputFile: a new file appears under its name only when it is complete, and
// nothing else is left behind: with unnamed files, with the named temporary
// file that stands in for them, and when the program is stopped by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "files/file.h"
#include "tests/support/files.h"
#include "tests/support/interrupt.h"
#include "tests/support/unprivileged.h"

namespace {

using namespace testsupport;

// Sets the process umask for the length of a test.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(before_); }

 private:
  mode_t before_;
};

// Sets the test hooks for the length of a test.
class ScopedHooks {
 public:
  explicit ScopedHooks(const OutputFileTestHooks& hooks) { SetOutputFileTestHooks(hooks); }
  ~ScopedHooks() { SetOutputFileTestHooks({}); }
};

std::vector<std::string> HiddenTemporaries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const std::string& name : ListSorted(folder)) {
    if (name.rfind(".texture-", 0) == 0) names.push_back(name);
  }
  return names;
}

// The ways of writing a new file: unnamed, and the named temporary file for
// each refusal of unnamed files that stands for "not supported here".
struct Mode {
  const char* name;
  int unnamed_file_error;
};
const Mode MODES[] = {{"unnamed", 0}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EISDIR", EISDIR}, {"EINVAL", EINVAL}};

OutputFileTestHooks HooksFor(const Mode& mode) {
  OutputFileTestHooks hooks;
  hooks.unnamed_file_error = mode.unnamed_file_error;
  return hooks;
}

TEST(OutputFile, EveryModeShowsTheFileOnlyWhenCompleteWithThePermissionsOfANewFile) {
  const ScopedUmask umask_027(027);
  for (const Mode& mode : MODES) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(std::string(mode.name) + (replacing ? ", replacing" : ", new"));
      const ScopedHooks set(HooksFor(mode));
      TempFolder folder;
      const fs::path path = folder / "out.m8";
      if (replacing) WriteBytes(path, Bytes(100, 1));
      const std::vector<std::string> before = ListSorted(folder.path());

      OutputFile out;
      ASSERT_TRUE(out.Open(path.string()));
      ASSERT_TRUE(out.Write("abc", 3));
      std::fflush(out.stream());
      if (replacing) {
        EXPECT_EQ(ReadBytes(path), Bytes(100, 1)) << "the earlier file stays until Commit";
      }
      // Only the named temporary file is seen while writing.
      EXPECT_EQ(HiddenTemporaries(folder.path()).size(), mode.unnamed_file_error == 0 ? 0u : 1u);
      ASSERT_TRUE(out.Commit()) << out.error();

      EXPECT_EQ(ReadBytes(path), (Bytes{'a', 'b', 'c'}));
      EXPECT_EQ(ListSorted(folder.path()), std::vector<std::string>{"out.m8"});
      struct stat st;
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
  }
}

TEST(OutputFile, WithoutCommitNothingChanges) {
  for (const Mode& mode : MODES) {
    SCOPED_TRACE(mode.name);
    const ScopedHooks set(HooksFor(mode));
    TempFolder folder;
    const fs::path path = folder / "out.m8";
    WriteBytes(path, Bytes(100, 1));
    {
      OutputFile out;
      ASSERT_TRUE(out.Open(path.string()));
      out.Write("abc", 3);
    }
    EXPECT_EQ(ReadBytes(path), Bytes(100, 1));
    EXPECT_EQ(ListSorted(folder.path()), std::vector<std::string>{"out.m8"});
  }
}

// The descriptors this process has open.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// With a closer, an output replaces what its name held as without one: a
// file, or a link (the link itself, never what it points to); a new name is
// just created. Every older file is let go once the closer is gone, and no
// descriptor stays open.
TEST(OutputFile, ReplacedFilesAreReleasedThroughTheCloser) {
  for (const Mode& mode : MODES) {
    SCOPED_TRACE(mode.name);
    const ScopedHooks set(HooksFor(mode));
    TempFolder folder;
    WriteBytes(folder / "old.m8", Bytes(100, 1));
    WriteBytes(folder / "target", Bytes(50, 2));
    fs::create_symlink(folder / "target", folder / "link.m8");
    const std::size_t open_before = OpenDescriptors();
    {
      BackgroundCloser closer;
      for (const char* name : {"old.m8", "link.m8", "new.m8"}) {
        SCOPED_TRACE(name);
        OutputFile out;
        ASSERT_TRUE(out.Open((folder / name).string()));
        ASSERT_TRUE(out.Write(name, 3));
        ASSERT_TRUE(out.Commit(&closer)) << out.error();
        EXPECT_EQ(ReadBytes(folder / name), Bytes(name, name + 3));
      }
    }
    EXPECT_EQ(OpenDescriptors(), open_before);
    EXPECT_FALSE(fs::is_symlink(folder / "link.m8"));
    EXPECT_EQ(ReadBytes(folder / "target"), Bytes(50, 2));
    EXPECT_EQ(ListSorted(folder.path()), (std::vector<std::string>{"link.m8", "new.m8", "old.m8", "target"}));
  }
}

// Whatever is queued when the closer goes is closed before its destructor
// returns.
TEST(BackgroundCloser, ClosesEverythingQueuedBeforeItGoes) {
  std::vector<int> fds;
  {
    BackgroundCloser closer;
    for (int i = 0; i < 100; ++i) {
      fds.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      ASSERT_GE(fds.back(), 0);
      closer.Close(fds.back());
    }
  }
  for (const int fd : fds) EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << fd;
}

// Each refusal says why, in every mode; nothing is created.
TEST(OutputFile, OpenRefusesNamesThatCannotBeFiles) {
  TempFolder folder;
  std::error_code ec;
  fs::create_directory(folder / "dir.m8", ec);
  ASSERT_FALSE(ec);
  ASSERT_EQ(::mkfifo((folder / "fifo.m8").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", folder / "null.m8");
  const struct {
    fs::path path;
    const char* reason;
  } cases[] = {
      {folder / "dir.m8", "Is a directory"},
      {folder / "missing" / "out.m8", "No such file or directory"},
      {folder / "fifo.m8", "not a regular file"},
      {folder / "null.m8", "not a regular file"},
  };
  for (const auto& c : cases) {
    for (const Mode& mode : MODES) {
      SCOPED_TRACE(c.path.string() + ", " + mode.name);
      const ScopedHooks set(HooksFor(mode));
      OutputFile out;
      EXPECT_FALSE(out.Open(c.path.string()));
      EXPECT_EQ(out.error(), c.reason);
      EXPECT_FALSE(out.Commit());
    }
  }
  EXPECT_EQ(ListSorted(folder.path()), (std::vector<std::string>{"dir.m8", "fifo.m8", "null.m8"}));
}

// A folder its user may not write in, and a file its user may not write,
// as any user but root meets them.
TEST(OutputFile, OpenRefusedByPermissionsSaysSo) {
  TempFolder folder;
  fs::permissions(folder.path(), fs::perms::all);
  fs::create_directory(folder / "locked");
  fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
  WriteBytes(folder / "kept.m8", Bytes{'o', 'l', 'd'});
  fs::permissions(folder / "kept.m8", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  for (const fs::path& path : {folder / "locked" / "out.m8", folder / "kept.m8"}) {
    for (const Mode& mode : MODES) {
      SCOPED_TRACE(path.string() + ", " + mode.name);
      const ScopedHooks set(HooksFor(mode));
      const Unprivileged unprivileged;
      if (!unprivileged.in_effect()) GTEST_SKIP() << "run as root, which could not give up its privilege";
      OutputFile out;
      EXPECT_FALSE(out.Open(path.string()));
      EXPECT_EQ(out.error(), "Permission denied");
    }
  }
  EXPECT_TRUE(ListSorted(folder / "locked").empty());
  EXPECT_EQ(ReadBytes(folder / "kept.m8"), (Bytes{'o', 'l', 'd'}));
}

TEST(OutputFile, OtherRefusalsOfUnnamedFilesAreFailuresNotFallbacks) {
  OutputFileTestHooks hooks;
  hooks.unnamed_file_error = EACCES;
  const ScopedHooks set(hooks);
  TempFolder folder;
  OutputFile out;
  EXPECT_FALSE(out.Open((folder / "out.m8").string()));
  EXPECT_EQ(out.error(), "Permission denied");
  EXPECT_TRUE(ListSorted(folder.path()).empty());
}

TEST(OutputFile, ManyOpenAtOnceEachCommitTheirOwnFile) {
  // More named temporary files than the clean-up registers at once.
  OutputFileTestHooks hooks;
  hooks.unnamed_file_error = EOPNOTSUPP;
  const ScopedHooks set(hooks);
  TempFolder folder;
  std::vector<std::unique_ptr<OutputFile>> outs;
  for (int i = 0; i < 40; ++i) {
    outs.push_back(std::make_unique<OutputFile>());
    ASSERT_TRUE(outs.back()->Open((folder / ("out" + std::to_string(i))).string()));
    outs.back()->Write(&i, sizeof i);
  }
  EXPECT_EQ(HiddenTemporaries(folder.path()).size(), 40u);
  for (auto& out : outs) EXPECT_TRUE(out->Commit());
  EXPECT_TRUE(HiddenTemporaries(folder.path()).empty());
  EXPECT_EQ(ListSorted(folder.path()).size(), 40u);
}

// A process with named temporary files open on two threads at once, ended
// by a caught signal from outside: every temporary name goes, the earlier
// files stay, and the process ends with the signal's status.
TEST(OutputFileCleanup, SignalRemovesEveryTemporaryNameOfEveryThread) {
  std::vector<StopSignal> signals = CAUGHT_SIGNALS;
  signals.push_back({SIGPIPE, "SIGPIPE"});  // as when the console goes away
  for (const StopSignal& signal : signals) {
    SCOPED_TRACE(signal.name);
    TempFolder folder;
    WriteBytes(folder / "a0", Bytes(10, 1));
    OutputFileTestHooks hooks;
    hooks.unnamed_file_error = EOPNOTSUPP;
    const pid_t child = LaunchInProcess(folder.path(), hooks, [] {
      auto open_four = [](OutputFile* outs, const char* prefix) {
        for (int i = 0; i < 4; ++i) {
          outs[i].Open(prefix + std::to_string(i));
          outs[i].Write("partial", 7);
          std::fflush(outs[i].stream());
        }
      };
      static OutputFile outs[8];
      std::atomic<bool> opened{false};
      // The second thread keeps its files open until the process ends.
      std::thread([&] {
        open_four(outs + 4, "b");
        opened = true;
        for (;;) ::pause();
      }).detach();
      open_four(outs, "a");
      while (!opened) SleepMicroseconds(1000);
      ::raise(SIGSTOP);    // for the test to look, then send its signal
      for (;;) ::pause();  // which may reach either thread
      return 0;
    });
    int ended = -1;
    ASSERT_TRUE(WaitForStop(child, ended)) << ended;
    EXPECT_EQ(HiddenTemporaries(folder.path()).size(), 8u);
    EXPECT_EQ(SignalStopped(child, signal.number), 128 + signal.number);
    EXPECT_EQ(ListSorted(folder.path()), std::vector<std::string>{"a0"});
    EXPECT_EQ(ReadBytes(folder / "a0"), Bytes(10, 1));
  }
}

TEST(OutputFileCleanup, SignalsIgnoredAtStartStayIgnored) {
  // As under nohup, or for a background job of a shell without job control.
  TempFolder folder;
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGHUP, SIG_IGN);
    InstallInterruptCleanup();
    ::raise(SIGHUP);
    ::_exit(0);
  }
  EXPECT_EQ(WaitForEnd(child), 0);
}

}  // namespace
