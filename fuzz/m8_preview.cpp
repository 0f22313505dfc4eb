// m8preview on a fuzzed M8 file in a scratch folder, run as the program runs
// (RunM8Preview, its messages recorded), against the plain picture of
// tests/m8preview/plain.h: a refused level 0 gets its one message and no
// output; any other file gives a PNG whose pixels are exactly the plain
// picture's, and one message for each level left out of a sheet. An indexed
// picture is level 0's indices exactly, on a PLTE of the header's 256
// palette entries, with no message.
//
// The options come from a header field that no picture uses: bit 7 of
// attributes[0] asks for --indexed alone; otherwise bit 0 asks for the sheet
// of levels, and bits 1 to 6 for --size (0: none), so that small sizes
// reduce small pictures in every way. (--indexed beside the others is
// refused before the file is read, which the program's tests cover.)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/m8.h"
#include "fuzz/common.h"
#include "m8preview/run.h"
#include "png/png_codec.h"
#include "tests/m8preview/plain.h"
#include "tests/support/reporter/reporter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStdout();
  fuzz::ScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const m8preview_test::Bytes file(data, data + size);
  M8Header header = MakeZeroM8Header();
  std::memcpy(&header, data, std::min<std::size_t>(size, sizeof header));
  const bool indexed = (header.attributes[0] & 0x80) != 0;
  const bool levels = !indexed && (header.attributes[0] & 1) != 0;
  const std::uint32_t preview_size = indexed ? 0 : (header.attributes[0] >> 1) % 64;

  const std::uint32_t width = header.level_width[0], height = header.level_height[0];
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const bool refused = width > 65535 || height > 65535 || width == 0 || height == 0 ||
                       (pixels > 65536 && size < header.level_offset[0] + pixels);
  if (!refused && pixels > fuzz::MAX_PIXELS) return 0;

  const m8preview_test::PlainResult plain = m8preview_test::PlainPreview(file, preview_size, levels, indexed);
  fuzz::WriteFile(fuzz::InScratch("in.m8"), data, size);
  std::vector<std::string> words = {"m8preview"};
  if (indexed) words.push_back("--indexed");
  if (levels) words.push_back("--levels");
  if (preview_size != 0) words.insert(words.end(), {"--size", std::to_string(preview_size)});
  words.push_back("in.m8");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  ReportedMessages().clear();
  int code = 0;
  {
    fuzz::InScratchFolder here;
    code = RunM8Preview(static_cast<int>(words.size()), argv.data());
  }
  std::remove(fuzz::InScratch("in.m8").c_str());

  if (!plain.refusal.empty()) {
    const std::string sides = std::to_string(width) + " x " + std::to_string(height);
    std::string message;
    if (plain.refusal == "too large") {
      message = "in.m8 is " + sides + " pixels, more than 65535 on a side. No picture made.\n";
    } else if (plain.refusal == "cut short") {
      message = "in.m8 is cut short before the end of its " + sides + " pixels. No picture made.\n";
    } else {
      message = "in.m8 has no pixels: its level 0 is " + sides + ". No picture made.\n";
    }
    FUZZ_CHECK(code == 1);
    FUZZ_CHECK(ReportedMessages().size() == 1 && ReportedMessages()[0] == message);
    FUZZ_CHECK(fuzz::ScratchEntries().empty());
    return 0;
  }

  FUZZ_CHECK(code == 0);
  FUZZ_CHECK(ReportedMessages().size() == plain.left_out.size());
  for (std::size_t i = 0; i < plain.left_out.size(); ++i) {
    const std::string level = " level " + std::to_string(plain.left_out[i]);
    FUZZ_CHECK(ReportedMessages()[i].find(level) != std::string::npos);
    FUZZ_CHECK(ReportedMessages()[i].find(plain.left_cut[i] ? "cut short" : "of its chain") !=
               std::string::npos);
  }
  // The name beside the input: a sheet's, or any other picture's.
  const std::string picture = fuzz::InScratch(levels ? "in.levels.png" : "in.preview.png");
  const fuzz::Bytes png = fuzz::ReadFile(picture);
  FUZZ_CHECK(PngMadeBy(picture.c_str(), "m8preview"));
  std::remove(picture.c_str());
  FUZZ_CHECK(fuzz::ScratchEntries().empty());
  PngImage image;
  FUZZ_CHECK(DecodePng(png.data(), png.size(), image) == PngStatus::Ok);
  if (indexed) {
    FUZZ_CHECK(image.info.colour_type == 3 && image.info.bit_depth == 8 && image.info.palette_entries == 256);
    FUZZ_CHECK(image.info.width == width && image.info.height == height);
    FUZZ_CHECK(std::memcmp(image.info.palette.bytes, plain.palette.data(), PALETTE_BYTES) == 0);
    FUZZ_CHECK(std::memcmp(image.pixels.get(), plain.indices.data(), plain.indices.size()) == 0);
    return 0;
  }
  FUZZ_CHECK(image.info.pixels == PngPixels::Rgb);
  FUZZ_CHECK(image.info.width == plain.picture.width && image.info.height == plain.picture.height);
  FUZZ_CHECK(std::memcmp(image.pixels.get(), plain.picture.rgb.data(), plain.picture.rgb.size()) == 0);
  return 0;
}
