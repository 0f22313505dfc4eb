#include "console/up_to_date.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

// A modification time, at the file system's precision; only compared.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  auto operator<=>(const FileTime&) const = default;
};

#if defined(_WIN32)
// Windows keeps times in ticks of 100 ns since 1601. A link counts with its
// own time, an output as anything else.
std::optional<FileTime> TimeOf(const std::string& path, bool /*output*/) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  const std::uint64_t ticks =
      std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 | data.ftLastWriteTime.dwLowDateTime;
  return FileTime{static_cast<std::int64_t>(ticks / 10000000),
                  static_cast<std::int64_t>(ticks % 10000000) * 100};
}
#else
FileTime TimeOf(const struct stat& st) { return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}; }

// A regular file only (or a link to one). An output: its target's time.
// Anything else: the later of the link's time and its target's.
std::optional<FileTime> TimeOf(const std::string& path, bool output) {
  struct stat target;
  if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return std::nullopt;
  if (output) return TimeOf(target);
  struct stat link;
  if (::lstat(path.c_str(), &link) != 0) return std::nullopt;
  return std::max(TimeOf(target), TimeOf(link));
}
#endif

}  // namespace

bool OutputUpToDate(const std::string& input, const std::string& output,
                    const std::vector<std::string>& others) {
  const std::optional<FileTime> written = TimeOf(output, true);
  if (!written) return false;
  const std::optional<FileTime> input_time = TimeOf(input, false);
  if (!input_time || !(*input_time < *written)) return false;
  for (const std::string& other : others) {
    const std::optional<FileTime> other_time = TimeOf(other, false);
    if (!other_time || !(*other_time < *written)) return false;
  }
  return true;
}
