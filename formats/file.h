// Owned C stream handles, and output files that only appear when complete.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A new file written beside its final name under a temporary name and moved
// over the final name only by Commit(), so that a failed or interrupted write
// never replaces an earlier good file with a partial one. Without a successful
// Commit() the temporary file is removed when the object goes away.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Checks that `path` can be written as a file (an existing entry must open
  // for writing; a directory never does) and creates the temporary file in
  // the same folder. Returns false, with nothing created, when it cannot.
  bool Open(const std::string& path);

  // The temporary file's stream, valid between Open() and Commit().
  std::FILE* stream() const { return stream_.get(); }

  // Writes `size` bytes; the first failure is kept and later writes are
  // skipped.
  bool Write(const void* data, std::size_t size);

  // Marks the file as failed with the stream's current error (for callers
  // that write through stream() themselves).
  void CheckStream();

  // Flushes and closes the temporary file and moves it over the final name.
  // Returns false when any write, the close or the move failed; the
  // temporary file is then removed and the final name left as it was.
  bool Commit();

  // Text of the first failure, for messages ("No space left on device").
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  void Fail(int error_number);
  void Discard();

  std::string path_;
  std::string temp_path_;
  FilePtr stream_;
  std::string error_;
};
