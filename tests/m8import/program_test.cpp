// m8import end to end: one table of kinds and what they become (the same
// indices and palette as PCX, indexed PNG, colour-mapped TGA and 8-bit BMP
// give the same texture; the same colours as true-colour PNG, TGA and BMP
// give the same texture); the kinds told apart by content; its messages and
// exit codes; transparency on the console; and an M8 brought back from the
// indexed picture that m8preview makes of it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/m8.h"
#include "samples/png_writers.h"
#include "samples/writers.h"
#include "tests/bmp/bmp_files.h"
#include "tests/reference/literal.h"
#include "tests/support/run_program.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;
using samples::PngShape;

const std::string M8IMPORT = M8IMPORT_PATH;
const std::string PCXIMPORT = PCXIMPORT_PATH;
const std::string PNGIMPORT = PNGIMPORT_PATH;
const std::string M8PREVIEW = M8PREVIEW_PATH;

// An image of indices on a palette, or of colours: width x height, rows
// from the top.
struct Image {
  std::uint32_t width = 0, height = 0;
  Bytes indices;  // or, for colours, 3 bytes a pixel
  Palette palette{};
};

Image Indexed(std::uint32_t width, std::uint32_t height, unsigned seed) {
  std::mt19937 rng(seed);
  Image image{width, height, Bytes(std::size_t{width} * height), {}};
  for (std::uint8_t& v : image.indices) v = static_cast<std::uint8_t>(rng());
  for (std::uint8_t& b : image.palette.bytes) b = static_cast<std::uint8_t>(rng());
  return image;
}

// Colours: `levels` values a channel (so at most levels^3 colours).
Image Colours(std::uint32_t width, std::uint32_t height, unsigned levels, unsigned seed) {
  std::mt19937 rng(seed);
  Image image{width, height, Bytes(3 * std::size_t{width} * height), {}};
  for (std::uint8_t& v : image.indices) v = static_cast<std::uint8_t>(rng() % levels * (255 / (levels - 1)));
  return image;
}

Bytes IndexedPng(const Image& image) {
  PngShape shape;
  shape.width = image.width;
  shape.height = image.height;
  shape.colour_type = 3;
  shape.bit_depth = 8;
  return samples::EncodePng(shape, std::vector<std::uint16_t>(image.indices.begin(), image.indices.end()),
                            Bytes(image.palette.bytes, image.palette.bytes + 768));
}

Bytes RgbPng(const Image& image) {
  PngShape shape;
  shape.width = image.width;
  shape.height = image.height;
  shape.colour_type = 2;
  shape.bit_depth = 8;
  return samples::EncodePng(shape, std::vector<std::uint16_t>(image.indices.begin(), image.indices.end()));
}

void Put16(Bytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A TGA of the image: colour-mapped (type 1, a map of 256 24-bit entries)
// for indices; for colours 24 bits (type 2, or 10 run-length) or 32 bits
// with 8 attribute bits, every pixel opaque. Rows from the bottom unless
// `top_down`.
Bytes Tga(const Image& image, bool indexed, int depth = 24, bool run_length = false, bool top_down = false) {
  Bytes out = {0, static_cast<std::uint8_t>(indexed ? 1 : 0),
               static_cast<std::uint8_t>((indexed ? 1 : 2) + (run_length ? 8 : 0))};
  Put16(out, 0);
  Put16(out, indexed ? 256 : 0);
  out.push_back(indexed ? 24 : 0);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, image.width);
  Put16(out, image.height);
  out.push_back(static_cast<std::uint8_t>(indexed ? 8 : depth));
  out.push_back(static_cast<std::uint8_t>((top_down ? 0x20 : 0) | (depth == 32 ? 8 : 0)));
  if (indexed) {
    for (int i = 0; i < 256; ++i) {
      out.insert(out.end(), {image.palette.blue(i), image.palette.green(i), image.palette.red(i)});
    }
  }
  for (std::uint32_t r = 0; r < image.height; ++r) {
    const std::uint32_t y = top_down ? r : image.height - 1 - r;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::size_t p = std::size_t{y} * image.width + x;
      if (run_length) out.push_back(0);  // a raw packet of one pixel
      if (indexed) {
        out.push_back(image.indices[p]);
        continue;
      }
      const std::uint8_t* c = image.indices.data() + 3 * p;
      out.insert(out.end(), {c[2], c[1], c[0]});
      if (depth == 32) out.push_back(255);
    }
  }
  return out;
}

