// A run of a console program in a folder, its standard output and standard
// error captured.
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
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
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
    if (memory_limit > 0) {
      const struct rlimit limit = {memory_limit, memory_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    ::execv(program.c_str(), argv.data());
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
