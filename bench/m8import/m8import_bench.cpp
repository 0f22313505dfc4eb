// The drawing helper of the m8import benchmark (run.py): TGA and BMP files
// written exactly as the benchmark needs them, which general image tools do
// not promise (they reorder or drop palette entries, pick the origin and
// the header for themselves).
//
//   m8import_bench indexed FORMAT PCX_FOLDER OUT_FOLDER
//       for every *.pcx of PCX_FOLDER writes OUT_FOLDER/NAME.tga or .bmp of
//       the same indices and the same 256-entry palette. FORMAT:
//         tga       colour-mapped TGA (type 1), 24-bit map entries
//         tga-rle   the same, run-length (type 9), runs of 3 or more as
//                   run packets, as ImageMagick writes them
//         tga-rle2  the same with runs of 2 or more as run packets, as some
//                   image editors write them: shorter packets, more of them
//         bmp       8-bit BMP, 40-byte header, 256-entry colour table
//         bmp-rle8  the same, RLE8
//   m8import_bench colour FORMAT PNG OUT
//       writes the pixels of the RGB PNG file PNG as OUT. FORMAT:
//         tga24, tga24-rle   true-colour TGA of 24 bits (type 2, 10)
//         tga32, tga32-rle   32 bits, with 8 bits of alpha
//         tga24-rle2, tga32-rle2  run-length with runs of 2 or more
//         bmp24              24-bit BMP (BI_RGB, 40-byte header)
//         bmp32              32-bit BMP with an alpha mask (BI_BITFIELDS,
//                            124-byte header, masks 00FF0000, 0000FF00,
//                            000000FF, FF000000, as image editors write it)
//       The 32-bit kinds get an alpha that rises from 64 at the left to 255
//       at the right, so that every column but the last is partly
//       transparent.
//   m8import_bench decode FILE [RUNS]
//       reads the TGA file FILE from a stream as m8import does, RUNS times
//       (default 20), each time with a new reader: Start, then ReadAll into
//       one block; then a pass of ReadRow after a Rewind. Prints the best
//       milliseconds of each: "start S readall A readrow R".
// Every file is written with its rows bottom-up, the usual order of both
// formats. Run-length rows are encoded each on its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/read_file.h"
#include "bmp/bmp.h"
#include "files/file.h"
#include "pcxconv/engine.h"
#include "png/png_codec.h"
#include "tga/records.h"
#include "tga/tga.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

template <typename Record>
void Append(Bytes& out, const Record& record) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
  out.insert(out.end(), bytes, bytes + sizeof record);
}

bool WriteFile(const fs::path& path, const Bytes& bytes) {
  std::FILE* out = std::fopen(path.string().c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written;
}

// An image to write: `channels` bytes a pixel (1: an index; 3 or 4: red,
// green, blue and alpha), rows from the top.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 1;
  Bytes pixels;
  Palette palette = {};
  const std::uint8_t* row(std::uint32_t y) const {
    return pixels.data() + std::size_t{y} * width * static_cast<std::size_t>(channels);
  }
};

// The bytes of one pixel as the file stores it: an index, or blue, green,
// red (and alpha).
void StoredPixel(const Picture& picture, const std::uint8_t* p, std::uint8_t* out) {
  if (picture.channels == 1) {
    out[0] = p[0];
    return;
  }
  out[0] = p[2];
  out[1] = p[1];
  out[2] = p[0];
  if (picture.channels == 4) out[3] = p[3];
}

