#include "console/batch.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "formats/report.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Opens a listed entry for binary reading, or returns null for anything that
// is not a readable regular file (a directory, a FIFO, a dangling link, a
// file removed since it was listed). FIFOs are opened without blocking.
FilePtr OpenRegularFileForReading(const std::string& name) {
#if defined(_WIN32)
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) return nullptr;
  return FilePtr(std::fopen(name.c_str(), "rb"));
#else
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

}  // namespace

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

int RunBatch(const char* pattern_suffix, ConversionStep step) {
  // "\*.wal" -> ".wal"
  const char* star = std::strrchr(pattern_suffix, '*');
  const std::string extension = star ? star + 1 : pattern_suffix;

  std::error_code ec;
  std::filesystem::directory_iterator it(".", ec);
  if (ec) return 1;

  bool matched = false;
  bool refused = false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (NameHasExtension(name, extension)) {
      matched = true;
      FilePtr input = OpenRegularFileForReading(name);
      if (input) {
        StepResult result = step(input, name.c_str());
        switch (result.outcome) {
          case StepOutcome::Converted:
            break;
          case StepOutcome::Refused:
            refused = true;
            break;
          case StepOutcome::OutputNotOpened:
            ReportError("Could not open %s for writing.", result.output_name.c_str());
            return 1;
          case StepOutcome::WriteFailed:
            return 1;
        }
      }
    }
    // The increment below reports errors through ec; a failed listing ends
    // the run as its end does.
  }
  if (!matched) return 1;
  return refused ? 1 : 0;
}
