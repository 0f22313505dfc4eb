// walimport stopped from outside in the middle of a run on a large WAL
// texture: with each of SIGINT, SIGTERM, SIGHUP and SIGKILL, at several
// moments of the run and at the naming of the finished output. The folder
// must hold its inputs unchanged, the older output intact or completely
// replaced, and nothing else; a caught signal ends the run with its own
// status.
#include "tests/support/interrupt.h"

#include <gtest/gtest.h>

#include <string>

#include "console/batch.h"
#include "samples/writers.h"
#include "walimport/convert.h"

namespace {

using namespace testsupport;

const std::string WALIMPORT = WALIMPORT_PATH;

Bytes Wal(const std::string& name, std::uint32_t side) {
  samples::WalTexture wal;
  wal.name = name;
  wal.width = wal.height = side;
  for (int i = 0; i < 4; ++i) {
    const std::size_t level_side = side >> i;
    wal.levels[i].resize(level_side * level_side);
    for (std::size_t p = 0; p < wal.levels[i].size(); ++p) {
      wal.levels[i][p] = static_cast<std::uint8_t>(p * 13 + p / level_side + i);
    }
  }
  return samples::EncodeWal(wal);
}

// A 2048 x 2048 WAL (5.6 MiB), an older M8 file of it, and a small WAL that is
// converted before or after it.
FolderContents Inputs() {
  return {{"big.wal", Wal("big", 2048)}, {"big.m8", Bytes(2000, 9)}, {"small.wal", Wal("small", 8)}};
}

// The outputs of a whole run of the program on `before`, and its duration.
FolderContents CompleteOutputs(const FolderContents& before, long& run_time) {
  TempFolder folder;
  WriteFolder(folder.path(), before);
  run_time = MeasureMicroseconds([&] { EXPECT_EQ(WaitForEnd(Launch(WALIMPORT, folder.path())), 0); });
  FolderContents after = ReadFolder(folder.path());
  return {{"big.m8", after["big.m8"]}, {"small.m8", after["small.m8"]}};
}

int RunWalimport() { return RunBatch("\\*.wal", ConvertWalToM8); }

TEST(WalimportInterrupted, AtSeveralMomentsOfTheRun) {
  const FolderContents before = Inputs();
  long run_time = 0;
  const FolderContents complete = CompleteOutputs(before, run_time);
  ASSERT_EQ(complete.at("big.m8").size(), before.at("big.wal").size() + 940);

  const int cut_short = StopAtMoments(STOP_SIGNALS, before, complete, run_time, {0.02, 0.25, 0.5, 0.8},
                                      [](const fs::path& f) { return Launch(WALIMPORT, f); });
  EXPECT_GT(cut_short, 0) << "every signal came after the end of the run (" << run_time << " us)";

  // The same with the named temporary file that file systems without
  // unnamed files get, which the caught signals must remove.
  OutputFileTestHooks named;
  named.unnamed_file_error = EOPNOTSUPP;
  const int named_cut_short =
      StopAtMoments(CAUGHT_SIGNALS, before, complete, run_time, {0.02, 0.25, 0.5, 0.8},
                    [&](const fs::path& f) { return LaunchInProcess(f, named, RunWalimport); });
  EXPECT_GT(named_cut_short, 0);
}

TEST(WalimportInterrupted, AroundTheNamingOfTheOutput) {
  const FolderContents before = Inputs();
  long run_time = 0;
  StopAroundTheNaming(before, "big.m8", CompleteOutputs(before, run_time), RunWalimport);
}

}  // namespace