Bytes Bmp(const Image& image, bool indexed, unsigned bits = 24) {
  bmpfiles::Layout layout;
  layout.bits = indexed ? 8 : bits;
  std::vector<bmpfiles::Rgb> palette;
  if (indexed) {
    for (int i = 0; i < 256; ++i)
      palette.push_back({image.palette.red(i), image.palette.green(i), image.palette.blue(i)});
  }
  std::vector<std::uint32_t> values;
  for (std::size_t p = 0; p < std::size_t{image.width} * image.height; ++p) {
    if (indexed) {
      values.push_back(image.indices[p]);
    } else {
      const std::uint8_t* c = image.indices.data() + 3 * p;
      values.push_back(std::uint32_t{c[2]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[0]} << 16);
    }
  }
  return bmpfiles::MakeBmp(layout, image.width, image.height, palette, values);
}

// Converts `file`, written as tex.EXT in a folder of its own, with
// `program`; returns its texture, or empty when none was written.
Bytes Convert(const std::string& program, const std::string& extension, const Bytes& file,
              const std::vector<std::string>& args = {}) {
  TempFolder dir;
  WriteBytes(dir / ("tex" + extension), file);
  std::vector<std::string> all = args;
  all.push_back("tex" + extension);
  const ProgramRun run = RunProgram(program, dir.path(), 0, all);
  EXPECT_EQ(run.exit_code, 0) << run.output << run.errors;
  return std::filesystem::exists(dir / "tex.m8") ? ReadBytes(dir / "tex.m8") : Bytes{};
}

TEST(M8import, TheSameImageInEveryKindGivesTheSameTexture) {
  // The same indices and palette: the bytes pcximport writes for the PCX.
  const Image indexed = Indexed(37, 23, 1);
  const Bytes expected = Convert(PCXIMPORT, ".pcx", MakePcx(37, 23, indexed.indices, indexed.palette));
  ASSERT_FALSE(expected.empty());
  struct Case {
    const char* label;
    const char* extension;
    Bytes file;
  };
  const Case same_indices[] = {
      {"PCX", ".pcx", MakePcx(37, 23, indexed.indices, indexed.palette)},
      {"indexed PNG", ".png", IndexedPng(indexed)},
      {"colour-mapped TGA", ".tga", Tga(indexed, true)},
      {"8-bit BMP", ".bmp", Bmp(indexed, true)},
  };
  for (const Case& c : same_indices) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Convert(M8IMPORT, c.extension, c.file), expected);
  }

  // The same colours, few and many: the bytes pngimport writes for the PNG.
  for (const unsigned levels : {6u, 16u}) {
    const Image colours = Colours(41, 29, levels, 2);
    SCOPED_TRACE(std::to_string(levels * levels * levels) + " possible colours");
    const Bytes from_png = Convert(PNGIMPORT, ".png", RgbPng(colours));
    ASSERT_FALSE(from_png.empty());
    const Case same_colours[] = {
        {"RGB PNG", ".png", RgbPng(colours)},
        {"24-bit TGA", ".tga", Tga(colours, false)},
        {"24-bit TGA, run-length, top-down", ".tga", Tga(colours, false, 24, true, true)},
        {"32-bit TGA, opaque", ".tga", Tga(colours, false, 32)},
        {"24-bit BMP", ".bmp", Bmp(colours, false)},
        {"32-bit BMP", ".bmp", Bmp(colours, false, 32)},
    };
    for (const Case& c : same_colours) {
      SCOPED_TRACE(c.label);
      EXPECT_EQ(Convert(M8IMPORT, c.extension, c.file), from_png);
    }
  }
}

