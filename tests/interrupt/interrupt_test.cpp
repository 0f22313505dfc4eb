// Every converting program stopped from outside in the middle of a run on a
// large input. Each row of the table is a program: how to make its inputs
// (a large one, an older output of it, and for the batch programs a small
// one converted before or after it), what a whole run writes, and how to
// start it: walimport, m8export and m8preview as the programs themselves, mipsmith's
// job in a child process with the clean-up that mipsmith installs, and each
// one's code in a child process where test hooks must be set. Each is
// stopped with SIGINT, SIGTERM, SIGHUP and SIGKILL at several moments of the
// run, again with unnamed files refused (the named temporary file that file
// systems without them get, which the caught signals must remove), and at
// the naming of the finished output. The folder must hold its inputs
// unchanged, the older output intact or completely replaced, and nothing
// else; a caught signal ends the run with its own status.
#include "tests/support/interrupt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "console/batch.h"
#include "m8export/convert.h"
#include "m8preview/preview.h"
#include "m8preview/run.h"
#include "pcxconv/engine.h"
#include "samples/writers.h"
#include "tests/m8export/fixtures.h"
#include "tests/support/support.h"
#include "walimport/convert.h"

namespace {

using namespace testsupport;

const std::string WALIMPORT = WALIMPORT_PATH;
const std::string M8EXPORT = M8EXPORT_PATH;
const std::string M8PREVIEW = M8PREVIEW_PATH;

struct Program {
  const char* name;
  // The folder before the run.
  FolderContents (*inputs)();
  // The output that exists in an older form, and the size of its new form.
  const char* older;
  std::size_t (*complete_size)(const FolderContents& before);
  // Every output of a whole run.
  std::vector<std::string> outputs;
  // The whole run as a user starts it, in `folder`, without test hooks.
  pid_t (*launch)(const fs::path& folder);
  // The run's code, for a child process with test hooks.
  int (*run)();
  // The moments of a run at which it is stopped, as fractions of its length.
  std::vector<double> moments;
};

// mipsmith's job on a 2048 x 2048 PCX image without long runs.
FolderContents PcxInputs() {
  const int side = 2048;
  std::vector<std::uint8_t> pixels(std::size_t{side} * side);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      pixels[std::size_t{side} * y + x] = static_cast<std::uint8_t>(x * 7 + y * 13 + (x * y >> 3));
    }
  }
  return {{"big.pcx", samples::EncodePcx(side, side, pixels.data(), RampPalette())},
          {"big.m8", Bytes(1040, 3)}};
}

int ConvertBig() {
  ConvertPcxToM8("big.pcx");
  return 0;
}

// walimport on a 2048 x 2048 WAL (5.6 MiB) and a small one.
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

FolderContents WalInputs() {
  return {{"big.wal", Wal("big", 2048)}, {"big.m8", Bytes(2000, 9)}, {"small.wal", Wal("small", 8)}};
}

// m8export on a 2048 x 2048 texture (a 12 MiB TGA) and a small one.
FolderContents M8Inputs() {
  using m8export_test::M8File;
  using m8export_test::TestPixels;
  return {{"big.m8", M8File(2048, 2048, TestPixels(2048, 2048))},
          {"big.tga", Bytes(300, 7)},
          {"small.m8", M8File(6, 5, TestPixels(6, 5))}};
}

// m8preview on a 1024 x 1024 texture of noise (a PNG of about 1.5 MiB, which
// takes some tens of milliseconds to compress).
FolderContents PreviewInputs() {
  Bytes noise(std::size_t{1024} * 1024);
  std::mt19937 random(11);
  for (std::uint8_t& v : noise) v = static_cast<std::uint8_t>(random());
  return {{"big.m8", m8export_test::M8File(1024, 1024, noise)}, {"big.png", Bytes(300, 7)}};
}

// The size of the picture that the preview code writes for big.m8.
std::size_t PreviewSize(const FolderContents& before) {
  const Bytes& file = before.at("big.m8");
  FilePtr in(std::tmpfile());
  if (!in) return 0;
  std::fwrite(file.data(), 1, file.size(), in.get());
  M8Header header = MakeZeroM8Header();
  ReadM8Header(in.get(), header);
  Bytes png;
  WritePreview(in.get(), header, PlanPreview(header, file.size(), {}), PngWriter::To(png));
  return png.size();
}

