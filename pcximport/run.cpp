// Two inputs are converted at a time where that cannot change anything a
// one-after-another run would show: while input j - 1 is converted, input j
// may start when
//   - its input cannot be an output of the run: a regular file that is not a
//     link, whose name does not end in ".m8" (every output's name does), so
//     no earlier output can replace or create it;
//   - its output and that of input j - 1 are different files (by the folder's
//     identity and the name, letter case ignored), so the two neither race
//     for one name nor see each other's file when they check theirs;
//   - both images are at most OVERLAP_PIXELS (and input j - 1 is stable too,
//     so its size read beforehand is the size it has when converted), so
//     running two cannot run out of memory where one at a time would not.
// Any other input starts only when every input before it is done. Outputs
// are moved into place in input order (the job waits in BeforeCommit until
// the inputs before it are done), so a later input of the same output wins
// as it would one after another, and the console text of each input is
// printed whole once every earlier one has been. Each of two conversions at
// a time runs on one thread; a conversion that runs alone (the last one, or
// one that may not overlap the next) takes the job's second thread.
//
// On Windows, inputs are converted one after another (each conversion still
// runs on the job's two threads).
#include "pcximport/run.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "console/batch.h"
#include "pcxconv/convert.h"
#include "platform/files/file.h"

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

// The largest image that may be converted beside another one.
constexpr std::uint64_t OVERLAP_PIXELS = std::uint64_t{4096} * 4096;

// The console lines of one conversion: the output's path, then the job's
// progress lines and messages, each message on a line of its own. Before the
// output is moved into place, waits until `may_commit` allows.
class FileReport : public ConversionReport {
 public:
  template <typename Wait>
  FileReport(const std::string& output_path, bool second_thread, BackgroundCloser& closer, Wait may_commit)
      : text_(output_path + "\n"), second_thread_(second_thread), closer_(closer),
        may_commit_(std::move(may_commit)) {}

  void Progress(const std::string& line) override { text_ += line; }
  void Message(const std::string& text) override {
    failed_ = true;
    text_ += text;
    if (text.empty() || text.back() != '\n') text_ += '\n';
  }
  void BeforeCommit() override { may_commit_(); }
  bool SecondThread() const override { return second_thread_; }
  BackgroundCloser* ReplacedOutputs() override { return &closer_; }

  std::string& text() { return text_; }
  bool failed() const { return failed_; }

 private:
  std::string text_;
  bool second_thread_;
  BackgroundCloser& closer_;
  std::function<void()> may_commit_;
  bool failed_ = false;
};

