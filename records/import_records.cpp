#include "records/import_records.h"

#include <limits>
#include <optional>
#include <utility>

#include "files/file.h"
#include "files/paths.h"
#include "messages/messages.h"
#include "records/depfile.h"
#include "records/hash.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

RecordTestHooks g_hooks;

// Where the file name of `path` starts, by the system's own separators: on
// POSIX systems a '\' is part of a name, as the system takes it.
std::size_t NameStart(const std::string& path) {
#if defined(_WIN32)
  return FileNameOffset(path);
#else
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
#endif
}

// One folder however it is named ("art/", "./art/", a link to it): by its
// device and inode where the system has them.
std::string FolderKey(const std::string& folder) {
#if !defined(_WIN32)
  struct stat st;
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) == 0) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
#endif
  return "path:" + folder;
}

// Changed so shortly before `taken` (when its identity was taken) that a
// later change in the same tick of the file system's clock would not show.
bool Recent(const FileIdentity& identity, std::int64_t taken) {
  const std::int64_t last = identity.modified > identity.changed ? identity.modified : identity.changed;
  return last > taken - RECENT_NANOSECONDS;
}

// The whole file at `path`; nothing when it is missing or cannot be read
// whole, or is larger than a record may be.
std::optional<std::vector<std::uint8_t>> ReadSmallFile(const std::string& path) {
  const FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[16 * 1024];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    if (bytes.size() + got > MAX_RECORD_BYTES) return std::nullopt;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  if (std::ferror(file.get())) return std::nullopt;
  return bytes;
}

// The record at `path` if it is whole and of `version`, by output name.
// An entry of a file changed at or after the record's own modification time
// counts as recent: the file may have changed again within the tick of the
// file system's clock that stamped both, so its identity proves nothing
// (git's racily clean entries). Kept so when the record is written again.
std::map<std::string, OutputRecord> ReadRecord(const std::string& path, const std::string& version) {
  std::map<std::string, OutputRecord> entries;
  const std::optional<FileIdentity> identity = IdentityOf(path);
  const std::optional<std::vector<std::uint8_t>> bytes = ReadSmallFile(path);
  std::vector<OutputRecord> records;
  if (!identity || !bytes ||
      DecodeRecord(bytes->data(), bytes->size(), version, records) != RecordStatus::Ok) {
    return entries;
  }
  const auto late = [&](const FileIdentity& file) {
    return file.modified >= identity->modified || file.changed >= identity->modified;
  };
  for (OutputRecord& record : records) {
    record.input_recent = record.input_recent || late(record.input_identity);
    record.output_recent = record.output_recent || late(record.output_identity);
    std::string name = record.output;
    entries.emplace(std::move(name), std::move(record));
  }
  return entries;
}

// Writes `bytes` to `path` through OutputFile; the failure's text, or "".
std::string WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes, bool hooked) {
  OutputFile file;
  if (!file.Open(path)) return CouldNotOpenText(path.c_str()) + "\n";
  const std::size_t half = bytes.size() / 2;
  file.Write(bytes.data(), half);
  if (hooked && g_hooks.writing) {
    std::fflush(file.stream());
    g_hooks.writing(path.c_str());
  }
  file.Write(bytes.data() + half, bytes.size() - half);
  if (hooked && g_hooks.committing) g_hooks.committing(path.c_str());
  if (!file.Commit())
    return CouldNotWriteText(path.c_str(), file.error().empty() ? "cannot be renamed" : file.error().c_str());
  return "";
}

}  // namespace

void SetRecordTestHooks(const RecordTestHooks& hooks) { g_hooks = hooks; }

void OptionsFingerprint::Add(std::string_view name, const void* value, std::size_t size) {
  // Each option as its name, a NUL, its value's size in 8 bytes and its
  // value, so that no two lists of options run together into one.
  bytes_.insert(bytes_.end(), name.begin(), name.end());
  bytes_.push_back(0);
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(std::uint64_t{size} >> (8 * i)));
  const auto* p = static_cast<const std::uint8_t*>(value);
  bytes_.insert(bytes_.end(), p, p + size);
  value_ = HashBytes(bytes_.data(), bytes_.size());
}

// An output folder's record: as read when the run first needed it, and
// what the run changed in it (an entry set, or erased: nothing).
struct ImportRecords::Folder {
  std::string path;  // as the first output of the run named it: "" or "art/"
  std::map<std::string, OutputRecord> entries;
  std::map<std::string, std::optional<OutputRecord>> changes;
};

ImportRecords::ImportRecords(RecordSettings settings) : settings_(std::move(settings)) {}

ImportRecords::~ImportRecords() = default;

