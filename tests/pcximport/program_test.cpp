// pcximport end to end: each input gives what mipsmith's job gives for the
// same path; which inputs the arguments stand for, and in which order; the
// console lines and messages; exit codes and options. Also the --help and
// --version of walimport and m8export.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "formats/m8.h"
#include "pcxconv/engine.h"
#include "samples/writers.h"
#include "tests/support/run_program.h"
#include "tests/support/support.h"
#include "version/version.h"

namespace {

using namespace testsupport;
using testsupport::MakePcx;
using testsupport::RampPalette;

const std::string PCXIMPORT = PCXIMPORT_PATH;

// A PCX image whose pixels depend on `seed`, so that outputs can be told
// apart.
Bytes SmallPcx(int width, int height, int seed = 1, int bytes_per_line = 0) {
  Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37 + seed * 11);
  return MakePcx(width, height, pixels, RampPalette(), bytes_per_line);
}

// What the job prints for a file it converts: one line per level.
std::string MipLines(int levels) {
  std::string text;
  for (int k = 1; k <= levels; ++k) text += "Writing mip " + std::to_string(k) + "...\n";
  return text;
}

// The console text of one converted input whose output has `levels` levels.
std::string Converted(const std::string& output, int levels) { return output + "\n" + MipLines(levels); }

int LevelCount(const Bytes& m8) {
  if (m8.size() < M8_HEADER_SIZE) return 0;
  int levels = 0;
  while (levels < M8_MIP_LEVELS && (m8[36 + 4 * levels] | m8[37 + 4 * levels]) != 0) ++levels;
  return levels;
}

void MakeFolder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  ASSERT_FALSE(ec) << path;
}

// Runs the job as mipsmith's progress dialog does, on `path` relative to
// `folder`, and returns its result: the message mipsmith shows, and the
// text the console shows.
ConversionResult RunJobIn(const fs::path& folder, const std::string& path) {
  struct QuietHost : ConversionHost {
    void Progress(const std::string&) override {}
  } host;
  const fs::path before = fs::current_path();
  fs::current_path(folder);
  ConversionResult result = ConvertPcxToM8(path.c_str(), host);
  fs::current_path(before);
  return result;
}

