// The importers' record file (records/record_file.h) on any bytes, made
// whole: the input is a record without its final check, which is appended
// here, so that the fuzzer reaches the entries instead of stopping at the
// check. Every record taken is written back to the very same bytes (the
// layout has one way to write each record), and one refused leaves no
// entries.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/common.h"
#include "records/hash.h"
#include "records/record_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> record(data, data + size);
  const std::uint64_t check = HashBytes(data, size);
  record.resize(size + 8);
  std::memcpy(record.data() + size, &check, 8);
  std::vector<OutputRecord> records;
  const RecordStatus status = DecodeRecord(record.data(), record.size(), "fuzz", records);
  if (status == RecordStatus::Ok) {
    FUZZ_CHECK(EncodeRecord(records, "fuzz") == record);
  } else {
    FUZZ_CHECK(records.empty());
  }
  return 0;
}
