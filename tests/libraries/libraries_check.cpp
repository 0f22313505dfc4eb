// The libraries that PNG and JPEG reading and colour quantization link,
// checked where they are built: a PNG written and read back through png/
// (libspng and zlib), an 8-bit grey PNG compressed by libdeflate and read
// both ways (libdeflate's quick way and libspng's), JPEG files written by
// libjpeg-turbo (baseline 4:2:0, progressive 4:4:4, grey) and read back
// through jpeg/, and an image quantized to 256 colours by libimagequant.
// Built for Linux and for both Windows targets; ./dev test-windows runs the
// Windows builds under Wine and compares their output with the Linux
// build's, so that a library built differently for Windows shows (the
// JPEG rows are printed as a hash: the transforms, upsampling and colour
// conversion must give the same bytes with and without the library's
// processor extensions).
//
// Prints four lines, exit code 0; a failed check prints what failed, exit
// code 1.
#include <libdeflate.h>
#include <libimagequant.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include "jpeg/jpeg.h"
#include "png/png_codec.h"

namespace {

constexpr std::uint32_t WIDTH = 37;
constexpr std::uint32_t HEIGHT = 23;

// A smooth field of many colours (or greys, with one channel), different in
// every row and column.
std::vector<std::uint8_t> Field(int channels) {
  std::vector<std::uint8_t> pixels(std::size_t{WIDTH} * HEIGHT * static_cast<std::size_t>(channels));
  for (std::uint32_t y = 0; y < HEIGHT; ++y) {
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      std::uint8_t* p = &pixels[(std::size_t{y} * WIDTH + x) * static_cast<std::size_t>(channels)];
      p[0] = static_cast<std::uint8_t>(x * 7 + y * 3);
      if (channels == 1) continue;
      p[1] = static_cast<std::uint8_t>(y * 11 + (x * x) % 29);
      p[2] = static_cast<std::uint8_t>(200 - x * 5 + y);
      if (channels == 4) p[3] = 255;
    }
  }
  return pixels;
}

std::uint32_t Fnv1a(const std::uint8_t* data, std::size_t size, std::uint32_t hash = 2166136261u) {
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

bool PngRoundTrip() {
  const std::vector<std::uint8_t> rgb = Field(3);
  std::vector<std::uint8_t> file;
  if (!EncodeRgbPng(rgb.data(), WIDTH, HEIGHT, PngWriter::To(file))) {
    std::printf("writing a PNG failed\n");
    return false;
  }
  PngImage image;
  const PngStatus status = DecodePng(file.data(), file.size(), image);
  if (status != PngStatus::Ok || image.info.pixels != PngPixels::Rgb || image.info.width != WIDTH ||
      image.info.height != HEIGHT || std::memcmp(image.pixels.get(), rgb.data(), rgb.size()) != 0) {
    std::printf("the PNG read back differs from the image written\n");
    return false;
  }
  std::printf("png: %u x %u written and read back\n", static_cast<unsigned>(WIDTH),
              static_cast<unsigned>(HEIGHT));
  return true;
}

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutChunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
  PutBigEndian32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  PutBigEndian32(png, libdeflate_crc32(0, png.data() + start, png.size() - start));
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

bool QuickWay() {
  // Grey rows, each after its filter type 0 (the values as they are).
  const std::vector<std::uint8_t> grey = Field(1);
  std::vector<std::uint8_t> rows;
  for (std::size_t at = 0; at < grey.size(); at += WIDTH) {
    rows.push_back(0);
    rows.insert(rows.end(), grey.data() + at, grey.data() + at + WIDTH);
  }
  const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(6));
  if (!compressor) return false;
  std::vector<std::uint8_t> stream(libdeflate_zlib_compress_bound(compressor.get(), rows.size()));
  stream.resize(
      libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(), stream.data(), stream.size()));
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> ihdr;
  PutBigEndian32(ihdr, WIDTH);
  PutBigEndian32(ihdr, HEIGHT);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  PutChunk(png, "IHDR", ihdr);
  PutChunk(png, "IDAT", stream);
  PutChunk(png, "IEND", {});
  for (const PngReader::Way way : {PngReader::Way::Quickest, PngReader::Way::Streamed}) {
    PngReader reader(way);
    std::vector<std::uint8_t> read(grey.size());
    bool same = !stream.empty() && reader.Start(png.data(), png.size()) == PngStatus::Ok &&
                reader.info().pixels == PngPixels::Grey;
    for (std::uint32_t y = 0; same && y < HEIGHT; ++y)
      same = reader.ReadRow(&read[std::size_t{y} * WIDTH]) == PngStatus::Ok;
    if (!same || read != grey) {
      std::printf("the grey PNG compressed by libdeflate reads back wrong %s\n",
                  way == PngReader::Way::Quickest ? "the quick way" : "through libspng");
      return false;
    }
  }
  std::printf("deflate %s: %u x %u grey read back both ways\n", LIBDEFLATE_VERSION_STRING,
              static_cast<unsigned>(WIDTH), static_cast<unsigned>(HEIGHT));
  return true;
}