// One table for both: each case is set up twice, the job runs in one folder
// and pcximport in the other, and the folders must end up the same, byte for
// byte, with pcximport's console showing the job's lines or messages.
TEST(Pcximport, GivesWhatMipsmithsJobGivesForTheSamePath) {
  struct Case {
    const char* label;
    std::string path;            // the input, relative to the folder
    Bytes content;               // empty: no input file at all
    std::string blocked_output;  // a folder made where the output would go
  };
  Bytes cut = SmallPcx(40, 30, 5);
  cut.resize(cut.size() / 3);
  Bytes zero_size = SmallPcx(4, 4, 6);
  zero_size[8] = 0xff;  // Xmax = -1: width 0
  zero_size[9] = 0xff;
  const Case cases[] = {
      {"plain", "brick.pcx", SmallPcx(64, 64, 1), ""},
      {"dots in the folder and the name", "art.v2/brick.old.pcx", SmallPcx(100, 75, 2), ""},
      {"no dot at all", "noext", SmallPcx(3, 3, 3), ""},
      {"capital extension, one pixel", "ONE.PCX", SmallPcx(1, 1, 4), ""},
      {"padded rows", "sub/padded.pcx", SmallPcx(5, 4, 7, 6), ""},
      {"cut short", "cut.pcx", cut, ""},
      {"size of 0", "zero.pcx", zero_size, ""},
      {"missing input", "missing.pcx", {}, ""},
      {"output is a folder", "blocked.pcx", SmallPcx(8, 8, 8), "blocked.m8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder job_folder, program_folder;
    for (const TempFolder* folder : {&job_folder, &program_folder}) {
      MakeFolder((*folder / c.path).parent_path());
      if (!c.content.empty()) WriteBytes(*folder / c.path, c.content);
      if (!c.blocked_output.empty()) MakeFolder(*folder / c.blocked_output);
    }
    const ConversionResult job = RunJobIn(job_folder.path(), c.path);
    const ProgramRun run = RunProgram(PCXIMPORT, program_folder.path(), 0, {c.path});

    const std::string output = M8PathFor(c.path.c_str());
    const Bytes expected = ReadBytes(job_folder / output);
    EXPECT_EQ(ReadBytes(program_folder / output), expected);
    std::string expected_text = output + "\n";
    if (job.converted()) {
      expected_text += MipLines(LevelCount(expected));
    } else {
      expected_text += job.console_text();
      if (expected_text.back() != '\n') expected_text += '\n';
      expected_text += "1 of 1 input failed:\n" + c.path + "\n";
    }
    EXPECT_EQ(run.output, expected_text);
    EXPECT_EQ(run.exit_code, job.converted() ? 0 : 1);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(ListSorted(program_folder.path()), ListSorted(job_folder.path()));
  }
}

// Every entry under `folder` with its bytes (empty for folders) and, for
// files, their permission bits; links as their targets.
std::vector<std::string> Describe(const fs::path& folder) {
  std::vector<std::string> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::string entry = fs::relative(path, folder).string();
    const fs::file_status status = fs::symlink_status(path);
    if (fs::is_symlink(status)) {
      entry += " -> " + fs::read_symlink(path).string();
    } else if (fs::is_regular_file(status)) {
      const Bytes bytes = ReadBytes(path);
      entry += " " + std::to_string(static_cast<unsigned>(status.permissions())) + " " +
               std::string(bytes.begin(), bytes.end());
    }
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// pcximport may convert several inputs at once; whatever it does, the
// console text, the files (bytes and permissions) and the exit code are those
// of converting one input after another: here, at -j 1, -j 2 and -j 16.
TEST(Pcximport, ShowsWhatOneInputAfterAnotherShows) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 24; ++i) many.push_back("m" + std::to_string(i) + ".pcx");
  std::vector<std::string> big_first = many;
  big_first.insert(big_first.begin(), "big.pcx");
  const Case cases[] = {
      {"many small files", many},
      // The small ones finish while the large one is converted, and wait.
      {"a large image, then many small ones", big_first},
      {"one output three times among others",
       {"big.pcx", "a.pcx", "m0.pcx", "m1.pcx", "a.b.pcx", "m2.pcx", "a.c.pcx", "m3.pcx"}},
      {"two inputs, one output: the later refused", {"a.pcx", "a.b.pcx", "b.pcx", "a.c.pcx"}},
      {"an earlier output as a later input", {"a.pcx", "a.m8", "b.pcx"}},
      {"a link to an output that does not exist yet", {"b.pcx", "later.pcx", "a.pcx", "later.pcx"}},
      {"one folder by two names", {"real/x.pcx", "alias/x.b.pcx", "real/y.pcx"}},
      {"failures among them", {"a.pcx", "missing.pcx", "blocked.pcx", "b.pcx", "a.m8"}},
  };
  // The folder every run starts from.
  auto lay_out = [&many](const fs::path& folder) {
    MakeFolder(folder / "real");
    std::error_code ec;
    fs::create_directory_symlink("real", folder / "alias", ec);
    fs::create_symlink("a.m8", folder / "later.pcx", ec);
    EXPECT_FALSE(ec);
    MakeFolder(folder / "blocked.m8");
    int seed = 1;
    for (const char* name :
         {"a.pcx", "a.b.pcx", "a.c.pcx", "b.pcx", "real/x.pcx", "real/x.b.pcx", "real/y.pcx"}) {
      WriteBytes(folder / name, SmallPcx(16 + seed, 9 + seed, seed));
      ++seed;
    }
    for (const std::string& name : many) WriteBytes(folder / name, SmallPcx(40, 40, seed++));
    WriteBytes(folder / "blocked.pcx", SmallPcx(4, 4, 99));
    WriteBytes(folder / "big.pcx", SmallPcx(1024, 1024, 100));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder base;
    const fs::path in_turn = base / "in-turn";
    lay_out(in_turn);
    std::vector<std::string> args = {"-j", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun expected = RunProgram(PCXIMPORT, in_turn, 0, args);
    for (const char* jobs : {"2", "16"}) {
      SCOPED_TRACE(std::string("-j ") + jobs);
      const fs::path at_once = base / (std::string("at-once-") + jobs);
      lay_out(at_once);
      args[1] = jobs;
      const ProgramRun run = RunProgram(PCXIMPORT, at_once, 0, args);
      EXPECT_EQ(run.output, expected.output);
      EXPECT_EQ(run.exit_code, expected.exit_code);
      EXPECT_EQ(Describe(at_once), Describe(in_turn));
    }
  }
}

// A folder with a bit of everything; each argument form below names what it
// stands for, in the folder's own listing order.
class PcximportArguments : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(folder_ / "a.pcx", SmallPcx(4, 4, 1));
    WriteBytes(folder_ / "B.PcX", SmallPcx(4, 2, 2));
    WriteBytes(folder_ / "notes.txt", SmallPcx(2, 2, 3));  // a PCX under another name
    WriteBytes(folder_ / "a.pcx.bak", SmallPcx(2, 2, 4));
    MakeFolder(folder_ / "old.pcx");  // a folder named like a PCX file
    MakeFolder(folder_ / "sub/deeper");
    WriteBytes(folder_ / "sub/c.pcx", SmallPcx(8, 8, 5));
    WriteBytes(folder_ / "sub/D.PCX", SmallPcx(2, 8, 6));
    WriteBytes(folder_ / "sub/deeper/e.pcx", SmallPcx(2, 2, 7));
    MakeFolder(folder_ / "empty");
  }

  // The *.pcx regular files of `sub` ("" for the folder itself), in listing
  // order, as paths with `prefix`.
  std::vector<std::string> Listed(const std::string& sub, const std::string& prefix) {
    std::vector<std::string> paths;
    for (const std::string& name : ListInOrder(sub.empty() ? folder_.path() : folder_ / sub)) {
      const fs::path entry = sub.empty() ? folder_ / name : folder_ / sub / name;
      if (NameEndsInPcx(name) && fs::is_regular_file(fs::symlink_status(entry))) {
        paths.push_back(prefix + name);
      }
    }
    return paths;
  }

  static bool NameEndsInPcx(std::string name) {
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return name.size() >= 4 && name.ends_with(".pcx");
  }

  // The console text of a run that converts `inputs` in this order.
  std::string ConvertedText(const std::vector<std::string>& inputs) {
    std::string text;
    for (const std::string& input : inputs) {
      const Bytes pcx = ReadBytes(folder_ / input);
      const int width = (pcx[8] | pcx[9] << 8) + 1, height = (pcx[10] | pcx[11] << 8) + 1;
      M8Header header = MakeZeroM8Header();
      const M8ChainLayout chain =
          LayOutM8Chain(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
      FillM8LevelTable(header, chain);
      const int levels = chain.count;
      text += Converted(M8PathFor(input.c_str()), levels);
    }
    return text;
  }

  TempFolder folder_;
};

