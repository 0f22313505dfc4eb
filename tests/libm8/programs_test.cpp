// libm8 against the programs: what the library makes is byte for byte what
// m8import and pcximport write for the same files, pixels and options, and
// what it reads of a damaged M8 is what m8preview and m8export take of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "formats/m8.h"
#include "samples/png_writers.h"
#include "samples/writers.h"
#include "tests/libm8/support.h"
#include "tests/support/run_program.h"

namespace {

using namespace libm8test;
using testsupport::ReadBytes;
using testsupport::RunProgram;
using testsupport::TempFolder;
using testsupport::WriteBytes;

const std::string SOURCE = SOURCE_DIR;
const std::string M8IMPORT = M8IMPORT_PATH;
const std::string PCXIMPORT = PCXIMPORT_PATH;
const std::string M8PREVIEW = M8PREVIEW_PATH;
const std::string M8EXPORT = M8EXPORT_PATH;

// An input file of the table: a fixture of the tree, or bytes made here.
struct Input {
  std::string label;
  std::string extension;  // with its dot
  Bytes bytes;
};

Input Fixture(const std::string& path) {
  const fs::path full = fs::path(SOURCE) / path;
  return {path, full.extension().string(), ReadBytes(full)};
}

Bytes Png(std::uint32_t width, std::uint32_t height, int colour_type, const Bytes& samples_bytes) {
  samples::PngShape shape;
  shape.width = width;
  shape.height = height;
  shape.colour_type = colour_type;
  shape.bit_depth = 8;
  return samples::EncodePng(shape, std::vector<std::uint16_t>(samples_bytes.begin(), samples_bytes.end()));
}

// The RGB of RGBA pixels.
Bytes Rgb(const Bytes& rgba) {
  Bytes rgb;
  for (std::size_t p = 0; p < rgba.size(); p += 4)
    rgb.insert(rgb.end(), rgba.begin() + p, rgba.begin() + p + 3);
  return rgb;
}

// One set of options, as m8import's arguments and as the library's.
struct Options {
  std::string label;
  bool palette = false;  // the random palette of the table, as a raw file
  bool dither = false;
  int background[3] = {0, 0, 0};
  int transparent_index = -1;
  bool linear = false;
  bool chain_palette = false;

  std::vector<std::string> Arguments() const {
    std::vector<std::string> args;
    if (palette) args.insert(args.end(), {"--palette", "given.pal"});
    if (dither) args.push_back("--dither");
    if (background[0] || background[1] || background[2]) {
      args.insert(args.end(),
                  {"--background", std::to_string(background[0]) + "," + std::to_string(background[1]) + "," +
                                       std::to_string(background[2])});
    }
    if (transparent_index >= 0)
      args.insert(args.end(), {"--transparent-index", std::to_string(transparent_index)});
    if (linear) args.push_back("--linear");
    if (chain_palette) args.push_back("--chain-palette");
    return args;
  }

