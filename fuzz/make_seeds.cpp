// Writes the seed corpus of the fuzz targets: a few tiny well-formed inputs
// per target, made by the project's own writers. Usage: make_fuzz_seeds <folder>
// (the files go to <folder>/<target>/).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/m8.h"
#include "samples/png_writers.h"
#include "samples/writers.h"
#include "tests/bmp/bmp_files.h"

namespace {

using samples::Bytes;

// True only if the file was opened, took every byte and closed without error. An existing seed of
// the same name is overwritten, so a rerun refreshes the corpus.
bool Save(const std::filesystem::path& folder, const std::string& target, const std::string& name,
          const Bytes& bytes) {
  std::error_code ec;
  // The overload with an error code does not throw; a folder that could not be made shows up as
  // the failed fopen below.
  std::filesystem::create_directories(folder / target, ec);
  const std::string path = (folder / target / name).string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "make_fuzz_seeds: cannot create %s\n", path.c_str());
    return false;
  }
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // own result counts too, because buffered bytes may reach the disk only here.
  return std::fclose(f) == 0 && ok;
}

// Runs ignore row ends: a 4-pixel row starts 0, 0, 0, 37 for seed 0. With seed 3 the values go
// 183, then 220 from pixel 3 on. A zero side gives an empty vector.
Bytes Pixels(int width, int height, int seed) {
  Bytes pixels(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // Runs of equal values and values of 192 and above, which need a run byte.
    pixels[i] = static_cast<std::uint8_t>((i / 3) * 37 + seed * 61);
  }
  return pixels;
}

Bytes Pcx(int width, int height, int bytes_per_line, int seed) {
  const Bytes pixels = Pixels(width, height, seed);
  return samples::EncodePcx(width, height, pixels.data(), samples::RampPalette(), bytes_per_line);
}

// An image of runs of 63 (the last one shorter), as densely as the format
// allows: large images in small inputs, for the rule on large images cut
// short.
Bytes LongRunPcx(int width, int height) {
  Bytes bytes = samples::PcxHeader(width - 1, height - 1, width);
  for (int done = 0, run = 0; done < width * height; done += 63, ++run) {
    bytes.push_back(static_cast<std::uint8_t>(192 + std::min(63, width * height - done)));
    bytes.push_back(static_cast<std::uint8_t>(run * 37));
  }
  const Palette palette = samples::RampPalette();
  bytes.push_back(12);
  bytes.insert(bytes.end(), palette.bytes, palette.bytes + PALETTE_BYTES);
  return bytes;
}

// Needs offset >= M8_HEADER_SIZE: a smaller one would wrap the shift of the level offsets and let
// the resize cut into the header. Only level 0's pixels are stored, which is all the export reads.
Bytes M8(std::uint32_t width, std::uint32_t height, std::uint32_t offset, std::uint32_t block) {
  M8Header header = MakeZeroM8Header();
  header.version = M8_VERSION;
  SetM8Name(header.texture_name, "seed");
  const M8ChainLayout chain = LayOutM8Chain(width, height);
  FillM8LevelTable(header, chain);
  const int levels = chain.count;
  for (int i = 0; i < levels; ++i) header.level_offset[i] += offset - M8_HEADER_SIZE;
  header.palette = samples::RampPalette();
  header.attributes[0] = block;  // the fuzz target's block size for the export
  Bytes bytes(sizeof header);
  std::memcpy(bytes.data(), &header, sizeof header);
  // Fills a gap before level 0 with a non-zero byte, so an export that ignored level_offset[0]
  // would give visibly different pixels.
  bytes.resize(offset, 0xAA);
  const Bytes pixels = Pixels(static_cast<int>(width), static_cast<int>(height), 1);
  bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  return bytes;
}

// A texture with its whole chain, each level's pixels drawn on their own;
// `options` goes to attributes[0], where the preview target finds --levels
// (bit 0) and --size (the rest, modulo 64).
Bytes Chain(std::uint32_t width, std::uint32_t height, std::uint32_t options) {
  M8Header header = MakeZeroM8Header();
  header.version = M8_VERSION;
  const M8ChainLayout chain = LayOutM8Chain(width, height);
  FillM8LevelTable(header, chain);
  header.palette = samples::RampPalette();
  header.attributes[0] = options;
  Bytes bytes(sizeof header);
  std::memcpy(bytes.data(), &header, sizeof header);
  for (int i = 0; i < chain.count; ++i) {
    const Bytes pixels = Pixels(static_cast<int>(chain.width[i]), static_cast<int>(chain.height[i]), i + 1);
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  }
  return bytes;
}

