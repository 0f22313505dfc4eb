// libm8 on its own: textures written and read back to the same bytes, every
// status that a caller can meet, arguments the library refuses, and no trace
// of a call left in the process (no output, locale, signal handlers, signal
// mask or quantizer threads changed).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "samples/png_writers.h"
#include "samples/writers.h"
#include "tests/libm8/support.h"
#include "tests/support/unprivileged.h"

#if defined(LIBM8_TEST_OPENMP)
extern "C" int omp_get_max_threads(void);
#endif

namespace {

using namespace libm8test;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

const std::string SOURCE = SOURCE_DIR;

Texture MadeIndexed(std::uint32_t width, std::uint32_t height, unsigned seed, const char* name = "brick") {
  m8_texture* texture = nullptr;
  const Bytes indices = RandomBytes(std::size_t{width} * height, seed);
  EXPECT_EQ(m8_make_indexed(name, width, height, indices.data(), RandomBytes(768, seed + 1).data(), &texture),
            M8_OK);
  return Texture(texture);
}

TEST(Library, VersionIsTheHeaders) {
  EXPECT_EQ(std::string(m8_version()), std::to_string(M8_VERSION_MAJOR) + "." +
                                           std::to_string(M8_VERSION_MINOR) + "." +
                                           std::to_string(M8_VERSION_PATCH));
}

TEST(Library, EveryStatusHasItsOwnText) {
  std::set<std::string> texts;
  for (int status = M8_OK; status <= M8_NO_PIXELS; ++status) {
    const char* text = m8_status_text(static_cast<m8_status>(status));
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text), "unknown status") << status;
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(M8_NO_PIXELS) + 1);
  EXPECT_STREQ(m8_status_text(static_cast<m8_status>(M8_NO_PIXELS + 1)), "unknown status");
  EXPECT_STREQ(m8_status_text(static_cast<m8_status>(-1)), "unknown status");
}

// A made texture: its fields, its levels by the halving rule, and the bytes
// written, read and written again, from memory and from a file.
TEST(Library, TexturesWrittenAndReadBackAreTheSame) {
  const Texture made = MadeIndexed(75, 18, 1, "a-name-of-more-than-thirty-one-characters");
  EXPECT_STREQ(m8_texture_name(made.get()), "a-name-of-more-than-thirty-one-");
  EXPECT_STREQ(m8_texture_aux_name(made.get()), "");
  EXPECT_EQ(m8_texture_version(made.get()), 2u);
  std::uint32_t attributes[3] = {1, 1, 1};
  m8_texture_attributes(made.get(), attributes);
  EXPECT_EQ(attributes[0] | attributes[1] | attributes[2], 0u);
  EXPECT_EQ(std::memcmp(m8_texture_palette(made.get()), RandomBytes(768, 2).data(), 768), 0);
  // 75 x 18, 37 x 9, 18 x 4, 9 x 2, 4 x 1, 2 x 1, 1 x 1.
  ASSERT_EQ(m8_level_count(made.get()), 7u);
  const unsigned widths[] = {75, 37, 18, 9, 4, 2, 1}, heights[] = {18, 9, 4, 2, 1, 1, 1};
  for (unsigned level = 0; level < 7; ++level) {
    unsigned width = 0, height = 0;
    EXPECT_NE(m8_level_pixels(made.get(), level, &width, &height), nullptr);
    EXPECT_EQ(width, widths[level]);
    EXPECT_EQ(height, heights[level]);
  }
  EXPECT_EQ(
      std::memcmp(m8_level_pixels(made.get(), 0, nullptr, nullptr), RandomBytes(75 * 18, 1).data(), 75 * 18),
      0);
  unsigned width = 5, height = 5;
  EXPECT_EQ(m8_level_pixels(made.get(), 7, &width, &height), nullptr);
  EXPECT_EQ(width + height, 0u);

  const Bytes bytes = Written(made.get());
  EXPECT_EQ(Written(Read(bytes).get()), bytes);
  TempFolder dir;
  ASSERT_EQ(m8_write_file(made.get(), (dir / "out.m8").c_str()), M8_OK);
  EXPECT_EQ(ReadBytes(dir / "out.m8"), bytes);
  m8_texture* from_file = nullptr;
  ASSERT_EQ(m8_read_file((dir / "out.m8").c_str(), &from_file), M8_OK);
  EXPECT_EQ(Written(Texture(from_file).get()), bytes);
  // Over an existing file.
  ASSERT_EQ(m8_write_file(MadeIndexed(3, 3, 9).get(), (dir / "out.m8").c_str()), M8_OK);
  EXPECT_EQ(ReadBytes(dir / "out.m8"), Written(MadeIndexed(3, 3, 9).get()));
}