// Called with the lock held; the record is read then, once per folder.
ImportRecords::Folder& ImportRecords::FolderOf(const std::string& output) {
  const std::string path = output.substr(0, NameStart(output));
  Folder*& named = folder_paths_[path];
  if (named != nullptr) return *named;
  std::unique_ptr<Folder>& folder = folders_[FolderKey(path)];
  if (!folder) {
    folder = std::make_unique<Folder>();
    folder->path = path;
    const std::string record_path = path + RECORD_NAME;
    folder->entries = ReadRecord(record_path, settings_.version);
  }
  named = folder.get();
  return *folder;
}

namespace {

// The identity and hash of the file at `path`, named `name` in its
// record; the hash taken from `recorded` when its identity is the one
// recorded there and not recent. Nothing when the file cannot be read.
std::optional<ExtraRecord> Found(const std::string& path, const std::string& name,
                                 const ExtraRecord* recorded) {
  const std::optional<FileIdentity> identity = IdentityOf(path);
  if (!identity) return std::nullopt;
  const std::int64_t taken = Now();
  ExtraRecord found;
  found.name = name;
  found.identity = *identity;
  if (recorded && recorded->name == name && recorded->identity == *identity && !recorded->recent) {
    found.hash = recorded->hash;
  } else {
    const std::optional<std::uint64_t> hash = HashFile(path);
    if (!hash) return std::nullopt;
    found.hash = *hash;
  }
  found.recent = Recent(*identity, taken);
  return found;
}

}  // namespace

std::optional<std::uint64_t> ImportRecords::InputHash(const std::string& input, const std::string& output) {
  std::optional<ExtraRecord> entry;
  if (settings_.update) {
    Monitor::Hold hold(monitor_);
    Folder& folder = FolderOf(output);
    if (const auto found = folder.entries.find(output.substr(NameStart(output)));
        found != folder.entries.end()) {
      const OutputRecord& record = found->second;
      entry = ExtraRecord{record.input, record.input_identity, record.input_hash, record.input_recent};
    }
  }
  const std::optional<ExtraRecord> found =
      Found(input, input.substr(NameStart(input)), entry ? &*entry : nullptr);
  if (!found) return std::nullopt;
  return found->hash;
}

RecordTurn ImportRecords::Begin(const std::string& input, const std::string& output,
                                const std::vector<std::string>& extras) {
  RecordTurn turn;
  turn.input = input;
  turn.output = output;
  turn.extras = extras;
  if (!settings_.update) return turn;
  const std::string output_name = output.substr(NameStart(output));
  const std::string input_name = input.substr(NameStart(input));
  std::optional<OutputRecord> entry;
  {
    Monitor::Hold hold(monitor_);
    Folder& folder = FolderOf(output);
    if (const auto found = folder.entries.find(output_name); found != folder.entries.end())
      entry = found->second;
  }
  // The input: its identity before any of its bytes are read, so that a
  // change while it is read shows as a change next time.
  const std::optional<FileIdentity> input_identity = IdentityOf(input);
  if (!input_identity) return turn;  // the conversion says what is wrong with it
  const std::int64_t input_taken = Now();
  const bool same_input = entry && entry->input == input_name;
  if (same_input && entry->input_identity == *input_identity && !entry->input_recent) {
    turn.input_hash = entry->input_hash;
  } else {
    const std::optional<std::uint64_t> hash = HashFile(input);
    if (!hash) return turn;
    turn.input_hash = *hash;
  }
  // The further inputs, each known, or the output has no record to trust.
  for (std::size_t i = 0; i < extras.size(); ++i) {
    const ExtraRecord* recorded = entry && i < entry->extras.size() ? &entry->extras[i] : nullptr;
    std::optional<ExtraRecord> found = Found(extras[i], extras[i].substr(NameStart(extras[i])), recorded);
    if (!found) return turn;
    turn.extras_found.push_back(std::move(*found));
  }
  turn.input_known = true;
  turn.input_identity = *input_identity;
  turn.input_recent = Recent(*input_identity, input_taken);
  if (!same_input || entry->input_hash != turn.input_hash || entry->options != settings_.options) return turn;
  if (entry->extras.size() != extras.size()) return turn;
  for (std::size_t i = 0; i < extras.size(); ++i) {
    if (entry->extras[i].name != turn.extras_found[i].name ||
        entry->extras[i].hash != turn.extras_found[i].hash)
      return turn;
  }

  // The output: the file that was recorded, or one of the same bytes.
  const std::optional<FileIdentity> output_identity = IdentityOf(output);
  if (!output_identity || output_identity->size != entry->output_identity.size) return turn;
  const std::int64_t output_taken = Now();
  if (!(*output_identity == entry->output_identity) || entry->output_recent) {
    const std::optional<std::uint64_t> hash = HashFile(output);
    if (!hash || *hash != entry->output_hash) return turn;
  }
  turn.output_identity = *output_identity;
  turn.output_hash = entry->output_hash;
  turn.output_recent = Recent(*output_identity, output_taken);
  turn.up_to_date = true;
  return turn;
}