  m8_import_options Library(const Bytes& given) const {
    m8_import_options options;
    m8_import_options_init(&options);
    if (palette) options.palette = given.data();
    options.dither = dither;
    for (int c = 0; c < 3; ++c) options.background[c] = static_cast<unsigned char>(background[c]);
    options.transparent_index = transparent_index;
    options.linear = linear;
    options.chain_palette = chain_palette;
    return options;
  }
};

const std::vector<Options>& OptionTable() {
  static const std::vector<Options> table = {
      {"defaults"},
      {"dither", false, true},
      {"palette", true},
      {"palette, dither", true, true},
      {"background", false, false, {200, 90, 30}},
      {"transparent index 7", false, false, {0, 0, 0}, 7},
      {"palette, transparent index 0, background", true, false, {10, 250, 40}, 0},
      {.label = "linear", .linear = true},
      {.label = "chain palette", .chain_palette = true},
      {.label = "linear, chain palette, dither", .dither = true, .linear = true, .chain_palette = true},
      {.label = "linear, transparent index 7", .transparent_index = 7, .linear = true},
      {.label = "linear, palette, background", .palette = true, .background = {200, 90, 30}, .linear = true},
  };
  return table;
}

// The option sets of the table that have not yet given an input other
// bytes than the defaults do: the table cannot tell the library ignoring
// such a set from honouring it, so every set must show on some input.
class UnseenOptions {
 public:
  UnseenOptions() {
    for (const Options& options : OptionTable()) {
      if (options.label != "defaults") unseen_.insert(options.label);
    }
  }
  // `bytes`, what m8import wrote for one input with `options`; the
  // defaults come first for each input.
  void Saw(const Options& options, const Bytes& bytes) {
    if (options.label == "defaults") {
      defaults_ = bytes;
    } else if (bytes != defaults_) {
      unseen_.erase(options.label);
    }
  }
  std::string Unseen() const {
    std::string labels;
    for (const std::string& label : unseen_) labels += " [" + label + "]";
    return labels;
  }