Bytes SetU32(Bytes bytes, std::size_t at, std::uint32_t value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
  return bytes;
}

Bytes Wal(const std::string& name, std::uint32_t width, std::uint32_t height) {
  samples::WalTexture wal;
  wal.name = name;
  wal.aux_name = "aux";
  wal.width = width;
  wal.height = height;
  wal.attributes[0] = 1;
  // Sides are halved without a floor of 1, so small textures run out of pixels: 4x4 gives 16, 4, 1
  // and 0 bytes.
  for (int i = 0; i < 4; ++i) {
    wal.levels[i] = Pixels(static_cast<int>(width >> i), static_cast<int>(height >> i), i);
  }
  return samples::EncodeWal(wal);
}

// width - 1 and height - 1 in 9 bits each, n - 1 entries, the entries, pixels.
Bytes Reduce(int width, int height, int entries, int seed) {
  // Sides must be 1 to 512 and entries 1 to 256 for the reduced numbers to fit. Reduce(33, 1, 2,
  // 2) starts 32, 0, 0, 0, 1, then has 6 palette bytes and 33 pixels.
  Bytes bytes = {static_cast<std::uint8_t>(width - 1), static_cast<std::uint8_t>((width - 1) >> 8),
                 static_cast<std::uint8_t>(height - 1), static_cast<std::uint8_t>((height - 1) >> 8),
                 static_cast<std::uint8_t>(entries - 1)};
  for (int i = 0; i < 3 * entries; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 53 + seed * 17));
  const Bytes pixels = Pixels(width, height, seed);
  bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  return bytes;
}

// A small PNG of `shape` with varied samples; an indexed one gets a PLTE of
// as many entries as its depth allows, up to `entries`.
Bytes Png(const samples::PngShape& shape, int entries = 256) {
  const int channels = samples::PngChannels(shape.colour_type);
  const unsigned limit = shape.colour_type == 3
                             ? static_cast<unsigned>(std::min(entries, 1 << shape.bit_depth))
                             : 1u << shape.bit_depth;
  std::vector<std::uint16_t> values(std::size_t{shape.width} * shape.height *
                                    static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<std::uint16_t>((i * 2654435761u >> 7) % limit);
  Bytes palette;
  if (shape.colour_type == 3) {
    for (unsigned i = 0; i < 3 * limit; ++i) palette.push_back(static_cast<std::uint8_t>(i * 37));
  }
  return samples::EncodePng(shape, values, palette);
}

// The same with a tRNS chunk of `trns` before the image data.
Bytes PngWithTrns(const samples::PngShape& shape, const Bytes& trns, int entries = 256) {
  return samples::InsertPngChunk(Png(shape, entries), "IDAT", {"tRNS", trns});
}

// A BMP of `layout` holding values that differ from pixel to pixel (indices
// on a palette of as many entries as they reach), or the RLE codes given.
Bytes Bmp(const bmpfiles::Layout& layout, std::uint32_t width, std::uint32_t height,
          const Bytes& codes = {}) {
  std::vector<bmpfiles::Rgb> palette;
  if (layout.bits <= 8) {
    const std::uint32_t entries = layout.colours_used != 0 ? layout.colours_used : 1u << layout.bits;
    for (std::uint32_t i = 0; i < entries; ++i) {
      palette.push_back({static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i * 11 + 100),
                         static_cast<std::uint8_t>(255 - i)});
    }
  }
  if (!codes.empty()) return bmpfiles::MakeRleBmp(layout, width, height, palette, codes);
  std::vector<std::uint32_t> values;
  for (std::uint32_t i = 0; i < width * height; ++i) {
    values.push_back(layout.bits <= 8 ? (i * 7 + i / width) % static_cast<std::uint32_t>(palette.size())
                                      : i * 0x01030507u);
  }
  return bmpfiles::MakeBmp(layout, width, height, palette, values);
}

