/*
 * Gives fuzz targets their input as a stream and a scratch folder for the files they make.
 * ScratchFolder creates the folder on first use, and the folder helpers all go through it; it is
 * removed at normal exit. On Linux the streams from StreamOf share one file and one position, so a
 * stream must be finished with before the next is requested.
 */
#include "fuzz/common.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fuzz {

void Fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", condition, file, line);
  std::fflush(stderr);
  std::abort();
}

namespace {

void RemoveScratchFolder() {
  std::error_code ec;
  // The error_code form does not throw on a file system error, which would end the process during
  // exit.
  std::filesystem::remove_all(ScratchFolder(), ec);
}

std::string MakeScratchFolder() {
  std::error_code ec;
  std::string base = "/dev/shm";
  if (!std::filesystem::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0) {
    base = std::filesystem::temp_directory_path(ec).string();
  }
  std::string pattern = base + "/texture-fuzz-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("texture fuzz: cannot make a scratch folder");
    std::exit(2);
  }
  return pattern;
}

}  // namespace

const std::string& ScratchFolder() {
  static const std::string folder = MakeScratchFolder();
  // Registered after the name is complete, so it runs before the name goes.
  static const bool removed_at_exit = std::atexit(RemoveScratchFolder) == 0;
  (void)removed_at_exit;
  return folder;
}

// Holding a descriptor rather than a path lets the destructor return even if the earlier folder
// has been renamed.
InScratchFolder::InScratchFolder() : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  FUZZ_CHECK(previous_ >= 0);
  FUZZ_CHECK(::chdir(ScratchFolder().c_str()) == 0);
}

InScratchFolder::~InScratchFolder() {
  FUZZ_CHECK(::fchdir(previous_) == 0);
  ::close(previous_);
}

std::string InScratch(const std::string& name) { return ScratchFolder() + "/" + name; }

void SilenceStdout() {
  // Text already buffered must go out before the descriptor is switched, or it would land in
  // /dev/null.
  std::fflush(stdout);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
}

FilePtr StreamOf(const std::uint8_t* data, std::size_t size) {
#if defined(__linux__)
  // One memory-backed file, refilled for every input; each stream gets its
  // own descriptor so that closing the stream leaves the file for the next.
  static const int file = ::memfd_create("texture-fuzz-input", MFD_CLOEXEC);
  FUZZ_CHECK(file >= 0);
  // Emptying the file first keeps a long input's tail from following a shorter one.
  FUZZ_CHECK(::ftruncate(file, 0) == 0);
  // pwrite may store only part of the data, so the loop continues from `done`.
  for (std::size_t done = 0; done < size;) {
    const ssize_t put = ::pwrite(file, data + done, size - done, static_cast<off_t>(done));
    FUZZ_CHECK(put > 0);
    done += static_cast<std::size_t>(put);
  }
  const int fd = ::dup(file);
  FUZZ_CHECK(fd >= 0);
  // A duplicated descriptor shares its offset with the original, so the position left by the
  // previous stream must be reset.
  FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
  FilePtr stream(::fdopen(fd, "rb"));
  FUZZ_CHECK(stream != nullptr);
  return stream;
#else
  FilePtr stream(std::tmpfile());
  FUZZ_CHECK(stream != nullptr);
  if (size != 0) FUZZ_CHECK(std::fwrite(data, 1, size, stream.get()) == size);
  std::rewind(stream.get());
  return stream;
#endif
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FilePtr file(std::fopen(path.c_str(), "wb"));
  FUZZ_CHECK(file != nullptr);
  if (size != 0) FUZZ_CHECK(std::fwrite(data, 1, size, file.get()) == size);
  // release() keeps the deleter from closing again; the result matters because buffered bytes may
  // only be written here.
  FUZZ_CHECK(std::fclose(file.release()) == 0);
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

Bytes ReadFile(const std::string& path) {
  Bytes bytes;
  FilePtr file(std::fopen(path.c_str(), "rb"));
  // A file that cannot be opened gives the same result as an empty one.
  if (!file) return bytes;
  std::uint8_t block[65536];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) {
    bytes.insert(bytes.end(), block, block + got);
  }
  return bytes;
}

std::vector<std::string> ScratchEntries() {
  std::vector<std::string> names;
  DIR* dir = ::opendir(ScratchFolder().c_str());
  FUZZ_CHECK(dir != nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace fuzz