TEST_F(PcximportArguments, EachFormStandsForItsFilesInOrder) {
  std::vector<std::string> current = Listed("", "");
  ASSERT_EQ(current.size(), 2u);  // a.pcx and B.PcX; not the folder or a.pcx.bak
  const std::vector<std::string> sub = Listed("sub", "sub/");
  ASSERT_EQ(sub.size(), 2u);  // c.pcx and D.PCX, not deeper/e.pcx

  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> inputs;
  };
  std::vector<std::string> sub_then_file = sub;
  sub_then_file.push_back("notes.txt");
  std::vector<std::string> file_then_dot = {"sub/deeper/e.pcx"};
  for (const std::string& path : Listed("", "./")) file_then_dot.push_back(path);
  const Case cases[] = {
      {"no arguments: the current folder", {}, current},
      {"a folder and then a file of any name", {"sub", "notes.txt"}, sub_then_file},
      {"a folder given with its slash", {"sub/"}, sub},
      {"a file, then the current folder as .", {"sub/deeper/e.pcx", "."}, file_then_dot},
      {"-- ends the options", {"--", "sub"}, sub},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string>& inputs = c.inputs;
    const ProgramRun run = RunProgram(PCXIMPORT, folder_.path(), 0, c.args);
    EXPECT_EQ(run.output, ConvertedText(inputs));
    EXPECT_EQ(run.exit_code, 0);
    for (const std::string& input : inputs) {
      EXPECT_TRUE(fs::is_regular_file(folder_ / M8PathFor(input.c_str()))) << input;
    }
  }
  // No run took up a folder named like a PCX file or a subfolder's files.
  EXPECT_FALSE(fs::exists(folder_ / "old.m8"));
}