// `shortest_run`: 0 for uncompressed data; otherwise the fewest equal
// pixels written as a run packet (2 or 3).
Bytes EncodeTga(const Picture& picture, std::size_t shortest_run) {
  const bool run_length = shortest_run != 0;
  const bool mapped = picture.channels == 1;
  const auto depth = static_cast<std::size_t>(picture.channels);
  TgaHeader header{};
  header.color_map_type = mapped ? 1 : 0;
  header.image_type = static_cast<std::uint8_t>((mapped ? TGA_TYPE_COLOUR_MAPPED : TGA_TYPE_TRUE_COLOUR) +
                                                (run_length ? TGA_TYPE_RUN_LENGTH : 0));
  header.color_map_length = mapped ? 256 : 0;
  header.color_map_entry_size = mapped ? 24 : 0;
  header.width = static_cast<std::uint16_t>(picture.width);
  header.height = static_cast<std::uint16_t>(picture.height);
  header.pixel_depth = static_cast<std::uint8_t>(8 * depth);
  header.image_descriptor = picture.channels == 4 ? 8 : 0;  // bottom-up, from the left
  Bytes out;
  Append(out, header);
  if (mapped) {
    for (int i = 0; i < 256; ++i) {
      const std::uint8_t* entry = picture.palette.bytes + 3 * i;
      out.insert(out.end(), {entry[2], entry[1], entry[0]});
    }
  }
  std::vector<std::uint8_t> row(std::size_t{picture.width} * depth);
  for (std::uint32_t y = picture.height; y-- > 0;) {
    for (std::uint32_t x = 0; x < picture.width; ++x)
      StoredPixel(picture, picture.row(y) + x * depth, &row[x * depth]);
    if (!run_length) {
      out.insert(out.end(), row.begin(), row.end());
      continue;
    }
    // Runs of `shortest_run` or more equal pixels as run packets, the rest
    // as raw packets, at most 128 pixels a packet.
    auto same = [&](std::size_t a, std::size_t b) {
      return std::memcmp(&row[a * depth], &row[b * depth], depth) == 0;
    };
    // Whether a run packet starts at x.
    auto run_at = [&](std::size_t x) {
      for (std::size_t i = 1; i < shortest_run; ++i)
        if (x + i >= picture.width || !same(x, x + i)) return false;
      return true;
    };
    for (std::size_t x = 0; x < picture.width;) {
      std::size_t run = 1;
      while (x + run < picture.width && run < 128 && same(x, x + run)) ++run;
      if (run >= shortest_run) {
        out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
        out.insert(out.end(), &row[x * depth], &row[x * depth] + depth);
        x += run;
        continue;
      }
      std::size_t raw = run;
      while (x + raw < picture.width && raw < 128 && !run_at(x + raw)) ++raw;
      out.push_back(static_cast<std::uint8_t>(raw - 1));
      out.insert(out.end(), &row[x * depth], &row[(x + raw) * depth]);
      x += raw;
    }
  }
  return out;
}

// RLE8 codes of one row: runs of two or more as (count, index), stretches
// of three or more others as an absolute run padded to two bytes, single
// pixels between as runs of one.
void EncodeRle8Row(const std::uint8_t* row, std::uint32_t width, Bytes& out) {
  for (std::uint32_t x = 0; x < width;) {
    std::uint32_t run = 1;
    while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
    if (run >= 2) {
      out.insert(out.end(), {static_cast<std::uint8_t>(run), row[x]});
      x += run;
      continue;
    }
    std::uint32_t literal = 1;
    while (x + literal < width && literal < 255 &&
           !(x + literal + 1 < width && row[x + literal] == row[x + literal + 1]))
      ++literal;
    if (literal < 3) {
      for (std::uint32_t i = 0; i < literal; ++i) out.insert(out.end(), {1, row[x + i]});
    } else {
      out.insert(out.end(), {0, static_cast<std::uint8_t>(literal)});
      out.insert(out.end(), row + x, row + x + literal);
      if (literal % 2 != 0) out.push_back(0);
    }
    x += literal;
  }
}

