// The importers' --update and --depfile end to end. One folder, step by
// step: each step changes something (or nothing), names the inputs that the
// next run must convert, and checks that the outputs are then exactly what
// converting everything afresh gives. The steps are every way of fooling
// an --update that looks at times alone: another palette whose file is
// older, a palette dropped, an option added or changed, an input replaced
// by an older copy, an output edited or replaced by hand (times put back),
// another program's outputs, a record from another version or damaged.
// Then every truncation and every flipped bit of a real record, judged in
// this process; and the depfile's rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "colours/colours.h"
#include "importer/fingerprint.h"
#include "importer/kinds.h"
#include "records/import_records.h"
#include "records/record_file.h"
#include "samples/png_writers.h"
#include "tests/support/images.h"
#include "tests/support/interrupt.h"
#include "tests/support/run_program.h"
#include "tests/support/support.h"
#include "version/version.h"

namespace {

using namespace testsupport;

const std::string M8IMPORT = M8IMPORT_PATH;
const std::string PCXIMPORT = PCXIMPORT_PATH;
const std::string PNGIMPORT = PNGIMPORT_PATH;
constexpr std::int64_t PAST = 1'600'000'000;

Bytes Pcx(int width, int height, int seed) {
  Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37 + seed * 11);
  return MakePcx(width, height, pixels, RampPalette());
}

// An RGB PNG of more than a few colours, and with alpha, so that every
// option changes its bytes.
Bytes Png(int seed) {
  samples::PngShape shape;
  shape.width = 6;
  shape.height = 5;
  shape.colour_type = 6;
  std::vector<std::uint16_t> rgba(4 * 30);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint16_t>((i * 53 + seed) % 256);
  return samples::EncodePng(shape, rgba);
}

Bytes RawPalette(int seed) {
  Bytes raw(768);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return raw;
}

// The same colours as a JASC-PAL text file.
Bytes JascPalette(const Bytes& raw) {
  std::string text = "JASC-PAL\r\n0100\r\n256\r\n";
  for (std::size_t i = 0; i < 768; i += 3) {
    text +=
        std::to_string(raw[i]) + " " + std::to_string(raw[i + 1]) + " " + std::to_string(raw[i + 2]) + "\r\n";
  }
  return Bytes(text.begin(), text.end());
}

// The outputs a run printed, in order: the lines that name one (not the
// progress lines, nor notes).
std::vector<std::string> Printed(const std::string& text) {
  std::vector<std::string> outputs;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    if (line.ends_with(".m8")) outputs.push_back(line);
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return outputs;
}

// Every M8 file of a folder with its bytes.
std::map<std::string, Bytes> Outputs(const fs::path& folder) {
  std::map<std::string, Bytes> outputs;
  for (const std::string& name : ListSorted(folder)) {
    if (name.ends_with(".m8")) outputs[name] = ReadBytes(folder / name);
  }
  return outputs;
}

// The M8 files that `program` makes of `inputs` in a fresh folder, every
// other file of `folder` beside them (palettes).
std::map<std::string, Bytes> Afresh(const std::string& program, const fs::path& folder,
                                    const std::vector<std::string>& args) {
  TempFolder fresh;
  for (const std::string& name : ListSorted(folder)) {
    if (!name.ends_with(".m8") && name != RECORD_NAME) WriteBytes(fresh / name, ReadBytes(folder / name));
  }
  const ProgramRun run = RunProgram(program, fresh.path(), 0, args);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return Outputs(fresh.path());
}

// Puts back the modification time `path` had, as `cp -p` or an editor that
// keeps times would.
class KeepTime {
 public:
  explicit KeepTime(fs::path path) : path_(std::move(path)), time_(ModificationTime(path_)) {}
  ~KeepTime() { SetModificationTime(path_, time_); }

 private:
  fs::path path_;
  FileTime time_;
};

// The record of `folder` read back and written as `version` wrote it.
void RewriteRecord(const fs::path& folder, const std::string& version) {
  const Bytes bytes = ReadBytes(folder / RECORD_NAME);
  std::vector<OutputRecord> records;
  ASSERT_EQ(DecodeRecord(bytes.data(), bytes.size(), TEXTURE_TOOLKIT_VERSION, records), RecordStatus::Ok);
  WriteBytes(folder / RECORD_NAME, EncodeRecord(records, version));
}

