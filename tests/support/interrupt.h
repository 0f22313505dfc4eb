// Helpers for tests that stop a converting program from outside: starting it
// (the real program, or its code in a forked child with test hooks), sending
// a signal at a chosen moment, and checking what the folder holds afterwards.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "files/file.h"
#include "tests/support/run_program.h"

namespace testsupport {

// Every file of a folder with its bytes.
using FolderContents = std::map<std::string, Bytes>;

inline FolderContents ReadFolder(const fs::path& folder) {
  FolderContents contents;
  for (const std::string& name : ListInOrder(folder)) contents[name] = ReadBytes(folder / name);
  return contents;
}

inline void WriteFolder(const fs::path& folder, const FolderContents& contents) {
  for (const auto& [name, bytes] : contents) WriteBytes(folder / name, bytes);
}

// The signals that stop a run, as a test names them.
struct StopSignal {
  int number;
  const char* name;
};
inline const std::vector<StopSignal> CAUGHT_SIGNALS = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
inline const std::vector<StopSignal> STOP_SIGNALS = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGKILL, "SIGKILL"}};

// What an interrupted run may leave: every file of `before` as it was,
// except that each output may be there in its complete new form
// (`complete`); nothing else, visible or hidden.
inline testing::AssertionResult LeftIntact(const fs::path& folder, const FolderContents& before,
                                           const FolderContents& complete) {
  const FolderContents after = ReadFolder(folder);
  for (const auto& [name, bytes] : after) {
    const auto was = before.find(name);
    const auto done = complete.find(name);
    if (done != complete.end() && done->second == bytes) continue;
    if (was == before.end()) {
      return testing::AssertionFailure() << "left behind: " << name << " (" << bytes.size() << " bytes)";
    }
    if (was->second != bytes) {
      return testing::AssertionFailure()
             << name << " changed: " << bytes.size() << " bytes, " << was->second.size() << " before";
    }
  }
  for (const auto& [name, bytes] : before) {
    if (after.count(name) == 0) return testing::AssertionFailure() << name << " is gone";
  }
  return testing::AssertionSuccess();
}

// SIGKILL cannot be caught, so a run killed in the moment between linking a
// finished output to its hidden temporary name and renaming that over the
// older output leaves the temporary behind, holding the complete output.
// Removes every such temporary from `folder` and returns how many there
// were; each must hold one of the `complete` outputs.
inline int RemoveCompleteTemporaries(const fs::path& folder, const FolderContents& complete) {
  int temporaries = 0;
  for (const auto& [name, bytes] : ReadFolder(folder)) {
    if (name.rfind(".texture-", 0) != 0) continue;
    ++temporaries;
    bool is_complete = false;
    for (const auto& [output, done] : complete) is_complete = is_complete || done == bytes;
    EXPECT_TRUE(is_complete) << name << " holds " << bytes.size() << " bytes";
    fs::remove(folder / name);
  }
  return temporaries;
}

// Starts `program` with `args` (none by default) in `folder`, its output
// discarded.
inline pid_t Launch(const std::string& program, const fs::path& folder,
                    const std::vector<std::string>& args = {}) {
  const ProgramCommand command(program, args);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    command.Exec();
    ::_exit(127);
  }
  return child;
}

// Runs `body` in a forked child whose current folder is `folder`, with the
// clean-up installed and `hooks` set, its output discarded; the child ends
// with the value `body` returns.
template <typename Body>
pid_t LaunchInProcess(const fs::path& folder, const OutputFileTestHooks& hooks, Body body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr || ::chdir(folder.c_str()) != 0) {
      ::_exit(126);
    }
    InstallInterruptCleanup();
    SetOutputFileTestHooks(hooks);
    const int code = body();
    std::fflush(nullptr);
    ::_exit(code);
  }
  return child;
}

// A test hook that stops the process where it is called, for the test to
// send its signal at exactly that moment.
inline void StopHere(const char*) { ::raise(SIGSTOP); }

