#include "records/record_file.h"

#include <cstring>
#include <set>
#include <string_view>

#include "records/hash.h"

namespace {

RecordIdentity Recorded(const FileIdentity& identity) {
  return RecordIdentity{identity.device, identity.file, identity.size, identity.modified, identity.changed};
}

FileIdentity Identity(const RecordIdentity& recorded) {
  return FileIdentity{recorded.device, recorded.file, recorded.size, recorded.modified, recorded.changed};
}

bool IsFileName(std::string_view name) {
  return !name.empty() && name.size() <= MAX_RECORD_NAME && name.find('\0') == std::string_view::npos &&
         name.find('/') == std::string_view::npos;
}

// The version as the header holds it: its bytes, NUL-padded; false when it
// does not fit with at least one NUL.
bool VersionField(const std::string& version, char (&field)[RECORD_VERSION_BYTES]) {
  std::memset(field, 0, sizeof field);
  if (version.size() >= sizeof field) return false;
  std::memcpy(field, version.data(), version.size());
  return true;
}

}  // namespace

std::vector<std::uint8_t> EncodeRecord(const std::vector<OutputRecord>& records, const std::string& version) {
  RecordHeader header = {};
  std::memcpy(header.magic, RECORD_MAGIC, sizeof header.magic);
  header.format = RECORD_FORMAT;
  header.count = static_cast<std::uint32_t>(records.size());
  VersionField(version, header.version);
  std::uint64_t extras = 0;
  for (const OutputRecord& record : records) {
    header.names_size += record.output.size() + record.input.size();
    for (const ExtraRecord& extra : record.extras) header.names_size += extra.name.size();
    extras += record.extras.size();
  }
  // In 64 bits, checked before anything is allocated.
  const std::uint64_t size = sizeof header + std::uint64_t{records.size()} * sizeof(RecordEntry) +
                             extras * sizeof(RecordExtra) + header.names_size + 8;
  if (records.size() > 0xFFFFFFFFu || size > MAX_RECORD_BYTES) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::uint8_t* at = bytes.data();
  std::memcpy(at, &header, sizeof header);
  at += sizeof header;
  for (const OutputRecord& record : records) {
    RecordEntry entry = {};
    entry.input = Recorded(record.input_identity);
    entry.input_hash = record.input_hash;
    entry.output = Recorded(record.output_identity);
    entry.output_hash = record.output_hash;
    entry.options = record.options;
    entry.output_name_size = static_cast<std::uint32_t>(record.output.size());
    entry.input_name_size = static_cast<std::uint32_t>(record.input.size());
    entry.flags =
        (record.input_recent ? RECORD_INPUT_RECENT : 0) | (record.output_recent ? RECORD_OUTPUT_RECENT : 0);
    entry.extras = static_cast<std::uint32_t>(record.extras.size());
    std::memcpy(at, &entry, sizeof entry);
    at += sizeof entry;
  }
  for (const OutputRecord& record : records) {
    for (const ExtraRecord& extra : record.extras) {
      RecordExtra recorded = {};
      recorded.identity = Recorded(extra.identity);
      recorded.hash = extra.hash;
      recorded.name_size = static_cast<std::uint32_t>(extra.name.size());
      recorded.flags = extra.recent ? RECORD_INPUT_RECENT : 0;
      std::memcpy(at, &recorded, sizeof recorded);
      at += sizeof recorded;
    }
  }
  for (const OutputRecord& record : records) {
    std::memcpy(at, record.output.data(), record.output.size());
    at += record.output.size();
    std::memcpy(at, record.input.data(), record.input.size());
    at += record.input.size();
    for (const ExtraRecord& extra : record.extras) {
      std::memcpy(at, extra.name.data(), extra.name.size());
      at += extra.name.size();
    }
  }
  const std::uint64_t check = HashBytes(bytes.data(), bytes.size() - 8);
  std::memcpy(at, &check, sizeof check);
  return bytes;
}

