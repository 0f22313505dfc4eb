// m8export's step on a fuzzed M8 file in a scratch folder, against a plain
// byte-at-a-time export written here: a texture too large for TGA, or one
// above 65,536 pixels that the file does not hold whole, gets the documented
// refusal and no output; any other gives exactly the plain export's bytes.
// The block-wise export is also run into memory with a small block size
// taken from a header field that the export does not use, so that blocks of
// rows meet the image's edges in every way. Every block costs a seek, a read
// and a hand-over between the reading and the writing thread, so the block
// size is raised until the image has at most about MAX_BLOCKS blocks:
// one-row blocks, short last blocks and rows longer than a block all stay
// reachable, without thousands of system calls for one 4 KiB input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/m8.h"
#include "fuzz/common.h"
#include "m8export/convert.h"
#include "tests/support/reporter/reporter.h"

namespace {

constexpr std::size_t MAX_BLOCKS = 64;

// Header bytes a short file does not supply are zero; so are the pixels.
fuzz::Bytes PlainExport(const std::uint8_t* data, std::size_t size, const M8Header& header) {
  const std::uint32_t width = header.level_width[0];
  const std::uint32_t height = header.level_height[0];
  // clang-format off
  fuzz::Bytes out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                     static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
                     static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8),
                     24, 0};
  // clang-format on
  for (std::uint64_t row = height; row-- > 0;) {
    for (std::uint64_t col = 0; col < width; ++col) {
      const std::uint64_t at = header.level_offset[0] + row * width + col;
      const int i = at < size ? data[at] : 0;
      out.push_back(header.palette.bytes[3 * i + 2]);
      out.push_back(header.palette.bytes[3 * i + 1]);
      out.push_back(header.palette.bytes[3 * i]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStdout();
  fuzz::ScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  M8Header header = MakeZeroM8Header();
  std::memcpy(&header, data, std::min<std::size_t>(size, sizeof header));
  const std::uint32_t width = header.level_width[0];
  const std::uint32_t height = header.level_height[0];
  const bool fits = width <= 65535 && height <= 65535;
  // Above 65,536 pixels, level 0 must be in the file whole. The refusal
  // costs nothing, so it is checked at any size.
  const std::uint64_t level_end = std::uint64_t{header.level_offset[0]} + std::uint64_t{width} * height;
  const bool cut_short = fits && std::uint64_t{width} * height > 65536 && size < level_end;
  if (fits && !cut_short && std::uint64_t{width} * height > fuzz::MAX_PIXELS) return 0;

  FilePtr input = fuzz::StreamOf(data, size);
  ReportedMessages().clear();
  StepResult result;
  {
    fuzz::InScratchFolder here;
    result = ConvertM8ToTga(input, "in.m8");
  }
  if (!fits) {
    char message[200];
    std::snprintf(message, sizeof message,
                  "in.m8 is %u x %u pixels; a TGA image holds at most 65535 x 65535. Not converted.\n", width,
                  height);
    FUZZ_CHECK(result.outcome == StepOutcome::Refused);
    FUZZ_CHECK(ReportedMessages().size() == 1 && ReportedMessages()[0] == message);
    FUZZ_CHECK(fuzz::ScratchEntries().empty());
    return 0;
  }
  if (cut_short) {
    char message[200];
    std::snprintf(message, sizeof message,
                  "in.m8 is cut short before the end of its %u x %u pixels. Not converted.\n", width, height);
    FUZZ_CHECK(result.outcome == StepOutcome::Refused);
    FUZZ_CHECK(ReportedMessages().size() == 1 && ReportedMessages()[0] == message);
    FUZZ_CHECK(fuzz::ScratchEntries().empty());
    return 0;
  }
  FUZZ_CHECK(result.outcome == StepOutcome::Converted);
  FUZZ_CHECK(input == nullptr);
  FUZZ_CHECK(ReportedMessages().empty());
  const fuzz::Bytes plain = PlainExport(data, size, header);
  FUZZ_CHECK(fuzz::ReadFile(fuzz::InScratch("in.tga")) == plain);
  std::remove(fuzz::InScratch("in.tga").c_str());
  FUZZ_CHECK(fuzz::ScratchEntries().empty());

  const std::size_t pixels = std::size_t{width} * height;
  const std::size_t block =
      std::max<std::size_t>(1 + header.attributes[0] % 4096, (pixels + MAX_BLOCKS - 1) / MAX_BLOCKS);
  FilePtr again = fuzz::StreamOf(data, size);
  fuzz::Bytes exported;
  const TgaExportResult blocks = WriteM8Level0AsTga(
      again.get(), header,
      [&exported](const std::uint8_t* bytes, std::size_t count) {
        exported.insert(exported.end(), bytes, bytes + count);
        return true;
      },
      block);
  FUZZ_CHECK(blocks.status == TgaExportStatus::Written);
  FUZZ_CHECK(exported == plain);
  return 0;
}
