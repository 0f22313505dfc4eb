// Two inputs are converted at a time where that cannot change anything a
// one-after-another run would show. An input is finished once its output is
// moved into place and its console text printed whole; both happen in input
// order. A complete output whose predecessors are not finished yet waits,
// open, while its worker goes on to the next input, so a later input of the
// same output still wins as it would one after another. Input j may start
// while inputs before it are unfinished (at most MAX_UNFINISHED of them)
// when, for each such input i:
//   - input j cannot be an output of the run: a regular file that is not a
//     link, whose name does not end in the job's output extension (every
//     output's name does), so no earlier output can replace or create it;
//   - the outputs of i and j are different files (by the folder's identity
//     and the name, letter case ignored), so the two neither race for one
//     name nor see each other's file when they check theirs;
//   - both images are at most the job's overlap_pixels (and input i is
//     stable too, so its size read beforehand is the size it has when
//     converted), so running two cannot run out of memory where one at a
//     time would not.
// With --update, an input is judged up to date or not when it starts, so
// what it sees of its output and of its input is what one after another
// would show; the files every output is made from (the job's
// shared_inputs) are not covered by the rules above, so when one of them
// may be an output of the run, no input overlaps another at all.
// Any other input starts only when every input before it is finished. Each
// of two conversions at a time runs on one thread; a conversion that the
// next input may not overlap takes the job's second thread. The last one
// does not: the other worker is still busy with the one before it, and a
// new thread's memory is not yet backed (its first blocks cost more in page
// faults than the thread wins).
//
// The two workers share the run's state under one Monitor (threads/): each
// waits for the predicate "no input left, or the next one may start", and
// every change wakes the other.
//
// On Windows, inputs are converted one after another (each conversion still
// runs on the job's two threads).
#include "console/import_run.h"

#include <cassert>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "console/batch.h"
#include "conversion/conversion.h"
#include "files/file.h"
#include "files/paths.h"
#include "messages/messages.h"
#include "pcxconv/engine.h"
#include "records/import_records.h"
#include "threads/monitor.h"

#if !defined(_WIN32)
#include <sys/stat.h>

#include <cctype>
#endif

namespace {

#if defined(_WIN32)
constexpr bool OVERLAP = false;
#else
constexpr bool OVERLAP = true;
#endif

// The console lines of one conversion: the output's path, then the job's
// notes and progress lines, then its message if it failed, on a line of its
// own; and its complete output, kept to be moved into place in input order.
class FileHost : public ConversionHost {
 public:
  FileHost(const std::string& output_path, bool second_thread, BackgroundCloser& closer, FinderCache& finders)
      : text_(output_path + "\n"), second_thread_(second_thread), closer_(closer), finders_(finders) {}

  void Progress(const std::string& line) override { text_ += line; }
  void Note(const std::string& text) override { text_ += text; }
  ConversionResult Finished(FinishedOutput output) override {
    output_.emplace(std::move(output));
    return {};
  }
  bool SecondThread() const override { return second_thread_; }
  BackgroundCloser* ReplacedOutputs() override { return &closer_; }
  NearestColorFinder* FinderFor(const Palette& palette) override { return finders_.For(palette); }

  // The job's result, or once its output is committed the commit's.
  void SetResult(ConversionResult result) { result_ = std::move(result); }
  const ConversionResult& result() const { return result_; }

  // The whole text: the lines so far and the message, if any.
  std::string TakeText() {
    if (!result_.converted()) {
      const std::string& message = result_.console_text();
      text_ += message;
      if (message.empty() || message.back() != '\n') text_ += '\n';
    }
    return std::move(text_);
  }
  std::optional<FinishedOutput>& output() { return output_; }