// A folder, or the current directory, that holds no input says so, and that
// subfolders are searched only with --recursive.
TEST_F(PcximportArguments, NothingToConvertIsNamedAndEndsWithOne) {
  const ProgramRun here = RunProgram(PCXIMPORT, folder_ / "empty", 0, {});
  EXPECT_EQ(here.exit_code, 1);
  EXPECT_EQ(here.output,
            "The current directory holds no *.pcx file; subfolders are searched only with --recursive.\n");
  const ProgramRun run = RunProgram(PCXIMPORT, folder_.path(), 0, {"empty", "old.pcx/"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output,
            "empty holds no *.pcx file; subfolders are searched only with --recursive.\n"
            "old.pcx/ holds no *.pcx file; subfolders are searched only with --recursive.\n");
  const ProgramRun tree = RunProgram(PCXIMPORT, folder_.path(), 0, {"-r", "empty"});
  EXPECT_EQ(tree.output, "empty and its subfolders hold no *.pcx file.\n");
  EXPECT_EQ(tree.exit_code, 1);
}

// An input that will not open fails by name with the system's reason,
// named or listed; the run goes on, and its summary names it.
TEST_F(PcximportArguments, InputsThatDoNotOpenFailWithTheReason) {
  std::error_code ec;
  fs::create_symlink("nowhere.pcx", folder_ / "gone.pcx", ec);
  ASSERT_FALSE(ec);
  const ProgramRun run = RunProgram(PCXIMPORT, folder_.path(), 0, {"gone.pcx", "a.pcx"});
  EXPECT_EQ(run.output, "gone.m8\nCould not read gone.pcx: No such file or directory\n" +
                            ConvertedText({"a.pcx"}) + "1 of 2 inputs failed:\ngone.pcx\n");
  EXPECT_EQ(run.exit_code, 1);
  const ProgramRun listed = RunProgram(PCXIMPORT, folder_.path(), 0, {"-j", "1"});
  EXPECT_NE(listed.output.find("gone.m8\nCould not read gone.pcx: No such file or directory\n"),
            std::string::npos)
      << listed.output;
  EXPECT_NE(listed.output.find("1 of 3 inputs failed:\ngone.pcx\n"), std::string::npos) << listed.output;
  EXPECT_EQ(listed.exit_code, 1);
}

// Every message on a line of its own, the run going on after each, and an
// older output kept whole when the new one cannot be written.
TEST(Pcximport, MessagesOnLinesOfTheirOwnAndTheRunGoesOn) {
  TempFolder folder;
  WriteBytes(folder / "big.pcx", SmallPcx(64, 64, 1));  // 6501-byte output
  WriteBytes(folder / "small.pcx", SmallPcx(4, 4, 2));  // 1061-byte output
  MakeFolder(folder / "blocked.m8");
  WriteBytes(folder / "blocked.pcx", SmallPcx(4, 4, 3));
  const Bytes older = {'o', 'l', 'd'};
  WriteBytes(folder / "big.m8", older);

  const ProgramRun run = RunProgram(PCXIMPORT, folder.path(), 4096,
                                    {"missing.pcx", "/proc/self/mem", "big.pcx", "blocked.pcx", "small.pcx"});
  // /proc/self/mem is a file that no read gets through at its start.
  EXPECT_EQ(run.output,
            "missing.m8\n"
            "Could not read missing.pcx: No such file or directory\n"
            "/proc/self/mem.m8\n"
            "Could not read /proc/self/mem: Input/output error\n"
            "big.m8\n" +
                MipLines(7) +
                "Could not write big.m8: File too large\n"
                "blocked.m8\n"
                "Could not open blocked.m8 for writing: Is a directory\n" +
                Converted("small.m8", 3) +
                "4 of 5 inputs failed:\nmissing.pcx\n/proc/self/mem\nbig.pcx\nblocked.pcx\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ReadBytes(folder / "big.m8"), older);
  EXPECT_EQ(ReadBytes(folder / "small.m8").size(), 1040u + 16 + 4 + 1);
  // Nothing else: no temporary file left behind.
  EXPECT_EQ(ListSorted(folder.path()), (std::vector<std::string>{"big.m8", "big.pcx", "blocked.m8",
                                                                 "blocked.pcx", "small.m8", "small.pcx"}));
}

// Two inputs whose outputs are one file by different names: the later is
// refused and writes nothing, the link it would have gone through left as
// it was. The names differ in their folder (".", "", a link to the folder,
// a subfolder's "..") or the output is a link to the other's output.
TEST(Pcximport, OneOutputByTwoNamesIsRefused) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string refused;  // the later input
    std::string output;   // its output as named
    std::string kept;     // the earlier input's output, as a path in the folder
  };
  const Case cases[] = {
      {"the current folder by two names", {"./a.pcx", "a.b.pcx"}, "a.b.pcx", "a.m8", "a.m8"},
      {"a folder and a link to it",
       {"real/x.pcx", "alias/x.b.pcx"},
       "alias/x.b.pcx",
       "alias/x.m8",
       "real/x.m8"},
      {"the folder by way of another's parent",
       {"a.pcx", "real/../a.b.pcx"},
       "real/../a.b.pcx",
       "real/../a.m8",
       "a.m8"},
      {"an output that is a link to another's", {"a.pcx", "c.pcx"}, "c.pcx", "c.m8", "a.m8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    MakeFolder(folder / "real");
    WriteBytes(folder / "a.pcx", SmallPcx(6, 5, 1));
    WriteBytes(folder / "a.b.pcx", SmallPcx(6, 5, 2));
    WriteBytes(folder / "c.pcx", SmallPcx(6, 5, 3));
    WriteBytes(folder / "real/x.pcx", SmallPcx(6, 5, 4));
    WriteBytes(folder / "real/x.b.pcx", SmallPcx(6, 5, 5));
    WriteBytes(folder / "a.m8", {'o', 'l', 'd'});  // an older output, which c.m8 leads to
    std::error_code ec;
    fs::create_directory_symlink("real", folder / "alias", ec);
    fs::create_symlink("a.m8", folder / "c.m8", ec);
    ASSERT_FALSE(ec);
    const ProgramRun run = RunProgram(PCXIMPORT, folder.path(), 0, c.args);
    EXPECT_EQ(run.exit_code, 1);
    const std::string message = c.output + "\n" + c.refused + " is not converted: its output " + c.output +
                                " is that of " + c.args[c.args.size() - 2] + ".\n";
    EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("1 of 2 inputs failed:\n" + c.refused + "\n"), std::string::npos) << run.output;
    // The earlier input's texture is the output; the link is still a link.
    EXPECT_GT(LevelCount(ReadBytes(folder / c.kept)), 0);
    EXPECT_TRUE(fs::is_symlink(folder / "c.m8"));
  }
}

