// Owned C stream handles, output files that only appear when complete, and
// the clean-up of unfinished outputs when a program is stopped from outside.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Closes file descriptors on a thread of its own. When a new output replaces
// an older file, the older file's blocks are freed as its last reference
// goes; on a file system that discards freed blocks as it goes, that is
// milliseconds of waiting for the disk. A program that replaces many outputs
// holds each older file open across the rename (OutputFile::Commit) and
// hands it here, so that the wait overlaps its work. The thread starts with
// the first descriptor; where it cannot start, descriptors are closed at
// once. The destructor closes whatever is still queued and waits for it.
class BackgroundCloser {
 public:
  BackgroundCloser();
  BackgroundCloser(const BackgroundCloser&) = delete;
  BackgroundCloser& operator=(const BackgroundCloser&) = delete;
  ~BackgroundCloser();

  // May be called from any thread.
  void Close(int fd);

 private:
  // The queue and the thread, on threads/monitor.h (kept out of this
  // header, which every program includes, because on Windows it brings in
  // the system's headers).
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

// A new file that appears under its final name only when Commit() succeeds,
// complete, so that a failed or interrupted write never replaces an earlier
// good file with a partial one and leaves nothing else behind.
//
// On Linux the file is written as an unnamed file in the output's folder
// (O_TMPFILE): nothing is named before it is complete, so not even SIGKILL or
// a power cut leaves litter. Commit() links it straight to the final name
// when that name is free; otherwise it links it to a hidden temporary name
// (".texture-XXXXXX") and renames that over the final name, so an existing
// output is replaced in one step. Where the file system has no unnamed files,
// and on Windows, the file is written under the hidden temporary name from
// the start. Every temporary name is registered so that a caught signal or
// console event removes it (InstallInterruptCleanup below); a program that is
// killed outright can leave a temporary name only in the moment between the
// link and the rename over an existing output.
//
// Permissions are those of a plain new file: 0666 less the umask, applied by
// the system when the file is created (the umask is never read or changed).
// Without a successful Commit() nothing is left when the object goes away.
// Any number of OutputFiles may be open at once, on any threads.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Checks that `path` can be written as a file (an existing entry must open
  // for writing; a directory never does) and creates the new file in the
  // same folder. Returns false, with nothing created, when it cannot;
  // error() then says why ("Is a directory", "Permission denied", "not a
  // regular file").
  bool Open(const std::string& path);

  // The new file's stream, valid between Open() and Commit().
  std::FILE* stream() const { return stream_.get(); }

  // Writes `size` bytes; the first failure is kept and later writes are
  // skipped.
  bool Write(const void* data, std::size_t size);

  // Marks the file as failed with the stream's current error (for callers
  // that write through stream() themselves).
  void CheckStream();

  // Flushes and closes the new file and gives it the final name. Returns
  // false when any write, the close or the naming failed; the new file is
  // then gone and the final name left as it was. With `replaced`, a file
  // that the new one replaces is released through it rather than by the
  // rename itself (on POSIX systems).
  bool Commit(BackgroundCloser* replaced = nullptr);

  // Text of the first failure of Open() or of the writing, for messages
  // ("No space left on device").
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  void Fail(int error_number);
  void Discard();
  bool Publish(int fd, BackgroundCloser* replaced);

  std::string path_;
  std::string temp_path_;  // the hidden temporary name while it exists
  int slot_ = -1;          // its registration for the clean-up, if any
  FilePtr stream_;
  std::string error_;
};

// Installs the clean-up of unfinished outputs; the entry point of every
// program that writes through OutputFile calls it once, first thing.
//
// On Linux and other POSIX systems it catches SIGINT, SIGTERM, SIGHUP and
// SIGPIPE (each one that was not ignored when the program started, so nohup
// and background jobs keep their ignored signals): the handler removes every
// temporary name of an OutputFile, then ends the process through the same
// signal with its default action, so the parent sees the signal's usual
// status. On Windows it installs a console control handler that removes them
// on Ctrl+C, Ctrl+Break, the console window closing, log-off and shut-down,
// then lets the system end the process as it would have (exit status
// STATUS_CONTROL_C_EXIT for Ctrl+C). The handlers allocate nothing and take
// no locks.
void InstallInterruptCleanup();

// Removes every temporary name of an OutputFile now, for a program that is
// about to be ended (a windowed program at the end of the session). Safe in
// a signal handler and on any thread. From this call on, an OutputFile that
// would create a new name waits, without returning, for the process to end.
void RemoveTemporaryOutputs();

// For tests only: ways into OutputFile that the file system rarely offers.
struct OutputFileTestHooks {
  // When non-zero, creating an unnamed file fails with this errno value
  // (EOPNOTSUPP, as on a file system without unnamed files).
  int unnamed_file_error = 0;
  // Called in Commit() just before the new file is linked to a name:
  // `temp_name` is the hidden temporary name, or null when the link goes
  // straight to the final name.
  void (*before_link)(const char* temp_name) = nullptr;
  // Called in Commit() when the hidden temporary name holds the complete
  // file, just before it is renamed over the final name.
  void (*before_rename)(const char* temp_name) = nullptr;
};
// Replaces the hooks; set them before any OutputFile is in use.
void SetOutputFileTestHooks(const OutputFileTestHooks& hooks);
