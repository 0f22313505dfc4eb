// The importers' run (console/import_run.h) against the plain loop it stands
// for: the same job called on each input in turn, its output moved into
// place at once. A stand-in job copies each input into its output after a
// random pause, so that the two workers meet in ever other orders; random
// lists of inputs mix ones that share an output, inputs that are outputs of
// the run, links, a large image, failures and skipped entries. The console
// text, the folder and the exit code must be the loop's; at most two
// conversions run at once, and never two that may not overlap. The same
// with --update, where each input is judged as it would be in turn, over a
// folder that holds outputs older and newer than their inputs, with and
// without a file that every output is made from. Run many times over under
// ThreadSanitizer by ./dev test-threads. With --update both keep records
// (records/import_records.h), laid down by a run over every input before
// some inputs and outputs are changed.
#include "console/import_run.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/batch.h"
#include "files/file.h"
#include "pcxconv/engine.h"
#include "records/import_records.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;

// The largest image the stand-in job lets overlap.
constexpr std::uint64_t SMALL = 100;

// An input of the stand-in job: its image size in the first 8 bytes
// (little-endian), then bytes that its output copies.
Bytes Image(std::uint64_t pixels, const std::string& body) {
  Bytes bytes(8);
  for (int i = 0; i < 8; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(pixels >> (8 * i));
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

std::optional<std::uint64_t> ImagePixels(std::FILE* file, const std::string&) {
  std::uint8_t size[8];
  if (std::fread(size, 1, 8, file) != 8) return std::nullopt;
  std::uint64_t pixels = 0;
  for (int i = 7; i >= 0; --i) pixels = pixels << 8 | size[i];
  return pixels;
}

// The conversions running now, and every pair that ran at once.
struct Overlaps {
  std::mutex mutex;
  std::vector<std::string> running;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t most_at_once = 0;

  void Enter(const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& other : running) pairs.emplace_back(other, path);
    running.push_back(path);
    most_at_once = std::max(most_at_once, running.size());
  }
  void Leave(const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex);
    running.erase(std::find(running.begin(), running.end(), path));
  }
};

Overlaps* g_overlaps = nullptr;  // set while the run is watched
std::atomic<unsigned> g_pauses{0};

// The stand-in job: the input's bytes and a mark become its output, after
// a pause of up to 300 us; one progress line; the failures of a real job
// as messages (one without a final newline).
ConversionResult CopyJob(const char* path, const std::string& output, ConversionHost& host) {
  if (g_overlaps != nullptr) g_overlaps->Enter(path);
  const unsigned pause = (g_pauses.fetch_add(1) * 2654435761u) >> 8;
  std::this_thread::sleep_for(std::chrono::microseconds(pause % 300));
  ConversionResult result;
  const FilePtr in = OpenRegularFile(path);
  if (!in) {
    result = Failed(ConversionStatus::InvalidInput, std::string("Cannot read ") + path + "\n");
  } else {
    Bytes bytes;
    std::uint8_t buffer[256];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0)
      bytes.insert(bytes.end(), buffer, buffer + got);
    auto file = std::make_unique<OutputFile>();
    if (!file->Open(output)) {
      result = Failed(ConversionStatus::CannotOpenOutput, "Could not open " + output + " for writing.");
    } else {
      bytes.push_back('+');
      file->Write(bytes.data(), bytes.size());
      host.Progress("Writing mip 1...\n");
      result = host.Finished(FinishedOutput(std::move(file), output, host));
    }
  }
  if (g_overlaps != nullptr) g_overlaps->Leave(path);
  return result;
}

// How the run is asked to go.
struct Mode {
  const char* name;
  bool update;
  std::vector<std::string> shared_inputs;
  int rounds;
  unsigned seed;
  unsigned jobs = 2;
  bool quiet = false;
};

RecordSettings CopyRecordSettings(const Mode& mode) {
  RecordSettings settings;
  settings.update = mode.update;
  settings.shared_inputs = mode.shared_inputs;
  settings.version = "test";
  return settings;
}