TEST(Update, ConvertsWhatChangedHoweverTheTimesLook) {
  TempFolder folder;
  WriteBytes(folder / "a.pcx", Pcx(6, 5, 1));
  WriteBytes(folder / "b.pcx", Pcx(7, 4, 2));
  WriteBytes(folder / "c.png", Png(3));
  WriteBytes(folder / "other.pcx", Pcx(6, 5, 9));  // a.pcx's size, other pixels
  WriteBytes(folder / "old.pal", RawPalette(1));
  for (const char* name : {"a.pcx", "b.pcx", "c.png", "other.pcx", "old.pal"}) {
    ASSERT_TRUE(SetModificationTime(folder / name, {PAST, 0}));
  }
  const std::vector<std::string> all = {"a.pcx", "b.pcx", "c.png"};
  const std::vector<std::string> pcx = {"a.pcx", "b.pcx"};
  struct Step {
    const char* label;
    std::function<void()> change;
    std::vector<std::string> options;
    std::vector<std::string> converted;  // the inputs, in argument order
    const std::string* program = &M8IMPORT;
    const std::vector<std::string>* inputs = nullptr;  // all by default
  };
  const Step steps[] = {
      {"no record yet", [] {}, {}, all},
      {"nothing changed", [] {}, {}, {}},
      {"another palette, whose file is older than every output", [] {}, {"--palette", "old.pal"}, all},
      {"the same palette", [] {}, {"--palette", "old.pal"}, {}},
      {"the palette's colours written again as a JASC-PAL file",
       [&] { WriteBytes(folder / "old.pal", JascPalette(RawPalette(1))); },
       {"--palette", "old.pal"},
       {}},
      {"--palette dropped", [] {}, {}, all},
      {"--dither added", [] {}, {"--dither"}, all},
      {"--dither again", [] {}, {"--dither"}, {}},
      {"--background changed", [] {}, {"--dither", "--background", "1,2,3"}, all},
      {"--transparent-index added",
       [] {},
       {"--dither", "--background", "1,2,3", "--transparent-index", "7"},
       all},
      {"--use-entries added", [] {}, {"--palette", "old.pal", "--use-entries", "0-200"}, all},
      {"--use-entries again", [] {}, {"--palette", "old.pal", "--use-entries", "0-200"}, {}},
      {"--mip-images added, no level painted", [] {}, {"--mip-images"}, all},
      {"--mip-images again", [] {}, {"--mip-images"}, {}},
      {"no options again", [] {}, {}, all},
      {"--linear added", [] {}, {"--linear"}, all},
      {"--linear again", [] {}, {"--linear"}, {}},
      {"--linear dropped", [] {}, {}, all},
      {"--chain-palette added", [] {}, {"--chain-palette"}, all},
      {"--chain-palette dropped", [] {}, {}, all},
      {"an input replaced by an older copy of another image (cp -p)",
       [&] {
         fs::copy_file(folder / "other.pcx", folder / "a.pcx", fs::copy_options::overwrite_existing);
         ASSERT_TRUE(SetModificationTime(folder / "a.pcx", {PAST - 100, 0}));
       },
       {},
       {"a.pcx"}},
      {"an input touched, its bytes the same",
       [&] {
         ASSERT_TRUE(SetModificationTime(folder / "b.pcx", {PAST + 100, 0}));
       },
       {},
       {}},
      {"an output edited by hand, its time put back",
       [&] {
         const KeepTime keep(folder / "b.m8");
         Bytes bytes = ReadBytes(folder / "b.m8");
         bytes.back() ^= 1;
         WriteBytes(folder / "b.m8", bytes);
       },
       {},
       {"b.pcx"}},
      {"an output replaced by a copy of another (cp -p)",
       [&] {
         fs::remove(folder / "c.m8");
         fs::copy_file(folder / "a.m8", folder / "c.m8");
         ASSERT_TRUE(SetModificationTime(folder / "c.m8", ModificationTime(folder / "a.m8")));
       },
       {},
       {"c.png"}},
      {"an output removed", [&] { fs::remove(folder / "a.m8"); }, {}, {"a.pcx"}},
      {"the record written by another version",
       [&] { RewriteRecord(folder.path(), "0.0.1-other"); },
       {},
       all},
      {"the record cut short",
       [&] {
         Bytes bytes = ReadBytes(folder / RECORD_NAME);
         bytes.pop_back();
         WriteBytes(folder / RECORD_NAME, bytes);
       },
       {},
       all},
      // pcximport reads every file as a PCX, m8import by its content: the
      // kinds read are an option of their own.
      {"pcximport over m8import's outputs", [] {}, {}, pcx, &PCXIMPORT, &pcx},
      {"pcximport again", [] {}, {}, {}, &PCXIMPORT, &pcx},
      {"m8import over pcximport's outputs", [] {}, {}, pcx, &M8IMPORT, &pcx},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.change();
    std::vector<std::string> args = {"--update"};
    args.insert(args.end(), step.options.begin(), step.options.end());
    const std::vector<std::string>& inputs = step.inputs ? *step.inputs : all;
    args.insert(args.end(), inputs.begin(), inputs.end());
    const ProgramRun run = RunProgram(*step.program, folder.path(), 0, args);
    std::vector<std::string> expected;
    for (const std::string& input : step.converted)
      expected.push_back(input.substr(0, input.find('.')) + ".m8");
    EXPECT_EQ(Printed(run.output), expected) << run.output;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.errors, "");
    std::vector<std::string> plain(args.begin() + 1, args.end());
    std::map<std::string, Bytes> outputs = Outputs(folder.path());
    if (step.inputs) outputs.erase("c.m8");
    EXPECT_EQ(outputs, Afresh(*step.program, folder.path(), plain));
  }
}

