// The PCX decoder on memory, against the plain byte-at-a-time decoder of the
// tests and the header rules written out here: the same verdict from the
// header, and for every image it decodes the same pixels and palette, at
// every instruction level the machine runs.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/common.h"
#include "pcxconv/engine.h"
#include "tests/reference/literal.h"

namespace {

// The plain decoder keeps every padding column, stride x height bytes.
constexpr std::uint64_t MAX_STREAM_BYTES = std::uint64_t{1} << 16;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PcxImage pcx;
  const PcxStatus status = DecodePcx(data, size, pcx, fuzz::MAX_PIXELS);

  // The header rules in their order: the whole header, the four fields of
  // the kind of image, then the window.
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
        expected = std::uint64_t(width) * std::uint64_t(height) > fuzz::MAX_PIXELS ? PcxStatus::TooLarge
                                                                                   : PcxStatus::Ok;
        stride = static_cast<std::uint32_t>(width);
        if ((data[66] | data[67] << 8) > width) stride = data[66] | data[67] << 8;
      }
    }
  }
  FUZZ_CHECK(status == expected);
  if (status != PcxStatus::Ok) {
    FUZZ_CHECK(pcx.image.pixels == nullptr);
    if (status == PcxStatus::TooLarge) return 0;
    const literal::Image plain = literal::DecodeMemory(std::vector<std::uint8_t>(data, data + size));
    FUZZ_CHECK(!plain.ok);
    FUZZ_CHECK(plain.not_256_colour == (status == PcxStatus::Not256Colour));
    return 0;
  }
  FUZZ_CHECK(pcx.image.width == width && pcx.image.height == height);
  FUZZ_CHECK(pcx.image.pixels != nullptr);

  if (std::uint64_t{stride} * std::uint64_t(height) > MAX_STREAM_BYTES) return 0;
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
    FUZZ_CHECK(DecodePcx(data, size, again, fuzz::MAX_PIXELS) == PcxStatus::Ok);
    FUZZ_CHECK(std::memcmp(plain.pixels.data(), again.image.pixels.get(), plain.pixels.size()) == 0);
  }
  UseInstructionLevel(ProcessorLevel());
  return 0;
}