ImportJob CopyImportJob(const Mode& mode, ImportRecords& records) {
  ImportJob job;
  job.convert = [](const ImportInput& input, ConversionHost& host) {
    return CopyJob(input.path.c_str(), input.output, host);
  };
  job.output_extension = ".m8";
  job.image_pixels = ImagePixels;
  job.overlap_pixels = SMALL;
  job.update = mode.update;
  job.shared_inputs = mode.shared_inputs;
  job.jobs = mode.jobs;
  job.quiet = mode.quiet;
  if (mode.update) job.records = &records;
  return job;
}

// The plain loop: each input in turn, its text as the run prints it.
class InTurnHost : public ConversionHost {
 public:
  InTurnHost(std::string& text, bool quiet) : text_(text), quiet_(quiet) {}
  void Progress(const std::string& line) override {
    if (!quiet_) text_ += line;
  }

 private:
  std::string& text_;
  bool quiet_;
};

// The plain loop of the run's rules: each input's failure, or its output's
// path and the job's lines, the output's name checked first as the run
// checks it; and the summary of failures at the end.
int InTurn(const std::vector<ImportInput>& inputs, const Mode& mode, std::string& text) {
  ImportRecords records(CopyRecordSettings(mode));
  std::vector<std::string> failed;
  std::size_t counted = 0;
  bool folder_failed = false;
  for (const ImportInput& input : inputs) {
    if (!input.folder) ++counted;
    if (!input.failure.empty()) {
      if (!mode.quiet && !input.output.empty()) text += input.output + "\n";
      text += input.failure;
      if (input.folder) {
        folder_failed = true;
      } else {
        failed.push_back(input.path);
      }
      continue;
    }
    const RecordTurn turn = records.Begin(input.path, input.output);
    if (turn.up_to_date) {
      records.Done(turn);
      continue;
    }
    if (!mode.quiet) text += input.output + "\n";
    std::error_code ec;
    ConversionResult result;
    if (!fs::is_regular_file(fs::status(input.path, ec))) {
      result.status = ConversionStatus::InvalidInput;
      result.message = "Could not read " + input.path + ": " +
                       (ec                             ? ec.message()
                        : fs::is_directory(input.path) ? "Is a directory"
                                                       : "not a regular file") +
                       "\n";
    } else {
      InTurnHost host(text, mode.quiet);
      result = CopyJob(input.path.c_str(), input.output, host);
      if (result.converted()) records.Done(turn);
    }
    if (!result.converted()) {
      failed.push_back(input.path);
      text += result.message;
      if (result.message.empty() || result.message.back() != '\n') text += '\n';
    }
  }
  if (mode.update) records.Finish();
  if (!failed.empty()) {
    text += std::to_string(failed.size()) + " of " + std::to_string(counted) +
            (counted == 1 ? " input" : " inputs") + " failed:\n";
    for (const std::string& path : failed) text += path + "\n";
  }
  return counted > 0 && failed.empty() && !folder_failed ? 0 : 1;
}

ImportInput Named(const char* path, const char* failure = "") {
  return ImportInput{path, *failure ? std::string() : M8PathFor(path), failure, *failure != 0, {}};
}

// The inputs a list is drawn from, and what the run must know of each.
struct Candidate {
  ImportInput input;
  bool stable;      // a regular file, not a link, not named like an output
  bool small;       // at most SMALL pixels, or refused before allocating
  const char* out;  // its output, letter case ignored, through the alias
};
const Candidate CANDIDATES[] = {
    {Named("a.pcx"), true, true, "a"},
    {Named("a.b.pcx"), true, true, "a"},
    {Named("A.c.pcx"), true, true, "a"},
    {Named("b.pcx"), true, true, "b"},
    {Named("c.pcx"), true, true, "c"},
    {Named("d"), true, true, "d"},
    {Named("big.pcx"), true, false, "big"},
    {Named("short.pcx"), true, true, "short"},
    {Named("a.m8"), false, true, "a"},           // an earlier output as an input
    {Named("later.pcx"), false, true, "later"},  // a link to b.m8
    {Named("sub/x.pcx"), true, true, "sub/x"},
    {Named("alias/x.b.pcx"), true, true, "sub/x"},  // alias is a link to sub
    {Named("missing.pcx"), false, true, "missing"},
    {Named("blocked.pcx"), true, true, "blocked"},  // its output is a folder
    {Named("gone.pcx"), false, true, "gone"},       // listed, then gone
    {Named("unlisted", "Could not list the folder unlisted\n"), false, true, "-"},
};