// Of two inputs of one output the later is refused on every run, and the
// earlier is judged as any other: converted once, then up to date.
TEST(Update, TheLaterOfTwoInputsOfOneOutputIsRefusedEveryTime) {
  TempFolder folder;
  WriteBytes(folder / "a.pcx", Pcx(6, 5, 1));
  WriteBytes(folder / "a.b.pcx", Pcx(7, 4, 2));
  const std::string refused = "a.b.pcx is not converted: its output a.m8 is that of a.pcx.\n";
  for (int run_number = 0; run_number < 2; ++run_number) {
    SCOPED_TRACE(run_number);
    const ProgramRun run = RunProgram(PCXIMPORT, folder.path(), 0, {"--update", "a.pcx", "a.b.pcx"});
    const std::vector<std::string> printed =
        run_number == 0 ? std::vector<std::string>{"a.m8", "a.m8"} : std::vector<std::string>{"a.m8"};
    EXPECT_EQ(Printed(run.output), printed);
    EXPECT_NE(run.output.find(refused + "1 of 2 inputs failed:\na.b.pcx\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(Outputs(folder.path()), Afresh(PCXIMPORT, folder.path(), {"a.pcx"}));
  }
}

// A record damaged in any way stands for nothing: every output of its
// folder is judged out of date, where the record whole finds them all up
// to date. Judged in this process, as pcximport judges.
TEST(Update, EveryTruncationAndFlippedBitOfTheRecordConvertsAgain) {
  TempFolder folder;
  const std::vector<std::string> inputs = {"a.pcx", "b.pcx", "c d.pcx"};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    WriteBytes(folder / inputs[i], Pcx(5 + static_cast<int>(i), 4, static_cast<int>(i)));
    ASSERT_TRUE(SetModificationTime(folder / inputs[i], {PAST, 0}));
  }
  ASSERT_EQ(RunProgram(PCXIMPORT, folder.path(), 0, {"--update", "a.pcx", "b.pcx", "c d.pcx"}).exit_code, 0);
  // Outputs and record long past, so that nothing counts as changed just
  // now.
  for (const char* name : {"a.m8", "b.m8", "c d.m8"})
    ASSERT_TRUE(SetModificationTime(folder / name, {PAST, 0}));
  ASSERT_EQ(RunProgram(PCXIMPORT, folder.path(), 0, {"--update", "a.pcx", "b.pcx", "c d.pcx"}).output, "");
  ASSERT_TRUE(SetModificationTime(folder / RECORD_NAME, {PAST + 10, 0}));
  const Bytes record = ReadBytes(folder / RECORD_NAME);

  RecordSettings settings;
  settings.update = true;
  settings.options = ImportFingerprint(ColourOptions{}, KindBit(ImageKind::Pcx));
  settings.version = TEXTURE_TOOLKIT_VERSION;
  // How many outputs a record of these bytes finds up to date.
  auto up_to_date = [&](const Bytes& bytes) {
    WriteBytes(folder / RECORD_NAME, bytes);
    ImportRecords records(settings);
    int count = 0;
    for (const std::string& input : inputs) {
      const std::string path = (folder / input).string();
      count += records.Begin(path, path.substr(0, path.size() - 4) + ".m8").up_to_date ? 1 : 0;
    }
    return count;
  };
  ASSERT_EQ(up_to_date(record), 3);
  for (std::size_t size = 0; size < record.size(); ++size) {
    EXPECT_EQ(up_to_date(Bytes(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(size))), 0)
        << size << " bytes";
  }
  for (std::size_t bit = 0; bit < record.size() * 8; ++bit) {
    Bytes flipped = record;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_EQ(up_to_date(flipped), 0) << "bit " << bit;
  }
}

// Two runs at once on one folder, as two build jobs would start them: the
// record left is whole (the last rename wins), the outputs are what
// converting everything gives, and a run after them finds them all up to
// date or converts an output again, never keeps a wrong one.
TEST(Update, TwoRunsAtOnceLeaveAWholeRecord) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TempFolder folder;
    std::vector<std::string> args = {"--update"};
    for (int i = 0; i < 24; ++i) {
      const std::string name = "t" + std::to_string(i) + ".pcx";
      WriteBytes(folder / name, Pcx(8 + i, 6 + i % 5, i + round));
      args.push_back(name);
    }
    if (round % 2 == 1) {
      ASSERT_EQ(RunProgram(PCXIMPORT, folder.path(), 0, args).exit_code, 0);  // an older record
    }
    // The second run's inputs in the other order, so that the two meet in
    // the middle.
    std::vector<std::string> reversed = {"--update"};
    reversed.insert(reversed.end(), args.rbegin(), args.rend() - 1);
    const pid_t first = Launch(PCXIMPORT, folder.path(), args);
    const pid_t second = Launch(PCXIMPORT, folder.path(), reversed);
    EXPECT_EQ(WaitForEnd(first), 0);
    EXPECT_EQ(WaitForEnd(second), 0);
    const Bytes record = ReadBytes(folder / RECORD_NAME);
    std::vector<OutputRecord> records;
    EXPECT_EQ(DecodeRecord(record.data(), record.size(), TEXTURE_TOOLKIT_VERSION, records), RecordStatus::Ok);
    std::vector<std::string> plain(args.begin() + 1, args.end());
    EXPECT_EQ(Outputs(folder.path()), Afresh(PCXIMPORT, folder.path(), plain));
    EXPECT_EQ(RunProgram(PCXIMPORT, folder.path(), 0, args).exit_code, 0);
    EXPECT_EQ(Outputs(folder.path()), Afresh(PCXIMPORT, folder.path(), plain));
    EXPECT_EQ(RunProgram(PCXIMPORT, folder.path(), 0, args).output, "");
    for (const std::string& name : ListSorted(folder.path()))
      EXPECT_NE(name.rfind(".texture-", 0), 0u) << name;
  }
}