 private:
  std::string text_;
  bool second_thread_;
  BackgroundCloser& closer_;
  FinderCache& finders_;  // the worker's
  std::optional<FinishedOutput> output_;
  ConversionResult result_;
};

// What decides whether an input may start while the one before it runs.
struct OverlapFacts {
  bool stable_input = false;  // no output of the run can be this input
  bool small = false;         // at most overlap_pixels, or not an image at all
  // The output's folder and name; `known` when the folder could be found.
  bool known = false;
  std::uint64_t device = 0, inode = 0;
  std::string name;  // in lower case
};

#if !defined(_WIN32)
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Whether no output of the run can be the file at `path`: a regular file,
// not a link, whose name does not end in the output extension.
bool Stable(const std::string& path, const ImportJob& job) {
  struct stat st;
  const std::string name = Lower(std::string_view(path).substr(FileNameOffset(path)));
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         !name.ends_with(Lower(job.output_extension));
}

OverlapFacts FindOverlapFacts(const std::string& input, const ImportJob& job) {
  OverlapFacts facts;
  struct stat st;
  facts.stable_input = Stable(input, job);
  // A file that cannot be opened, or that the job refuses before it
  // allocates anything, takes no memory.
  facts.small = true;
  if (FilePtr file = OpenRegularFile(input)) {
    const std::optional<std::uint64_t> pixels = job.image_pixels(file.get(), input);
    facts.small = !pixels || *pixels <= job.overlap_pixels;
  }
  const std::string output = job.output_path(input.c_str());
  const std::size_t start = FileNameOffset(output);
  const std::string folder = start == 0 ? "." : output.substr(0, start);
  if (::stat(folder.c_str(), &st) == 0) {
    facts.known = true;
    facts.device = static_cast<std::uint64_t>(st.st_dev);
    facts.inode = static_cast<std::uint64_t>(st.st_ino);
    facts.name = Lower(std::string_view(output).substr(start));
  }
  return facts;
}
#else
bool Stable(const std::string&, const ImportJob&) { return false; }
OverlapFacts FindOverlapFacts(const std::string&, const ImportJob&) { return OverlapFacts{}; }
#endif

// One input's state in the run.
struct Task {
  const ImportInput* input = nullptr;
  OverlapFacts facts;  // once looked up
  bool facts_known = false;
  bool converted = false;          // the job has returned
  bool handled = false;            // converted or failed, as opposed to skipped
  bool failed = false;             // before the job could start
  std::unique_ptr<FileHost> host;  // the job's text and output
  std::string text;                // the text otherwise
  RecordTurn record;               // records: what Begin found
};

class Run {
 public:
  Run(const std::vector<ImportInput>& inputs, const ImportJob& job) : job_(job), tasks_(inputs.size()) {
    for (std::size_t i = 0; i < inputs.size(); ++i) tasks_[i].input = &inputs[i];
    if (job.update) {
      for (const std::string& shared : job.shared_inputs)
        shared_inputs_stable_ = shared_inputs_stable_ && Stable(shared, job);
    }
  }

  int Go() {
    // A second worker where threads can be started; without one, this
    // thread converts everything in turn.
    auto work = [this] { Work(); };
    JobThread helper;
    if (OVERLAP && tasks_.size() > 1) {
      overlapping_ = true;  // before the helper reads it
      if (!helper.Start(work)) overlapping_ = false;
    }
    Work();
    helper.Join();
    assert(finished_ == tasks_.size());
    // Records: every changed record and the depfile, written once at the end.
    if (job_.records) {
      const RecordsFinished records = job_.records->Finish();
      std::fputs(records.text.c_str(), stdout);
      std::fflush(stdout);
      if (records.failed) failed_ = true;
    }
    return handled_ && !failed_ ? 0 : 1;
  }

 private:
  // Takes inputs in order while there are any and converts them; then
  // finishes, in input order, whatever inputs are converted.
  void Work() {
    // Kept across this worker's conversions, which run one at a time.
    FinderCache finders;
    Monitor::Hold hold(monitor_);
    for (;;) {
      hold.WaitUntil([this] { return next_ == tasks_.size() || MayStart(next_); });
      if (next_ == tasks_.size()) return;
      const std::size_t j = next_++;
      // Two conversions at a time keep both processors busy; a second thread
      // for each would only take turns with them (and the system may leave
      // two of them on one processor while the other waits).
      const bool alone = !overlapping_ || (j + 1 < tasks_.size() && !MayOverlap(j, j + 1));
      hold.Unlocked([&] { Convert(j, alone, finders); });
      tasks_[j].converted = true;
      Finish(hold);
    }
  }

  // Called with the lock held. Input j may start when each input before it
  // that is not finished yet may overlap it, and no more than
  // MAX_UNFINISHED are.
  bool MayStart(std::size_t j) {
    if (j - finished_ > MAX_UNFINISHED) return false;
    for (std::size_t i = finished_; i < j; ++i) {
      if (!MayOverlap(i, j)) return false;
    }
    return true;
  }

  // Whether input j may be converted while input i (before it) is, or while
  // i's output still waits to be moved into place. Called with the lock
  // held.
  bool MayOverlap(std::size_t i, std::size_t j) {
    if (!shared_inputs_stable_) return false;
    const OverlapFacts& before = Facts(i);
    const OverlapFacts& here = Facts(j);
    // The size of an input that is not stable is only known when it is read.
    return here.stable_input && here.small && before.stable_input && before.small && here.known &&
           before.known &&
           !(here.device == before.device && here.inode == before.inode && here.name == before.name);
  }

