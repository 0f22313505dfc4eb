// The importers' record of an output folder: what made each output, so that
// --update can tell an output that still stands for its input from one that
// does not. One file per folder, RECORD_NAME, beside the outputs; written
// whole and renamed over the older one, never edited in place.
//
// File layout (all integers little-endian):
//   0      RecordHeader       48 bytes
//   48     RecordEntry[count] 120 bytes each, in the order written
//   ...    RecordExtra[...]   56 bytes each: each entry's further inputs (its
//                             `extras`, the levels painted by hand), entry
//                             after entry
//   ...    names              each entry's output name, then its input
//                             name, then its further inputs' names, one
//                             after another, no terminators
//   end-8  u64                XXH64 (records/hash.h) of every byte before
//                             it
//
// A record is taken only whole: the magic, the format and the size that the
// header and the entries give, the check, names that are file names (not
// empty, at most MAX_RECORD_NAME bytes, no NUL or '/'), no two entries of
// one output, flags of known values; anything else is
// a damaged record, which stands for nothing. A record written by another
// version of the toolkit (`version`, TEXTURE_TOOLKIT_VERSION, whose output
// rules may differ) stands for nothing either.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "records/identity.h"

// The record's name in each output folder: hidden where a leading '.'
// hides files, and ending in neither ".m8" nor any extension an importer
// reads, so that no listing of the toolkit's programs takes it as an input
// or an output.
inline constexpr char RECORD_NAME[] = ".m8import-records";

inline constexpr char RECORD_MAGIC[8] = {'M', '8', 'R', 'E', 'C', 'O', 'R', 'D'};
// The layout's revision; a new layout takes the next number.
inline constexpr std::uint32_t RECORD_FORMAT = 2;
inline constexpr std::size_t RECORD_VERSION_BYTES = 24;
inline constexpr std::size_t MAX_RECORD_NAME = 4096;
// The most a record may hold: far above a folder of a million outputs, so
// that a file that claims more is refused before anything is allocated.
inline constexpr std::uint64_t MAX_RECORD_BYTES = std::uint64_t{1} << 30;

static_assert(std::endian::native == std::endian::little, "records mirror little-endian file bytes");

struct RecordHeader {
  char magic[8];                       // RECORD_MAGIC
  std::uint32_t format;                // RECORD_FORMAT
  std::uint32_t count;                 // entries
  char version[RECORD_VERSION_BYTES];  // NUL-padded
  std::uint64_t names_size;            // bytes of the names
};
static_assert(sizeof(RecordHeader) == 48);
static_assert(offsetof(RecordHeader, magic) == 0);
static_assert(offsetof(RecordHeader, format) == 8);
static_assert(offsetof(RecordHeader, count) == 12);
static_assert(offsetof(RecordHeader, version) == 16);
static_assert(offsetof(RecordHeader, names_size) == 40);

// A FileIdentity as recorded.
struct RecordIdentity {
  std::uint64_t device;
  std::uint64_t file;
  std::uint64_t size;
  std::int64_t modified;
  std::int64_t changed;
};
static_assert(sizeof(RecordIdentity) == 40);
static_assert(offsetof(RecordIdentity, device) == 0);
static_assert(offsetof(RecordIdentity, file) == 8);
static_assert(offsetof(RecordIdentity, size) == 16);
static_assert(offsetof(RecordIdentity, modified) == 24);
static_assert(offsetof(RecordIdentity, changed) == 32);

// RecordEntry::flags: the file was changed so shortly before its identity
// was taken that a change in the same tick of the file system's clock
// would not show in it, so its identity alone proves nothing.
inline constexpr std::uint32_t RECORD_INPUT_RECENT = 1;
inline constexpr std::uint32_t RECORD_OUTPUT_RECENT = 2;

struct RecordEntry {
  RecordIdentity input;
  std::uint64_t input_hash;  // XXH64 of the input's bytes
  RecordIdentity output;
  std::uint64_t output_hash;  // XXH64 of the output's bytes
  std::uint64_t options;      // the fingerprint of the options it was made with
  std::uint32_t output_name_size;
  std::uint32_t input_name_size;
  std::uint32_t flags;
  std::uint32_t extras;  // further inputs, as many RecordExtra
};
static_assert(sizeof(RecordEntry) == 120);
static_assert(offsetof(RecordEntry, input) == 0);
static_assert(offsetof(RecordEntry, input_hash) == 40);
static_assert(offsetof(RecordEntry, output) == 48);
static_assert(offsetof(RecordEntry, output_hash) == 88);
static_assert(offsetof(RecordEntry, options) == 96);
static_assert(offsetof(RecordEntry, output_name_size) == 104);
static_assert(offsetof(RecordEntry, input_name_size) == 108);
static_assert(offsetof(RecordEntry, flags) == 112);
static_assert(offsetof(RecordEntry, extras) == 116);

// A further input of an output (a level painted by hand, beside its
// input): its file name, identity and hash, as the input's.
struct RecordExtra {
  RecordIdentity identity;
  std::uint64_t hash;
  std::uint32_t name_size;
  std::uint32_t flags;  // RECORD_INPUT_RECENT or 0
};
static_assert(sizeof(RecordExtra) == 56);
static_assert(offsetof(RecordExtra, identity) == 0);
static_assert(offsetof(RecordExtra, hash) == 40);
static_assert(offsetof(RecordExtra, name_size) == 48);
static_assert(offsetof(RecordExtra, flags) == 52);

// A further input as the program uses it.
struct ExtraRecord {
  std::string name;  // its file name, in its input's folder
  FileIdentity identity;
  std::uint64_t hash = 0;
  bool recent = false;
  bool operator==(const ExtraRecord&) const = default;
};

// One output's record, as the program uses it.
struct OutputRecord {
  std::string output;  // the output's name in its folder
  std::string input;   // the name of the input it was made from
  FileIdentity input_identity;
  std::uint64_t input_hash = 0;
  FileIdentity output_identity;
  std::uint64_t output_hash = 0;
  std::uint64_t options = 0;
  bool input_recent = false;
  bool output_recent = false;
  std::vector<ExtraRecord> extras;  // in the order of their levels
  bool operator==(const OutputRecord&) const = default;
};

enum class RecordStatus { Ok, Damaged, OtherVersion };

// The bytes of a record of `records` (at most one per output name, each
// name a file name as above) written by `version`; empty for a record that
// would be larger than MAX_RECORD_BYTES.
std::vector<std::uint8_t> EncodeRecord(const std::vector<OutputRecord>& records, const std::string& version);

// Reads the record in `data`; Ok with its entries in `records`, in the order
// written, only for a whole record of `version`. Safe for any bytes.
RecordStatus DecodeRecord(const std::uint8_t* data, std::size_t size, const std::string& version,
                          std::vector<OutputRecord>& records);