// A file's own header fields are kept; a level left out ends what is
// written; a short level 0 is written whole, its missing pixels as 0.
TEST(Library, ReadTexturesKeepTheirFieldsAndWriteTheLevelsTheyHold) {
  Bytes file = Written(MadeIndexed(40, 20, 3).get());
  file[0] = 7;  // the version
  std::memcpy(file.data() + 4, "thirty-two-characters-of-name-xy", 32);
  std::memcpy(file.data() + 228, "aux", 4);
  for (int i = 0; i < 3; ++i) file[1028 + 4 * i] = static_cast<std::uint8_t>(10 + i);
  file[36 + 8] = 9;  // level 2 of the wrong width
  const Texture texture = Read(file);
  ASSERT_TRUE(texture);
  EXPECT_EQ(m8_texture_version(texture.get()), 7u);
  EXPECT_STREQ(m8_texture_name(texture.get()), "thirty-two-characters-of-name-xy");
  EXPECT_STREQ(m8_texture_aux_name(texture.get()), "aux");
  std::uint32_t attributes[3];
  m8_texture_attributes(texture.get(), attributes);
  EXPECT_EQ(attributes[0], 10u);
  EXPECT_EQ(attributes[2], 12u);
  EXPECT_EQ(m8_level_count(texture.get()), 6u);  // 40 x 20 down to 1 x 1
  EXPECT_EQ(m8_level_pixels(texture.get(), 2, nullptr, nullptr), nullptr);
  EXPECT_NE(m8_level_pixels(texture.get(), 3, nullptr, nullptr), nullptr);

  const Bytes again = Written(texture.get());
  const Texture reread = Read(again);
  EXPECT_EQ(m8_level_count(reread.get()), 2u);
  EXPECT_EQ(again.size(), 1040u + 40 * 20 + 20 * 10);
  EXPECT_EQ(Bytes(again.begin(), again.begin() + 4), Bytes({7, 0, 0, 0}));
  EXPECT_EQ(Bytes(again.begin() + 1028, again.begin() + 1040),
            Bytes(file.begin() + 1028, file.begin() + 1040));

  Bytes cut = Written(MadeIndexed(40, 20, 3).get());
  cut.resize(1040 + 500);
  const Texture short_texture = Read(cut);
  ASSERT_TRUE(short_texture);
  EXPECT_EQ(m8_level_count(short_texture.get()), 6u);
  for (unsigned level = 1; level < 6; ++level) {
    EXPECT_EQ(m8_level_pixels(short_texture.get(), level, nullptr, nullptr), nullptr) << level;
  }
  const Bytes whole = Written(short_texture.get());
  ASSERT_EQ(whole.size(), 1040u + 800);
  EXPECT_EQ(Bytes(whole.begin() + 1040, whole.begin() + 1540), Bytes(cut.begin() + 1040, cut.end()));
  EXPECT_EQ(Bytes(whole.begin() + 1540, whole.end()), Bytes(300, 0));
}

Bytes PcxBytes(int width, int height) {
  return samples::EncodePcx(width, height, RandomBytes(std::size_t(width) * height, 8).data(),
                            samples::RampPalette(), 0);
}

// What m8_import_file says of files that it cannot make a texture of.
TEST(Library, ImportRefusalsHaveTheirStatuses) {
  TempFolder dir;
  const Bytes png = ReadBytes(SOURCE + "/tests/png/fixtures/rgba8.png");
  std::vector<samples::PngChunk> chunks = samples::SplitPngChunks(png);
  chunks[0].data = samples::IhdrData(70000, 5, 8, 6);
  const Bytes wide_png = samples::JoinPngChunks(chunks);
  Bytes planes = PcxBytes(20, 10);
  planes[65] = 3;  // three planes: true colour
  Bytes cut_pcx = PcxBytes(300, 300);
  cut_pcx.resize(3000);

  struct Case {
    std::string name;
    Bytes bytes;
    m8_status status;
  };
  const std::vector<Case> cases = {
      {"text.png", {'h', 'e', 'l', 'l', 'o'}, M8_NOT_AN_IMAGE},
      {"empty.bmp", {}, M8_NOT_AN_IMAGE},
      {"cut.png", Bytes(png.begin(), png.begin() + 40), M8_INVALID_IMAGE},
      {"wide.png", wide_png, M8_TOO_LARGE},
      {"planes.pcx", planes, M8_UNSUPPORTED},
      {"cut.pcx", cut_pcx, M8_CUT_SHORT},
      {"ok.pcx", PcxBytes(20, 10), M8_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir / c.name, c.bytes);
    m8_texture* texture = reinterpret_cast<m8_texture*>(&dir);  // must be replaced
    EXPECT_EQ(m8_import_file((dir / c.name).c_str(), nullptr, &texture), c.status);
    EXPECT_EQ(texture != nullptr, c.status == M8_OK);
    m8_texture_free(texture);
  }
}