// Every file and link gets a time of its own, long past: inputs a few
// seconds apart, the shared file pal after them, and older outputs that no
// record knows.
void LayOut(const fs::path& folder) {
  constexpr std::int64_t PAST = 1'600'000'000;
  fs::create_directories(folder / "sub");
  fs::create_directories(folder / "blocked.m8");
  fs::create_directory_symlink("sub", folder / "alias");
  fs::create_symlink("b.m8", folder / "later.pcx");
  int seed = 0;
  for (const char* name :
       {"a.pcx", "a.b.pcx", "A.c.pcx", "b.pcx", "c.pcx", "d", "sub/x.pcx", "sub/x.b.pcx", "blocked.pcx"}) {
    WriteBytes(folder / name, Image(SMALL - static_cast<std::uint64_t>(seed), name));
    SetModificationTime(folder / name, {PAST + seed, 0});
    ++seed;
  }
  WriteBytes(folder / "big.pcx", Image(SMALL + 1, "big"));
  WriteBytes(folder / "short.pcx", Bytes{'s'});
  WriteBytes(folder / "pal", Bytes{'p'});
  WriteBytes(folder / "c.m8", Bytes{'o', 'l', 'd', ' ', 'c'});
  WriteBytes(folder / "d.m8", Bytes{'o', 'l', 'd', ' ', 'd'});
  WriteBytes(folder / "sub/x.m8", Bytes{'o', 'l', 'd', ' ', 'x'});
  const std::pair<const char*, std::int64_t> times[] = {{"big.pcx", 20}, {"short.pcx", 21}, {"pal", 60},
                                                        {"c.m8", 1},     {"d.m8", 100},     {"sub/x.m8", 50}};
  for (const auto& [name, seconds] : times) SetModificationTime(folder / name, {PAST + seconds, 0});
  SetModificationTime(folder / "later.pcx", {PAST + 30, 0}, true);
}