// Waits for `child` to end: its exit code, or 128 + the signal that ended it.
inline int WaitForEnd(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for `child` to stop itself (StopHere); false when it ended instead,
// with its exit status in `ended`.
inline bool WaitForStop(pid_t child, int& ended) {
  int status = 0;
  while (::waitpid(child, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
  if (WIFSTOPPED(status)) return true;
  ended = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

// Sends `signal_number` to a stopped child and lets it go on to receive it;
// returns how the child ended.
inline int SignalStopped(pid_t child, int signal_number) {
  ::kill(child, signal_number);
  ::kill(child, SIGCONT);
  return WaitForEnd(child);
}

inline void SleepMicroseconds(long microseconds) {
  const struct timespec pause = {microseconds / 1000000, (microseconds % 1000000) * 1000};
  ::nanosleep(&pause, nullptr);
}

// How long `run` takes, in microseconds, as a guide for the moments at which
// a test stops it.
template <typename Run>
long MeasureMicroseconds(Run run) {
  struct timespec start, end;
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  run();
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  return (end.tv_sec - start.tv_sec) * 1000000 + (end.tv_nsec - start.tv_nsec) / 1000;
}

// The case a test names in its failure messages.
inline std::string Moment(const StopSignal& signal, const std::string& when) {
  return std::string(signal.name) + " " + when;
}

// Starts a run with `start` in a folder laid out as `before`, sends each of
// `signals` after each of `fractions` of `run_time`, and checks the folder
// and the exit status each time: the signal's (128 + its number), or 0 when
// the run ended before the signal came. Returns how many runs the signal
// really cut short, so that a caller can see that the moments fell inside
// the runs.
template <typename Start>
int StopAtMoments(const std::vector<StopSignal>& signals, const FolderContents& before,
                  const FolderContents& complete, long run_time, const std::vector<double>& fractions,
                  Start start) {
  int cut_short = 0;
  for (const StopSignal& signal : signals) {
    for (double fraction : fractions) {
      const long delay = static_cast<long>(run_time * fraction);
      SCOPED_TRACE(Moment(signal, "after " + std::to_string(delay) + " us"));
      TempFolder folder;
      WriteFolder(folder.path(), before);
      const pid_t child = start(folder.path());
      SleepMicroseconds(delay);
      ::kill(child, signal.number);
      const int status = WaitForEnd(child);
      EXPECT_TRUE(status == 128 + signal.number || status == 0) << "exit status " << status;
      if (status == 128 + signal.number) ++cut_short;
      // A kill can fall between the link and the rename of an output; the
      // moments here are not chosen to meet it, so at most one is left.
      if (signal.number == SIGKILL) {
        EXPECT_LE(RemoveCompleteTemporaries(folder.path(), complete), 1);
      }
      EXPECT_TRUE(LeftIntact(folder.path(), before, complete));
    }
  }
  return cut_short;
}

// Runs `body` as LaunchInProcess does, stops it where `hooks` call StopHere,
// sends `signal_number` there and returns how the child ended.
template <typename Body>
int StopAtHook(const fs::path& folder, const OutputFileTestHooks& hooks, int signal_number, Body body) {
  const pid_t child = LaunchInProcess(folder, hooks, body);
  int ended = -1;
  if (!WaitForStop(child, ended)) {
    ADD_FAILURE() << "the run ended (status " << ended << ") without reaching the hook";
    return ended;
  }
  return SignalStopped(child, signal_number);
}

// The moments around the naming of a finished output, which only the test
// hooks reach, for a run of `body` in a folder laid out as `before`, where
// `older` is an output that exists in an older form. Each stop signal is
// sent
// - with the output written as an unnamed file, in the moment after it was
//   linked to a temporary name and before that is renamed over `older`;
// - with unnamed files refused (the named temporary file instead), at the
//   same moment;
// - with `older` absent, just before the unnamed file is linked straight to
//   its final name.
// A caught signal must end the run with its own status and leave the folder
// as LeftIntact says. SIGKILL in the moment before the rename cannot be
// handled: it leaves exactly one hidden temporary file, the complete output.
template <typename Body>
void StopAroundTheNaming(const FolderContents& before, const std::string& older,
                         const FolderContents& complete, Body body) {
  OutputFileTestHooks unnamed;
  unnamed.before_rename = StopHere;
  OutputFileTestHooks named = unnamed;
  named.unnamed_file_error = EOPNOTSUPP;
  OutputFileTestHooks straight;
  straight.before_link = [](const char* temp_name) {
    if (temp_name == nullptr) StopHere(temp_name);
  };
  FolderContents without_older = before;
  without_older.erase(older);

  struct Case {
    const char* when;
    const OutputFileTestHooks& hooks;
    const FolderContents& layout;
  };
  const Case cases[] = {
      {"before the rename of the linked unnamed file", unnamed, before},
      {"before the rename of the named temporary file", named, before},
      {"before the link to a new final name", straight, without_older},
  };
  for (const Case& c : cases) {
    for (const StopSignal& signal : STOP_SIGNALS) {
      SCOPED_TRACE(Moment(signal, c.when));
      TempFolder folder;
      WriteFolder(folder.path(), c.layout);
      EXPECT_EQ(StopAtHook(folder.path(), c.hooks, signal.number, body), 128 + signal.number);
      const bool left_temporary = signal.number == SIGKILL && c.hooks.before_rename != nullptr;
      if (!left_temporary) {
        EXPECT_TRUE(LeftIntact(folder.path(), c.layout, complete));
        continue;
      }
      // Everything else as LeftIntact wants it, and one complete temporary.
      EXPECT_EQ(RemoveCompleteTemporaries(folder.path(), complete), 1);
      EXPECT_TRUE(LeftIntact(folder.path(), c.layout, complete));
    }
  }
}

}  // namespace testsupport