// --depfile: a rule for every output made or up to date, in input order,
// the palette after each input; failed inputs left out; a path that make
// and ninja cannot both read named, and the run ends with 1.
TEST(Depfile, ARulePerOutputMadeOrUpToDate) {
  TempFolder folder;
  WriteBytes(folder / "a.pcx", Pcx(6, 5, 1));
  WriteBytes(folder / "b c.pcx", Pcx(7, 4, 2));
  WriteBytes(folder / "bad.pcx", Bytes{'x'});
  WriteBytes(folder / "p;q.pcx", Pcx(4, 4, 3));
  WriteBytes(folder / "p#1.pal", RawPalette(4));
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string depfile;
    int exit_code;
    std::string last_line;  // of the console text
  };
  const Case cases[] = {
      {"made", {"--update", "a.pcx", "b c.pcx"}, "a.m8: a.pcx\nb\\ c.m8: b\\ c.pcx\n", 0, "Writing mip 3..."},
      {"up to date", {"--update", "a.pcx", "b c.pcx"}, "a.m8: a.pcx\nb\\ c.m8: b\\ c.pcx\n", 0, ""},
      {"without --update, with a palette",
       {"--palette", "p#1.pal", "b c.pcx"},
       "b\\ c.m8: b\\ c.pcx p\\#1.pal\n",
       0,
       "Writing mip 3..."},
      {"a failed input left out", {"bad.pcx", "a.pcx"}, "a.m8: a.pcx\n", 1, "bad.pcx"},
      {"a name make and ninja cannot read",
       {"p;q.pcx", "a.pcx"},
       "a.m8: a.pcx\n",
       1,
       "p;q.m8 cannot be named in the depfile deps.d: make and ninja read no such name."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"--depfile", "deps.d"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = RunProgram(PCXIMPORT, folder.path(), 0, args);
    const Bytes depfile = ReadBytes(folder / "deps.d");
    EXPECT_EQ(std::string(depfile.begin(), depfile.end()), c.depfile);
    EXPECT_EQ(run.exit_code, c.exit_code);
    std::string text = run.output;
    if (!text.empty()) text.pop_back();
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.last_line) << run.output;
  }
  // A depfile that cannot be written fails the run; the outputs are made.
  fs::create_directory(folder / "blocked.d");
  const ProgramRun run = RunProgram(PCXIMPORT, folder.path(), 0, {"--depfile", "blocked.d", "a.pcx"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.output.find("Could not open blocked.d for writing."), std::string::npos) << run.output;
  // Every importer takes the option.
  for (const std::string* program : {&M8IMPORT, &PNGIMPORT}) {
    EXPECT_EQ(RunProgram(*program, folder.path(), 0, {"--depfile", "all.d", "none.png"}).exit_code, 1);
    EXPECT_TRUE(fs::exists(folder / "all.d"));
    fs::remove(folder / "all.d");
  }
}

}  // namespace
