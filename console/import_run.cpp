// Several inputs are converted at a time where that cannot change anything a
// one-after-another run would show. An input is finished once its output is
// moved into place and its console text printed whole; both happen in input
// order. A complete output whose predecessors are not finished yet waits,
// open, while its worker goes on to the next input. Input j may start while
// inputs before it are unfinished (at most MaxUnfinished() of them) when,
// for each such input i:
//   - input j cannot be an output of the run: a regular file that is not a
//     link, whose name does not end in the job's output extension (every
//     output's name does), so no earlier output can replace or create it;
//   - the outputs of i and j are different files (by the folder's identity
//     and the name, letter case ignored), so the two neither race for one
//     name nor see each other's file when they check theirs (two inputs of
//     one output are refused when the inputs are listed; this also covers
//     one folder reached by two paths);
//   - both images are at most the job's overlap_pixels (and input i is
//     stable too, so its size read beforehand is the size it has when
//     converted);
// and the weights of the images in conversion, its own included, stay
// within the job's memory budget; so N at a time cannot run out of memory
// where one at a time would not, beside the largest image, which converts
// alone. With --update, an input is judged up to date or not when it
// starts, so what it sees of its output and of its input is what one after
// another would show; the files every output is made from (the job's
// shared_inputs) are not covered by the rules above, so when one of them
// may be an output of the run, no input overlaps another at all.
// Any other input starts only when every input before it is finished. Each
// conversion runs on one thread, but one that the next input may not
// overlap takes the job's second thread.
//
// The workers share the run's state under one Monitor (threads/): each
// waits for the predicate "no input left, or the next one may start", and
// every change wakes the others.
#include "console/import_run.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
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

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;

namespace {

// The console lines of one conversion: the output's path, then the job's
// notes and progress lines, then its message if it failed, on a line of its
// own; quiet, the notes and the message alone. And its complete output,
// kept to be moved into place in input order.
class FileHost : public ConversionHost {
 public:
  FileHost(const std::string& output_path, bool quiet, bool second_thread, BackgroundCloser& closer,
           FinderCache& finders)
      : text_(quiet ? std::string() : output_path + "\n"), quiet_(quiet), second_thread_(second_thread),
        closer_(closer), finders_(finders) {}

  void Progress(const std::string& line) override {
    if (!quiet_) text_ += line;
  }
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
  bool quiet_;
  bool second_thread_;
  BackgroundCloser& closer_;
  FinderCache& finders_;  // the worker's
  std::optional<FinishedOutput> output_;
  ConversionResult result_;
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// What decides whether an input may start while the ones before it run.
struct OverlapFacts {
  bool stable_input = false;  // no output of the run can be this input
  bool small = false;         // at most overlap_pixels, or not an image at all
  std::uint64_t weight = 0;   // of its image, as the job holds it
  // The output's folder and name; `known` when the folder could be found.
  bool known = false;
  std::uint64_t device = 0, inode = 0;
  std::string name;  // in lower case
};

// The identity of the folder at `folder`: a device and an inode, or on
// Windows a volume's serial number and a file index.
bool FolderIdentity(const std::string& folder, std::uint64_t& device, std::uint64_t& inode) {
#if defined(_WIN32)
  const HANDLE handle = CreateFileA(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  CloseHandle(handle);
  if (!known) return false;
  device = information.dwVolumeSerialNumber;
  inode = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  return true;
#else
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return false;
  device = static_cast<std::uint64_t>(st.st_dev);
  inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
#endif
}

// Whether no output of the run can be the file at `path`: a regular file,
// not a link, whose name does not end in the output extension.
bool Stable(const std::string& path, const ImportJob& job) {
  const std::string name = Lower(std::string_view(path).substr(FileNameOffset(path)));
  if (name.ends_with(Lower(job.output_extension))) return false;
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) ==
             0;
#else
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

OverlapFacts FindOverlapFacts(const ImportInput& input, const ImportJob& job) {
  OverlapFacts facts;
  facts.stable_input = Stable(input.path, job);
  // A file that cannot be opened, or that the job refuses before it
  // allocates anything, takes no memory.
  facts.small = true;
  if (FilePtr file = OpenRegularFile(input.path)) {
    if (const std::optional<std::uint64_t> weight = job.image_pixels(file.get(), input.path)) {
      facts.weight = *weight;
      facts.small = *weight <= job.overlap_pixels;
    }
  }
  const std::size_t start = FileNameOffset(input.output);
  const std::string folder = start == 0 ? "." : input.output.substr(0, start);
  facts.known = FolderIdentity(folder, facts.device, facts.inode);
  facts.name = Lower(std::string_view(input.output).substr(start));
  return facts;
}

// Why the input at `path` cannot be converted before its job sees it, or
// nothing: a missing file, or one that is not a regular file (a pipe, a
// device: the job would wait on it for ever).
std::optional<ConversionResult> Unreadable(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) {
    const std::string reason = ec.message();
    return Failed(ConversionStatus::InvalidInput, CouldNotReadText(path.c_str(), reason.c_str()));
  }
  if (!fs::is_regular_file(status)) {
    const char* what = fs::is_directory(status) ? std::strerror(EISDIR) : "not a regular file";
    return Failed(ConversionStatus::InvalidInput, CouldNotReadText(path.c_str(), what));
  }
  return std::nullopt;
}

// One input's state in the run.
struct Task {
  const ImportInput* input = nullptr;
  OverlapFacts facts;  // once looked up
  bool facts_known = false;
  bool started = false;            // taken by a worker
  bool converted = false;          // the job has returned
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
    const unsigned wanted = job.jobs != 0 ? job.jobs : ProcessorsAvailable();
    workers_ = static_cast<unsigned>(
        std::min<std::size_t>(std::max(wanted, 1u), std::max<std::size_t>(tasks_.size(), 1)));
  }

