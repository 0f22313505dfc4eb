// The PCX decoder on memory, against the plain byte-at-a-time decoder of the
// tests and the header rules written out here: the same verdict from the
// header and the file's length, and for every image it decodes the same
// pixels and palette, or the same refusal of a large image cut short, at
// every instruction level the machine runs.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/common.h"
#include "pcxconv/engine.h"
#include "tests/reference/literal.h"

namespace {

// Above the 65,536 pixels from which an image cut short is refused, and
// above what an input of 4 KiB can fill (63 pixels for every two bytes).
constexpr std::uint64_t MAX_DECODE_PIXELS = std::uint64_t{1} << 17;

// The plain decoder keeps every padding column, stride x height bytes.
constexpr std::uint64_t MAX_STREAM_BYTES = std::uint64_t{1} << 17;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PcxImage pcx;
  const PcxStatus status = DecodePcx(data, size, pcx, MAX_DECODE_PIXELS);

  // The header rules in their order: the whole header, the four fields of
  // the kind of image, the window, then whether the data can hold a large
  // image at all.
  PcxStatus expected = PcxStatus::InvalidSize;
  std::int32_t width = 0, height = 0;
  std::uint32_t stride = 0;
  auto s16 = [data](std::size_t at) { return std::int32_t{std::int16_t(data[at] | data[at + 1] << 8)}; };
  if (size >= 128) {
    if (data[0] != 10 || data[2] != 1 || data[3] != 8 || data[65] != 1) {
      expected = PcxStatus::Not256Colour;
    } else if (s16(4) >= 0 && s16(6) >= 0) {
      width = s16(8) - s16(4) + 1;
      height = s16(10) - s16(6) + 1;
      if (width > 0 && height > 0) {
        stride = static_cast<std::uint32_t>(width);
        if ((data[66] | data[67] << 8) > width) stride = data[66] | data[67] << 8;
        const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
        const std::uint64_t data_bytes = size - 128;
        const std::uint64_t most = 63 * (data_bytes / 2) + data_bytes % 2;
        const std::uint64_t needed = std::uint64_t{stride} * std::uint64_t(height - 1) + std::uint64_t(width);
        if (pixels > 65536 && most < needed) {
          expected = PcxStatus::CutShort;
        } else {
          expected = pixels > MAX_DECODE_PIXELS ? PcxStatus::TooLarge : PcxStatus::Ok;
        }
      }
    }
  }
  // Only the decoder can tell that a file long enough for its image still
  // ends before it.
  const bool late_cut = expected == PcxStatus::Ok && status == PcxStatus::CutShort &&
                        std::uint64_t(width) * std::uint64_t(height) > 65536;
  FUZZ_CHECK(status == expected || late_cut);
  const bool small_stream = std::uint64_t{stride} * std::uint64_t(height) <= MAX_STREAM_BYTES;
  if (status != PcxStatus::Ok) {
    FUZZ_CHECK(pcx.image.pixels == nullptr);
    if (status == PcxStatus::CutShort) {
      FUZZ_CHECK(pcx.image.width == width && pcx.image.height == height);
      // Where the decoder meets the end does not depend on the level.
      for (const InstructionLevel level : RunnableLevels()) {
        UseInstructionLevel(level);
        PcxImage again;
        FUZZ_CHECK(DecodePcx(data, size, again, MAX_DECODE_PIXELS) == PcxStatus::CutShort);
      }
      UseInstructionLevel(ProcessorLevel());
    }
    if (status == PcxStatus::TooLarge || !small_stream) return 0;
    const literal::Image plain = literal::DecodeMemory(std::vector<std::uint8_t>(data, data + size));
    FUZZ_CHECK(!plain.ok);
    FUZZ_CHECK(plain.not_256_colour == (status == PcxStatus::Not256Colour));
    FUZZ_CHECK(plain.cut_short == (status == PcxStatus::CutShort));
    return 0;
  }
  FUZZ_CHECK(pcx.image.width == width && pcx.image.height == height);
  FUZZ_CHECK(pcx.image.pixels != nullptr);

  if (!small_stream) return 0;
  const literal::Image plain = literal::DecodeMemory(std::vector<std::uint8_t>(data, data + size));
  FUZZ_CHECK(plain.ok);
  FUZZ_CHECK(plain.pixels.size() == pcx.image.pixel_count());
  FUZZ_CHECK(std::memcmp(plain.pixels.data(), pcx.image.pixels.get(), plain.pixels.size()) == 0);
  FUZZ_CHECK(std::memcmp(plain.palette.bytes, pcx.palette.bytes, PALETTE_BYTES) == 0);
  // The image above came from the processor's own level.
  for (const InstructionLevel level : RunnableLevels()) {
    if (level == ProcessorLevel()) continue;
    UseInstructionLevel(level);
    PcxImage again;
    FUZZ_CHECK(DecodePcx(data, size, again, MAX_DECODE_PIXELS) == PcxStatus::Ok);
    FUZZ_CHECK(std::memcmp(plain.pixels.data(), again.image.pixels.get(), plain.pixels.size()) == 0);
  }
  UseInstructionLevel(ProcessorLevel());
  return 0;
}
