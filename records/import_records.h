// What made each output of an importer's run, kept so that --update can
// tell an output that still stands for its input from one that does not,
// and the dependency file that a build system reads (--depfile).
//
// An output is up to date only when its folder's record (record_file.h)
// shows it made
//   - from an input of the same name and the same bytes (its XXH64), and
//     from the same further inputs (the levels painted by hand beside it),
//     each of the same name and bytes,
//   - by this version of the toolkit (the record's own version),
//   - with the same options that change its bytes (the run's fingerprint,
//     OptionsFingerprint), and
//   - is itself unchanged since: the same file with the same bytes.
// Modification times alone never make an output up to date.
//
// The quick path reads no file whose identity (identity.h: device, inode,
// size, modification and change times) is the one recorded: an unchanged
// input is not read, an unchanged output is not read. A file whose identity
// differs is read and hashed; when its bytes are the recorded ones the
// output still counts as up to date, and its record takes the new
// identity (a file touched, or copied back with `cp -p`). A file changed so
// shortly before its identity was taken that the file system's clock may
// not show a later change (the last RECENT_NANOSECONDS, or not before the
// record's own modification time) is always hashed: its identity proves
// nothing.
//
// Records are written only by runs with --update: at the end of the run,
// each folder's whole record at once, through OutputFile (the new file
// renamed over the older one), so that a stopped run leaves the older
// record or the new one, never a mixture. What the run did not change is
// taken from the record as it is on disk at that moment, and an entry whose
// output has gone is dropped. Two runs at once on one folder: the record of
// the one that renames last wins, whole; an output that the other made
// then has an older entry or none, and is converted again by the next run,
// never taken as up to date wrongly.
//
// Every member may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/identity.h"
#include "records/record_file.h"
#include "threads/monitor.h"

inline constexpr std::int64_t RECENT_NANOSECONDS = std::int64_t{3} * 1000000000;

// The options that change an output's bytes as one number: each option's
// name and value, in the order added, through XXH64. An option that a later
// version adds joins by adding its name and value.
class OptionsFingerprint {
 public:
  void Add(std::string_view name, const void* value, std::size_t size);
  std::uint64_t Value() const { return value_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t value_ = 0;
};

struct RecordSettings {
  // --update: judge outputs by their records, and keep the records.
  bool update = false;
  // --depfile FILE; empty for none.
  std::string depfile;
  // The fingerprint of the run's options (OptionsFingerprint::Value).
  std::uint64_t options = 0;
  // The files that every output is made from besides its input (the
  // palette file), in the depfile's rules after the input.
  std::vector<std::string> shared_inputs;
  // The version that records are written by and taken from.
  std::string version;
};

// An input's turn, from Begin to Done: what was found of the input and its
// output.
struct RecordTurn {
  std::string input, output;
  // The further inputs, as named by the run, and what was found of each.
  std::vector<std::string> extras;
  std::vector<ExtraRecord> extras_found;
  bool up_to_date = false;
  bool input_known = false;  // identity and hash of the input, before it was read
  FileIdentity input_identity;
  std::uint64_t input_hash = 0;
  bool input_recent = false;
  FileIdentity output_identity;  // of an output up to date
  std::uint64_t output_hash = 0;
  bool output_recent = false;
};

// What Finish found: lines for the console, and whether the run fails.
struct RecordsFinished {
  std::string text;
  bool failed = false;
};

class ImportRecords {
 public:
  explicit ImportRecords(RecordSettings settings);
  ImportRecords(const ImportRecords&) = delete;
  ImportRecords& operator=(const ImportRecords&) = delete;
  ~ImportRecords();

  // When the input's turn comes, before it is converted: whether `output`
  // is up to date for `input` (always false without --update), and what
  // the record of the converted output will need.
  // `extras` are its further inputs (paths, in their order), each beside
  // the input; they join the depfile's rule after it.
  RecordTurn Begin(const std::string& input, const std::string& output,
                   const std::vector<std::string>& extras = {});

  // The XXH64 of `input`'s bytes, as the record of `output` holds it when
  // the input's identity is the recorded one, else hashed; nothing when it
  // cannot be read. Without --update, always hashed.
  std::optional<std::uint64_t> InputHash(const std::string& input, const std::string& output);

  // Once the output of `turn` is in place, in input order: for an input
  // converted (its output committed) or up to date. Not called for a
  // failure, which leaves the output's record as it was.
  void Done(const RecordTurn& turn);

  // At the end of the run: writes every record that changed and the
  // depfile. A record that cannot be written is named in the text but does
  // not fail the run (its outputs are converted again next time); a depfile
  // that cannot be written, or that cannot name a path, fails it.
  RecordsFinished Finish();

 private:
  struct Folder;
  Folder& FolderOf(const std::string& output);

  const RecordSettings settings_;
  Monitor monitor_;                                         // guards everything below and every Folder
  std::map<std::string, std::unique_ptr<Folder>> folders_;  // by FolderKey
  std::map<std::string, Folder*> folder_paths_;             // by the folder's path
  // The depfile's rules in input order: each output's path and the inputs
  // that made it last.
  std::vector<std::pair<std::string, std::vector<std::string>>> made_;
  std::map<std::string, std::size_t> made_index_;
};

// For tests only: called with the record's path when half of its bytes are
// written, and just before it is renamed into place.
struct RecordTestHooks {
  void (*writing)(const char* record_path) = nullptr;
  void (*committing)(const char* record_path) = nullptr;
};
void SetRecordTestHooks(const RecordTestHooks& hooks);