  int Go() {
    // Further workers where threads can be started (StartHelpers); without
    // them, this thread converts everything in turn.
    if (workers_ > 1) helpers_.reset(new (std::nothrow) JobThread[workers_ - 1]);
    overlapping_ = helpers_ != nullptr;  // before any helper reads it
    Work();
    // Only this thread starts helpers, before it returns from Work().
    for (unsigned i = 1; i < started_; ++i) helpers_[i - 1].Join();
    assert(finished_ == tasks_.size());
    // Records: every changed record and the depfile, written once at the
    // end, before the summary.
    if (job_.records) {
      const RecordsFinished records = job_.records->Finish();
      std::fputs(records.text.c_str(), stdout);
      std::fflush(stdout);
      if (records.failed) records_failed_ = true;
    }
    PrintSummary();
    return inputs_ > 0 && failures_.empty() && !folder_failed_ && !records_failed_ ? 0 : 1;
  }

 private:
  // Takes inputs in order while there are any and converts them; then
  // finishes, in input order, whatever inputs are converted.
  void Work() {
    // Kept across this worker's conversions, which run one at a time.
    FinderCache finders;
    if (overlapping_ && job_.worker_started) job_.worker_started();
    Monitor::Hold hold(monitor_);
    for (;;) {
      hold.WaitUntil([this] { return next_ == tasks_.size() || MayStart(next_); });
      if (next_ == tasks_.size()) return;
      const std::size_t j = next_++;
      Task& task = tasks_[j];
      task.started = true;
      in_flight_ += Facts(j).weight;
      // Conversions side by side keep the processors busy; a second thread
      // for each would only take turns with them.
      const bool alone = !overlapping_ || (j + 1 < tasks_.size() && !MayOverlap(j, j + 1));
      hold.Unlocked([&] { Convert(j, alone, finders); });
      task.converted = true;
      in_flight_ -= task.facts.weight;
      Finish(hold);
    }
  }

  std::size_t MaxUnfinished() const { return std::max<std::size_t>(8, 2 * std::size_t{workers_}); }

  // Called with the lock held. Input j may start when each input before it
  // that is not finished yet may overlap it, no more than MaxUnfinished()
  // are, and its weight fits beside those in conversion.
  bool MayStart(std::size_t j) {
    if (j == finished_) return true;
    if (j - finished_ > MaxUnfinished()) return false;
    for (std::size_t i = finished_; i < j; ++i) {
      if (!MayOverlap(i, j)) return false;
    }
    return in_flight_ + Facts(j).weight <= job_.memory_budget;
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
      if (task.input->failure.empty()) task.facts = FindOverlapFacts(*task.input, job_);
    }
    return task.facts;
  }

