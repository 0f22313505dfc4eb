// The import job of m8import on any bytes, through the reader of whatever
// kind they are (named .tga or not, so that TGA is tried too), with options
// chosen by a hash of the bytes: a given palette or none, dithering, a
// background, a transparent index. Where the kind's reader reads the image
// (held here whole, as each pixel's own colour and alpha), the texture must
// follow the rules of colours/colours.h:
//   - laid on the background: every smaller level the chain's rule over the
//     laid colours; level 0 an indexed image's own indices, or the laid
//     colours exactly when there are at most 256 of them, or each laid
//     colour's nearest entry of a given palette; a note exactly when a
//     pixel is less than opaque;
//   - cut out: level 0 N exactly where alpha is below 128; every smaller
//     level the cut-out rule over the opaque pixels' own colours; no note.
// Where the reader refuses the file, the job refuses it with the reader's
// message. The texture goes to memory.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "colours/entries.h"
#include "fuzz/common.h"
#include "importer/importer.h"
#include "importer/kinds.h"
#include "tests/reference/literal.h"

namespace {

class RecordingHost : public ConversionHost {
 public:
  void Progress(const std::string&) override {}
  void Note(const std::string& text) override { notes.push_back(text); }
  bool SecondThread() const override { return false; }
  std::vector<std::string> notes;
};

Palette GivenPalette(std::uint32_t seed) {
  Palette palette{};
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c)
      palette.bytes[3 * i + c] = static_cast<std::uint8_t>((i * (37 + 54 * c) + seed) & 0xff);
  }
  return palette;
}

// The nearest entry other than `excluded` (-1 for none), lowest index among
// equals.
std::uint8_t Nearest(const Palette& palette, const std::uint8_t* rgb, int excluded) {
  int best = -1, best_distance = 0;
  for (int i = 0; i < 256; ++i) {
    if (i == excluded) continue;
    const int distance = std::abs(palette.red(i) - rgb[0]) + std::abs(palette.green(i) - rgb[1]) +
                         std::abs(palette.blue(i) - rgb[2]);
    if (best < 0 || distance < best_distance) best = i, best_distance = distance;
  }
  return static_cast<std::uint8_t>(best);
}

// The image as its reader gives it: every pixel's own colour and alpha.
struct Pixels {
  std::vector<std::uint8_t> values;  // as read: indices, grey, or colours
  std::vector<std::uint8_t> rgb;
  std::vector<std::uint8_t> alpha;
};