// The largest image there is, 32768 x 32768 (a file of 34 MB of long
// runs), when the program may take less memory than its 1 GiB of pixels;
// and a tiny file that claims an image that large. Each has its message,
// and the next file is converted all the same.
TEST(Pcximport, ImagesThatDoNotFitInMemoryOrInTheirFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  TempFolder folder;
  WriteBytes(folder / "huge.pcx", testsupport::LongRunPcx(32768, 32768));
  Bytes tiny = SmallPcx(4, 4, 1);
  tiny[8] = tiny[10] = 0xff;  // Xmax = Ymax = 32767
  tiny[9] = tiny[11] = 0x7f;
  WriteBytes(folder / "tiny.pcx", tiny);
  WriteBytes(folder / "small.pcx", SmallPcx(4, 4, 2));
  const ProgramRun run =
      RunProgram(PCXIMPORT, folder.path(), 0, {"huge.pcx", "tiny.pcx", "small.pcx"}, rlim_t{512} << 20);
  EXPECT_EQ(run.output,
            "huge.m8\nNot enough memory to convert huge.pcx\n"
            "tiny.m8\ntiny.pcx is cut short before the end of its 32768 x 32768 pixels. "
            "Not converted.\n" +
                Converted("small.m8", 3) + "2 of 3 inputs failed:\nhuge.pcx\ntiny.pcx\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ListSorted(folder.path()),
            (std::vector<std::string>{"huge.pcx", "small.m8", "small.pcx", "tiny.pcx"}));
}

// What a run with --update writes: for each output, its inode and
// modification time (a file written anew, even with the same bytes, gets
// another of either).
struct Written {
  ino_t inode = 0;
  FileTime time;
  bool operator==(const Written&) const = default;
};

