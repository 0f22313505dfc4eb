// The file-system calls of the layer, over POSIX. Paths are bytes; '/' is
// the only separator.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "win32/win32.h"

// Answers path queries and walks folders with POSIX calls. A listing starts in FindFirstFileA,
// which opens the folder and fills in the first entry, goes on through FindNextFileA and ends in
// FindClose. The handle the caller holds in between is a bare pointer to the FindListing, which
// owns the open directory stream. Both find calls take entries through NextEntry, which gets their
// attributes from GetFileAttributesA.
struct FindListing {
  struct Closer {
    void operator()(DIR* dir) const { closedir(dir); }
  };
  std::unique_ptr<DIR, Closer> dir;
  std::string folder;  // with its trailing '/'
};

namespace {

// The next entry that fits, with its attributes; false at the end.
bool NextEntry(FindListing& listing, WIN32_FIND_DATAA* found) {
  while (const dirent* entry = readdir(listing.dir.get())) {
    const std::size_t length = std::strlen(entry->d_name);
    // The NUL must fit too: with a 260-byte field the longest name taken is 259 bytes, and the
    // copy of length + 1 below relies on this.
    if (length >= sizeof found->cFileName) continue;
    // readdir gives bare names, which stat would look up in the current folder without this
    // prefix.
    const std::string path = listing.folder + entry->d_name;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // An entry that went away since it was listed, or a dangling link.
    found->dwFileAttributes = attributes == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_DEVICE : attributes;
    std::memcpy(found->cFileName, entry->d_name, length + 1);
    return true;
  }
  return false;
}

}  // namespace

DWORD GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR* file_part) {
  if (name == nullptr || *name == '\0') return 0;
  std::string joined;
  if (name[0] != '/') {
    std::vector<char> folder(4096);
    while (getcwd(folder.data(), folder.size()) == nullptr) {
      if (errno != ERANGE) return 0;
      folder.resize(folder.size() * 2);
    }
    joined = folder.data();
    joined += '/';
  }
  joined += name;

  // Resolve "." and ".." by name, as the platform does, and drop empty
  // components; a trailing separator stays.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string part = joined.substr(start, end - start);
    if (part == "..") {
      // At the root ".." has nothing to remove, so "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string full;
  for (const std::string& part : parts) full += '/' + part;
  // "/a/b/../" leaves the part "a" and becomes "/a/"; "/a/.." leaves none and becomes "/".
  if (full.empty() || joined.back() == '/') full += '/';

  const std::size_t needed = full.size() + 1;
  if (needed > size || buffer == nullptr) return static_cast<DWORD>(needed);
  std::memcpy(buffer, full.c_str(), needed);
  if (file_part != nullptr) {
    // For "/a/b" this is 3, the "b"; for "/a/" it equals the length, so there is no last component
    // and the caller gets null.
    const std::size_t last = full.find_last_of('/') + 1;
    *file_part = last < full.size() ? buffer + last : nullptr;
  }
  return static_cast<DWORD>(full.size());
}

DWORD GetFileAttributesA(LPCSTR path) {
  struct stat status;
  if (path == nullptr || stat(path, &status) != 0) return INVALID_FILE_ATTRIBUTES;
  if (S_ISDIR(status.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISREG(status.st_mode)) return FILE_ATTRIBUTE_NORMAL;
  return FILE_ATTRIBUTE_DEVICE;
}

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* found) {
  if (pattern == nullptr || found == nullptr) return INVALID_HANDLE_VALUE;
  const std::size_t length = std::strlen(pattern);
  if (length < 2 || std::strcmp(pattern + length - 2, "/*") != 0) return INVALID_HANDLE_VALUE;
  auto listing = std::make_unique<FindListing>();
  listing->folder.assign(pattern, length - 1);
  listing->dir.reset(opendir(listing->folder.c_str()));
  // On either failure the unique_ptr frees the listing and closes any open stream.
  if (!listing->dir || !NextEntry(*listing, found)) return INVALID_HANDLE_VALUE;
  return listing.release();  // FindClose takes it back
}

BOOL FindNextFileA(HANDLE listing, WIN32_FIND_DATAA* found) {
  return listing != nullptr && found != nullptr && NextEntry(*listing, found) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE listing) {
  std::unique_ptr<FindListing> owned(listing);
  return owned ? TRUE : FALSE;
}