// Files that do not open, do not read or cannot be created.
TEST(Library, FileFailuresHaveTheirStatuses) {
  TempFolder dir;
  const std::string missing = (dir / "missing.m8").string();
  const std::string folder = dir.path().string();
  m8_texture* texture = nullptr;
  EXPECT_EQ(m8_read_file(missing.c_str(), &texture), M8_CANNOT_OPEN);
  EXPECT_EQ(m8_read_file(folder.c_str(), &texture), M8_CANNOT_READ);
  EXPECT_EQ(m8_import_file(missing.c_str(), nullptr, &texture), M8_CANNOT_OPEN);
  EXPECT_EQ(m8_import_file(folder.c_str(), nullptr, &texture), M8_CANNOT_READ);
  EXPECT_EQ(texture, nullptr);
  const Texture made = MadeIndexed(4, 4, 1);
  EXPECT_EQ(m8_write_file(made.get(), (dir / "no" / "such.m8").c_str()), M8_CANNOT_CREATE);
  EXPECT_EQ(m8_write_file(made.get(), folder.c_str()), M8_CANNOT_CREATE);
  WriteBytes(dir / "locked.m8", {1, 2, 3});
  ::chmod((dir / "locked.m8").c_str(), 0);
  ::chmod(dir.path().c_str(), 0755);
  {
    const testsupport::Unprivileged unprivileged;
    if (unprivileged.in_effect()) {
      EXPECT_EQ(m8_read_file((dir / "locked.m8").c_str(), &texture), M8_CANNOT_OPEN);
      EXPECT_EQ(m8_import_file((dir / "locked.m8").c_str(), nullptr, &texture), M8_CANNOT_OPEN);
    }
  }
  // An empty file: a header of zeros, so a level 0 without pixels.
  WriteBytes(dir / "empty.m8", {});
  EXPECT_EQ(m8_read_file((dir / "empty.m8").c_str(), &texture), M8_NO_PIXELS);
  EXPECT_EQ(texture, nullptr);
}

