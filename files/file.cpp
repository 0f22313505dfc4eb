#include "files/file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "files/paths.h"
#include "files/temp_names.h"
#include "messages/messages.h"
#include "threads/monitor.h"

#if defined(_WIN32)
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

OutputFileTestHooks g_hooks;

// Attempts at a free temporary name before giving up.
constexpr int NAME_ATTEMPTS = 100;

// A hidden name in `folder` that is unlikely to exist: ".texture-" and six
// letters or digits, different for every call in this process and, through
// the process id and the clock, from other processes.
std::string TemporaryName(const std::string& folder) {
  static std::atomic<std::uint64_t> counter{0};
#if defined(_WIN32)
  const std::uint64_t process = static_cast<std::uint64_t>(_getpid());
#else
  const std::uint64_t process = static_cast<std::uint64_t>(::getpid());
#endif
  std::uint64_t x = counter.fetch_add(1) * 0x9E3779B97F4A7C15u ^ process << 40 ^
                    static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // splitmix64's finaliser spreads every input bit over the letters.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  x ^= x >> 31;
  static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = folder + ".texture-";
  for (int i = 0; i < 6; ++i) {
    name += LETTERS[x % 62];
    x /= 62;
  }
  return name;
}

// Empty when `path` names nothing yet, or a file that opens for writing;
// otherwise why it cannot be written ("Is a directory"). Nothing is created
// or truncated.
std::string WhyFinalNameCannotBeWritten(const std::string& path) {
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return std::strerror(EISDIR);
  if (attributes & FILE_ATTRIBUTE_READONLY) return std::strerror(EACCES);
  return {};
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st;
    const bool stated = ::fstat(fd, &st) == 0;
    const int error = errno;
    ::close(fd);
    if (!stated) return std::strerror(error);
    return S_ISREG(st.st_mode) ? std::string() : std::string(NotARegularFileReason());
  }
  if (errno == ENOENT) return {};
  // A FIFO without a reader refuses with ENXIO, which says nothing useful.
  const int error = errno;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return NotARegularFileReason();
  }
  return std::strerror(error);
#endif
}

// Creates a new file under a fresh temporary name in `folder`, registered
// for the clean-up. Returns a writable descriptor with the name in `name`
// and the registration in `slot`, or -1 with errno set.
int CreateNamedTemporary(const std::string& folder, std::string& name, int& slot) {
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    name = TemporaryName(folder);
    slot = temp_names::Claim(name.c_str());
    int fd = -1;
    int error = 0;
    {
      temp_names::Creating creating(slot);
#if defined(_WIN32)
      // Shared for deletion, so that the clean-up can remove the name while
      // the file is still open here.
      const HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (fd >= 0) {
          creating.Created();
        } else {
          CloseHandle(handle);
          DeleteFileA(name.c_str());
          error = EMFILE;
        }
      } else {
        const DWORD last = GetLastError();
        error = last == ERROR_FILE_EXISTS ? EEXIST : last == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
      }
#else
      // The system applies the umask to 0666, as for any new file.
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
      error = errno;
      if (fd >= 0) creating.Created();
#endif
    }
    if (fd >= 0) return fd;
    slot = -1;  // a name that was not created has given its slot up
    if (error != EEXIST) {
      errno = error;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

#if defined(__linux__)
// Opens a new unnamed file in `folder`, or returns -1 with errno set. The
// system applies the umask to 0666 as for a named file.
int OpenUnnamed(const std::string& folder) {
  if (g_hooks.unnamed_file_error != 0) {
    errno = g_hooks.unnamed_file_error;
    return -1;
  }
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  // Without /proc such a file could be named only with privilege.
  if (fd >= 0 && ::access("/proc/self/fd", F_OK) != 0) {
    ::close(fd);
    errno = EOPNOTSUPP;
    return -1;
  }
  return fd;
}

// Gives the unnamed file `fd` the name `name`: through its /proc/self/fd
// entry, or where /proc is missing through AT_EMPTY_PATH (which needs
// privilege on older kernels).
int LinkUnnamed(int fd, const std::string& name) {
  const std::string entry = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, entry.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return -1;
  return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
}

// File systems without unnamed files refuse O_TMPFILE in one of these ways;
// kernels older than 3.11 take it for O_DIRECTORY and say EISDIR.
bool UnnamedFilesUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }
#endif

}  // namespace

