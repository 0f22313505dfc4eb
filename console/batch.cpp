#include "console/batch.h"

#include <cctype>
#include <cstring>

#include "files/report.h"
#include "messages/messages.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#endif

namespace {

// What the driver does after one match.
enum class MatchOutcome { Next, Refused, EndRun };

// Hands an opened match to the step and says how the run goes on. On EndRun
// the message for an output that could not be opened has been printed.
MatchOutcome ConvertMatch(FilePtr& input, const char* name, ConversionStep step) {
  StepResult result = step(input, name);
  switch (result.outcome) {
    case StepOutcome::Converted:
      return MatchOutcome::Next;
    case StepOutcome::Refused:
      return MatchOutcome::Refused;
    case StepOutcome::OutputNotOpened:
      // The text that m8export and walimport have always printed, and that
      // their scripts may read: without a reason and without a newline.
      ReportError("%s", CouldNotOpenText(result.output_name.c_str()).c_str());
      return MatchOutcome::EndRun;
    case StepOutcome::WriteFailed:
      return MatchOutcome::EndRun;
  }
  return MatchOutcome::EndRun;
}

}  // namespace

FilePtr OpenRegularFile(const std::string& path) {
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return nullptr;
  }
  return FilePtr(std::fopen(path.c_str(), "rb"));
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FilePtr file(::fdopen(fd, "rb"));
  if (!file) ::close(fd);
  return file;
#endif
}

namespace {

bool HasOneOf(const std::string& name, const std::vector<std::string>& extensions) {
  for (const std::string& extension : extensions) {
    if (NameHasExtension(name, extension)) return true;
  }
  return false;
}

}  // namespace

bool ListMatches(const std::string& folder, const std::vector<std::string>& extensions,
                 std::vector<std::string>& names) {
  names.clear();
#if defined(_WIN32)
  std::string pattern = folder;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' && pattern.back() != ':') {
    pattern += '\\';
  }
  pattern += '*';
  if (extensions.size() == 1) pattern += extensions[0];
  WIN32_FIND_DATAA found;
  const HANDLE listing = FindFirstFileA(pattern.c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) {
    // An empty folder is listed, not refused.
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (extensions.size() == 1 || HasOneOf(found.cFileName, extensions) ||
        HasOneOf(found.cAlternateFileName, extensions)) {
      names.push_back(found.cFileName);
    }
  } while (FindNextFileA(listing, &found));
  FindClose(listing);
  return true;
#else
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec);
  if (ec) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (HasOneOf(name, extensions)) names.push_back(std::move(name));
  }
  return !ec;
#endif
}

bool NameHasExtension(const std::string& name, const std::string& extension) {
  if (name.size() < extension.size()) return false;
  const std::size_t start = name.size() - extension.size();
  for (std::size_t i = 0; i < extension.size(); ++i) {
    const auto a = static_cast<unsigned char>(name[start + i]);
    const auto b = static_cast<unsigned char>(extension[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

#if defined(_WIN32)

// The system's own listing: "<current folder>\*.wal" through FindFirstFileA
// and FindNextFileA. It compares names without regard to case and also
// matches an entry by its short alternate name, where the file system keeps
// one (stone.walls is found as STONE~1.WAL). The folder and the pattern must
// fit in PATH_BUFFER_SIZE bytes; a run in a deeper folder ends at once with
// exit code 1, as when nothing matches.
int RunBatch(const char* pattern_suffix, ConversionStep step) {
  char pattern[PATH_BUFFER_SIZE];
  const DWORD length = GetCurrentDirectoryA(PATH_BUFFER_SIZE, pattern);
  const std::size_t suffix_length = std::strlen(pattern_suffix);
  if (length == 0 || length >= PATH_BUFFER_SIZE || length + suffix_length >= PATH_BUFFER_SIZE) {
    return 1;
  }
  std::memcpy(pattern + length, pattern_suffix, suffix_length + 1);

  WIN32_FIND_DATAA found;
  const HANDLE listing = FindFirstFileA(pattern, &found);
  if (listing == INVALID_HANDLE_VALUE) return 1;

  int exit_code = 0;
  do {
    // A folder that matches is skipped like a file that will not open.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    FilePtr input(std::fopen(found.cFileName, "rb"));
    if (!input) continue;
    const MatchOutcome outcome = ConvertMatch(input, found.cFileName, step);
    if (outcome == MatchOutcome::Refused) exit_code = 1;
    if (outcome == MatchOutcome::EndRun) {
      exit_code = 1;
      break;
    }
  } while (FindNextFileA(listing, &found));
  FindClose(listing);
  return exit_code;
}

#else

int RunBatch(const char* pattern_suffix, ConversionStep step) {
  // "\*.wal" -> ".wal"
  const char* star = std::strrchr(pattern_suffix, '*');
  const std::string extension = star ? star + 1 : pattern_suffix;

  std::error_code ec;
  std::filesystem::directory_iterator it(".", ec);
  if (ec) return 1;

  bool matched = false;
  bool refused = false;
  // The increment reports errors through ec; a failed listing ends the run as
  // its end does.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!NameHasExtension(name, extension)) continue;
    matched = true;
    FilePtr input = OpenRegularFile(name);
    if (!input) continue;
    const MatchOutcome outcome = ConvertMatch(input, name.c_str(), step);
    if (outcome == MatchOutcome::Refused) refused = true;
    if (outcome == MatchOutcome::EndRun) return 1;
  }
  if (!matched) return 1;
  return refused ? 1 : 0;
}

#endif
