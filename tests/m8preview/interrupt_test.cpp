// m8preview stopped from outside while it writes a large picture: with each
// of SIGINT, SIGTERM, SIGHUP and SIGKILL, at several moments of the run and
// at the naming of the finished picture. The folder must hold its input
// unchanged, the older picture intact or completely replaced, and nothing
// else; a caught signal ends the run with its own status.
#include "tests/support/interrupt.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "m8preview/run.h"
#include "tests/m8export/fixtures.h"

namespace {

using namespace testsupport;

const std::string M8PREVIEW = M8PREVIEW_PATH;

// A 1024 x 1024 texture of noise (a PNG of nearly 3 MiB, which takes a few hundred
// milliseconds to compress) and an older picture of it.
FolderContents Inputs() {
  Bytes noise(std::size_t{1024} * 1024);
  std::mt19937 random(11);
  for (std::uint8_t& v : noise) v = static_cast<std::uint8_t>(random());
  return {{"big.m8", m8export_test::M8File(1024, 1024, noise)}, {"big.png", Bytes(300, 7)}};
}

const std::vector<std::string> ARGS = {"big.m8"};

int RunInProcess() {
  std::string program = "m8preview", input = "big.m8";
  char* argv[] = {program.data(), input.data(), nullptr};
  return RunM8Preview(2, argv);
}

FolderContents CompleteOutputs(const FolderContents& before, long& run_time) {
  TempFolder folder;
  WriteFolder(folder.path(), before);
  run_time = MeasureMicroseconds([&] { EXPECT_EQ(WaitForEnd(Launch(M8PREVIEW, folder.path(), ARGS)), 0); });
  return {{"big.png", ReadFolder(folder.path())["big.png"]}};
}

TEST(M8previewInterrupted, AtSeveralMomentsOfTheRun) {
  const FolderContents before = Inputs();
  long run_time = 0;
  const FolderContents complete = CompleteOutputs(before, run_time);
  ASSERT_GT(complete.at("big.png").size(), 2u << 20);

  const int cut_short = StopAtMoments(STOP_SIGNALS, before, complete, run_time, {0.05, 0.3, 0.6, 0.9},
                                      [](const fs::path& f) { return Launch(M8PREVIEW, f, ARGS); });
  EXPECT_GT(cut_short, 0) << "every signal came after the end of the run (" << run_time << " us)";

  // The same with the named temporary file of file systems without unnamed
  // files, which the caught signals must remove.
  OutputFileTestHooks named;
  named.unnamed_file_error = EOPNOTSUPP;
  const int named_cut_short =
      StopAtMoments(CAUGHT_SIGNALS, before, complete, run_time, {0.05, 0.3, 0.6, 0.9},
                    [&](const fs::path& f) { return LaunchInProcess(f, named, RunInProcess); });
  EXPECT_GT(named_cut_short, 0);
}

TEST(M8previewInterrupted, AroundTheNamingOfTheOutput) {
  const FolderContents before = Inputs();
  long run_time = 0;
  StopAroundTheNaming(before, "big.png", CompleteOutputs(before, run_time), RunInProcess);
}

}  // namespace
