// walimport's step on a fuzzed WAL file in a scratch folder. Nothing in a WAL
// is refused: the output is always the M8 header built from the first 100
// bytes (missing ones zero) followed by every byte from offset 100 on, and no
// temporary file stays behind.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "formats/m8.h"
#include "fuzz/common.h"
#include "tests/support/reporter/reporter.h"
#include "walimport/convert.h"
#include "walimport/wal.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStdout();
  fuzz::ScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FilePtr input = fuzz::StreamOf(data, size);
  ReportedMessages().clear();
  StepResult result;
  {
    fuzz::InScratchFolder here;
    result = ConvertWalToM8(input, "in.wal");
  }
  FUZZ_CHECK(result.outcome == StepOutcome::Converted);
  FUZZ_CHECK(input == nullptr);
  FUZZ_CHECK(ReportedMessages().empty());

  WalHeader wal;
  std::memset(&wal, 0, sizeof wal);
  std::memcpy(&wal, data, std::min<std::size_t>(size, sizeof wal));
  const M8Header expected = BuildM8HeaderFromWal(wal);
  const fuzz::Bytes m8 = fuzz::ReadFile(fuzz::InScratch("in.m8"));
  const std::size_t pixels = size > WAL_HEADER_SIZE ? size - WAL_HEADER_SIZE : 0;
  FUZZ_CHECK(m8.size() == M8_HEADER_SIZE + pixels);
  FUZZ_CHECK(std::memcmp(m8.data(), &expected, sizeof expected) == 0);
  FUZZ_CHECK(pixels == 0 || std::memcmp(m8.data() + M8_HEADER_SIZE, data + WAL_HEADER_SIZE, pixels) == 0);

  // The header itself, by the rules rather than by the same code: names end
  // at their first NUL within 32 bytes, offsets move by 940 (mod 2^32).
  M8Header header;
  std::memcpy(&header, m8.data(), sizeof header);
  const std::size_t name = strnlen(wal.texture_name, sizeof wal.texture_name);
  FUZZ_CHECK(std::memcmp(header.texture_name, wal.texture_name, name) == 0);
  for (std::size_t i = name; i < sizeof header.texture_name; ++i) FUZZ_CHECK(header.texture_name[i] == 0);
  FUZZ_CHECK(header.level_width[0] == wal.width && header.level_height[0] == wal.height);
  for (int i = 0; i < 4; ++i) FUZZ_CHECK(header.level_offset[i] == wal.mip_offset[i] + 940u);

  std::remove(fuzz::InScratch("in.m8").c_str());
  FUZZ_CHECK(fuzz::ScratchEntries().empty());
  return 0;
}
