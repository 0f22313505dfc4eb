// The sample files kept in samples/ have one source: the generator. It is run
// into a fresh folder, and the committed files must be the files it draws,
// no more and no fewer, byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;

// Files of `folder` that are sample data rather than the generator's source.
std::set<std::string> SampleFiles(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string name = it->path().filename().string();
    const std::string ext = it->path().extension().string();
    if (name == "CMakeLists.txt" || ext == ".cpp" || ext == ".h" || name[0] == '.') continue;
    names.insert(name);
  }
  return names;
}

// Runs the generator with `folder` as its one argument; returns its exit code.
int RunGenerator(const fs::path& folder) {
  const testsupport::ProgramCommand command(MAKE_SAMPLES_PATH, {folder.string()});
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    command.Exec();
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(Samples, CommittedFilesAreWhatTheGeneratorDraws) {
  const testsupport::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const fs::path& drawn = folder.path();

  EXPECT_EQ(RunGenerator(drawn), 0);
  const std::set<std::string> committed = SampleFiles(SAMPLES_DIR);
  const std::set<std::string> generated = SampleFiles(drawn);
  EXPECT_FALSE(generated.empty());
  EXPECT_EQ(committed, generated)
      << "regenerate with: make_samples samples/ (and commit or delete what differs)";
  for (const std::string& name : generated) {
    SCOPED_TRACE(name);
    const auto expected = testsupport::ReadBytes(drawn / name);
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(testsupport::ReadBytes(fs::path(SAMPLES_DIR) / name) == expected)
        << name << " differs from what the generator draws";
  }
}

}  // namespace