bmpfiles::Layout BmpLayout(std::uint32_t header, unsigned bits, std::uint32_t compression = bmpfiles::RGB,
                           std::initializer_list<std::uint32_t> masks = {}, bool top_down = false) {
  bmpfiles::Layout layout;
  layout.header = header;
  layout.bits = bits;
  layout.compression = compression;
  int i = 0;
  for (const std::uint32_t mask : masks) layout.masks[i++] = mask;
  layout.top_down = top_down;
  return layout;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  bool ok = true;
  for (const char* target : {"pcx_decode", "pcx_job"}) {
    ok = ok && Save(folder, target, "seed-4x3.pcx", Pcx(4, 3, 0, 0)) &&
         Save(folder, target, "seed-5x2-padded.pcx", Pcx(5, 2, 6, 1)) &&
         Save(folder, target, "seed-1x1.pcx", Pcx(1, 1, 0, 2)) &&
         Save(folder, target, "seed-9x2.pcx", Pcx(9, 2, 0, 3));
  }
  // 75,000 pixels in a file of 3,279 bytes, and 20,000 x 20,000 claimed by
  // one of 899.
  Bytes claims = LongRunPcx(20, 1000);
  samples::PutU16(claims, 8, 19999);
  samples::PutU16(claims, 10, 19999);
  claims.resize(899);
  ok = ok && Save(folder, "pcx_decode", "seed-300x250-runs.pcx", LongRunPcx(300, 250)) &&
       Save(folder, "pcx_job", "seed-20000x20000-claimed.pcx", claims);
  ok = ok && Save(folder, "m8_to_tga", "seed-3x2.m8", M8(3, 2, M8_HEADER_SIZE, 0)) &&
       Save(folder, "m8_to_tga", "seed-5x4-rows.m8", M8(5, 4, M8_HEADER_SIZE, 6)) &&
       Save(folder, "m8_to_tga", "seed-2x2-far.m8", M8(2, 2, 1100, 1));
  ok = ok && Save(folder, "m8_preview", "seed-8x6-levels.m8", Chain(8, 6, 1)) &&
       Save(folder, "m8_preview", "seed-12x5-size3.m8", Chain(12, 5, 3 << 1)) &&
       Save(folder, "m8_preview", "seed-5x9-levels-size4.m8", Chain(5, 9, 4 << 1 | 1)) &&
       Save(folder, "m8_preview", "seed-3x2-alone-size2.m8", M8(3, 2, M8_HEADER_SIZE, 2 << 1)) &&
       Save(folder, "m8_preview", "seed-7x5-indexed.m8", Chain(7, 5, 0x80)) &&
       // Level 0 behind a gap.
       Save(folder, "m8_preview", "seed-6x4-far-indexed.m8", M8(6, 4, 1100, 0x80)) &&
       // Level 1 does not halve, level 2 lies past the end.
       Save(folder, "m8_preview", "seed-damaged-levels.m8",
            SetU32(SetU32(Chain(9, 4, 1), 36 + 4, 5), 164 + 8, 0xFFFFFF00u));
  ok = ok && Save(folder, "wal_to_m8", "seed-4x4.wal", Wal("seed/four", 4, 4)) &&
       Save(folder, "wal_to_m8", "seed-8x2.wal", Wal("seed/eight", 8, 2)) &&
       Save(folder, "wal_to_m8", "seed-1x1.wal", Wal("seed/one", 1, 1));
  ok = ok && Save(folder, "mip_reduce", "seed-5x3.bin", Reduce(5, 3, 4, 0)) &&
       Save(folder, "mip_reduce", "seed-8x8.bin", Reduce(8, 8, 256, 1)) &&
       Save(folder, "mip_reduce", "seed-33x1.bin", Reduce(33, 1, 2, 2));
  ok = ok && Save(folder, "png_decode", "seed-indexed-2bit-interlaced.png", Png({5, 3, 3, 2, true})) &&
       Save(folder, "png_decode", "seed-indexed-8bit.png", Png({6, 4, 3, 8, false}, 20)) &&
       Save(folder, "png_decode", "seed-grey-1bit.png", Png({9, 2, 0, 1, false})) &&
       Save(folder, "png_decode", "seed-grey-alpha-interlaced.png", Png({4, 4, 4, 8, true})) &&
       Save(folder, "png_decode", "seed-rgba-16bit.png", Png({3, 3, 6, 16, false})) &&
       Save(folder, "png_decode", "seed-rgb.png", Png({2, 2, 2, 8, false})) &&
       Save(folder, "png_decode", "seed-grey-8bit.png", Png({7, 5, 0, 8, false}));
  // Transparent: tRNS of entries, of grey and RGB keys that pixels have
  // (the first pixel's samples), and alpha channels.
  ok =
      ok &&
      Save(folder, "png_decode", "seed-indexed-8bit-trns.png",
           PngWithTrns({6, 4, 3, 8, false}, {0, 90, 255, 7}, 20)) &&
      Save(folder, "png_decode", "seed-indexed-4bit-trns-interlaced.png",
           PngWithTrns({5, 5, 3, 4, true}, {128, 0})) &&
      Save(folder, "png_decode", "seed-grey-8bit-trns.png", PngWithTrns({7, 5, 0, 8, false}, {0, 0})) &&
      Save(folder, "png_decode", "seed-grey-2bit-trns.png", PngWithTrns({9, 2, 0, 2, false}, {0, 0})) &&
      Save(folder, "png_decode", "seed-grey-16bit-trns.png", PngWithTrns({4, 3, 0, 16, false}, {0, 0})) &&
      Save(folder, "png_decode", "seed-rgb-trns.png", PngWithTrns({4, 3, 2, 8, false}, {0, 0, 0, 0, 0, 0})) &&
      Save(folder, "png_decode", "seed-rgb-16bit-trns-interlaced.png",
           PngWithTrns({3, 3, 2, 16, true}, {0, 0, 0, 0, 0, 0})) &&
      Save(folder, "png_decode", "seed-grey-alpha-16bit.png", Png({3, 2, 4, 16, false})) &&
      Save(folder, "png_decode", "seed-rgba-8bit.png", Png({4, 3, 6, 8, false})) &&
      // A suggested PLTE after the key: read with transparency dropped,
      // refused with it kept.
      Save(folder, "png_decode", "seed-rgb-trns-before-plte.png",
           samples::InsertPngChunk(PngWithTrns({4, 3, 2, 8, false}, {0, 0, 0, 0, 0, 0}), "IDAT",
                                   {"PLTE", {1, 2, 3}}));
  ok = ok && Save(folder, "png_job", "seed-indexed-4bit.png", Png({7, 5, 3, 4, false})) &&
       Save(folder, "png_job", "seed-indexed-8bit-interlaced.png", Png({9, 6, 3, 8, true}, 40)) &&
       Save(folder, "png_job", "seed-indexed-8bit.png", Png({11, 7, 3, 8, false}, 60)) &&
       Save(folder, "png_job", "seed-grey-8bit.png", Png({8, 6, 0, 8, false})) &&
       Save(folder, "png_job", "seed-grey-2bit.png", Png({6, 5, 0, 2, false})) &&
       Save(folder, "png_job", "seed-rgb-few-colours.png", Png({12, 12, 2, 8, false})) &&
       Save(folder, "png_job", "seed-rgb-many-colours.png", Png({24, 24, 2, 8, false})) &&
       Save(folder, "png_job", "seed-rgba-16bit-interlaced.png", Png({5, 4, 6, 16, true}));
  // BMP: every header size, indices, masks, RLE with every code; the
  // files of other programs are in the committed corpus beside these.
  bmpfiles::Layout rle8 = BmpLayout(40, 8, bmpfiles::RLE8);
  rle8.colours_used = 12;
  bmpfiles::Layout rle4 = BmpLayout(124, 4, bmpfiles::RLE4);
  ok =
      ok && Save(folder, "bmp_decode", "seed-core-1bit.bmp", Bmp(BmpLayout(12, 1), 13, 3)) &&
      Save(folder, "bmp_decode", "seed-core-24bit.bmp", Bmp(BmpLayout(12, 24), 3, 2)) &&
      Save(folder, "bmp_decode", "seed-info-4bit-top-down.bmp", Bmp(BmpLayout(40, 4, 0, {}, true), 7, 3)) &&
      Save(folder, "bmp_decode", "seed-info-565.bmp",
           Bmp(BmpLayout(40, 16, 3, {0xf800, 0x7e0, 0x1f}), 5, 3)) &&
      Save(folder, "bmp_decode", "seed-info-4444.bmp",
           Bmp(BmpLayout(40, 16, 6, {0xf00, 0xf0, 0xf, 0xf000}), 3, 3)) &&
      Save(folder, "bmp_decode", "seed-52-24bit.bmp",
           Bmp(BmpLayout(52, 24, 3, {0xff0000, 0xff00, 0xff}), 3, 2)) &&
      Save(folder, "bmp_decode", "seed-108-2-10-10-10.bmp",
           Bmp(BmpLayout(108, 32, 3, {0x3ff00000, 0xffc00, 0x3ff, 0xc0000000}, true), 3, 2)) &&
      Save(folder, "bmp_decode", "seed-rle8-codes.bmp",
           Bmp(rle8, 6, 5, {2, 1, 0, 3, 2, 3, 4, 0, 0, 0, 1, 1, 0, 2, 2, 1, 3, 3, 0, 0, 9, 5, 0, 0, 0, 1})) &&
      Save(folder, "bmp_decode", "seed-rle4-codes.bmp",
           Bmp(rle4, 5, 3, {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 2, 0x66, 0, 2, 0, 1, 1, 0xf0, 0, 1}));
  return ok ? 0 : 1;
}