  // Looked up when first needed, so that the first conversions start at
  // once (an input that no output of the run can be reads the same at any
  // time before it is converted). Called with the lock held.
  const OverlapFacts& Facts(std::size_t j) {
    Task& task = tasks_[j];
    if (!task.facts_known) {
      task.facts_known = true;
      if (task.input->failure.empty()) task.facts = FindOverlapFacts(task.input->path, job_);
    }
    return task.facts;
  }

  // Called without the lock: the task is this worker's alone until it is
  // marked converted.
  void Convert(std::size_t j, bool alone, FinderCache& finders) {
    Task& task = tasks_[j];
    const ImportInput& input = *task.input;
    if (!input.failure.empty()) {
      task.handled = task.failed = true;
      task.text = input.failure;
      return;
    }
    if (input.listed && !OpenRegularFile(input.path)) return;
    task.handled = true;
    const std::string output = job_.output_path(input.path.c_str());
    // Records: an output up to date is left as it is.
    if (job_.records) {
      task.record = job_.records->Begin(input.path, output);
      if (task.record.up_to_date) return;
    }
    task.host = std::make_unique<FileHost>(output, alone, closer_, finders);
    task.host->SetResult(job_.convert(input.path.c_str(), *task.host));
  }

  // Called with the lock held, by the worker that has just converted an
  // input. Moves the outputs of the converted inputs at the front into place
  // and prints their text, in input order; one worker does this at a time
  // (the lock is let go while a file is moved), and it goes on while the
  // next input is converted, so nothing converted is left waiting.
  void Finish(Monitor::Hold& hold) {
    if (finishing_) return;
    finishing_ = true;
    while (finished_ < tasks_.size() && tasks_[finished_].converted) {
      Task& task = tasks_[finished_];
      if (task.host && task.host->output()) {
        hold.Unlocked([&] {
          if (ConversionResult committed = task.host->output()->Commit(); !committed.converted())
            task.host->SetResult(std::move(committed));
          task.host->output().reset();
          // Records: what made the output, now that it is in place.
          if (job_.records && task.host->result().converted()) job_.records->Done(task.record);
        });
      } else if (job_.records && task.record.up_to_date) {
        job_.records->Done(task.record);  // records: an output up to date
      }
      Print(task);
      ++finished_;
    }
    finishing_ = false;
  }

  // Called with the lock held, for each task in input order.
  void Print(Task& task) {
    if (task.handled) handled_ = true;
    if (task.failed) failed_ = true;
    std::string text = std::move(task.text);
    if (task.host) {
      if (!task.host->result().converted()) failed_ = true;
      text = task.host->TakeText();
      task.host.reset();
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }

  // The most inputs before the next one that may still be unfinished: each
  // holds its output open until it is moved into place.
  static constexpr std::size_t MAX_UNFINISHED = 8;

  const ImportJob& job_;
  std::vector<Task> tasks_;
  // Older outputs that new ones replace are released off the workers'
  // threads; the run ends once they are.
  BackgroundCloser closer_;
  Monitor monitor_;           // guards everything below, and the tasks
  bool overlapping_ = false;  // a second worker runs
  // With update: no shared input can be an output of the run.
  bool shared_inputs_stable_ = true;
  std::size_t next_ = 0;      // the next task to start
  std::size_t finished_ = 0;  // tasks before it are moved into place and printed
  bool finishing_ = false;    // a worker is at it
  bool handled_ = false;
  bool failed_ = false;
};

}  // namespace

namespace {

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// The matching entries of `folder` ("" for the current directory). A named
// folder that cannot be listed is reported in its place, and the run ends
// with 1; an unreadable current directory is nothing to convert.
void AddFolder(const std::string& folder, const std::vector<std::string>& extensions,
               std::vector<ImportInput>& inputs) {
  std::vector<std::string> names;
  if (!ListMatches(folder, extensions, names)) {
    if (!folder.empty()) inputs.push_back(ImportInput{folder, false, CouldNotListText(folder.c_str())});
    return;
  }
  for (const std::string& name : names) {
    inputs.push_back(ImportInput{JoinPath(folder, name), true, {}});
  }
}

}  // namespace

std::vector<ImportInput> ImportInputs(const std::vector<const char*>& operands,
                                      const std::vector<std::string>& extensions) {
  std::vector<ImportInput> inputs;
  if (operands.empty()) AddFolder("", extensions, inputs);
  for (const char* operand : operands) {
    if (IsFolder(operand)) {
      AddFolder(operand, extensions, inputs);
    } else {
      inputs.push_back(ImportInput{operand, false, {}});
    }
  }
  return inputs;
}

int RunImport(const std::vector<ImportInput>& inputs, const ImportJob& job) { return Run(inputs, job).Go(); }
