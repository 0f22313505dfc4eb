#include "records/identity.h"

#include <chrono>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#if defined(_WIN32)
namespace {

// FILETIME ticks (100 ns since 1601) as nanoseconds since 1970.
std::int64_t Nanoseconds(std::int64_t ticks) {
  constexpr std::int64_t TICKS_TO_1970 = 116444736000000000;
  return (ticks - TICKS_TO_1970) * 100;
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  // Attributes only: no sharing is denied to anyone, and a folder opens too
  // (and is refused below).
  const HANDLE handle =
      CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  const bool known = GetFileInformationByHandle(handle, &info) &&
                     GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  if (!known || type != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  FileIdentity identity;
  identity.device = info.dwVolumeSerialNumber;
  identity.file = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  identity.size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  identity.modified = Nanoseconds(basic.LastWriteTime.QuadPart);
  identity.changed = Nanoseconds(basic.ChangeTime.QuadPart);
  return identity;
}
#else
std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.file = static_cast<std::uint64_t>(st.st_ino);
  identity.size = static_cast<std::uint64_t>(st.st_size);
  identity.modified = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  identity.changed = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return identity;
}
#endif

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
