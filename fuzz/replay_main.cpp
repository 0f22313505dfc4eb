// The plain main() of the fuzz targets: runs each file named on the command
// line, and every file of each folder named there (names starting with '.'
// left out), through the target once. A failed check aborts as it does under
// libFuzzer; otherwise the exit code is 0, or 1 when a path cannot be read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/common.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (std::filesystem::is_directory(argv[i], ec)) {
      std::vector<std::string> found;
      for (const auto& entry : std::filesystem::directory_iterator(argv[i], ec)) {
        if (entry.path().filename().string().starts_with(".")) continue;
        if (entry.is_regular_file(ec)) found.push_back(entry.path().string());
      }
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else if (std::filesystem::is_regular_file(argv[i], ec)) {
      files.push_back(argv[i]);
    } else {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
      return 1;
    }
  }
  for (const std::string& file : files) {
    std::fprintf(stderr, "replaying %s\n", file.c_str());
    const fuzz::Bytes bytes = fuzz::ReadFile(file);
    // libFuzzer never passes a null pointer, not even for an empty input.
    static const std::uint8_t none = 0;
    LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
  }
  std::fprintf(stderr, "%zu inputs replayed\n", files.size());
  return 0;
}
