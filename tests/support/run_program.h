// A run of a console program in a folder, its standard output and standard
// error captured; and how a test starts a program of this build at all.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/files.h"

namespace testsupport {

// The command that starts a program of this build, made before a fork so
// that the child only has to call Exec(). A build whose programs this
// machine cannot run itself (the 32-bit build on a kernel without IA-32
// emulation) names the user-mode emulator that runs them in
// TEXTURE_TEST_EMULATOR (qemu-i386); the program and its arguments then
// follow the emulator's own.
class ProgramCommand {
 public:
  // `program` with `args`. With `address_space` > 0 the program may map at
  // most that many bytes in all, so that a large allocation fails: natively
  // through RLIMIT_AS, under the emulator (which would count its own memory
  // against RLIMIT_AS, and cannot start under a small one) as the size of
  // the address space it gives the program (qemu's -R).
  explicit ProgramCommand(const std::string& program, const std::vector<std::string>& args = {},
                          rlim_t address_space = 0)
      : address_space_(address_space) {
#if defined(TEXTURE_TEST_EMULATOR)
    words_.push_back(TEXTURE_TEST_EMULATOR);
    if (address_space > 0) {
      words_.push_back("-R");
      words_.push_back(std::to_string(address_space));
    }
#endif
    words_.push_back(program);
    words_.insert(words_.end(), args.begin(), args.end());
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
  }
  ProgramCommand(const ProgramCommand&) = delete;
  ProgramCommand& operator=(const ProgramCommand&) = delete;

  // In a forked child: sets the limit and replaces the process with the
  // program. Async-signal-safe; returns only when that fails.
  void Exec() const {
#if !defined(TEXTURE_TEST_EMULATOR)
    if (address_space_ > 0) {
      const struct rlimit limit = {address_space_, address_space_};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) return;
    }
#endif
    ::execv(argv_[0], argv_.data());
  }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
  [[maybe_unused]] rlim_t address_space_;
};

struct ProgramRun {
  int exit_code = -1;  // 128 + signal number when the program was killed
  std::string output;  // everything written to standard output
  std::string errors;  // everything written to standard error
};

// Runs `program` with `args` in `folder`. With `file_size_limit` > 0 the
// program runs with RLIMIT_FSIZE lowered to that many bytes and SIGXFSZ
// ignored, so that a write past the limit fails with EFBIG as on a full disk.
// With `memory_limit` > 0 its address space is limited to that many bytes,
// so that a large allocation fails.
inline ProgramRun RunProgram(const std::string& program, const fs::path& folder, rlim_t file_size_limit = 0,
                             const std::vector<std::string>& args = {}, rlim_t memory_limit = 0) {
  ProgramRun run;
  const ProgramCommand command(program, args, memory_limit);
  // Standard error goes to a scratch file, read once the program has ended.
  std::FILE* errors = std::tmpfile();
  if (errors == nullptr) return run;
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) {
    std::fclose(errors);
    return run;
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    std::fclose(errors);
    return run;
  }
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::dup2(::fileno(errors), STDERR_FILENO);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    if (file_size_limit > 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {file_size_limit, file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    command.Exec();
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(pipe_ends[0], chunk, sizeof chunk);
    if (got > 0) {
      run.output.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipe_ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.exit_code = 128 + WTERMSIG(status);
  std::rewind(errors);
  int c;
  while ((c = std::fgetc(errors)) != EOF) run.errors += static_cast<char>(c);
  std::fclose(errors);
  return run;
}

}  // namespace testsupport