void SetOutputFileTestHooks(const OutputFileTestHooks& hooks) { g_hooks = hooks; }

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path) {
  Discard();
  error_.clear();
  path_ = path;
  error_ = WhyFinalNameCannotBeWritten(path);
  if (!error_.empty()) return false;
  const std::string folder = FolderOf(path);
  int fd = -1;
#if defined(__linux__)
  fd = OpenUnnamed(folder);
  if (fd < 0 && !UnnamedFilesUnsupported(errno)) {
    Fail(errno);
    return false;
  }
#endif
  if (fd < 0) {
    fd = CreateNamedTemporary(folder, temp_path_, slot_);
    if (fd < 0) {
      Fail(errno);
      temp_path_.clear();
      return false;
    }
  }
#if defined(_WIN32)
  stream_.reset(_fdopen(fd, "wb"));
  if (!stream_) {
    Fail(errno);
    _close(fd);
  }
#else
  stream_.reset(::fdopen(fd, "wb"));
  if (!stream_) {
    Fail(errno);
    ::close(fd);
  }
#endif
  if (!stream_) {
    Discard();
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

namespace {

void CloseDescriptor(int fd) {
#if defined(_WIN32)
  _close(fd);
#else
  ::close(fd);
#endif
}

}  // namespace

// The descriptors queued and not closed yet, under one Monitor: the thread
// waits for "something queued, or stopping", and drains the queue before it
// stops.
struct BackgroundCloser::Worker {
  Monitor monitor;
  std::vector<int> queue;
  bool stopping = false;
  bool started = false;  // a start was tried
  bool running = false;  // and the thread runs
  JobThread thread;

  void operator()() {
    Monitor::Hold hold(monitor);
    for (;;) {
      hold.WaitUntil([this] { return stopping || !queue.empty(); });
      if (queue.empty()) return;  // stopping, and nothing left
      std::vector<int> batch;
      batch.swap(queue);
      hold.Unlocked([&] {
        for (const int fd : batch) CloseDescriptor(fd);
      });
    }
  }
};

BackgroundCloser::BackgroundCloser() : worker_(std::make_unique<Worker>()) {}

BackgroundCloser::~BackgroundCloser() {
  {
    const Monitor::Hold hold(worker_->monitor);
    worker_->stopping = true;
  }
  worker_->thread.Join();
}

void BackgroundCloser::Close(int fd) {
  if (fd < 0) return;
  Worker& worker = *worker_;
  Monitor::Hold hold(worker.monitor);
  if (!worker.started) {
    worker.started = true;
    worker.running = worker.thread.Start(worker);
  }
  if (worker.running) {
    worker.queue.push_back(fd);
  } else {
    hold.Unlocked([fd] { CloseDescriptor(fd); });
  }
}

bool OutputFile::Commit(BackgroundCloser* replaced) {
  if (!stream_) return false;
  CheckStream();
  if (error_.empty() && std::fflush(stream_.get()) != 0) Fail(errno);
  // An unnamed file is named after the close, so that an error that only the
  // close reports still keeps it from replacing anything; a second
  // descriptor keeps it alive until then.
  int unnamed = -1;
#if defined(__linux__)
  if (temp_path_.empty() && error_.empty()) {
    unnamed = ::fcntl(::fileno(stream_.get()), F_DUPFD_CLOEXEC, 0);
    if (unnamed < 0) Fail(errno);
  }
#endif
  std::FILE* raw = stream_.release();
  if (std::fclose(raw) != 0 && error_.empty()) Fail(errno);
  const bool published = error_.empty() && Publish(unnamed, replaced);
#if !defined(_WIN32)
  if (unnamed >= 0) ::close(unnamed);
#endif
  if (!published) {
    Discard();
    return false;
  }
  return true;
}

// Moves the complete file to its final name: the unnamed file `fd`, or (fd
// -1) the named temporary file. On failure the error is kept and the final
// name is as it was; a temporary name may remain for Discard().
bool OutputFile::Publish(int fd, BackgroundCloser* replaced) {
#if defined(__linux__)
  if (fd >= 0) {
    if (g_hooks.before_link) g_hooks.before_link(nullptr);
    // A free final name takes the file at once, with no name in between.
    if (LinkUnnamed(fd, path_) == 0) return true;
    if (errno != EEXIST) {
      Fail(errno);
      return false;
    }
    // The final name exists: link under a temporary name, then rename over.
    for (int attempt = 0; attempt < NAME_ATTEMPTS && temp_path_.empty(); ++attempt) {
      std::string name = TemporaryName(FolderOf(path_));
      const int slot = temp_names::Claim(name.c_str());
      if (g_hooks.before_link) g_hooks.before_link(name.c_str());
      int error = 0;
      {
        temp_names::Creating creating(slot);
        if (LinkUnnamed(fd, name) == 0) {
          creating.Created();
        } else {
          error = errno;
        }
      }
      if (error == 0) {
        temp_path_ = std::move(name);
        slot_ = slot;
      } else {
        if (error != EEXIST) {
          Fail(error);
          return false;
        }
      }
    }
    if (temp_path_.empty()) {
      Fail(EEXIST);
      return false;
    }
  }
#else
  (void)fd;
#endif
  if (g_hooks.before_rename) g_hooks.before_rename(temp_path_.c_str());
#if defined(_WIN32)
  (void)replaced;
  if (!MoveFileExA(temp_path_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    Fail(EACCES);
    return false;
  }
#else
    // The entry about to be replaced, held (without opening what it names) so
    // that its last reference goes on the closer's thread.
#if defined(O_PATH)
  const int older = replaced ? ::open(path_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
#else
  const int older = -1;
#endif
  const bool renamed = std::rename(temp_path_.c_str(), path_.c_str()) == 0;
  const int rename_error = errno;
  if (older >= 0) replaced->Close(older);
  if (!renamed) {
    Fail(rename_error);
    return false;
  }
#endif
  temp_path_.clear();
  temp_names::Release(slot_);
  slot_ = -1;
  return true;
}

void OutputFile::Fail(int error_number) {
  if (error_.empty()) error_ = std::strerror(error_number != 0 ? error_number : EIO);
}

void OutputFile::Discard() {
  stream_.reset();  // an unnamed file goes with its last descriptor
  if (!temp_path_.empty()) {
    std::remove(temp_path_.c_str());
    temp_path_.clear();
  }
  temp_names::Release(slot_);
  slot_ = -1;
}