bool ReadWhole(ImageSource& source, Pixels& out) {
  const ImageInfo& info = source.info();
  const std::size_t count = std::size_t{info.width} * info.height;
  out.values.resize(info.row_bytes() * info.height);
  for (std::uint32_t y = 0; y < info.height; ++y) {
    if (source.ReadRow(out.values.data() + info.row_bytes() * y) != ImageStatus::Ok) return false;
  }
  for (std::size_t p = 0; p < count; ++p) {
    const std::uint8_t* v = out.values.data() + p * info.bytes_per_pixel();
    switch (info.pixels) {
      case ImagePixels::Indices:
        out.rgb.insert(out.rgb.end(), info.palette.bytes + 3 * v[0], info.palette.bytes + 3 * v[0] + 3);
        out.alpha.push_back(info.palette_alpha[v[0]]);
        break;
      case ImagePixels::Grey:
        out.rgb.insert(out.rgb.end(), {v[0], v[0], v[0]});
        out.alpha.push_back(v[0] == info.grey_key ? 0 : 255);
        break;
      case ImagePixels::Rgb:
        out.rgb.insert(out.rgb.end(), v, v + 3);
        out.alpha.push_back(255);
        break;
      case ImagePixels::Rgba:
        out.rgb.insert(out.rgb.end(), v, v + 3);
        out.alpha.push_back(v[3]);
        break;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::ScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  const std::string path = fuzz::InScratch(hash & 1 ? "in.tga" : "in.img");
  fuzz::WriteFile(path, data, size);

  // The kind and the reader's verdict, as the job will find them.
  FilePtr file(std::fopen(path.c_str(), "rb"));
  FUZZ_CHECK(file != nullptr);
  const std::optional<ImageKind> kind = DetectImageKind(file.get(), path.c_str());
  ImageStatus status = ImageStatus::Invalid;
  std::unique_ptr<ImageSource> source;
  if (kind) source = StartImageSource(*kind, file.get(), path.c_str(), status);
  if (source && status == ImageStatus::Ok &&
      std::uint64_t{source->info().width} * source->info().height > fuzz::MAX_PIXELS) {
    std::remove(path.c_str());
    return 0;
  }
  Pixels pixels;
  const bool read = source && status == ImageStatus::Ok && ReadWhole(*source, pixels);

  ColourOptions options;
  const Palette given = GivenPalette(hash >> 20);
  options.palette = (hash >> 2) % 3 == 0 ? &given : nullptr;
  options.dither = (hash >> 4) % 4 == 0;
  options.transparent_index = (hash >> 6) % 3 == 0 ? static_cast<int>((hash >> 8) & 0xff) : -1;
  for (int c = 0; c < 3; ++c) options.background[c] = static_cast<std::uint8_t>(hash >> (9 + 7 * c));

  RecordingHost host;
  M8MemorySink sink("in");
  M8Output out(sink, "in", host);
  const ConversionResult result = ImportImageToM8(path.c_str(), ALL_IMAGE_KINDS, options, out, host);
  std::remove(path.c_str());

  if (!kind) {
    FUZZ_CHECK(result.status == ConversionStatus::NotAnImage);
    return 0;
  }
  if (status != ImageStatus::Ok) {
    FUZZ_CHECK(!result.converted());
    FUZZ_CHECK(result.message == ImageFailure(status, *source, path.c_str()).message);
    return 0;
  }
  if (!read) {
    FUZZ_CHECK(!result.converted());
    return 0;
  }
  FUZZ_CHECK(result.converted());

  const ImageInfo& info = source->info();
  const int width = static_cast<int>(info.width), height = static_cast<int>(info.height);
  const std::size_t count = std::size_t{info.width} * info.height;
  M8Header header;
  std::memcpy(&header, sink.bytes().get(), sizeof header);
  const M8ChainLayout chain = LayOutImageChain(info.width, info.height);
  FUZZ_CHECK(sink.size() == chain.end());
  const std::uint8_t* level0 = sink.bytes().get() + M8_HEADER_SIZE;
  const int n = options.transparent_index;

  if (n >= 0) {
    std::vector<std::uint8_t> opaque(count);
    for (std::size_t p = 0; p < count; ++p) opaque[p] = pixels.alpha[p] >= 128;
    for (std::size_t p = 0; p < count; ++p) {
      FUZZ_CHECK((level0[p] == n) == !opaque[p]);
      if (opaque[p] && options.palette && !options.dither) {
        FUZZ_CHECK(level0[p] == Nearest(header.palette, &pixels.rgb[3 * p], n));
      }
    }
    for (int k = 1; k < chain.count; ++k) {
      const std::vector<std::uint8_t> rule =
          literal::CutOutChainLevel(pixels.rgb.data(), opaque.data(), width, height, header.palette, n, k);
      FUZZ_CHECK(std::memcmp(sink.bytes().get() + chain.offset[k], rule.data(), rule.size()) == 0);
    }
    FUZZ_CHECK(host.notes.empty());
    return 0;
  }

  std::vector<std::uint8_t> laid(3 * count);
  bool transparent = false;
  for (std::size_t p = 0; p < count; ++p) {
    transparent = transparent || pixels.alpha[p] != 255;
    for (int c = 0; c < 3; ++c)
      laid[3 * p + c] = Lay(pixels.rgb[3 * p + c], pixels.alpha[p], options.background[c]);
  }
  FUZZ_CHECK(host.notes.size() == (transparent ? 1u : 0u));
  for (int k = 1; k < chain.count; ++k) {
    const std::vector<std::uint8_t> rule =
        literal::RgbChainLevel(laid.data(), width, height, header.palette, k);
    FUZZ_CHECK(std::memcmp(sink.bytes().get() + chain.offset[k], rule.data(), rule.size()) == 0);
  }
  if (options.palette) {
    FUZZ_CHECK(std::memcmp(&header.palette, &given, sizeof given) == 0);
    if (!options.dither) {
      for (std::size_t p = 0; p < count; ++p) FUZZ_CHECK(level0[p] == Nearest(given, &laid[3 * p], -1));
    }
  } else if (info.pixels == ImagePixels::Indices) {
    FUZZ_CHECK(std::memcmp(level0, pixels.values.data(), count) == 0);
  } else {
    // At most 256 laid colours are the palette exactly.
    std::vector<std::uint32_t> seen;
    for (std::size_t p = 0; p < count && seen.size() <= 256; ++p) {
      const std::uint32_t colour = Packed(&laid[3 * p]);
      if (std::find(seen.begin(), seen.end(), colour) == seen.end()) seen.push_back(colour);
    }
    if (seen.size() <= 256) {
      for (std::size_t p = 0; p < count; ++p) {
        FUZZ_CHECK(std::memcmp(header.palette.bytes + 3 * level0[p], &laid[3 * p], 3) == 0);
      }
    }
  }
  return 0;
}