// Kinds by content, whatever the name; TGA by its name or its footer. Without
// arguments, the files of the known extensions in any letter case.
TEST(M8import, KindsByContentAndTheFilesItLists) {
  const Image image = Indexed(8, 6, 3);
  TempFolder dir;
  WriteBytes(dir / "a.PNG", IndexedPng(image));
  WriteBytes(dir / "b.Jpeg.bmp", Bmp(image, true));
  WriteBytes(dir / "c.tga", Tga(image, true));
  WriteBytes(dir / "d.pcx", MakePcx(8, 6, image.indices, image.palette));
  WriteBytes(dir / "notes.txt", Bytes{'h', 'i'});
  const ProgramRun all = RunProgram(M8IMPORT, dir.path());
  EXPECT_EQ(all.exit_code, 0) << all.output;
  EXPECT_EQ(ListSorted(dir.path()), (std::vector<std::string>{"a.PNG", "a.m8", "b.Jpeg.bmp", "b.m8", "c.m8",
                                                              "c.tga", "d.m8", "d.pcx", "notes.txt"}));
  const Bytes texture = ReadBytes(dir / "a.m8");
  for (const char* other : {"b.m8", "c.m8", "d.m8"}) {
    Bytes bytes = ReadBytes(dir / other);
    ASSERT_EQ(bytes.size(), texture.size());
    std::memcpy(bytes.data() + 4, texture.data() + 4, M8_NAME_BYTES);  // the names differ
    EXPECT_EQ(bytes, texture) << other;
  }

  // A PNG named .tga is a PNG; a TGA named otherwise is one by its footer;
  // a file of no kind is named as such.
  TempFolder named;
  WriteBytes(named / "png.tga", IndexedPng(image));
  Bytes footed = Tga(image, true);
  for (int i = 0; i < 8; ++i) footed.push_back(0);
  const char signature[] = "TRUEVISION-XFILE.";
  footed.insert(footed.end(), signature, signature + 18);
  WriteBytes(named / "footed.img", footed);
  WriteBytes(named / "notes.txt", Bytes{'h', 'i'});
  const ProgramRun run = RunProgram(M8IMPORT, named.path(), 0, {"png.tga", "footed.img", "notes.txt"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.output.find("png.m8\nWriting mip 1...\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("footed.m8\nWriting mip 1...\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("notes.m8\nnotes.txt is not an image that m8import reads (PCX, PNG, TGA, JPEG, "
                            "BMP). Not converted.\n"),
            std::string::npos)
      << run.output;
}

// Every refusal on a line of its own after the output's path, the run going
// on; the exit code 1 when any failed, 2 for mistakes on the command line.
TEST(M8import, MessagesAndExitCodes) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int exit_code;
    std::string output;  // found in the output
    std::string errors;  // standard error, exactly
  };
  const Case cases[] = {
      {"a missing file",
       {"missing.png"},
       1,
       "missing.m8\nCould not read missing.png: No such file or directory\n",
       ""},
      {"a damaged TGA", {"bad.tga"}, 1, "bad.m8\nInvalid input .tga file: bad.tga\n", ""},
      {"a TGA of a kind not read",
       {"mapped16.tga"},
       1,
       "mapped16.m8\nmapped16.tga is a TGA image of a kind that is not read: colour-mapped with 16-bit "
       "indices. "
       "Not converted.\n",
       ""},
      {"a damaged BMP", {"bad.bmp"}, 1, "bad.m8\nInvalid input .bmp file: bad.bmp\n", ""},
      {"--background of three numbers",
       {"--background", "1,2,300", "ok.pcx"},
       2,
       "",
       "m8import: --background takes R,G,B (three numbers from 0 to 255) or #RRGGBB, not '1,2,300'\n"
       "Try 'm8import --help' for more information.\n"},
      {"--background without its colour",
       {"ok.pcx", "--background"},
       2,
       "",
       "m8import: option needs a colour: --background\nTry 'm8import --help' for more information.\n"},
      {"--transparent-index past 255",
       {"--transparent-index=256", "ok.pcx"},
       2,
       "",
       "m8import: --transparent-index takes a palette index from 0 to 255, not '256'\n"
       "Try 'm8import --help' for more information.\n"},
      {"a good file among the others", {"bad.tga", "ok.pcx"}, 1, "ok.m8\nWriting mip 1...\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    const Image image = Indexed(4, 4, 5);
    WriteBytes(dir / "ok.pcx", MakePcx(4, 4, image.indices, image.palette));
    Bytes bad = Tga(image, true);
    bad.resize(bad.size() - 3);
    WriteBytes(dir / "bad.tga", bad);
    Bytes mapped16 = Tga(image, true);
    mapped16[16] = 16;  // 16-bit indices
    WriteBytes(dir / "mapped16.tga", mapped16);
    Bytes bad_bmp = Bmp(image, true);
    bad_bmp.resize(bad_bmp.size() - 5);
    WriteBytes(dir / "bad.bmp", bad_bmp);
    const ProgramRun run = RunProgram(M8IMPORT, dir.path(), 0, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output << run.errors;
    EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
    EXPECT_EQ(run.errors, c.errors);
    if (c.exit_code == 2) {
      EXPECT_FALSE(std::filesystem::exists(dir / "ok.m8"));
    }
  }
}

// The background in both forms; the note right after the output's path,
// and not a failure.
TEST(M8import, TransparentPixelsLaidOnTheBackgroundWithANote) {
  // A 32-bit BMP of two pixels with an alpha mask: one opaque red, one
  // fully transparent green.
  bmpfiles::Layout layout;
  layout.header = 56;
  layout.bits = 32;
  layout.compression = bmpfiles::BITFIELDS;
  layout.masks[0] = 0x00ff0000;
  layout.masks[1] = 0x0000ff00;
  layout.masks[2] = 0x000000ff;
  layout.masks[3] = 0xff000000;
  const Bytes file = bmpfiles::MakeBmp(layout, 2, 1, {}, {0xffff0000u, 0x0000ff00u});
  for (const char* background : {"10,20,30", "#0A141E"}) {
    SCOPED_TRACE(background);
    TempFolder dir;
    WriteBytes(dir / "cut.bmp", file);
    const ProgramRun run = RunProgram(M8IMPORT, dir.path(), 0, {"--background", background, "cut.bmp"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output,
              "cut.m8\ncut.bmp has transparent pixels: laid on 10,20,30, as M8 textures are opaque (see "
              "--transparent-index).\nWriting mip 1...\nWriting mip 2...\n");
    const Bytes m8 = ReadBytes(dir / "cut.m8");
    M8Header header;
    std::memcpy(&header, m8.data(), sizeof header);
    EXPECT_EQ(Bytes(header.palette.bytes, header.palette.bytes + 6), (Bytes{255, 0, 0, 10, 20, 30}));
  }
}

// A texture name cut to 31 characters: its note right after the output's
// path, and not a failure.
TEST(M8import, ATextureNameCutTo31CharactersHasANote) {
  const Image image = Indexed(2, 2, 11);
  TempFolder dir;
  const std::string name = "stone_wall_with_moss_and_ivy_seen_at_dusk";
  WriteBytes(dir / (name + ".final.tga"), Tga(image, true));
  const ProgramRun run = RunProgram(M8IMPORT, dir.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, name + ".m8\n" + name +
                            ".final.tga gives a texture name longer than 31 characters: it is named "
                            "stone_wall_with_moss_and_ivy_se.\nWriting mip 1...\nWriting mip 2...\n");
}

// A texture brought back from the indexed picture that m8preview makes of
// it: the same bytes for every texture whose levels follow from level 0;
// for the others, level 0 and the palette the same and the levels computed
// again from them.
TEST(M8import, ATextureComesBackFromItsIndexedPicture) {
  const Image indexed = Indexed(45, 19, 7);
  const Image few = Colours(45, 19, 6, 8);
  const Image many = Colours(45, 19, 16, 9);
  struct Case {
    const char* label;
    const char* extension;
    Bytes file;
    std::vector<std::string> args;
    bool same_bytes;
  };
  const Case cases[] = {
      {"PCX", ".pcx", MakePcx(45, 19, indexed.indices, indexed.palette), {}, true},
      {"indexed PNG", ".png", IndexedPng(indexed), {}, true},
      {"colour-mapped TGA", ".tga", Tga(indexed, true), {}, true},
      {"8-bit BMP", ".bmp", Bmp(indexed, true), {}, true},
      {"few colours, PNG", ".png", RgbPng(few), {}, true},
      {"few colours, TGA", ".tga", Tga(few, false, 24, true), {}, true},
      {"many colours, quantized", ".jpg.bmp", Bmp(many, false), {}, false},
      {"many colours, dithered", ".png", RgbPng(many), {"--dither"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    std::filesystem::create_directory(dir / "back");
    WriteBytes(dir / ("tex" + std::string(c.extension)), c.file);
    std::vector<std::string> args = c.args;
    args.push_back("tex" + std::string(c.extension));
    ASSERT_EQ(RunProgram(M8IMPORT, dir.path(), 0, args).exit_code, 0);
    const Bytes original = ReadBytes(dir / "tex.m8");
    ASSERT_EQ(RunProgram(M8PREVIEW, dir.path(), 0, {"--indexed", "tex.m8", "back/tex.png"}).exit_code, 0);
    const ProgramRun back = RunProgram(M8IMPORT, dir / "back", 0, {"tex.png"});
    ASSERT_EQ(back.exit_code, 0) << back.output;
    const Bytes again = ReadBytes(dir / "back/tex.m8");
    if (c.same_bytes) {
      EXPECT_EQ(again, original);
      continue;
    }
    ASSERT_EQ(again.size(), original.size());
    EXPECT_EQ(Bytes(again.begin(), again.begin() + M8_HEADER_SIZE + 45 * 19),
              Bytes(original.begin(), original.begin() + M8_HEADER_SIZE + 45 * 19));
    M8Header header;
    std::memcpy(&header, again.data(), sizeof header);
    const std::uint8_t* level0 = again.data() + M8_HEADER_SIZE;
    for (int k = 1; k < M8_MIP_LEVELS && header.level_width[k] != 0; ++k) {
      EXPECT_EQ(Bytes(again.data() + header.level_offset[k],
                      again.data() + header.level_offset[k] + M8LevelSize(header, k)),
                literal::ChainLevel(level0, 45, 19, header.palette, k))
          << "level " << k;
    }
  }
}

// Every failure of a run in one table: its message after the output's
// path, the exit code 1, nothing replaced, and the summary of the failed
// inputs at the end.
TEST(M8import, EveryFailureIsNamedAndNothingIsReplaced) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string output;  // exactly
  };
  const Case cases[] = {
      {"a missing file",
       {"missing.png", "ok.pcx"},
       "missing.m8\nCould not read missing.png: No such file or directory\nok.m8\nWriting mip 1...\nWriting "
       "mip "
       "2...\nWriting mip 3...\n1 of 2 inputs failed:\nmissing.png\n"},
      {"a pipe in the place of an input",
       {"pipe.tga"},
       "pipe.m8\nCould not read pipe.tga: not a regular file\n1 of 1 input failed:\npipe.tga\n"},
      {"two inputs of one output: the later refused",
       {"a.jpg.png", "a.tga.png"},
       "a.m8\nWriting mip 1...\nWriting mip 2...\nWriting mip 3...\na.m8\na.tga.png is not converted: its "
       "output a.m8 is that of a.jpg.png.\n1 of 2 inputs failed:\na.tga.png\n"},
      {"a folder without input",
       {"empty"},
       "empty holds no *.pcx, *.png, *.tga, *.jpg, *.jpeg or *.bmp file; subfolders are searched only with "
       "--recursive.\n"},
      {"a folder named like an image, without input",
       {"old.png"},
       "old.png holds no *.pcx, *.png, *.tga, *.jpg, *.jpeg or *.bmp file; subfolders are searched only with "
       "--recursive.\n"},
      {"quiet: the failures and the summary alone",
       {"-q", "missing.png", "ok.pcx"},
       "Could not read missing.png: No such file or directory\n1 of 2 inputs failed:\nmissing.png\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    const Image image = Indexed(4, 4, 5);
    WriteBytes(dir / "ok.pcx", MakePcx(4, 4, image.indices, image.palette));
    WriteBytes(dir / "a.jpg.png", IndexedPng(image));
    WriteBytes(dir / "a.tga.png", IndexedPng(Indexed(4, 4, 6)));
    std::filesystem::create_directory(dir / "empty");
    std::filesystem::create_directory(dir / "old.png");
    ASSERT_EQ(::mkfifo((dir / "pipe.tga").c_str(), 0600), 0);
    const ProgramRun run = RunProgram(M8IMPORT, dir.path(), 0, c.args);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.errors, "");
  }
  // The refused input replaced nothing: a.m8 is a.jpg.png's texture.
  TempFolder dir;
  WriteBytes(dir / "a.jpg.png", IndexedPng(Indexed(4, 4, 5)));
  WriteBytes(dir / "a.tga.png", IndexedPng(Indexed(4, 4, 6)));
  ASSERT_EQ(RunProgram(M8IMPORT, dir.path(), 0, {"a.jpg.png"}).exit_code, 0);
  const Bytes first = ReadBytes(dir / "a.m8");
  EXPECT_EQ(RunProgram(M8IMPORT, dir.path(), 0, {"a.jpg.png", "a.tga.png"}).exit_code, 1);
  EXPECT_EQ(ReadBytes(dir / "a.m8"), first);
}

// A tree with --recursive and --output: the outputs mirror it, in byte order
// of the names, depth first; a file and a folder of one name in different
// subfolders do not clash; links to folders are not followed; a FILE's
// output goes directly in the output folder.
TEST(M8import, TreesMirroredInTheOutputFolder) {
  TempFolder dir;
  const Image image = Indexed(4, 4, 9);
  const Bytes pcx = MakePcx(4, 4, image.indices, image.palette);
  for (const char* name :
       {"art/b.pcx", "art/a/z.pcx", "art/c/a.pcx", "art/c/a/x.tga", "art/B.pcx", "loose.pcx"}) {
    std::filesystem::create_directories((dir / name).parent_path());
    WriteBytes(dir / name, name[std::strlen(name) - 1] == 'a' ? Tga(image, true) : pcx);
  }
  std::filesystem::create_directory_symlink("c", dir / "art/link");
  const ProgramRun run = RunProgram(M8IMPORT, dir.path(), 0, {"-r", "-o", "out", "art", "loose.pcx"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::string order;
  for (std::size_t at = 0; (at = run.output.find(".m8\n", at)) != std::string::npos; at += 4) {
    const std::size_t start =
        run.output.rfind('\n', at) == std::string::npos ? 0 : run.output.rfind('\n', at) + 1;
    order += run.output.substr(start, at + 3 - start) + " ";
  }
  // In art/c, the folder a comes before the file a.pcx.
  EXPECT_EQ(order, "out/B.m8 out/a/z.m8 out/b.m8 out/c/a/x.m8 out/c/a.m8 out/loose.m8 ");
  for (const char* output :
       {"out/B.m8", "out/a/z.m8", "out/b.m8", "out/c/a.m8", "out/c/a/x.m8", "out/loose.m8"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / output)) << output;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out/link"));
  EXPECT_FALSE(std::filesystem::exists(dir / "art/b.m8"));  // nothing beside the inputs
  // Without --recursive, the folder's own files alone.
  const ProgramRun flat = RunProgram(M8IMPORT, dir.path(), 0, {"-o", "flat", "art"});
  EXPECT_EQ(flat.exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "flat/b.m8"));
  EXPECT_FALSE(std::filesystem::exists(dir / "flat/a"));
}

}  // namespace