// What decides whether an input may start while the one before it runs.
struct OverlapFacts {
  bool stable_input = false;  // no output of the run can be this input
  bool small = false;         // at most OVERLAP_PIXELS, or not an image at all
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

std::size_t NameStart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

OverlapFacts FindOverlapFacts(const std::string& input) {
  OverlapFacts facts;
  struct stat st;
  const std::string name = Lower(std::string_view(input).substr(NameStart(input)));
  facts.stable_input = ::lstat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                       !name.ends_with(".m8");
  // The size from Xmax and Ymax; a file too short for them is refused by the
  // job before it allocates anything.
  facts.small = true;
  if (FilePtr file = OpenRegularFile(input)) {
    unsigned char size[4];
    if (std::fseek(file.get(), 8, SEEK_SET) == 0 && std::fread(size, 1, 4, file.get()) == 4) {
      const int width = static_cast<std::int16_t>(size[0] | size[1] << 8) + 1;
      const int height = static_cast<std::int16_t>(size[2] | size[3] << 8) + 1;
      facts.small = width <= 0 || height <= 0 ||
                    std::uint64_t(width) * std::uint64_t(height) <= OVERLAP_PIXELS;
    }
  }
  const std::string output = M8PathForPcx(input.c_str());
  const std::size_t start = NameStart(output);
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
OverlapFacts FindOverlapFacts(const std::string&) { return OverlapFacts{}; }
#endif

// One input's state in the run.
struct Task {
  const Input* input = nullptr;
  OverlapFacts facts;  // once looked up
  bool facts_known = false;
  bool done = false;
  bool handled = false;  // converted or failed, as opposed to skipped
  bool failed = false;
  std::string text;
};

class Run {
 public:
  explicit Run(const std::vector<Input>& inputs) : tasks_(inputs.size()) {
    for (std::size_t i = 0; i < inputs.size(); ++i) tasks_[i].input = &inputs[i];
  }

  int Go() {
    // A second worker where threads can be started; without one, this
    // thread converts everything in turn.
    std::thread helper;
    if (OVERLAP && tasks_.size() > 1) {
      overlapping_ = true;  // before the helper reads it
      try {
        helper = std::thread([this] { Work(); });
      } catch (...) {
        overlapping_ = false;
      }
    }
    Work();
    if (helper.joinable()) helper.join();
    return handled_ && !failed_ ? 0 : 1;
  }

 private:
  // Takes inputs in order while there are any and converts them.
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return next_ == tasks_.size() || MayStart(next_); });
      if (next_ == tasks_.size()) return;
      const std::size_t j = next_++;
      // Two conversions at a time keep both processors busy; a second thread
      // for each would only take turns with them (and the system may leave
      // two of them on one processor while the other waits).
      const bool alone = !overlapping_ || j + 1 == tasks_.size() || !MayOverlap(j, j + 1);
      lock.unlock();
      Convert(j, alone);
      lock.lock();
      tasks_[j].done = true;
      while (printed_ < tasks_.size() && tasks_[printed_].done) Print(tasks_[printed_++]);
      changed_.notify_all();
    }
  }

  // Called with the lock held.
  bool MayStart(std::size_t j) {
    if (printed_ == j) return true;
    return printed_ + 1 == j && MayOverlap(j - 1, j);
  }

  // Whether input j may be converted while input i (before it) is. Called
  // with the lock held.
  bool MayOverlap(std::size_t i, std::size_t j) {
    const OverlapFacts& before = Facts(i);
    const OverlapFacts& here = Facts(j);
    // The size of an input that is not stable is only known when it is read.
    return here.stable_input && here.small && before.stable_input && before.small &&
           here.known && before.known &&
           !(here.device == before.device && here.inode == before.inode && here.name == before.name);
  }

  // Looked up when first needed, so that the first conversions start at
  // once (an input that no output of the run can be reads the same at any
  // time before it is converted). Called with the lock held.
  const OverlapFacts& Facts(std::size_t j) {
    Task& task = tasks_[j];
    if (!task.facts_known) {
      task.facts_known = true;
      if (task.input->failure.empty()) task.facts = FindOverlapFacts(task.input->path);
    }
    return task.facts;
  }

  void Convert(std::size_t j, bool alone) {
    Task& task = tasks_[j];
    const Input& input = *task.input;
    if (!input.failure.empty()) {
      task.handled = task.failed = true;
      task.text = input.failure;
      return;
    }
    if (input.listed && !OpenRegularFile(input.path)) return;
    task.handled = true;
    FileReport report(M8PathForPcx(input.path.c_str()), alone, closer_, [this, j] {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this, j] { return printed_ == j; });
    });
    ConvertPcxToM8(input.path.c_str(), report);
    task.failed = report.failed();
    task.text = std::move(report.text());
  }

  // Called with the lock held, for each task in input order.
  void Print(Task& task) {
    if (task.handled) handled_ = true;
    if (task.failed) failed_ = true;
    std::fputs(task.text.c_str(), stdout);
    std::fflush(stdout);
    task.text = std::string();
  }

  std::vector<Task> tasks_;
  // Older outputs that new ones replace are released off the workers'
  // threads; the run ends once they are.
  BackgroundCloser closer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool overlapping_ = false;  // a second worker runs
  std::size_t next_ = 0;     // the next task to start
  std::size_t printed_ = 0;  // tasks before it are done and printed
  bool handled_ = false;
  bool failed_ = false;
};

}  // namespace

int ConvertAll(const std::vector<Input>& inputs) { return Run(inputs).Go(); }