// `pixels` (grey or RGB) written as a JPEG by libjpeg-turbo, at quality 90
// with the given sampling of the chroma, progressive or not. The library's
// own error handler ends the program on a failure, which writing these
// images never meets.
std::vector<std::uint8_t> EncodeJpeg(const std::vector<std::uint8_t>& pixels, int channels,
                                     int chroma_sampling, bool progressive) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = WIDTH;
  cinfo.image_height = HEIGHT;
  cinfo.input_components = channels;
  cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  if (channels == 3) {
    cinfo.comp_info[0].h_samp_factor = chroma_sampling;
    cinfo.comp_info[0].v_samp_factor = chroma_sampling;
  }
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t row_bytes = std::size_t{WIDTH} * static_cast<std::size_t>(channels);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(pixels.data()) + row_bytes * cinfo.next_scanline;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

bool JpegRoundTrip() {
  struct Case {
    const char* what;
    int channels;
    int chroma_sampling;
    bool progressive;
  };
  const Case cases[] = {
      {"baseline 4:2:0", 3, 2, false}, {"progressive 4:4:4", 3, 1, true}, {"grey", 1, 1, false}};
  std::uint32_t hash = 2166136261u;
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> pixels = Field(c.channels);
    const std::vector<std::uint8_t> file = EncodeJpeg(pixels, c.channels, c.chroma_sampling, c.progressive);
    JpegReader reader;
    std::vector<std::uint8_t> read(pixels.size());
    bool ok = reader.Start(file.data(), file.size()) == ImageStatus::Ok && reader.info().width == WIDTH &&
              reader.info().height == HEIGHT &&
              reader.info().pixels == (c.channels == 1 ? ImagePixels::Grey : ImagePixels::Rgb);
    for (std::uint32_t y = 0; ok && y < HEIGHT; ++y) {
      ok = reader.ReadRow(&read[std::size_t{y} * WIDTH * static_cast<std::size_t>(c.channels)]) ==
           ImageStatus::Ok;
    }
    // Lossy, but near: a mean difference of at most 12 a sample (the chroma
    // of this field, which changes at every pixel, loses most at 4:2:0).
    std::uint64_t difference = 0;
    for (std::size_t i = 0; ok && i < pixels.size(); ++i) {
      difference += static_cast<std::uint64_t>(std::abs(int{pixels[i]} - int{read[i]}));
    }
    if (!ok || difference > 12 * pixels.size()) {
      std::printf("the JPEG (%s) written by libjpeg-turbo reads back wrong\n", c.what);
      return false;
    }
    hash = Fnv1a(file.data(), file.size(), hash);
    hash = Fnv1a(read.data(), read.size(), hash);
  }
  const int version = LIBJPEG_TURBO_VERSION_NUMBER;
  std::printf(
      "jpeg %d.%d.%d: %u x %u baseline 4:2:0, progressive 4:4:4 and grey written and read back, result "
      "%08x\n",
      version / 1000000, version / 1000 % 1000, version % 1000, static_cast<unsigned>(WIDTH),
      static_cast<unsigned>(HEIGHT), static_cast<unsigned>(hash));
  return true;
}

struct AttrDeleter {
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct ImageDeleter {
  void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct ResultDeleter {
  void operator()(liq_result* result) const { liq_result_destroy(result); }
};

bool Quantize() {
  const std::vector<std::uint8_t> rgba = Field(4);
  const std::unique_ptr<liq_attr, AttrDeleter> attr(liq_attr_create());
  if (!attr) return false;
  const std::unique_ptr<liq_image, ImageDeleter> image(
      liq_image_create_rgba(attr.get(), rgba.data(), WIDTH, HEIGHT, 0));
  liq_result* raw = nullptr;
  if (!image || liq_set_max_colors(attr.get(), 64) != LIQ_OK ||
      liq_image_quantize(image.get(), attr.get(), &raw) != LIQ_OK) {
    std::printf("quantizing failed\n");
    return false;
  }
  const std::unique_ptr<liq_result, ResultDeleter> result(raw);
  liq_set_dithering_level(result.get(), 0);
  std::vector<std::uint8_t> indices(std::size_t{WIDTH} * HEIGHT);
  if (liq_write_remapped_image(result.get(), image.get(), indices.data(), indices.size()) != LIQ_OK) {
    std::printf("remapping failed\n");
    return false;
  }
  const liq_palette* palette = liq_get_palette(result.get());
  std::uint32_t hash = Fnv1a(indices.data(), indices.size());
  for (unsigned i = 0; i < palette->count; ++i) {
    const std::uint8_t entry[4] = {palette->entries[i].r, palette->entries[i].g, palette->entries[i].b,
                                   palette->entries[i].a};
    hash = Fnv1a(entry, sizeof entry, hash);
  }
  std::printf("imagequant %d: %u colours, result %08x\n", liq_version(), palette->count,
              static_cast<unsigned>(hash));
  return palette->count > 1 && palette->count <= 64;
}

}  // namespace

int main() {
  const bool png = PngRoundTrip();
  const bool quick = QuickWay();
  const bool jpeg = JpegRoundTrip();
  const bool quantized = Quantize();
  return png && quick && jpeg && quantized ? 0 : 1;
}