  // Called without the lock: the task is this worker's alone until it is
  // marked converted.
  void Convert(std::size_t j, bool alone, FinderCache& finders) {
    Task& task = tasks_[j];
    const ImportInput& input = *task.input;
    if (!input.failure.empty()) {
      task.failed = true;
      task.text = (job_.quiet || input.output.empty() ? std::string() : input.output + "\n") + input.failure;
      return;
    }
    // Records: an output up to date is left as it is.
    if (job_.records) {
      std::vector<std::string> painted;
      for (const std::string& level : input.painted) {
        if (!level.empty()) painted.push_back(level);
      }
      task.record = job_.records->Begin(input.path, input.output, painted);
      if (task.record.up_to_date) return;
    }
    task.host = std::make_unique<FileHost>(input.output, job_.quiet, alone, closer_, finders);
    if (std::optional<ConversionResult> unreadable = Unreadable(input.path)) {
      task.host->SetResult(std::move(*unreadable));
      return;
    }
    // The output's folder, made as needed.
    const std::string folder = FolderOf(input.output);
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec) && !fs::create_directories(folder, ec) && ec) {
      const std::string reason = ec.message();
      task.host->SetResult(
          Failed(ConversionStatus::CannotOpenOutput, CouldNotMakeFolderText(folder.c_str(), reason.c_str())));
      return;
    }
    StartHelpers();
    task.host->SetResult(job_.convert(input, *task.host));
  }

  // The further workers, started with the first input that is converted:
  // a run whose outputs are all up to date, or whose inputs all fail before
  // their jobs start, is over before threads would pay for themselves, and
  // its workers would only take turns at the lock. Called without the lock;
  // until the helpers run, only the thread of Go() converts, so only it
  // gets here first.
  void StartHelpers() {
    if (!helpers_ || helpers_started_) return;
    Monitor::Hold hold(monitor_);
    helpers_started_ = true;
    while (started_ < workers_ && helpers_[started_ - 1].Start(entry_)) ++started_;
    // No helper could be had: the quantizer keeps to one thread here all
    // the same, as this thread was told when it started.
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
    bool failed = task.failed;
    std::string text = std::move(task.text);
    if (task.host) {
      failed = !task.host->result().converted();
      text = task.host->TakeText();
      task.host.reset();
    }
    if (failed && task.input->folder) folder_failed_ = true;
    if (failed && !task.input->folder) failures_.push_back(task.input->path);
    if (!task.input->folder) ++inputs_;
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }

  // One line of how many failed, then each failed input, one a line.
  void PrintSummary() {
    if (failures_.empty()) return;
    std::string text = FailuresSummaryText(failures_.size(), inputs_);
    for (const std::string& failure : failures_) text += failure + "\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }

  // What each helper runs.
  struct Entry {
    Run* run;
    void operator()() const { run->Work(); }
  };

  const ImportJob& job_;
  std::vector<Task> tasks_;
  unsigned workers_ = 1;
  std::unique_ptr<JobThread[]> helpers_;  // workers_ - 1 of them, or none
  Entry entry_{this};
  unsigned started_ = 1;          // workers running: this thread and the helpers started
  bool helpers_started_ = false;  // StartHelpers has run
  // Older outputs that new ones replace are released off the workers'
  // threads; the run ends once they are.
  BackgroundCloser closer_;
  Monitor monitor_;           // guards everything below, and the tasks
  bool overlapping_ = false;  // further workers run
  // With update: no shared input can be an output of the run.
  bool shared_inputs_stable_ = true;
  std::size_t next_ = 0;         // the next task to start
  std::size_t finished_ = 0;     // tasks before it are moved into place and printed
  std::uint64_t in_flight_ = 0;  // the weight of the images in conversion
  bool finishing_ = false;       // a worker is at it
  std::size_t inputs_ = 0;       // inputs printed, folders' messages aside
  bool folder_failed_ = false;   // a folder could not be listed or held no input
  bool records_failed_ = false;  // a record or the depfile could not be written
  std::vector<std::string> failures_;
};

// ---- Listing ----

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The names of `folder`'s entries in byte order, and whether each is a
// folder (not through a link); false when it cannot be listed.
struct Entry {
  std::string name;
  bool folder;
};
bool ListSorted(const std::string& folder, std::vector<Entry>& entries) {
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? "." : folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    entries.push_back({it->path().filename().string(), it->is_directory(kind) && !it->is_symlink(kind)});
  }
  if (ec) return false;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return true;
}

class Lister {
 public:
  explicit Lister(const ImportListing& listing) : listing_(listing) {}

