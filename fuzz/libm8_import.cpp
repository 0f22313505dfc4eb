// libm8's m8_import_file through its C interface on any bytes (named .tga
// or not, so that TGA is tried too), with options chosen by a hash of the
// bytes: the status is the one that the engine's import job gives for the
// same file and options, and a texture's bytes are exactly the job's.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "fuzz/common.h"
#include "importer/importer.h"
#include "importer/kinds.h"
#include "m8.h"

namespace {

class QuietHost : public ConversionHost {
 public:
  void Progress(const std::string&) override {}
};

m8_status Expected(ConversionStatus status) {
  switch (status) {
    case ConversionStatus::Converted:
      return M8_OK;
    case ConversionStatus::InvalidInput:
      return M8_INVALID_IMAGE;
    case ConversionStatus::Unsupported:
      return M8_UNSUPPORTED;
    case ConversionStatus::CutShort:
      return M8_CUT_SHORT;
    case ConversionStatus::TooLarge:
      return M8_TOO_LARGE;
    case ConversionStatus::NotAnImage:
      return M8_NOT_AN_IMAGE;
    case ConversionStatus::OutOfMemory:
      return M8_OUT_OF_MEMORY;
    case ConversionStatus::CannotOpenOutput:
    case ConversionStatus::CannotWriteOutput:
      break;
  }
  FUZZ_CHECK(!"a job to memory has no output file");
  return M8_OK;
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
  {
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
  }

  std::uint8_t given[768];
  for (int i = 0; i < 768; ++i) given[i] = static_cast<std::uint8_t>((i * 37 + (hash >> 20)) & 0xff);
  m8_import_options options;
  m8_import_options_init(&options);
  options.palette = (hash >> 2) % 3 == 0 ? given : nullptr;
  options.dither = (hash >> 4) % 4 == 0;
  options.transparent_index = (hash >> 6) % 3 == 0 ? static_cast<int>((hash >> 8) & 0xff) : -1;
  for (int c = 0; c < 3; ++c) options.background[c] = static_cast<std::uint8_t>(hash >> (9 + 7 * c));
  // Bits of their own for the newer options: the hash's are spent above.
  const std::uint32_t more = hash * 2654435761u;
  options.linear = (more >> 27) % 3 == 0;
  options.chain_palette = (more >> 29) % 2 == 0 ? 7 : 0;  // any non-zero value is on

  m8_texture* texture = nullptr;
  const m8_status status = m8_import_file(path.c_str(), &options, &texture);

  Palette palette;
  std::memcpy(palette.bytes, given, sizeof given);
  ColourOptions colours;
  colours.palette = options.palette ? &palette : nullptr;
  colours.dither = options.dither != 0;
  colours.transparent_index = options.transparent_index;
  colours.linear = options.linear != 0;
  colours.chain_palette = options.chain_palette != 0;
  std::memcpy(colours.background, options.background, 3);
  QuietHost host;
  M8MemorySink sink("in");
  M8Output out(sink, "in", host);
  const ConversionResult result = ImportImageToM8(path.c_str(), ALL_IMAGE_KINDS, colours, out, host);
  std::remove(path.c_str());

  FUZZ_CHECK(status == Expected(result.status));
  FUZZ_CHECK((texture != nullptr) == (status == M8_OK));
  if (texture) {
    void* bytes = nullptr;
    std::size_t length = 0;
    FUZZ_CHECK(m8_write_memory(texture, &bytes, &length) == M8_OK);
    FUZZ_CHECK(length == sink.size() && std::memcmp(bytes, sink.bytes().get(), length) == 0);
    m8_free(bytes);
    m8_texture_free(texture);
  }
  return 0;
}