Bytes EncodeBmp(const Picture& picture, bool rle8) {
  const bool indexed = picture.channels == 1;
  const bool alpha = picture.channels == 4;
  const auto depth = static_cast<std::size_t>(picture.channels);
  BmpV5Header header{};
  header.info.size = alpha ? BMP_V5_HEADER : BMP_INFO_HEADER;
  header.info.width = static_cast<std::int32_t>(picture.width);
  header.info.height = static_cast<std::int32_t>(picture.height);  // bottom-up
  header.info.planes = 1;
  header.info.bit_count = static_cast<std::uint16_t>(8 * depth);
  header.info.compression = rle8 ? BMP_RLE8 : alpha ? BMP_BITFIELDS : BMP_RGB;
  header.info.x_pixels_per_metre = header.info.y_pixels_per_metre = 2835;
  header.info.colours_used = indexed ? 256 : 0;
  if (alpha) {
    header.red_mask = 0x00FF0000;
    header.green_mask = 0x0000FF00;
    header.blue_mask = 0x000000FF;
    header.alpha_mask = 0xFF000000;
    header.colour_space = 0x73524742;  // 'sRGB'
    header.intent = 4;                 // LCS_GM_IMAGES
  }
  const std::size_t table = indexed ? 256 * sizeof(BmpQuad) : 0;
  BmpFileHeader file{};
  file.type[0] = 'B';
  file.type[1] = 'M';
  file.pixel_offset = static_cast<std::uint32_t>(sizeof file + header.info.size + table);
  Bytes out;
  Append(out, file);
  out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&header),
             reinterpret_cast<const std::uint8_t*>(&header) + header.info.size);
  for (std::size_t i = 0; i < table / sizeof(BmpQuad); ++i) {
    const std::uint8_t* entry = picture.palette.bytes + 3 * i;
    Append(out, BmpQuad{entry[2], entry[1], entry[0], 0});
  }
  const std::size_t stride = (std::size_t{picture.width} * depth + 3) & ~std::size_t{3};
  std::vector<std::uint8_t> row(stride, 0);
  for (std::uint32_t y = picture.height; y-- > 0;) {
    if (rle8) {
      EncodeRle8Row(picture.row(y), picture.width, out);
      out.insert(out.end(), {0, y == 0 ? BMP_RLE_END_OF_IMAGE : BMP_RLE_END_OF_LINE});
      continue;
    }
    for (std::uint32_t x = 0; x < picture.width; ++x)
      StoredPixel(picture, picture.row(y) + x * depth, &row[x * depth]);
    out.insert(out.end(), row.begin(), row.end());
  }
  const auto size = static_cast<std::uint32_t>(out.size());
  std::memcpy(out.data() + offsetof(BmpFileHeader, file_size), &size, sizeof size);
  const auto image_size = static_cast<std::uint32_t>(out.size() - file.pixel_offset);
  std::memcpy(out.data() + sizeof file + offsetof(BmpInfoHeader, image_size), &image_size, sizeof image_size);
  return out;
}

// The shortest run written as a run packet by a TGA format of the
// benchmark: 0 for tga, tga24, tga32 (uncompressed), 3 for the -rle kinds, 2
// for the -rle2 kinds.
std::size_t ShortestRun(const std::string& format) {
  if (format.size() > 5 && format.compare(format.size() - 5, 5, "-rle2") == 0) return 2;
  if (format.size() > 4 && format.compare(format.size() - 4, 4, "-rle") == 0) return 3;
  return 0;
}

int Indexed(const std::string& format, const fs::path& pcx_folder, const fs::path& out_folder) {
  const bool tga = format == "tga" || format == "tga-rle" || format == "tga-rle2";
  if (!tga && format != "bmp" && format != "bmp-rle8") return 2;
  fs::create_directories(out_folder);
  for (const auto& entry : fs::directory_iterator(pcx_folder)) {
    if (entry.path().extension() != ".pcx") continue;
    const Bytes file = ReadWholeFile(entry.path().string());
    PcxImage pcx;
    if (DecodePcx(file.data(), file.size(), pcx) != PcxStatus::Ok) {
      std::fprintf(stderr, "m8import_bench: cannot read %s\n", entry.path().string().c_str());
      return 1;
    }
    Picture picture{static_cast<std::uint32_t>(pcx.image.width), static_cast<std::uint32_t>(pcx.image.height),
                    1, Bytes(pcx.image.pixels.get(), pcx.image.pixels.get() + pcx.image.pixel_count()),
                    pcx.palette};
    const fs::path out = out_folder / entry.path().stem().concat(tga ? ".tga" : ".bmp");
    const Bytes bytes =
        tga ? EncodeTga(picture, ShortestRun(format)) : EncodeBmp(picture, format == "bmp-rle8");
    if (!WriteFile(out, bytes)) {
      std::fprintf(stderr, "m8import_bench: cannot write %s\n", out.string().c_str());
      return 1;
    }
  }
  return 0;
}

