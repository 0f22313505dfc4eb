#include "formats/file.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// True when `path` names nothing yet, or an entry that opens for writing.
// Nothing is created or truncated.
bool CanWriteFinalName(const std::string& path) {
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return false;
  return true;
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
  }
  return errno == ENOENT;
#endif
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path) {
  Discard();
  error_.clear();
  path_ = path;
  if (!CanWriteFinalName(path)) return false;
#if defined(_WIN32)
  const std::string folder = FolderOf(path);
  char temp[MAX_PATH + 1];
  if (GetTempFileNameA(folder.empty() ? "." : folder.c_str(), "tex", 0, temp) == 0) return false;
  temp_path_ = temp;
  stream_.reset(std::fopen(temp_path_.c_str(), "wb"));
#else
  std::string pattern = FolderOf(path) + ".texture-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  temp_path_ = pattern;
  // mkostemp makes the file private; give it the mode a plain new file gets.
  // The mask can only be read by setting it. That is done once; threads that
  // open outputs meanwhile wait for it (a static's initialisation), so none
  // of them sees the mask at 0.
  static const mode_t mask = [] {
    const mode_t current = ::umask(0);
    ::umask(current);
    return current;
  }();
  ::fchmod(fd, 0666 & ~mask);
  stream_.reset(::fdopen(fd, "wb"));
  if (!stream_) ::close(fd);
#endif
  if (!stream_) {
    std::remove(temp_path_.c_str());
    temp_path_.clear();
    return false;
  }
  return true;
}

bool OutputFile::Write(const void* data, std::size_t size) {
  if (!error_.empty() || !stream_) return false;
  if (size != 0 && std::fwrite(data, 1, size, stream_.get()) != size) {
    Fail(errno);
    return false;
  }
  return true;
}

void OutputFile::CheckStream() {
  if (error_.empty() && stream_ && std::ferror(stream_.get())) Fail(errno);
}

bool OutputFile::Commit() {
  if (!stream_) return false;
  CheckStream();
  if (error_.empty() && std::fflush(stream_.get()) != 0) Fail(errno);
  std::FILE* raw = stream_.release();
  if (std::fclose(raw) != 0 && error_.empty()) Fail(errno);
  if (error_.empty()) {
#if defined(_WIN32)
    if (!MoveFileExA(temp_path_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) Fail(EACCES);
#else
    if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) Fail(errno);
#endif
  }
  if (!error_.empty()) {
    Discard();
    return false;
  }
  temp_path_.clear();
  return true;
}

void OutputFile::Fail(int error_number) {
  if (error_.empty()) error_ = std::strerror(error_number != 0 ? error_number : EIO);
}

void OutputFile::Discard() {
  stream_.reset();
  if (!temp_path_.empty()) {
    std::remove(temp_path_.c_str());
    temp_path_.clear();
  }
}