 private:
  std::set<std::string> unseen_;
  Bytes defaults_;
};

const Bytes& GivenPalette() {
  static const Bytes palette = RandomBytes(768, 99);
  return palette;
}

// What m8import writes for `input` with `options`: its texture file's bytes,
// or empty when it refuses.
Bytes M8importBytes(const TempFolder& dir, const Input& input, const Options& options) {
  WriteBytes(dir / "given.pal", GivenPalette());
  const std::string name = "tex" + input.extension;
  WriteBytes(dir / name, input.bytes);
  std::vector<std::string> args = options.Arguments();
  args.push_back(name);
  const testsupport::ProgramRun run = RunProgram(M8IMPORT, dir.path(), 0, args);
  EXPECT_EQ(run.exit_code, 0) << run.output << run.errors;
  Bytes bytes = ReadBytes(dir / "tex.m8");
  fs::remove(dir / "tex.m8");
  return bytes;
}

std::vector<Input> ImportInputs() {
  std::vector<Input> inputs = {
      Fixture("samples/letter.pcx"),
      Fixture("samples/sunset.pcx"),
      Fixture("tests/png/fixtures/rgba8.png"),
      Fixture("tests/png/fixtures/indexed8-trns.png"),
      Fixture("tests/png/fixtures/grey8-trns.png"),
      Fixture("tests/tga/fixtures/gimp-f-rgba-rle.tga"),
      Fixture("tests/tga/fixtures/gimp-bands-rgb.tga"),
      Fixture("tests/jpeg/fixtures/cjpeg_444.jpg"),
      Fixture("tests/jpeg/fixtures/cjpeg_grey.jpg"),
      Fixture("tests/bmp/fixtures/gimp_8888.bmp"),
      Fixture("tests/bmp/fixtures/im_bmp3_8.bmp"),
  };
  inputs.push_back(
      {"photo-like RGBA PNG, 61 x 47, alpha ramp", ".png", Png(61, 47, 6, PhotoRgba(61, 47, 1, 5))});
  inputs.push_back({"photo-like RGB PNG, 80 x 33", ".png", Png(80, 33, 2, Rgb(PhotoRgba(80, 33, 0, 6)))});
  return inputs;
}

TEST(LibraryAndPrograms, ImportFileGivesM8importBytes) {
  TempFolder dir;
  UnseenOptions unseen;
  for (const Input& input : ImportInputs()) {
    for (const Options& options : OptionTable()) {
      SCOPED_TRACE(input.label + " with " + options.label);
      const Bytes expected = M8importBytes(dir, input, options);
      ASSERT_FALSE(expected.empty());
      unseen.Saw(options, expected);
      const m8_import_options library = options.Library(GivenPalette());
      m8_texture* texture = nullptr;
      ASSERT_EQ(m8_import_file((dir / ("tex" + input.extension)).c_str(), &library, &texture), M8_OK);
      const Texture owned(texture);
      EXPECT_STREQ(m8_texture_name(texture), "tex");
      EXPECT_EQ(Written(texture), expected);
    }
  }
  EXPECT_EQ(unseen.Unseen(), "");
}

// RGBA pixels in memory against m8import on a file of the same pixels: an
// RGBA PNG and TGA (their alpha laid or cut out), an RGB PNG (all opaque).
TEST(LibraryAndPrograms, MakeRgbaGivesM8importBytes) {
  struct Case {
    Input input;
    std::uint32_t width, height;
    Bytes rgba;
  };
  const Bytes photo = PhotoRgba(61, 47, 1, 5);
  const Bytes opaque = PhotoRgba(80, 33, 0, 6);
  // A 6 x 5 "F" of two colours on a third, half of it see-through.
  Bytes f(6 * 5 * 4);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 6; ++x) {
      const bool stroke = x == 1 || (y == 0 && x < 5) || (y == 2 && x < 4);
      std::uint8_t* p = f.data() + 4 * (y * 6 + x);
      p[0] = stroke ? 255 : 0;
      p[1] = stroke && y == 2 ? 128 : 0;
      p[2] = stroke ? 0 : 255;
      p[3] = x < 3 ? 255 : 40;
    }
  }
  const std::vector<Case> cases = {
      {{"photo-like RGBA PNG", ".png", Png(61, 47, 6, photo)}, 61, 47, photo},
      {{"photo-like RGB PNG", ".png", Png(80, 33, 2, Rgb(opaque))}, 80, 33, opaque},
      {{"F, RGBA PNG", ".png", Png(6, 5, 6, f)}, 6, 5, f},
      {Fixture("tests/png/fixtures/rgba8.png"), 7, 5, ReadBytes(SOURCE + "/tests/png/fixtures/rgba8.rgba")},
      {Fixture("tests/tga/fixtures/gimp-f-rgba-rle.tga"), 6, 5,
       ReadBytes(SOURCE + "/tests/tga/fixtures/gimp-f-rgba-rle.rgba")},
  };
  TempFolder dir;
  UnseenOptions unseen;
  for (const Case& c : cases) {
    ASSERT_EQ(c.rgba.size(), 4 * std::size_t{c.width} * c.height) << c.input.label;
    for (const Options& options : OptionTable()) {
      SCOPED_TRACE(c.input.label + " with " + options.label);
      const Bytes expected = M8importBytes(dir, c.input, options);
      unseen.Saw(options, expected);
      const m8_import_options library = options.Library(GivenPalette());
      m8_texture* texture = nullptr;
      ASSERT_EQ(m8_make_rgba("tex", c.width, c.height, c.rgba.data(), &library, &texture), M8_OK);
      const Texture owned(texture);
      EXPECT_EQ(Written(texture), expected);
    }
  }
  EXPECT_EQ(unseen.Unseen(), "");
}