void ImportRecords::Done(const RecordTurn& turn) {
  std::optional<OutputRecord> record;
  if (settings_.update && turn.input_known) {
    OutputRecord made;
    made.output = turn.output.substr(NameStart(turn.output));
    made.input = turn.input.substr(NameStart(turn.input));
    made.input_identity = turn.input_identity;
    made.input_hash = turn.input_hash;
    made.input_recent = turn.input_recent;
    made.options = settings_.options;
    made.extras = turn.extras_found;
    if (turn.up_to_date) {
      made.output_identity = turn.output_identity;
      made.output_hash = turn.output_hash;
      made.output_recent = turn.output_recent;
      record = std::move(made);
    } else if (const std::optional<FileIdentity> identity = IdentityOf(turn.output)) {
      // The output just committed: its identity, then its bytes.
      const std::int64_t taken = Now();
      if (const std::optional<std::uint64_t> hash = HashFile(turn.output)) {
        made.output_identity = *identity;
        made.output_hash = *hash;
        made.output_recent = Recent(*identity, taken);
        record = std::move(made);
      }
    }
  }
  Monitor::Hold hold(monitor_);
  if (settings_.update) {
    Folder& folder = FolderOf(turn.output);
    const std::string name = turn.output.substr(NameStart(turn.output));
    const auto found = folder.entries.find(name);
    // An output made without a record that can be trusted has none.
    if (!record) {
      if (found != folder.entries.end()) {
        folder.entries.erase(found);
        folder.changes[name] = std::nullopt;
      }
    } else if (found == folder.entries.end() || !(found->second == *record)) {
      folder.entries[name] = *record;
      folder.changes[name] = std::move(record);
    }
  }
  if (!settings_.depfile.empty()) {
    std::vector<std::string> inputs = {turn.input};
    inputs.insert(inputs.end(), turn.extras.begin(), turn.extras.end());
    const auto [at, added] = made_index_.emplace(turn.output, made_.size());
    if (added) {
      made_.emplace_back(turn.output, std::move(inputs));
    } else {
      made_[at->second].second = std::move(inputs);
    }
  }
}

RecordsFinished ImportRecords::Finish() {
  RecordsFinished finished;
  Monitor::Hold hold(monitor_);
  for (const auto& [key, folder] : folders_) {
    if (folder->changes.empty()) continue;
    const std::string record_path = folder->path + RECORD_NAME;
    // What other runs wrote meanwhile stays, except where this run knows
    // better; an entry whose output has gone goes too.
    std::map<std::string, OutputRecord> entries = ReadRecord(record_path, settings_.version);
    for (auto entry = entries.begin(); entry != entries.end();) {
      if (folder->changes.count(entry->first) == 0 && !IdentityOf(folder->path + entry->first)) {
        entry = entries.erase(entry);
      } else {
        ++entry;
      }
    }
    for (const auto& [name, change] : folder->changes) {
      if (change) {
        entries[name] = *change;
      } else {
        entries.erase(name);
      }
    }
    std::vector<OutputRecord> records;
    records.reserve(entries.size());
    for (auto& [name, entry] : entries) records.push_back(std::move(entry));
    const std::vector<std::uint8_t> bytes = EncodeRecord(records, settings_.version);
    finished.text += bytes.empty()
                         ? CouldNotWriteText(record_path.c_str(), "more outputs than a record holds")
                         : WriteWhole(record_path, bytes, true);
  }
  if (!settings_.depfile.empty()) {
    std::string text;
    for (const auto& [output, made_from] : made_) {
      std::vector<std::string> inputs = made_from;
      inputs.insert(inputs.end(), settings_.shared_inputs.begin(), settings_.shared_inputs.end());
      std::string refused;
      if (const std::optional<std::string> rule = DepfileRule(output, inputs, refused)) {
        text += *rule;
      } else {
        finished.text += DepfileCannotNameText(refused.c_str(), settings_.depfile.c_str());
        finished.failed = true;
      }
    }
    const std::string failure =
        WriteWhole(settings_.depfile, std::vector<std::uint8_t>(text.begin(), text.end()), false);
    if (!failure.empty()) {
      finished.text += failure;
      finished.failed = true;
    }
  }
  return finished;
}