int PreviewBig() {
  std::string program = "m8preview", input = "big.m8", output = "big.png";
  char* argv[] = {program.data(), input.data(), output.data(), nullptr};
  return RunM8Preview(3, argv);
}

const Program PROGRAMS[] = {
    {"mipsmith_job",
     PcxInputs,
     "big.m8",
     // The header and every level from 2048 x 2048 down to 1 x 1.
     [](const FolderContents&) { return std::size_t{1040} + ((std::size_t{1} << 24) - 1) / 3; },
     {"big.m8"},
     [](const fs::path& folder) { return LaunchInProcess(folder, {}, ConvertBig); },
     ConvertBig,
     {0.05, 0.3, 0.6, 0.9}},
    {"walimport",
     WalInputs,
     "big.m8",
     // The M8 header in place of the WAL's.
     [](const FolderContents& before) { return before.at("big.wal").size() + 940; },
     {"big.m8", "small.m8"},
     [](const fs::path& folder) { return Launch(WALIMPORT, folder); },
     [] { return RunBatch("\\*.wal", ConvertWalToM8); },
     {0.02, 0.25, 0.5, 0.8}},
    {"m8export",
     M8Inputs,
     "big.tga",
     [](const FolderContents&) { return std::size_t{18} + 3u * 2048 * 2048; },
     {"big.tga", "small.tga"},
     [](const fs::path& folder) { return Launch(M8EXPORT, folder); },
     [] { return RunBatch("\\*.m8", ConvertM8ToTga); },
     {0.02, 0.25, 0.5, 0.8}},
    {"m8preview",
     PreviewInputs,
     "big.png",
     PreviewSize,
     {"big.png"},
     [](const fs::path& folder) {
       return Launch(M8PREVIEW, folder, {"big.m8", "big.png"});
     },
     PreviewBig,
     {0.05, 0.3, 0.6, 0.9}},
};

// Test names and failure messages name a row by its program.
void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

class Interrupted : public testing::TestWithParam<Program> {
 protected:
  // The outputs of a whole run on `before`, and its duration.
  static FolderContents CompleteOutputs(const Program& program, const FolderContents& before,
                                        long& run_time) {
    TempFolder folder;
    WriteFolder(folder.path(), before);
    run_time = MeasureMicroseconds([&] { EXPECT_EQ(WaitForEnd(program.launch(folder.path())), 0); });
    FolderContents after = ReadFolder(folder.path());
    FolderContents complete;
    for (const std::string& output : program.outputs) complete[output] = after[output];
    return complete;
  }
};

TEST_P(Interrupted, AtSeveralMomentsOfTheRun) {
  const Program& program = GetParam();
  const FolderContents before = program.inputs();
  long run_time = 0;
  const FolderContents complete = CompleteOutputs(program, before, run_time);
  ASSERT_EQ(complete.at(program.older).size(), program.complete_size(before));

  const int cut_short =
      StopAtMoments(STOP_SIGNALS, before, complete, run_time, program.moments, program.launch);
  EXPECT_GT(cut_short, 0) << "every signal came after the end of the run (" << run_time << " us)";

  // The same with the named temporary file that file systems without
  // unnamed files get, which the caught signals must remove.
  OutputFileTestHooks named;
  named.unnamed_file_error = EOPNOTSUPP;
  const int named_cut_short =
      StopAtMoments(CAUGHT_SIGNALS, before, complete, run_time, program.moments,
                    [&](const fs::path& folder) { return LaunchInProcess(folder, named, program.run); });
  EXPECT_GT(named_cut_short, 0);
}

TEST_P(Interrupted, AroundTheNamingOfTheOutput) {
  const Program& program = GetParam();
  const FolderContents before = program.inputs();
  long run_time = 0;
  StopAroundTheNaming(before, program.older, CompleteOutputs(program, before, run_time), program.run);
}

INSTANTIATE_TEST_SUITE_P(Programs, Interrupted, testing::ValuesIn(PROGRAMS),
                         [](const testing::TestParamInfo<Program>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