std::map<std::string, Written> OutputsOf(const fs::path& folder) {
  std::map<std::string, Written> outputs;
  for (const std::string& name : ListSorted(folder)) {
    struct stat st;
    if (name.ends_with(".m8") && ::stat((folder / name).c_str(), &st) == 0) {
      outputs[name] = Written{st.st_ino, ModificationTime(folder / name)};
    }
  }
  return outputs;
}

// --update, step by step over one folder: each step changes something (or
// nothing) and names the inputs that the next run must convert; the others
// print nothing and keep their outputs as they are (the very files), and
// each output converted is what the job writes for its input. Times alone
// never count: an output made older or newer than its input by a
// nanosecond is still up to date. (Every way of fooling --update, with
// every importer: tests/records/.)
TEST(Pcximport, UpdateConvertsOnlyWhatChanged) {
  TempFolder folder;
  constexpr std::int64_t PAST = 1'600'000'000;
  int seed = 1;
  for (const char* name : {"a.pcx", "b.pcx", "c.pcx"}) {
    WriteBytes(folder / name, SmallPcx(8 + seed, 5 + seed, seed));
    ASSERT_TRUE(SetModificationTime(folder / name, {PAST + seed, 500}));
    ++seed;
  }
  auto time_of = [&](const char* name) { return ModificationTime(folder / name); };
  auto plus = [](FileTime t, long nanoseconds) {
    t.nanoseconds += nanoseconds;
    if (t.nanoseconds < 0) {
      t.nanoseconds += 1'000'000'000;
      --t.seconds;
    }
    return t;
  };
  struct Step {
    const char* label;
    std::function<void()> change;
    std::vector<std::string> converted;  // in argument order
  };
  const Step steps[] = {
      {"no outputs yet", [] {}, {"a.pcx", "b.pcx", "c.pcx"}},
      {"nothing changed", [] {}, {}},
      {"an input rewritten", [&] { WriteBytes(folder / "b.pcx", SmallPcx(30, 20, 9)); }, {"b.pcx"}},
      {"an output older by a nanosecond",
       [&] { ASSERT_TRUE(SetModificationTime(folder / "c.m8", plus(time_of("c.pcx"), -1))); },
       {}},
      {"an output as old as its input, to the nanosecond",
       [&] { ASSERT_TRUE(SetModificationTime(folder / "c.m8", time_of("c.pcx"))); },
       {}},
      {"an input newer than its output",
       [&] { ASSERT_TRUE(SetModificationTime(folder / "a.pcx", plus(time_of("a.m8"), 1))); },
       {}},
      {"an output missing", [&] { fs::remove(folder / "b.m8"); }, {"b.pcx"}},
  };
  const std::vector<std::string> args = {"--update", "a.pcx", "b.pcx", "c.pcx"};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.change();
    std::map<std::string, Written> expected_outputs = OutputsOf(folder.path());
    std::string expected_text;
    std::map<std::string, Bytes> expected_bytes;
    for (const std::string& input : step.converted) {
      const std::string output = M8PathFor(input.c_str());
      expected_outputs.erase(output);
      TempFolder job_folder;
      WriteBytes(job_folder / input, ReadBytes(folder / input));
      EXPECT_TRUE(RunJobIn(job_folder.path(), input).converted());
      expected_bytes[output] = ReadBytes(job_folder / output);
      expected_text += Converted(output, LevelCount(expected_bytes[output]));
    }
    const ProgramRun run = RunProgram(PCXIMPORT, folder.path(), 0, args);
    EXPECT_EQ(run.output, expected_text);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.errors, "");
    // The outputs not converted are the very files they were.
    std::map<std::string, Written> after = OutputsOf(folder.path());
    for (const auto& [output, bytes] : expected_bytes) {
      EXPECT_EQ(ReadBytes(folder / output), bytes) << output;
      after.erase(output);
    }
    EXPECT_EQ(after, expected_outputs);
    EXPECT_EQ(ListSorted(folder.path()), (std::vector<std::string>{".m8import-records", "a.m8", "a.pcx",
                                                                   "b.m8", "b.pcx", "c.m8", "c.pcx"}));
  }
}