// Indices on a palette against pcximport (mipsmith's bytes) on a PCX of
// them: odd and even sides, one row, one column, the samples' PCX files.
TEST(LibraryAndPrograms, MakeIndexedGivesPcximportBytes) {
  struct Case {
    std::string label;
    std::uint32_t width, height;
    Bytes indices;
    Bytes palette;
  };
  std::vector<Case> cases;
  unsigned seed = 1;
  for (const auto& [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {37, 23}, {64, 64}, {1, 1}, {200, 1}, {1, 77}, {129, 250}}) {
    cases.push_back({std::to_string(w) + " x " + std::to_string(h), w, h,
                     RandomBytes(std::size_t{w} * h, seed), RandomBytes(768, seed + 100)});
    ++seed;
  }
  // The samples, as the library reads them (a PCX on its own colours keeps
  // its indices and palette).
  for (const char* sample : {"samples/letter.pcx", "samples/rings.pcx", "samples/sunset.pcx"}) {
    m8_texture* texture = nullptr;
    ASSERT_EQ(m8_import_file((SOURCE + "/" + sample).c_str(), nullptr, &texture), M8_OK);
    const Texture owned(texture);
    unsigned width = 0, height = 0;
    const unsigned char* pixels = m8_level_pixels(texture, 0, &width, &height);
    cases.push_back({sample, width, height, Bytes(pixels, pixels + std::size_t{width} * height),
                     Bytes(m8_texture_palette(texture), m8_texture_palette(texture) + 768)});
  }
  TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Palette palette;
    std::memcpy(palette.bytes, c.palette.data(), 768);
    WriteBytes(dir / "brick.pcx", samples::EncodePcx(static_cast<int>(c.width), static_cast<int>(c.height),
                                                     c.indices.data(), palette, 0));
    const testsupport::ProgramRun run = RunProgram(PCXIMPORT, dir.path(), 0, {"brick.pcx"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    m8_texture* texture = nullptr;
    ASSERT_EQ(m8_make_indexed("brick", c.width, c.height, c.indices.data(), c.palette.data(), &texture),
              M8_OK);
    const Texture owned(texture);
    EXPECT_EQ(Written(texture), ReadBytes(dir / "brick.m8"));
  }
}

// --- Reading damaged textures ---------------------------------------------

// What m8preview --levels makes of a file: its refusal, as the library's
// status, and the levels it leaves out.
struct PreviewVerdict {
  m8_status status = M8_OK;
  std::vector<unsigned> left_out;
};

PreviewVerdict Preview(const TempFolder& dir, const Bytes& file) {
  WriteBytes(dir / "in.m8", file);
  const testsupport::ProgramRun run = RunProgram(M8PREVIEW, dir.path(), 0, {"--levels", "in.m8", "out.png"});
  PreviewVerdict verdict;
  if (run.output.find("more than 65535 on a side. No picture made.") != std::string::npos) {
    verdict.status = M8_TOO_LARGE;
  } else if (run.output.find("before the end of its") != std::string::npos) {
    verdict.status = M8_CUT_SHORT;
  } else if (run.output.find("has no pixels") != std::string::npos) {
    verdict.status = M8_NO_PIXELS;
  } else {
    EXPECT_EQ(run.exit_code, 0) << run.output;
  }
  for (unsigned level = 1; level < 16; ++level) {
    const std::string n = std::to_string(level);
    if (run.output.find("end of level " + n + " (") != std::string::npos ||
        run.output.find("has a level " + n + " of") != std::string::npos) {
      verdict.left_out.push_back(level);
    }
  }
  return verdict;
}

// Level 0 as m8export writes it: the TGA's pixels, bottom row first, blue,
// green, red; empty when it refuses the file.
Bytes ExportedPixels(const TempFolder& dir, const Bytes& file) {
  fs::remove(dir / "out.png");
  WriteBytes(dir / "in.m8", file);
  RunProgram(M8EXPORT, dir.path(), 0, {});
  const Bytes tga = ReadBytes(dir / "in.tga");
  fs::remove(dir / "in.tga");
  return tga.size() > 18 ? Bytes(tga.begin() + 18, tga.end()) : Bytes();
}

// Level 0 of `texture` as a TGA's pixels.
Bytes AsTgaPixels(const m8_texture* texture) {
  unsigned width = 0, height = 0;
  const unsigned char* pixels = m8_level_pixels(texture, 0, &width, &height);
  const unsigned char* palette = m8_texture_palette(texture);
  Bytes out;
  for (unsigned y = height; y-- > 0;) {
    for (unsigned x = 0; x < width; ++x) {
      const unsigned char* c = palette + 3 * pixels[std::size_t{y} * width + x];
      out.insert(out.end(), {c[2], c[1], c[0]});
    }
  }
  return out;
}

void PutU32(Bytes& file, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Every truncation near a boundary of a texture, and corruptions of its
// header: the library refuses what m8preview refuses, leaves out the levels
// it leaves out, and holds the level 0 that m8export exports.
TEST(LibraryAndPrograms, DamagedTexturesReadAsTheProgramsReadThem) {
  struct Base {
    std::string label;
    std::uint32_t width, height;
  };
  // Above and below the 65,536 pixels that are read even when cut short.
  for (const Base& base : {Base{"300 x 250", 300, 250}, Base{"100 x 60", 100, 60}}) {
    m8_texture* made = nullptr;
    const Bytes indices = RandomBytes(std::size_t{base.width} * base.height, 3);
    ASSERT_EQ(m8_make_indexed("damaged", base.width, base.height, indices.data(), RandomBytes(768, 4).data(),
                              &made),
              M8_OK);
    const Bytes whole = Written(Texture(made).get());
    const Texture parsed = Read(whole);

    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<std::size_t> cuts = {0,    1,    4,    36,   260,
                                     1027, 1039, 1040, 1041, 1040 + base.width * base.height / 2};
    for (unsigned level = 0; level < m8_level_count(parsed.get()); ++level) {
      const std::uint64_t end =
          std::uint64_t{reinterpret_cast<const M8Header*>(whole.data())->level_offset[level]} +
          M8LevelSize(*reinterpret_cast<const M8Header*>(whole.data()), static_cast<int>(level));
      cuts.insert(cuts.end(), {static_cast<std::size_t>(end - 1), static_cast<std::size_t>(end)});
    }
    for (const std::size_t cut : cuts) {
      files.push_back({"cut to " + std::to_string(cut), Bytes(whole.begin(), whole.begin() + cut)});
    }
    const auto corrupt = [&](const std::string& label, std::size_t at, std::uint32_t value) {
      Bytes file = whole;
      PutU32(file, at, value);
      files.push_back({label, file});
    };
    corrupt("width 0", 36, 0);
    corrupt("height 0", 100, 0);
    corrupt("width 65536", 36, 65536);
    corrupt("height 4294967295", 100, 0xFFFFFFFF);
    corrupt("level 0 far past the end", 164, 0xFFFFFF00);
    corrupt("level 0 two bytes in", 164, 2);
    corrupt("level 2 of the wrong width", 36 + 8, 7);
    corrupt("level 3 absent", 36 + 12, 0);
    corrupt("level 4 past the end", 164 + 16, static_cast<std::uint32_t>(whole.size()));
    corrupt("level 1 at offset 0", 164 + 4, 0);
    std::mt19937 rng(11);
    for (int flip = 0; flip < 24; ++flip) {
      Bytes file = whole;
      const std::size_t at = 36 + rng() % (M8_HEADER_SIZE - 36 - 768);
      file[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      files.push_back({"bit flipped at " + std::to_string(at), file});
    }

    TempFolder dir;
    for (const auto& [label, file] : files) {
      SCOPED_TRACE(base.label + ", " + label);
      const PreviewVerdict verdict = Preview(dir, file);
      m8_status status = M8_OK;
      const Texture texture = Read(file, &status);
      ASSERT_EQ(status, verdict.status);
      const Bytes exported = ExportedPixels(dir, file);
      if (status != M8_OK) {
        // m8export writes an empty image for a level 0 without pixels.
        if (status != M8_NO_PIXELS) {
          EXPECT_TRUE(exported.empty());
        }
        continue;
      }
      std::vector<unsigned> left_out;
      for (unsigned level = 1; level < m8_level_count(texture.get()); ++level) {
        if (!m8_level_pixels(texture.get(), level, nullptr, nullptr)) left_out.push_back(level);
      }
      EXPECT_EQ(left_out, verdict.left_out);
      EXPECT_EQ(AsTgaPixels(texture.get()), exported);
    }
  }
}

}  // namespace