  // A folder argument ("" for the current directory).
  void AddFolder(const std::string& folder) {
    const std::size_t before = inputs_.size();
    const bool listed = listing_.recursive ? AddTree(folder, folder) : AddFlat(folder);
    if (!listed) {
      if (!folder.empty())
        inputs_.push_back(ImportInput{folder, {}, CouldNotListText(folder.c_str()), true, {}});
      return;
    }
    if (inputs_.size() == before) {
      inputs_.push_back(ImportInput{
          folder,
          {},
          NoInputText(folder.empty() ? nullptr : folder.c_str(), Patterns().c_str(), listing_.recursive),
          true,
          {}});
    }
  }

  void AddFile(const std::string& path) { Add(path, FileNameOffset(path)); }

  // Whether the file at `name` (a file name) is a painted level, and so no
  // input of its own.
  bool Painted(std::string_view name) const {
    std::string_view stem;
    return listing_.mip_images && PaintedLevelOf(name, listing_.painted_extensions, stem) != 0;
  }

  std::vector<ImportInput> Take() {
    RefuseSharedOutputs();
    return std::move(inputs_);
  }

 private:
  std::string Patterns() const {
    std::string text;
    for (std::size_t i = 0; i < listing_.extensions.size(); ++i) {
      if (i > 0) text += i + 1 == listing_.extensions.size() ? " or " : ", ";
      text += "*" + listing_.extensions[i];
    }
    return text;
  }

  // The folder's own matches, in listing order.
  bool AddFlat(const std::string& folder) {
    std::vector<std::string> names;
    if (!ListMatches(folder, listing_.extensions, names)) return false;
    for (const std::string& name : names) {
      const std::string path = JoinPath(folder, name);
      if (IsFolder(path)) continue;
      Add(path, path.size() - name.size());
    }
    return true;
  }

  // The folder's matches and its subfolders', depth first in byte order;
  // `root` is the folder argument, which relative paths start from.
  bool AddTree(const std::string& folder, const std::string& root) {
    std::vector<Entry> entries;
    if (!ListSorted(folder, entries)) return folder != root ? AddUnlistable(folder) : false;
    for (const Entry& entry : entries) {
      const std::string path = JoinPath(folder, entry.name);
      if (entry.folder) {
        AddTree(path, root);
      } else if (HasExtension(entry.name)) {
        std::error_code ec;
        if (fs::is_directory(path, ec)) continue;  // a link to a folder
        Add(path, root.empty() ? 0 : JoinPath(root, "").size());
      }
    }
    return true;
  }

  // A subfolder of a tree that cannot be listed: reported in its place.
  bool AddUnlistable(const std::string& folder) {
    inputs_.push_back(ImportInput{folder, {}, CouldNotListText(folder.c_str()), true, {}});
    return true;
  }

  bool HasExtension(const std::string& name) const {
    for (const std::string& extension : listing_.extensions) {
      if (NameHasExtension(name, extension)) return true;
    }
    return false;
  }

  // An input at `path`, whose part from `relative` on is its path within
  // the folder argument it was found in (its file name for a file
  // argument).
  void Add(const std::string& path, std::size_t relative) {
    const std::size_t name_start = FileNameOffset(path);
    if (Painted(std::string_view(path).substr(name_start))) return;
    std::string output;
    if (listing_.output_folder.empty()) {
      output = M8PathFor(path.c_str());
    } else {
      output = M8PathFor(JoinPath(listing_.output_folder, std::string_view(path).substr(relative)).c_str());
    }
    ImportInput input{path, std::move(output), {}, false, {}};
    if (listing_.mip_images) FindPainted(input, name_start);
    inputs_.push_back(std::move(input));
  }

  // The painted levels beside `input`, whose file name starts at
  // `name_start`: its folder listed once for all of its inputs.
  void FindPainted(ImportInput& input, std::size_t name_start) {
    const std::string folder = input.path.substr(0, name_start);
    auto [found, fresh] = painted_.try_emplace(folder);
    if (fresh) {
      std::vector<Entry> entries;
      ListSorted(folder, entries);
      for (const Entry& entry : entries) {
        std::string_view stem;
        const int level = entry.folder ? 0 : PaintedLevelOf(entry.name, listing_.painted_extensions, stem);
        if (level != 0) found->second[NameKey(stem)].push_back({level, entry.name});
      }
    }
    std::string_view name = std::string_view(input.path).substr(name_start);
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    const auto levels = found->second.find(NameKey(name));
    if (levels == found->second.end()) return;
    input.painted.assign(M8_MIP_LEVELS, std::string());
    for (const auto& [level, file] : levels->second) {
      std::string& place = input.painted[static_cast<std::size_t>(level)];
      const std::string path = folder + file;
      if (place.empty()) {
        place = path;
      } else if (input.failure.empty()) {
        input.failure = TwoPaintedLevelsText(input.path.c_str(), level, place.c_str(), path.c_str());
      }
    }
  }

