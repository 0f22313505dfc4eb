// m8export stopped from outside in the middle of a run on a large texture:
// with each of SIGINT, SIGTERM, SIGHUP and SIGKILL, at several moments of
// the run and at the naming of the finished output. The folder must hold
// its inputs unchanged, the older output intact or completely replaced, and
// nothing else; a caught signal ends the run with its own status.
#include "tests/support/interrupt.h"

#include <gtest/gtest.h>

#include <string>

#include "console/batch.h"
#include "m8export/convert.h"
#include "tests/m8export/fixtures.h"

namespace {

using namespace testsupport;
using m8export_test::M8File;
using m8export_test::TestPixels;

const std::string M8EXPORT = M8EXPORT_PATH;

// A 2048 x 2048 texture (a 12 MiB TGA), an older TGA of it, and a small
// texture that is converted before or after it.
FolderContents Inputs() {
  return {{"big.m8", M8File(2048, 2048, TestPixels(2048, 2048))},
          {"big.tga", Bytes(300, 7)},
          {"small.m8", M8File(6, 5, TestPixels(6, 5))}};
}

// The outputs of a whole run of the program on `before`, and its duration.
FolderContents CompleteOutputs(const FolderContents& before, long& run_time) {
  TempFolder folder;
  WriteFolder(folder.path(), before);
  run_time = MeasureMicroseconds([&] { EXPECT_EQ(WaitForEnd(Launch(M8EXPORT, folder.path())), 0); });
  FolderContents after = ReadFolder(folder.path());
  return {{"big.tga", after["big.tga"]}, {"small.tga", after["small.tga"]}};
}

int RunM8export() { return RunBatch("\\*.m8", ConvertM8ToTga); }

TEST(M8exportInterrupted, AtSeveralMomentsOfTheRun) {
  const FolderContents before = Inputs();
  long run_time = 0;
  const FolderContents complete = CompleteOutputs(before, run_time);
  ASSERT_EQ(complete.at("big.tga").size(), 18 + 3u * 2048 * 2048);

  const int cut_short = StopAtMoments(STOP_SIGNALS, before, complete, run_time, {0.02, 0.25, 0.5, 0.8},
                                      [](const fs::path& f) { return Launch(M8EXPORT, f); });
  EXPECT_GT(cut_short, 0) << "every signal came after the end of the run (" << run_time << " us)";

  // The same with the named temporary file that file systems without
  // unnamed files get, which the caught signals must remove.
  OutputFileTestHooks named;
  named.unnamed_file_error = EOPNOTSUPP;
  const int named_cut_short =
      StopAtMoments(CAUGHT_SIGNALS, before, complete, run_time, {0.02, 0.25, 0.5, 0.8},
                    [&](const fs::path& f) { return LaunchInProcess(f, named, RunM8export); });
  EXPECT_GT(named_cut_short, 0);
}

TEST(M8exportInterrupted, AroundTheNamingOfTheOutput) {
  const FolderContents before = Inputs();
  long run_time = 0;
  StopAroundTheNaming(before, "big.tga", CompleteOutputs(before, run_time), RunM8export);
}

}  // namespace
