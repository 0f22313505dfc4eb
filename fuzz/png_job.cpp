// The whole PNG-to-M8 job on a fuzzed file in a scratch folder, on the
// image's own palette or on a given one, plain or dithered (chosen from the
// input's bytes, as is the instruction level). A file it refuses gets
// exactly the reader's message and no output; any other gives a complete M8
// whose tables follow the level rule, one progress line per level, and whose
// levels 1 and below are the chain's rule on the colours the reader decodes
// from the same bytes with their transparency, laid on black. Level 0 and
// the palette are checked against what each kind of image becomes: an
// indexed image its PLTE (laid by its tRNS) and indices, a grey one without
// transparent pixels the ramp and its values, few colours in order of first
// appearance, and otherwise each pixel's nearest entry (not for the
// dithered level 0s); and the note comes exactly when a pixel is less than
// opaque.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "formats/m8.h"
#include "fuzz/common.h"
#include "importer/importer.h"
#include "pcxconv/engine.h"
#include "png/png_codec.h"
#include "tests/reference/literal.h"

namespace {

// Every level is built and checked against the plain rule: small images
// keep the rate of inputs up.
constexpr std::uint64_t MAX_JOB_PIXELS = 512;

// One thread: a thread started for every input would take most of the time.
class RecordingHost : public ConversionHost {
 public:
  void Progress(const std::string& line) override { progress.push_back(line); }
  void Note(const std::string& text) override { notes.push_back(text); }
  bool SecondThread() const override { return false; }
  std::vector<std::string> progress;
  std::vector<std::string> notes;
};

// A palette of 256 distinct colours spread over the cube, and some ties.
Palette GivenPalette() {
  Palette palette{};
  for (int i = 0; i < 256; ++i) {
    palette.bytes[3 * i] = static_cast<std::uint8_t>((i * 37) & 0xff);
    palette.bytes[3 * i + 1] = static_cast<std::uint8_t>((i * 91 + 17) & 0xff);
    palette.bytes[3 * i + 2] = static_cast<std::uint8_t>(i < 250 ? (i * 153 + 5) & 0xff : 0);
  }
  return palette;
}

// A channel of alpha `a` laid on black, as the job lays it.
std::uint8_t OnBlack(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>((c * a + 127) / 255);
}

// The colours of every pixel, 3 bytes each, as the reader decoded them with
// their transparency and the job lays them on black; `transparent` tells
// whether any pixel was less than opaque.
fuzz::Bytes ColoursOf(const PngImage& image, bool& transparent) {
  const PngInfo& info = image.info;
  const std::size_t count = std::size_t{info.width} * info.height;
  fuzz::Bytes rgb(3 * count);
  transparent = false;
  for (std::size_t p = 0; p < count; ++p) {
    const std::uint8_t v = image.pixels.get()[p];
    std::uint8_t alpha = 255;
    switch (info.pixels) {
      case PngPixels::Indices:
        std::memcpy(&rgb[3 * p], info.palette.bytes + 3 * std::size_t{v}, 3);
        alpha = info.palette_alpha[v];
        break;
      case PngPixels::Grey:
        rgb[3 * p] = rgb[3 * p + 1] = rgb[3 * p + 2] = v;
        alpha = v == info.grey_key ? 0 : 255;
        break;
      case PngPixels::Rgb:
        std::memcpy(&rgb[3 * p], image.pixels.get() + 3 * p, 3);
        break;
      case PngPixels::Rgba:
        std::memcpy(&rgb[3 * p], image.pixels.get() + 4 * p, 3);
        alpha = image.pixels.get()[4 * p + 3];
        break;
    }
    transparent = transparent || alpha != 255;
    for (int c = 0; c < 3; ++c) rgb[3 * p + c] = OnBlack(rgb[3 * p + c], alpha);
  }
  return rgb;
}

fuzz::Bytes NearestEntries(const fuzz::Bytes& rgb, const Palette& palette) {
  fuzz::Bytes out;
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    out.push_back(literal::NearestPaletteIndex(palette, rgb[i], rgb[i + 1], rgb[i + 2]));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::ScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader's own verdict first, from the header alone: no decoding of
  // images larger than one input may take.
  PngReader reader;
  const PngStatus started = reader.Start(data, size);
  if (started == PngStatus::Ok &&
      std::uint64_t{reader.info().width} * reader.info().height > MAX_JOB_PIXELS) {
    return 0;
  }
  PngImage expected;
  const PngStatus status = DecodePng(data, size, expected, PngReader::Alpha::Keep);

  // A hash of every byte chooses the level and the options.
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  const std::span<const InstructionLevel> runnable = RunnableLevels();
  UseInstructionLevel(runnable[hash % runnable.size()]);
  const Palette given = GivenPalette();
  ColourOptions options;
  options.palette = (hash >> 8) % 3 == 0 ? &given : nullptr;
  options.dither = (hash >> 12) % 4 == 0;

  const std::string input = fuzz::InScratch("in.png");
  const std::string output = fuzz::InScratch("in.m8");
  fuzz::WriteFile(input, data, size);
  RecordingHost host;
  const ConversionResult result =
      ImportImageToM8(input.c_str(), output, KindBit(ImageKind::Png), options, host);

  if (status != PngStatus::Ok) {
    FUZZ_CHECK(!result.converted());
    FUZZ_CHECK(result.message == PngFailureMessage(status, input.c_str(), expected.info));
    FUZZ_CHECK(host.progress.empty());
    FUZZ_CHECK(!fuzz::Exists(output));
  } else {
    FUZZ_CHECK(result.converted());
    const fuzz::Bytes m8 = fuzz::ReadFile(output);
    FUZZ_CHECK(m8.size() >= M8_HEADER_SIZE);
    M8Header header;
    std::memcpy(&header, m8.data(), sizeof header);

    const PngInfo& info = expected.info;
    M8Header tables = MakeZeroM8Header();
    const M8ChainLayout chain = LayOutImageChain(info.width, info.height);
    FillM8LevelTable(tables, chain);
    FUZZ_CHECK(host.progress.size() == static_cast<std::size_t>(chain.count));
    for (int k = 0; k < chain.count; ++k) {
      FUZZ_CHECK(host.progress[static_cast<std::size_t>(k)] ==
                 "Writing mip " + std::to_string(k + 1) + "...\n");
    }
    FUZZ_CHECK(header.version == M8_VERSION);
    FUZZ_CHECK(std::strcmp(header.texture_name, "in") == 0);
    FUZZ_CHECK(std::memcmp(header.level_width, tables.level_width, sizeof tables.level_width) == 0);
    FUZZ_CHECK(std::memcmp(header.level_height, tables.level_height, sizeof tables.level_height) == 0);
    FUZZ_CHECK(std::memcmp(header.level_offset, tables.level_offset, sizeof tables.level_offset) == 0);
    FUZZ_CHECK(m8.size() == chain.end());

    bool transparent = false;
    const fuzz::Bytes colours = ColoursOf(expected, transparent);
    FUZZ_CHECK(host.notes.size() == (transparent ? 1u : 0u));
    const std::size_t count = std::size_t{info.width} * info.height;
    const fuzz::Bytes level0(m8.begin() + M8_HEADER_SIZE,
                             m8.begin() + M8_HEADER_SIZE + static_cast<std::ptrdiff_t>(count));
    std::size_t at = M8_HEADER_SIZE + count;
    for (int k = 1; k < chain.count; ++k) {
      const fuzz::Bytes rule = literal::RgbChainLevel(colours.data(), static_cast<int>(info.width),
                                                      static_cast<int>(info.height), header.palette, k);
      FUZZ_CHECK(std::memcmp(m8.data() + at, rule.data(), rule.size()) == 0);
      at += rule.size();
    }

    if (options.palette != nullptr) {
      FUZZ_CHECK(std::memcmp(&header.palette, &given, sizeof given) == 0);
      if (!options.dither) FUZZ_CHECK(level0 == NearestEntries(colours, given));
    } else if (info.pixels == PngPixels::Indices) {
      // Its palette, each entry laid on black by its alpha.
      Palette laid = info.palette;
      for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c)
          laid.bytes[3 * i + c] = OnBlack(info.palette.bytes[3 * i + c], info.palette_alpha[i]);
      }
      FUZZ_CHECK(std::memcmp(&header.palette, &laid, sizeof laid) == 0);
      FUZZ_CHECK(std::memcmp(level0.data(), expected.pixels.get(), count) == 0);
    } else if (info.pixels == PngPixels::Grey && !transparent) {
      for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) FUZZ_CHECK(header.palette.bytes[3 * i + c] == i);
      }
      FUZZ_CHECK(std::memcmp(level0.data(), expected.pixels.get(), count) == 0);
    } else {
      // Its distinct colours in order of first appearance.
      Palette first{};
      fuzz::Bytes indices;
      int distinct = 0;
      for (std::size_t p = 0; p < count && distinct <= 256; ++p) {
        int found = -1;
        for (int e = 0; e < distinct && found < 0; ++e) {
          if (std::memcmp(first.bytes + 3 * e, &colours[3 * p], 3) == 0) found = e;
        }
        if (found < 0 && distinct < 256) std::memcpy(first.bytes + 3 * distinct, &colours[3 * p], 3);
        if (found < 0) found = distinct++;
        indices.push_back(static_cast<std::uint8_t>(found));
      }
      if (distinct <= 256) {
        // Past the colours, the free entries: black first unless a colour
        // is black, then colours made for the smaller levels.
        FUZZ_CHECK(std::memcmp(&header.palette, &first, 3 * static_cast<std::size_t>(distinct)) == 0);
        bool black = false;
        for (int e = 0; e < distinct; ++e)
          black = black || (first.red(e) | first.green(e) | first.blue(e)) == 0;
        if (distinct < 256 && !black)
          FUZZ_CHECK((header.palette.red(distinct) | header.palette.green(distinct) |
                      header.palette.blue(distinct)) == 0);
        FUZZ_CHECK(level0 == indices);
      } else if (!options.dither) {
        FUZZ_CHECK(level0 == NearestEntries(colours, header.palette));
      }
    }
    std::remove(output.c_str());
  }
  std::remove(input.c_str());
  FUZZ_CHECK(fuzz::ScratchEntries().empty());
  UseInstructionLevel(ProcessorLevel());
  return 0;
}
