// Shared pieces of the fuzz targets: the per-input work limit, a private
// scratch folder, fuzz bytes as a real file stream, and the check that turns
// a wrong result into a crash. Reported errors are recorded by the tests'
// recording reporter (tests/support/reporter/reporter.h).
//
// Every target also builds with replay_main.cpp instead of libFuzzer, so that
// the normal test suite runs the committed corpus and every crash file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/file.h"

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;

// The most pixels an input may declare before a target skips it. Headers can
// declare up to 65,535 x 65,535 pixels in a file of a few bytes; the programs
// accept that, but a fuzzer that spends seconds on one input explores
// nothing. Only the targets apply this limit, before they call in.
inline constexpr std::uint64_t MAX_PIXELS = std::uint64_t{1} << 12;

// Prints what failed and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Fail(const char* condition, const char* file, int line);

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzz::Fail(#condition, __FILE__, __LINE__))

// A folder of this process's own (under /dev/shm when there is one), made on
// first use and removed with its contents when the process exits normally.
const std::string& ScratchFolder();

// Makes the scratch folder the current directory for the object's lifetime:
// the batch steps write their outputs into the current directory. libFuzzer
// keeps relative paths of its own, so the old one comes back afterwards.
class InScratchFolder {
 public:
  InScratchFolder();
  ~InScratchFolder();
  InScratchFolder(const InScratchFolder&) = delete;
  InScratchFolder& operator=(const InScratchFolder&) = delete;

 private:
  int previous_;
};

// The path of `name` in the scratch folder.
std::string InScratch(const std::string& name);

// Sends standard output (the programs' progress lines) to /dev/null.
void SilenceStdout();

// A stream that reads `size` bytes of `data` from offset 0 as a regular file
// would: seeks past the end succeed and reads there give end of file. The
// file has no name in any folder.
FilePtr StreamOf(const std::uint8_t* data, std::size_t size);

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size);
bool Exists(const std::string& path);
// The whole file; empty when it cannot be read.
Bytes ReadFile(const std::string& path);
// Names in the scratch folder (temporary files included).
std::vector<std::string> ScratchEntries();

}  // namespace fuzz
