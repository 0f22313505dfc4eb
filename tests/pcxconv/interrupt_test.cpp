// mipsmith's conversion stopped from outside in the middle of a large image:
// the job runs in a child process with the clean-up that mipsmith installs,
// and is stopped with each of SIGINT, SIGTERM, SIGHUP and SIGKILL at several
// moments and at the naming of the finished output. The folder must hold the
// PCX file unchanged, the older M8 file intact or completely replaced, and
// nothing else; a caught signal ends the process with its own status.
#include "tests/support/interrupt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pcxconv/convert.h"
#include "samples/writers.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;

// A 2048 x 2048 image without long runs, and an older M8 file of it.
FolderContents Inputs() {
  const int side = 2048;
  std::vector<std::uint8_t> pixels(std::size_t{side} * side);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      pixels[std::size_t{side} * y + x] = static_cast<std::uint8_t>(x * 7 + y * 13 + (x * y >> 3));
    }
  }
  return {{"big.pcx", samples::EncodePcx(side, side, pixels.data(), testsupport::RampPalette())},
          {"big.m8", Bytes(1040, 3)}};
}

int ConvertBig() {
  ConvertPcxToM8("big.pcx");
  return 0;
}

// The output of a whole conversion of `before`, and its duration.
FolderContents CompleteOutputs(const FolderContents& before, long& run_time) {
  TempFolder folder;
  WriteFolder(folder.path(), before);
  run_time =
      MeasureMicroseconds([&] { EXPECT_EQ(WaitForEnd(LaunchInProcess(folder.path(), {}, ConvertBig)), 0); });
  return {{"big.m8", ReadBytes(folder / "big.m8")}};
}

TEST(PcxConversionInterrupted, AtSeveralMomentsOfTheRun) {
  const FolderContents before = Inputs();
  long run_time = 0;
  const FolderContents complete = CompleteOutputs(before, run_time);
  ASSERT_GT(complete.at("big.m8").size(), 1040u + 2048u * 2048);

  const int cut_short = StopAtMoments(STOP_SIGNALS, before, complete, run_time, {0.05, 0.3, 0.6, 0.9},
                                      [](const fs::path& f) { return LaunchInProcess(f, {}, ConvertBig); });
  EXPECT_GT(cut_short, 0) << "every signal came after the end of the run (" << run_time << " us)";

  OutputFileTestHooks named;
  named.unnamed_file_error = EOPNOTSUPP;
  const int named_cut_short =
      StopAtMoments(CAUGHT_SIGNALS, before, complete, run_time, {0.05, 0.3, 0.6, 0.9},
                    [&](const fs::path& f) { return LaunchInProcess(f, named, ConvertBig); });
  EXPECT_GT(named_cut_short, 0);
}

TEST(PcxConversionInterrupted, AroundTheNamingOfTheOutput) {
  const FolderContents before = Inputs();
  long run_time = 0;
  StopAroundTheNaming(before, "big.m8", CompleteOutputs(before, run_time), ConvertBig);
}

}  // namespace