// For --update: a run over every input in turn lays down the records, then
// some files change: an input rewritten, one touched with the same bytes,
// an output removed and one edited by hand.
void RunOnceAndChange(const fs::path& folder, const Mode& mode) {
  std::vector<ImportInput> every;
  for (const Candidate& c : CANDIDATES) every.push_back(c.input);
  std::string text;
  InTurn(every, mode, text);
  WriteBytes(folder / "c.pcx", Image(SMALL - 4, "c, rewritten"));
  SetModificationTime(folder / "a.b.pcx", {1'600'000'500, 0});
  fs::remove(folder / "d.m8");
  Bytes edited = ReadBytes(folder / "sub/x.m8");
  edited.push_back('!');
  WriteBytes(folder / "sub/x.m8", edited);
}

// Every entry under `folder` with its bytes; links as their targets.
std::vector<std::string> Describe(const fs::path& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string line = fs::relative(entry.path(), folder).string();
    if (entry.is_symlink()) {
      line += " -> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      const Bytes bytes = ReadBytes(entry.path());
      line += " " + std::string(bytes.begin(), bytes.end());
    }
    // Each folder's record holds inodes and times of its own.
    if (entry.path().filename() != RECORD_NAME) entries.push_back(line);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

class CurrentFolder {
 public:
  explicit CurrentFolder(const fs::path& folder) : before_(fs::current_path()) { fs::current_path(folder); }
  ~CurrentFolder() { fs::current_path(before_); }

 private:
  fs::path before_;
};

// One mode's rounds: random lists, each run and looped over in a folder
// of its own.
void CompareWithTheLoop(const Mode& mode) {
  std::mt19937 random(mode.seed);
  std::size_t overlapped = 0;
  for (int round = 0; round < mode.rounds; ++round) {
    std::vector<const Candidate*> drawn;
    const std::size_t count = 1 + random() % 16;
    for (std::size_t i = 0; i < count; ++i) drawn.push_back(&CANDIDATES[random() % std::size(CANDIDATES)]);
    std::vector<ImportInput> inputs;
    std::string label;
    for (const Candidate* c : drawn) {
      inputs.push_back(c->input);
      label += c->input.path + " ";
    }
    SCOPED_TRACE(label);

    TempFolder run_folder, loop_folder;
    LayOut(run_folder.path());
    LayOut(loop_folder.path());
    if (mode.update) {
      for (const fs::path& folder : {run_folder.path(), loop_folder.path()}) {
        const CurrentFolder here(folder);
        RunOnceAndChange(folder, mode);
      }
    }
    Overlaps overlaps;
    int code;
    std::string text;
    {
      const CurrentFolder here(run_folder.path());
      g_overlaps = &overlaps;
      testing::internal::CaptureStdout();
      ImportRecords records(CopyRecordSettings(mode));
      code = RunImport(inputs, CopyImportJob(mode, records));
      text = testing::internal::GetCapturedStdout();
      g_overlaps = nullptr;
    }
    std::string expected_text;
    int expected_code;
    {
      const CurrentFolder here(loop_folder.path());
      expected_code = InTurn(inputs, mode, expected_text);
    }
    EXPECT_EQ(text, expected_text);
    EXPECT_EQ(code, expected_code);
    EXPECT_EQ(Describe(run_folder.path()), Describe(loop_folder.path()));

    EXPECT_LE(overlaps.most_at_once, mode.jobs);
    for (const auto& [first, second] : overlaps.pairs) {
      const auto find = [](const std::string& path) {
        return std::find_if(std::begin(CANDIDATES), std::end(CANDIDATES),
                            [&](const Candidate& c) { return c.input.path == path; });
      };
      const Candidate& a = *find(first);
      const Candidate& b = *find(second);
      EXPECT_TRUE(a.stable && b.stable && a.small && b.small && std::strcmp(a.out, b.out) != 0)
          << first << " and " << second << " were converted at once";
    }
    overlapped += overlaps.pairs.size();
  }
  if ((!mode.shared_inputs.empty() && mode.shared_inputs[0] == "a.m8") || mode.jobs == 1) {
    EXPECT_EQ(overlapped, 0u);
  } else if (!mode.update) {
    // Not a timing: over 20 runs of up to 16 inputs that pause, the second
    // worker always found work beside the first. With --update it is one:
    // the few inputs converted in each run start the further workers at the
    // first of them, and whether one meets another beside it depends on how
    // soon a new thread runs.
    EXPECT_GT(overlapped, 0u) << "no two inputs were ever converted at once";
  }
}

TEST(ImportRun, ShowsWhatTheJobOnOneInputAfterAnotherShows) {
  const Mode modes[] = {
      {"every input converted", false, {}, 40, 24},
      {"one at a time", false, {}, 10, 28, 1},
      {"sixteen at a time", false, {}, 40, 29, 16},
      {"quiet, four at a time", false, {}, 20, 30, 4, true},
      {"--update", true, {}, 20, 25},
      {"--update, sixteen at a time", true, {}, 20, 31, 16},
      {"--update, every output made from pal too", true, {"pal"}, 20, 26},
      // A shared file that may be an output of the run: no input overlaps
      // another, as the time of a.m8 may change with each.
      {"--update, every output made from a.m8 too", true, {"a.m8"}, 10, 27},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    CompareWithTheLoop(mode);
  }
}

}  // namespace
