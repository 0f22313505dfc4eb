// The whole PCX-to-M8 job on a fuzzed file in a scratch folder: a file it
// refuses gets exactly the documented message and no output; any other gives
// a complete M8 file whose tables follow the level rule, whose palette and
// level 0 are what the memory decoder makes of the same bytes, and no
// temporary file stays behind. Each input runs at one of the instruction
// levels the machine runs, chosen from its bytes, so that the fuzzer reaches
// every level's kernels.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "formats/m8.h"
#include "fuzz/common.h"
#include "pcxconv/engine.h"
#include "tests/support/reporter/reporter.h"

namespace {

// The job builds every level of the chain from level 0; smaller images than
// the other targets take keep the rate of inputs up.
constexpr std::uint64_t MAX_JOB_PIXELS = 1024;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStdout();
  fuzz::ScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PcxImage expected;
  const PcxStatus status = DecodePcx(data, size, expected, MAX_JOB_PIXELS);
  if (status == PcxStatus::TooLarge) return 0;  // more work than one input may take
  FUZZ_CHECK(status == PcxStatus::Ok || status == PcxStatus::InvalidSize ||
             status == PcxStatus::Not256Colour || status == PcxStatus::CutShort);

  // A hash of every byte chooses the level: any change of the input may
  // move it to another.
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  const std::span<const InstructionLevel> runnable = RunnableLevels();
  UseInstructionLevel(runnable[hash % runnable.size()]);

  const std::string input = fuzz::InScratch("in.pcx");
  const std::string output = fuzz::InScratch("in.m8");
  fuzz::WriteFile(input, data, size);
  ReportedMessages().clear();
  ConvertPcxToM8(input.c_str());

  if (status != PcxStatus::Ok) {
    std::string message = status == PcxStatus::Not256Colour ? "Not a 256-colour PCX image: " + input + "\n"
                                                            : "Invalid input .pcx file: " + input + "\n";
    if (status == PcxStatus::CutShort) {
      message = input + " is cut short before the end of its " + std::to_string(expected.image.width) +
                " x " + std::to_string(expected.image.height) + " pixels. Not converted.\n";
    }
    FUZZ_CHECK(ReportedMessages().size() == 1);
    FUZZ_CHECK(ReportedMessages()[0] == message);
    FUZZ_CHECK(!fuzz::Exists(output));
  } else {
    FUZZ_CHECK(ReportedMessages().empty());
    const fuzz::Bytes m8 = fuzz::ReadFile(output);
    FUZZ_CHECK(m8.size() >= M8_HEADER_SIZE);
    M8Header header;
    std::memcpy(&header, m8.data(), sizeof header);

    M8Header tables = MakeZeroM8Header();
    const auto width = static_cast<std::uint32_t>(expected.image.width);
    const auto height = static_cast<std::uint32_t>(expected.image.height);
    const M8ChainLayout chain = LayOutM8Chain(width, height);
    FillM8LevelTable(tables, chain);
    const int levels = chain.count;
    FUZZ_CHECK(levels >= 2);
    FUZZ_CHECK(header.version == M8_VERSION);
    FUZZ_CHECK(std::strcmp(header.texture_name, "in") == 0);
    FUZZ_CHECK(std::memcmp(header.level_width, tables.level_width, sizeof tables.level_width) == 0);
    FUZZ_CHECK(std::memcmp(header.level_height, tables.level_height, sizeof tables.level_height) == 0);
    FUZZ_CHECK(std::memcmp(header.level_offset, tables.level_offset, sizeof tables.level_offset) == 0);
    FUZZ_CHECK(std::memcmp(&header.palette, &expected.palette, sizeof header.palette) == 0);
    const std::uint64_t end =
        std::uint64_t{tables.level_offset[levels - 1]} + M8LevelSize(tables, levels - 1);
    FUZZ_CHECK(m8.size() == end);
    FUZZ_CHECK(std::memcmp(m8.data() + M8_HEADER_SIZE, expected.image.pixels.get(),
                           expected.image.pixel_count()) == 0);
    std::remove(output.c_str());
  }
  std::remove(input.c_str());
  FUZZ_CHECK(fuzz::ScratchEntries().empty());
  UseInstructionLevel(ProcessorLevel());
  return 0;
}