RecordStatus DecodeRecord(const std::uint8_t* data, std::size_t size, const std::string& version,
                          std::vector<OutputRecord>& records) {
  records.clear();
  RecordHeader header;
  if (size < sizeof header + 8 || size > MAX_RECORD_BYTES) return RecordStatus::Damaged;
  std::memcpy(&header, data, sizeof header);
  if (std::memcmp(header.magic, RECORD_MAGIC, sizeof header.magic) != 0 || header.format != RECORD_FORMAT) {
    return RecordStatus::Damaged;
  }
  // Sizes in 64 bits: a count of 2^32 - 1 entries and a names size near
  // 2^64 cannot wrap around to the file's size.
  const std::uint64_t entries_end = sizeof header + std::uint64_t{header.count} * sizeof(RecordEntry);
  if (entries_end > size - 8) return RecordStatus::Damaged;
  std::uint64_t extras = 0;
  for (std::uint32_t i = 0; i < header.count; ++i) {
    RecordEntry entry;
    std::memcpy(&entry, data + sizeof header + std::size_t{i} * sizeof entry, sizeof entry);
    extras += entry.extras;
  }
  // At most 2^32 entries of fewer than 2^32 extras each: the sum cannot
  // wrap around, and it is checked before it is multiplied.
  if (extras > size) return RecordStatus::Damaged;
  const std::uint64_t extras_end = entries_end + extras * sizeof(RecordExtra);
  if (extras_end > size - 8 || header.names_size != size - 8 - extras_end) return RecordStatus::Damaged;
  std::uint64_t check;
  std::memcpy(&check, data + size - 8, sizeof check);
  if (check != HashBytes(data, size - 8)) return RecordStatus::Damaged;
  // The version field: a string and NUL padding, nothing after the padding.
  const void* end = std::memchr(header.version, 0, sizeof header.version);
  if (end == nullptr) return RecordStatus::Damaged;
  const std::size_t version_size = static_cast<std::size_t>(static_cast<const char*>(end) - header.version);
  for (std::size_t i = version_size; i < sizeof header.version; ++i) {
    if (header.version[i] != 0) return RecordStatus::Damaged;
  }

  std::vector<OutputRecord> read;
  read.reserve(header.count);
  std::set<std::string_view> outputs;
  const std::uint8_t* names = data + extras_end;
  const std::uint8_t* extra_at = data + entries_end;
  std::uint64_t names_left = header.names_size;
  for (std::uint32_t i = 0; i < header.count; ++i) {
    RecordEntry entry;
    std::memcpy(&entry, data + sizeof header + std::size_t{i} * sizeof entry, sizeof entry);
    const std::uint64_t names_size = std::uint64_t{entry.output_name_size} + entry.input_name_size;
    if (names_size > names_left || (entry.flags & ~(RECORD_INPUT_RECENT | RECORD_OUTPUT_RECENT)) != 0)
      return RecordStatus::Damaged;
    const std::string_view output(reinterpret_cast<const char*>(names), entry.output_name_size);
    const std::string_view input(reinterpret_cast<const char*>(names) + entry.output_name_size,
                                 entry.input_name_size);
    names += names_size;
    names_left -= names_size;
    if (!IsFileName(output) || !IsFileName(input) || !outputs.insert(output).second)
      return RecordStatus::Damaged;
    OutputRecord record;
    record.output = output;
    record.input = input;
    record.input_identity = Identity(entry.input);
    record.input_hash = entry.input_hash;
    record.output_identity = Identity(entry.output);
    record.output_hash = entry.output_hash;
    record.options = entry.options;
    record.input_recent = (entry.flags & RECORD_INPUT_RECENT) != 0;
    record.output_recent = (entry.flags & RECORD_OUTPUT_RECENT) != 0;
    for (std::uint32_t e = 0; e < entry.extras; ++e) {
      RecordExtra recorded;
      std::memcpy(&recorded, extra_at, sizeof recorded);
      extra_at += sizeof recorded;
      if (recorded.name_size > names_left || (recorded.flags & ~RECORD_INPUT_RECENT) != 0)
        return RecordStatus::Damaged;
      const std::string_view name(reinterpret_cast<const char*>(names), recorded.name_size);
      names += recorded.name_size;
      names_left -= recorded.name_size;
      if (!IsFileName(name)) return RecordStatus::Damaged;
      ExtraRecord extra;
      extra.name = name;
      extra.identity = Identity(recorded.identity);
      extra.hash = recorded.hash;
      extra.recent = (recorded.flags & RECORD_INPUT_RECENT) != 0;
      record.extras.push_back(std::move(extra));
    }
    read.push_back(std::move(record));
  }
  if (names_left != 0) return RecordStatus::Damaged;
  if (std::string_view(header.version, version_size) != version) return RecordStatus::OtherVersion;
  records = std::move(read);
  return RecordStatus::Ok;
}
