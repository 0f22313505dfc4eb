// Files for tests: a fresh temporary folder per test, whole files read and
// written as bytes, the names a folder holds, and modification times.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A new empty folder under the system's temporary folder, removed with all
// its contents when the object goes away.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "texture-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The whole file, or an empty vector when it cannot be read.
inline Bytes ReadBytes(const fs::path& path) {
  Bytes bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  std::uint8_t chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(f);
  return bytes;
}

// Names in `folder`, in the order the folder lists them.
inline std::vector<std::string> ListInOrder(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// Names in `folder`, sorted.
inline std::vector<std::string> ListSorted(const fs::path& folder) {
  std::vector<std::string> names = ListInOrder(folder);
  std::sort(names.begin(), names.end());
  return names;
}

// A modification time in whole seconds and nanoseconds since 1970.
struct FileTime {
  std::int64_t seconds = 0;
  long nanoseconds = 0;
  auto operator<=>(const FileTime&) const = default;
};

// Sets the modification time (and the access time) of `path`, or of the
// link itself with `link_itself`; false when the system refuses.
inline bool SetModificationTime(const fs::path& path, FileTime time, bool link_itself = false) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(time.seconds);
  times[0].tv_nsec = times[1].tv_nsec = time.nanoseconds;
  return ::utimensat(AT_FDCWD, path.c_str(), times, link_itself ? AT_SYMLINK_NOFOLLOW : 0) == 0;
}

// The modification time of `path` (its target, for a link), all zero when
// it cannot be read.
inline FileTime ModificationTime(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FileTime{};
  return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

}  // namespace testsupport