// The exit code with --update: 0 when every input is converted or up to
// date; 1 when one fails, as it does every time since it never gets an
// output, or when there is nothing to convert at all.
TEST(Pcximport, UpdateExitCodes) {
  TempFolder folder;
  MakeFolder(folder / "empty");
  WriteBytes(folder / "a.pcx", SmallPcx(4, 4));
  ASSERT_TRUE(SetModificationTime(folder / "a.pcx", {1'600'000'000, 0}));
  WriteBytes(folder / "bad.pcx", Bytes{'x'});
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  };
  const Case cases[] = {
      {"converted", {"--update", "a.pcx"}, 0, Converted("a.m8", 3)},
      {"up to date", {"--update", "a.pcx"}, 0, ""},
      {"up to date, and one that fails",
       {"--update", "a.pcx", "bad.pcx"},
       1,
       "bad.m8\nInvalid input .pcx file: bad.pcx\n1 of 2 inputs failed:\nbad.pcx\n"},
      {"nothing to convert",
       {"--update", "empty"},
       1,
       "empty holds no *.pcx file; subfolders are searched only with --recursive.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ProgramRun run = RunProgram(PCXIMPORT, folder.path(), 0, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.errors, "");
  }
}

// A run keeps each palette's colour finder from image to image: over images
// whose palettes come back, alternate, or are more than the run keeps, each
// output is still exactly what the job writes for its input alone.
TEST(Pcximport, ImagesThatShareSomePalettesGiveWhatEachGivesAlone) {
  std::mt19937 rng(5);
  std::vector<Palette> palettes;
  for (int i = 0; i < 7; ++i) palettes.push_back(testsupport::RandomPalette(rng));
  struct Case {
    const char* label;
    std::vector<int> palettes;  // of each image, in turn
  };
  const Case cases[] = {
      {"one palette", {0, 0, 0, 0, 0, 0}},
      {"two alternating", {0, 1, 0, 1, 0, 1, 0, 1}},
      {"more palettes than kept, twice over", {0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder, job_folder;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.palettes.size(); ++i) {
      const int width = 16 + static_cast<int>(rng() % 200), height = 16 + static_cast<int>(rng() % 200);
      const Bytes pcx = MakePcx(width, height, testsupport::RandomPixels(rng, width, height),
                                palettes[static_cast<std::size_t>(c.palettes[i])]);
      names.push_back("i" + std::to_string(i) + ".pcx");
      WriteBytes(folder / names.back(), pcx);
      WriteBytes(job_folder / names.back(), pcx);
      EXPECT_TRUE(RunJobIn(job_folder.path(), names.back()).converted());
    }
    const ProgramRun run = RunProgram(PCXIMPORT, folder.path(), 0, names);
    EXPECT_EQ(run.exit_code, 0);
    for (const std::string& name : names) {
      const std::string output = M8PathFor(name.c_str());
      EXPECT_EQ(ReadBytes(folder / output), ReadBytes(job_folder / output)) << output;
    }
  }
}

TEST(Pcximport, OptionsAndExitCodes) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int exit_code;
    bool converts;
    std::string output;  // its start, for --help
    std::string errors;
  };
  const std::string version =
      std::string("pcximport ") + TEXTURE_TOOLKIT_VERSION + "\n" + TEXTURE_TOOLKIT_LICENCE_TEXT;
  const Case cases[] = {
      {"every file converted", {}, 0, true, Converted("a.m8", 3), ""},
      {"--help", {"--help"}, 0, false, "Usage: pcximport", ""},
      {"--help among files", {"a.pcx", "--help"}, 0, false, "Usage: pcximport", ""},
      {"--version", {"--version"}, 0, false, version, ""},
      {"unknown long option",
       {"a.pcx", "--fast"},
       2,
       false,
       "",
       "pcximport: unknown option --fast\nTry 'pcximport --help' for more information.\n"},
      {"unknown short option",
       {"-x", "--help"},
       2,
       false,
       "",
       "pcximport: unknown option -x\nTry 'pcximport --help' for more information.\n"},
      {"--jobs of none",
       {"--jobs", "0", "a.pcx"},
       2,
       false,
       "",
       "pcximport: --jobs takes a number of conversions at a time from 1 to 4096, not '0'\n"
       "Try 'pcximport --help' for more information.\n"},
      {"--help after -- is a file",
       {"--", "--help"},
       1,
       false,
       "--help.m8\nCould not read --help: No such file or directory\n1 of 1 input failed:\n--help\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    WriteBytes(folder / "a.pcx", SmallPcx(4, 4));
    const ProgramRun run = RunProgram(PCXIMPORT, folder.path(), 0, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_TRUE(run.output.starts_with(c.output)) << run.output;
    if (c.label != std::string("--help") && c.label != std::string("--help among files")) {
      EXPECT_EQ(run.output, c.output);
    }
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(fs::exists(folder / "a.m8"), c.converts);
  }
}

// --help and --version of the siblings print and convert nothing; every
// other argument stays ignored.
TEST(ConsoleOptions, WalimportAndM8exportTakeHelpAndVersionAndNothingElse) {
  M8Header header = MakeZeroM8Header();
  header.version = M8_VERSION;
  FillM8LevelTable(header, LayOutM8Chain(1, 1));
  Bytes m8(sizeof header + 2);
  std::memcpy(m8.data(), &header, sizeof header);
  samples::WalTexture wal;
  wal.name = "w";
  wal.width = wal.height = 8;
  for (int i = 0; i < 4; ++i) wal.levels[i].assign((8u >> i) * (8u >> i), static_cast<std::uint8_t>(i));

  struct Program {
    std::string name, path, input, output;
    Bytes content;
  };
  const Program programs[] = {
      {"walimport", WALIMPORT_PATH, "w.wal", "w.m8", samples::EncodeWal(wal)},
      {"m8export", M8EXPORT_PATH, "t.m8", "t.tga", m8},
  };
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    TempFolder folder;
    WriteBytes(folder / p.input, p.content);
    const ProgramRun help = RunProgram(p.path, folder.path(), 0, {"x", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.output.starts_with("Usage: " + p.name)) << help.output;
    EXPECT_NE(help.output.find("Exit codes"), std::string::npos);
    const ProgramRun version = RunProgram(p.path, folder.path(), 0, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.output, p.name + " " + TEXTURE_TOOLKIT_VERSION + "\n" + TEXTURE_TOOLKIT_LICENCE_TEXT);
    EXPECT_FALSE(fs::exists(folder / p.output));
    // A FILE or FOLDER, a word behind --, an unknown option: a mistake,
    // the first one named, and nothing converted.
    const std::string pattern = "*" + p.input.substr(p.input.find('.'));
    const std::string takes_none = p.name + ": takes no FILE or FOLDER: it converts every " + pattern +
                                   " file of the current directory\n";
    const std::string try_help = "Try '" + p.name + " --help' for more information.\n";
    const struct {
      std::vector<std::string> args;
      std::string errors;
    } mistakes[] = {
        {{p.input}, takes_none},
        {{"."}, takes_none},
        {{"--", "--help"}, takes_none},
        {{"-"}, takes_none},
        {{"--fast", p.input}, p.name + ": unknown option --fast\n"},
        {{p.input, "--fast"}, takes_none},
    };
    for (const auto& m : mistakes) {
      SCOPED_TRACE(testing::PrintToString(m.args));
      const ProgramRun run = RunProgram(p.path, folder.path(), 0, m.args);
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.output, "");
      EXPECT_EQ(run.errors, m.errors + try_help);
      EXPECT_FALSE(fs::exists(folder / p.output));
    }
    // --help still wins, and a lone -- ends the options of none.
    EXPECT_EQ(RunProgram(p.path, folder.path(), 0, {"--fast", "x", "--version"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(folder / p.output));
    const ProgramRun run = RunProgram(p.path, folder.path(), 0, {"--"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.output, "");
    EXPECT_TRUE(fs::exists(folder / p.output));
  }
}

#if defined(MIPSMITH_PATH)
// mipsmith prints the same version, without opening a window.
TEST(ConsoleOptions, MipsmithPrintsTheVersionWithoutADisplay) {
  TempFolder folder;
  ::setenv("QT_QPA_PLATFORM", "none-at-all", 1);  // any window would fail to open
  const ProgramRun run = RunProgram(MIPSMITH_PATH, folder.path(), 0, {"--version"});
  ::unsetenv("QT_QPA_PLATFORM");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output,
            std::string("mipsmith ") + TEXTURE_TOOLKIT_VERSION + "\n" + TEXTURE_TOOLKIT_LICENCE_TEXT);
}
#endif

}  // namespace