  // Names told apart as the system tells them: in any letter case on
  // Windows.
  static std::string NameKey(std::string_view name) {
#if defined(_WIN32)
    return Lower(name);
#else
    return std::string(name);
#endif
  }

  // The output's path made absolute and its links resolved as far as they
  // exist. Resolving a path looks at each of its folders in turn, so an
  // output that is not a link (or does not exist yet) is taken as its
  // folder, resolved once for every output in it, and its name: the same
  // path.
  std::string OutputKey(const std::string& output) {
    const fs::path path(output);
    std::error_code ec;
    const fs::file_type own = fs::symlink_status(path, ec).type();
    if (path.has_filename() && (own == fs::file_type::not_found || (!ec && own != fs::file_type::symlink))) {
      const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
      auto [folder, fresh] = folder_keys_.try_emplace(parent.string());
      if (fresh) {
        std::error_code folder_ec;
        fs::path resolved = fs::weakly_canonical(fs::absolute(parent, folder_ec), folder_ec);
        if (!folder_ec) folder->second = std::move(resolved);
      }
      if (folder->second) return (*folder->second / path.filename()).lexically_normal().string();
    }
    fs::path absolute = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return (ec ? path : absolute).lexically_normal().string();
  }

  // Of two inputs with one output, the later is refused: the same file by
  // OutputKey, letter case ignored on Windows.
  void RefuseSharedOutputs() {
    std::vector<std::pair<std::string, std::size_t>> keys;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      if (!inputs_[i].failure.empty()) continue;
      std::string key = OutputKey(inputs_[i].output);
#if defined(_WIN32)
      key = Lower(key);
#endif
      keys.emplace_back(std::move(key), i);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t k = 1; k < keys.size(); ++k) {
      if (keys[k].first != keys[k - 1].first) continue;
      // The first of the run keeps the output; keys of one output are in
      // input order.
      std::size_t first = k - 1;
      while (first > 0 && keys[first - 1].first == keys[k].first) --first;
      ImportInput& later = inputs_[keys[k].second];
      const ImportInput& earlier = inputs_[keys[first].second];
      later.failure = SharedOutputText(later.path.c_str(), later.output.c_str(), earlier.path.c_str());
    }
  }

  const ImportListing& listing_;
  std::vector<ImportInput> inputs_;
  // Each output folder resolved (nothing where it could not be), by its
  // path as given.
  std::map<std::string, std::optional<fs::path>> folder_keys_;
  // With painted levels: each input folder's painted levels (level, file
  // name, in byte order of the names), by the name of the texture they
  // are of, by the folder as its inputs name it.
  std::map<std::string, std::map<std::string, std::vector<std::pair<int, std::string>>>> painted_;
};

}  // namespace

int PaintedLevelOf(std::string_view name, const std::vector<std::string>& extensions,
                   std::string_view& stem) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return 0;
  const std::string extension = Lower(name.substr(dot));
  if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) return 0;
  const std::string_view base = name.substr(0, dot);
  const std::size_t mark = base.rfind("_mip");
  if (mark == std::string_view::npos || mark == 0) return 0;
  const std::string_view digits = base.substr(mark + 4);
  if (digits.empty() || digits.size() > 2 || digits[0] == '0') return 0;
  int level = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    level = level * 10 + (c - '0');
  }
  if (level > 15) return 0;
  stem = base.substr(0, mark);
  return level;
}

std::vector<ImportInput> ImportInputs(const std::vector<const char*>& operands,
                                      const ImportListing& listing) {
  Lister lister(listing);
  if (operands.empty()) lister.AddFolder("");
  for (const char* operand : operands) {
    if (IsFolder(operand)) {
      lister.AddFolder(operand);
    } else {
      lister.AddFile(operand);
    }
  }
  return lister.Take();
}

unsigned ProcessorsAvailable() {
#if defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  return 1;
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return 1;
#endif
}

int RunImport(const std::vector<ImportInput>& inputs, const ImportJob& job) { return Run(inputs, job).Go(); }