int Colour(const std::string& format, const char* png_path, const char* out_path) {
  PngImage png;
  if (ReadPngFile(png_path, png) != PngStatus::Ok || png.info.pixels != PngPixels::Rgb) {
    std::fprintf(stderr, "m8import_bench: cannot read %s as an RGB PNG\n", png_path);
    return 1;
  }
  const bool alpha =
      format == "tga32" || format == "tga32-rle" || format == "tga32-rle2" || format == "bmp32";
  if (!alpha && format != "tga24" && format != "tga24-rle" && format != "tga24-rle2" && format != "bmp24")
    return 2;
  Picture picture{png.info.width, png.info.height, alpha ? 4 : 3, {}, {}};
  const std::size_t count = std::size_t{picture.width} * picture.height;
  picture.pixels.resize(count * static_cast<std::size_t>(picture.channels));
  for (std::size_t p = 0; p < count; ++p) {
    std::uint8_t* to = &picture.pixels[p * static_cast<std::size_t>(picture.channels)];
    std::memcpy(to, png.pixels.get() + 3 * p, 3);
    if (alpha)
      to[3] = static_cast<std::uint8_t>(64 + (p % picture.width) * 191 /
                                                 (picture.width - 1 + (picture.width == 1)));
  }
  const Bytes bytes =
      format.rfind("tga", 0) == 0 ? EncodeTga(picture, ShortestRun(format)) : EncodeBmp(picture, false);
  if (!WriteFile(out_path, bytes)) {
    std::fprintf(stderr, "m8import_bench: cannot write %s\n", out_path);
    return 1;
  }
  return 0;
}

double Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

int Decode(const char* path, int runs) {
  double best[3] = {};
  for (int run = 0; run < runs; ++run) {
    const FilePtr stream(std::fopen(path, "rb"));
    if (!stream) {
      std::fprintf(stderr, "m8import_bench: cannot open %s\n", path);
      return 1;
    }
    TgaReader reader;
    auto at = std::chrono::steady_clock::now();
    if (reader.Start(stream.get()) != ImageStatus::Ok) {
      std::fprintf(stderr, "m8import_bench: %s is not read\n", path);
      return 1;
    }
    double times[3] = {Milliseconds(at), 0, 0};
    const ImageInfo& info = reader.info();
    std::vector<std::uint8_t> pixels(info.row_bytes() * info.height);
    at = std::chrono::steady_clock::now();
    if (reader.ReadAll(pixels.data(), nullptr) != ImageStatus::Ok) {
      std::fprintf(stderr, "m8import_bench: %s fails in ReadAll\n", path);
      return 1;
    }
    times[1] = Milliseconds(at);
    at = std::chrono::steady_clock::now();
    bool rows = reader.Rewind() == ImageStatus::Ok;
    for (std::uint32_t y = 0; rows && y < info.height; ++y)
      rows = reader.ReadRow(pixels.data() + y * info.row_bytes()) == ImageStatus::Ok;
    if (!rows) {
      std::fprintf(stderr, "m8import_bench: %s fails in ReadRow\n", path);
      return 1;
    }
    times[2] = Milliseconds(at);
    for (int i = 0; i < 3; ++i)
      if (run == 0 || times[i] < best[i]) best[i] = times[i];
  }
  std::printf("start %.3f readall %.3f readrow %.3f\n", best[0], best[1], best[2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  int status = 2;
  if (command == "indexed" && argc == 5) status = Indexed(argv[2], argv[3], argv[4]);
  if (command == "colour" && argc == 5) status = Colour(argv[2], argv[3], argv[4]);
  if (command == "decode" && (argc == 3 || argc == 4))
    status = Decode(argv[2], argc == 4 ? std::atoi(argv[3]) : 20);
  if (status == 2) {
    std::fprintf(stderr,
                 "usage: m8import_bench indexed tga|tga-rle|tga-rle2|bmp|bmp-rle8 PCX_FOLDER OUT_FOLDER\n"
                 "       m8import_bench colour "
                 "tga24|tga24-rle|tga24-rle2|tga32|tga32-rle|tga32-rle2|bmp24|bmp32 PNG OUT\n"
                 "       m8import_bench decode TGA_FILE [RUNS]\n");
  }
  return status;
}
