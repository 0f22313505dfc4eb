#include "files/paths.h"

bool IsPathSeparator(char c) {
#if defined(_WIN32)
  return c == '/' || c == '\\' || c == ':';
#else
  return c == '/' || c == '\\';
#endif
}

std::size_t FileNameOffset(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return i;
  }
  return 0;
}

std::string FolderOf(std::string_view path) { return std::string(path.substr(0, FileNameOffset(path))); }

std::string JoinPath(std::string_view folder, std::string_view name, char separator) {
  std::string path(folder);
  if (!path.empty() && !IsPathSeparator(path.back())) path += separator;
  path += name;
  return path;
}