// Every pointer that a function needs, given as NULL; sides of 0 and above
// 65535; options that the library does not know.
TEST(Library, BadArgumentsAreRefusedWithoutACrash) {
  const Texture made = MadeIndexed(4, 4, 1);
  const Bytes pixels(16 * 4, 7), palette(768, 1);
  m8_texture* texture = nullptr;
  m8_texture** out = &texture;
  void* data = nullptr;
  std::size_t size = 0;
  m8_import_options options;
  m8_import_options_init(&options);
  const std::string sample = SOURCE + "/samples/letter.pcx";

  struct Case {
    std::string label;
    std::function<m8_status()> call;
    m8_status status;
  };
  const auto with = [&](const std::function<void(m8_import_options&)>& change) {
    m8_import_options changed = options;
    change(changed);
    return [&, changed] { return m8_make_rgba("x", 4, 4, pixels.data(), &changed, out); };
  };
  const std::vector<Case> cases = {
      {"read_file path", [&] { return m8_read_file(nullptr, out); }, M8_INVALID_ARGUMENT},
      {"read_file texture", [&] { return m8_read_file(sample.c_str(), nullptr); }, M8_INVALID_ARGUMENT},
      {"read_memory data", [&] { return m8_read_memory(nullptr, 10, out); }, M8_INVALID_ARGUMENT},
      {"read_memory texture", [&] { return m8_read_memory(pixels.data(), 10, nullptr); },
       M8_INVALID_ARGUMENT},
      {"read_memory nothing", [&] { return m8_read_memory(nullptr, 0, out); }, M8_NO_PIXELS},
      {"write_file texture", [&] { return m8_write_file(nullptr, "x.m8"); }, M8_INVALID_ARGUMENT},
      {"write_file path", [&] { return m8_write_file(made.get(), nullptr); }, M8_INVALID_ARGUMENT},
      {"write_memory texture", [&] { return m8_write_memory(nullptr, &data, &size); }, M8_INVALID_ARGUMENT},
      {"write_memory data", [&] { return m8_write_memory(made.get(), nullptr, &size); }, M8_INVALID_ARGUMENT},
      {"write_memory size", [&] { return m8_write_memory(made.get(), &data, nullptr); }, M8_INVALID_ARGUMENT},
      {"import_file path", [&] { return m8_import_file(nullptr, nullptr, out); }, M8_INVALID_ARGUMENT},
      {"import_file texture", [&] { return m8_import_file(sample.c_str(), nullptr, nullptr); },
       M8_INVALID_ARGUMENT},
      {"make_indexed name",
       [&] { return m8_make_indexed(nullptr, 4, 4, pixels.data(), palette.data(), out); },
       M8_INVALID_ARGUMENT},
      {"make_indexed indices", [&] { return m8_make_indexed("x", 4, 4, nullptr, palette.data(), out); },
       M8_INVALID_ARGUMENT},
      {"make_indexed palette", [&] { return m8_make_indexed("x", 4, 4, pixels.data(), nullptr, out); },
       M8_INVALID_ARGUMENT},
      {"make_indexed texture",
       [&] { return m8_make_indexed("x", 4, 4, pixels.data(), palette.data(), nullptr); },
       M8_INVALID_ARGUMENT},
      {"make_indexed width 0", [&] { return m8_make_indexed("x", 0, 4, pixels.data(), palette.data(), out); },
       M8_INVALID_ARGUMENT},
      {"make_indexed height 65536",
       [&] { return m8_make_indexed("x", 1, 65536, pixels.data(), palette.data(), out); }, M8_TOO_LARGE},
      {"make_rgba name", [&] { return m8_make_rgba(nullptr, 4, 4, pixels.data(), nullptr, out); },
       M8_INVALID_ARGUMENT},
      {"make_rgba pixels", [&] { return m8_make_rgba("x", 4, 4, nullptr, nullptr, out); },
       M8_INVALID_ARGUMENT},
      {"make_rgba texture", [&] { return m8_make_rgba("x", 4, 4, pixels.data(), nullptr, nullptr); },
       M8_INVALID_ARGUMENT},
      {"make_rgba height 0", [&] { return m8_make_rgba("x", 4, 0, pixels.data(), nullptr, out); },
       M8_INVALID_ARGUMENT},
      {"make_rgba width 70000", [&] { return m8_make_rgba("x", 70000, 1, pixels.data(), nullptr, out); },
       M8_TOO_LARGE},
      {"options as initialised", with([](m8_import_options&) {}), M8_OK},
      {"options of another size", with([](m8_import_options& o) { o.size -= 1; }), M8_INVALID_ARGUMENT},
      {"options of size 0", with([](m8_import_options& o) { o.size = 0; }), M8_INVALID_ARGUMENT},
      {"a reserved byte", with([](m8_import_options& o) { o.reserved_byte = 1; }), M8_INVALID_ARGUMENT},
      {"the first reserved int", with([](m8_import_options& o) { o.reserved_int[0] = 1; }),
       M8_INVALID_ARGUMENT},
      {"the last reserved int", with([](m8_import_options& o) { o.reserved_int[5] = -1; }),
       M8_INVALID_ARGUMENT},
      {"linear and chain palette of any non-zero value", with([](m8_import_options& o) {
         o.linear = -1;
         o.chain_palette = 2;
       }),
       M8_OK},
      {"a reserved pointer", with([&](m8_import_options& o) { o.reserved_pointer[3] = &o; }),
       M8_INVALID_ARGUMENT},
      {"transparent index 256", with([](m8_import_options& o) { o.transparent_index = 256; }),
       M8_INVALID_ARGUMENT},
      {"transparent index -2", with([](m8_import_options& o) { o.transparent_index = -2; }),
       M8_INVALID_ARGUMENT},
      {"transparent index 255", with([](m8_import_options& o) { o.transparent_index = 255; }), M8_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    texture = nullptr;
    EXPECT_EQ(c.call(), c.status);
    EXPECT_EQ(texture != nullptr, c.status == M8_OK);
    m8_texture_free(texture);
  }
  // The readers of a texture take NULL too.
  EXPECT_EQ(m8_texture_name(nullptr), nullptr);
  EXPECT_EQ(m8_texture_palette(nullptr), nullptr);
  EXPECT_EQ(m8_level_count(nullptr), 0u);
  unsigned width = 1, height = 1;
  EXPECT_EQ(m8_level_pixels(nullptr, 0, &width, &height), nullptr);
  EXPECT_EQ(width + height, 0u);
  m8_texture_attributes(nullptr, nullptr);
  m8_import_options_init(nullptr);
  m8_texture_free(nullptr);
  m8_free(nullptr);
}

// Captures what the process writes to its standard output and error while
// it lives.
class CapturedOutput {
 public:
  CapturedOutput() {
    std::fflush(nullptr);
    file_ = std::tmpfile();
    for (int fd : {1, 2}) {
      saved_[fd - 1] = ::dup(fd);
      ::dup2(::fileno(file_), fd);
    }
  }
  ~CapturedOutput() { std::fclose(file_); }
  std::string Finish() {
    std::fflush(nullptr);
    for (int fd : {1, 2}) {
      ::dup2(saved_[fd - 1], fd);
      ::close(saved_[fd - 1]);
    }
    std::string text;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

 private:
  std::FILE* file_;
  int saved_[2];
};

struct ProcessState {
  std::string locale;
  std::vector<std::pair<void*, int>> handlers;
  sigset_t mask;
  int quantizer_threads = 0;

  static ProcessState Now() {
    ProcessState state;
    state.locale = std::setlocale(LC_ALL, nullptr);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) {
      struct sigaction action;
      ::sigaction(signal_number, nullptr, &action);
      state.handlers.push_back({reinterpret_cast<void*>(action.sa_handler), action.sa_flags});
    }
    pthread_sigmask(SIG_BLOCK, nullptr, &state.mask);
#if defined(LIBM8_TEST_OPENMP)
    state.quantizer_threads = omp_get_max_threads();
#endif
    return state;
  }
  bool operator==(const ProcessState& other) const {
    bool same_mask = true;
    for (int s = 1; s < 32; ++s)
      same_mask = same_mask && sigismember(&mask, s) == sigismember(&other.mask, s);
    return locale == other.locale && handlers == other.handlers && same_mask &&
           quantizer_threads == other.quantizer_threads;
  }
};

// Conversions that succeed, that fail, that write files: nothing printed,
// nothing of the process changed. The programs would print progress lines,
// notes (transparent pixels, a long name) and refusals for these.
TEST(Library, CallsLeaveNoTraceInTheProcess) {
  TempFolder dir;
  WriteBytes(dir / "a-texture-name-longer-than-thirty-one.png",
             ReadBytes(SOURCE + "/tests/png/fixtures/rgba8.png"));
  WriteBytes(dir / "bad.png", {'x'});
  samples::PngShape shape;
  shape.width = 61;
  shape.height = 47;
  shape.colour_type = 6;
  shape.bit_depth = 8;
  const Bytes photo = PhotoRgba(61, 47, 1, 2);
  WriteBytes(dir / "photo.png",
             samples::EncodePng(shape, std::vector<std::uint16_t>(photo.begin(), photo.end())));

  const ProcessState before = ProcessState::Now();
  CapturedOutput output;
  m8_texture* texture = nullptr;
  m8_import_options options;
  m8_import_options_init(&options);
  options.dither = 1;
  EXPECT_EQ(m8_import_file((dir / "a-texture-name-longer-than-thirty-one.png").c_str(), nullptr, &texture),
            M8_OK);
  m8_texture_free(texture);
  EXPECT_EQ(m8_import_file((dir / "photo.png").c_str(), &options, &texture), M8_OK);
  EXPECT_EQ(m8_write_file(texture, (dir / "photo.m8").c_str()), M8_OK);
  m8_texture_free(texture);
  EXPECT_EQ(m8_import_file((dir / "bad.png").c_str(), nullptr, &texture), M8_NOT_AN_IMAGE);
  EXPECT_EQ(m8_import_file((dir / "missing.png").c_str(), nullptr, &texture), M8_CANNOT_OPEN);
  EXPECT_EQ(m8_write_file(MadeIndexed(300, 300, 5).get(), (dir / "x" / "y.m8").c_str()), M8_CANNOT_CREATE);
  EXPECT_EQ(m8_read_file((dir / "bad.png").c_str(), &texture), M8_NO_PIXELS);
  EXPECT_EQ(output.Finish(), "");
  EXPECT_TRUE(ProcessState::Now() == before);
  // Only the files asked for.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a-texture-name-longer-than-thirty-one.png", "bad.png",
                                             "photo.m8", "photo.png"}));
}

}  // namespace
