// The PCX-to-M8 job: the files it writes, its progress lines, its names for
// outputs and textures, and what it does when reading or writing fails.
#include "pcxconv/convert.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "formats/m8.h"
#include "pcxconv/pcx.h"
#include "tests/reference/literal.h"
#include "tests/reference/reference.h"
#include "tests/support/address_space.h"
#include "tests/support/reporter/reporter.h"
#include "tests/support/sparse_file.h"
#include "tests/support/support.h"
#include "tests/support/unprivileged.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test for __has_feature has to be nested: a preprocessor that lacks it could not parse the
// call even behind a defined() check on the same line.
#define PCXCONV_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro. If both branches apply, the second definition is
// identical to the first, which the language allows.
#define PCXCONV_TEST_ASAN 1
#endif

namespace {

using testsupport::Bytes;
using testsupport::TempFolder;

// Runs the job and returns what it printed.
std::string Convert(const std::string& path) {
  // GoogleTest permits one stdout capture at a time, so calls to this helper cannot be nested.
  // Only progress lines come back here; the tests read failures from ReportedMessages() instead.
  testing::internal::CaptureStdout();
  ConvertPcxToM8(path.c_str());
  return testing::internal::GetCapturedStdout();
}

// A diagonal ramp with noise of 0 to 15 on top: at x = 10, y = 5 the index lies between 20 and 35.
// Sums above 255 wrap round. Each pixel takes one draw from rng, so changing a picture's size also
// changes whatever is drawn after it.
Bytes PhotoPixels(std::mt19937& rng, int width, int height) {
  Bytes pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>(x + 2 * y + static_cast<int>(rng() % 16));
    }
  }
  return pixels;
}

// A file shorter than the header leaves the remaining fields zero, because the copy is limited to
// the bytes there are.
M8Header HeaderOf(const Bytes& file) {
  M8Header header = MakeZeroM8Header();
  std::memcpy(&header, file.data(), std::min(file.size(), sizeof header));
  return header;
}

// In a child process: converts `input` under a resource limit, and exits
// with 0 when exactly `message` was reported and the folder holds `listing`.
[[noreturn]] void ConvertUnderLimit(int resource, rlim_t value, const std::string& input,
                                    const std::string& message, const std::filesystem::path& folder,
                                    const std::vector<std::string>& listing) {
  // By default this signal would kill the child when a write passes the size limit. Ignored, it
  // lets the write fail with EFBIG, whose text "File too large" the caller expects in the message.
  std::signal(SIGXFSZ, SIG_IGN);
  // The job's progress lines are discarded. Status 2 tells a failed redirection apart from status
  // 1, a wrong result.
  if (!std::freopen("/dev/null", "w", stdout)) std::exit(2);
  const rlimit limit{value, value};
  // The limit binds the whole process, and with the hard limit lowered as well an unprivileged
  // process cannot raise it again. That is why this function must run in a child.
  setrlimit(resource, &limit);
  // A forked child starts with a copy of the parent's messages, which would spoil the comparison
  // with a single expected one.
  ReportedMessages().clear();
  ConvertPcxToM8(input.c_str());
  const bool ok =
      ReportedMessages() == std::vector<std::string>{message} && testsupport::ListSorted(folder) == listing;
  // std::exit does not unwind the stack or destroy the fixture, so the temporary folder stays in
  // place for the parent to remove.
  std::exit(ok ? 0 : 1);
}

// A host that keeps the job's progress lines and notes.
class RecordingReport : public ConversionHost {
 public:
  explicit RecordingReport(bool second_thread = true) : second_thread_(second_thread) {}
  void Progress(const std::string& line) override { progress.push_back(line); }
  void Note(const std::string& text) override { notes.push_back(text); }
  bool SecondThread() const override { return second_thread_; }

  std::vector<std::string> progress;
  std::vector<std::string> notes;

 private:
  bool second_thread_;
};

// Gives each test its own folder and an empty message list. The list outlives a single test, so
// without the reset a message from an earlier one would fail the checks that expect none.
class ConvertJob : public testing::Test {
 protected:
  void SetUp() override { ReportedMessages().clear(); }
  TempFolder dir_;
};

// One picture size with the file expected for it. The three vectors run in parallel, one element
// per mip level, and file_size is the last offset plus the area of the last level.
struct LayoutCase {
  int width, height;
  std::size_t file_size;
  std::vector<std::uint32_t> widths, heights, offsets;
};

// Sides halve, rounding down but never below 1, until a level after the first is 1 x 1. Levels lie
// back to back behind the 1040-byte header. For 100 x 75, level 1 starts at 1040 + 7500 = 8540,
// level 2 at 8540 + 50 * 37 = 10390, and the last single pixel at 10978 makes 10979 bytes.
TEST_F(ConvertJob, WritesTheWholeChain) {
  // Besides the plain square there are odd sides that round down, a 1 x 1 picture that still gets
  // a second level, and a 4:1 picture whose height stays at 1 while its width goes on halving.
  const LayoutCase cases[] = {
      {64,
       64,
       6501,
       {64, 32, 16, 8, 4, 2, 1},
       {64, 32, 16, 8, 4, 2, 1},
       {1040, 5136, 6160, 6416, 6480, 6496, 6500}},
      {100,
       75,
       10979,
       {100, 50, 25, 12, 6, 3, 1},
       {75, 37, 18, 9, 4, 2, 1},
       {1040, 8540, 10390, 10840, 10948, 10972, 10978}},
      {3, 3, 1050, {3, 1}, {3, 1}, {1040, 1049}},
      {1, 1, 1042, {1, 1}, {1, 1}, {1040, 1041}},
      {256,
       64,
       22887,
       {256, 128, 64, 32, 16, 8, 4, 2, 1},
       {64, 32, 16, 8, 4, 2, 1, 1, 1},
       {1040, 17424, 21520, 22544, 22800, 22864, 22880, 22884, 22886}},
  };
  std::mt19937 rng(1);
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const Bytes pixels = PhotoPixels(rng, c.width, c.height);
    const Palette palette = testsupport::RandomPalette(rng);
    const std::string input = dir_ / "brick.pcx";
    testsupport::WriteBytes(input, testsupport::MakePcx(c.width, c.height, pixels, palette));

    const std::string printed = Convert(input);
    EXPECT_TRUE(ReportedMessages().empty());
    const Bytes file = testsupport::ReadBytes(dir_ / "brick.m8");
    ASSERT_EQ(file.size(), c.file_size);

    const std::size_t levels = c.widths.size();
    // Progress lines count from 1 and include the full-size level, so a chain of seven levels
    // prints mip 1 to mip 7.
    std::string lines;
    for (std::size_t k = 0; k < levels; ++k) lines += "Writing mip " + std::to_string(k + 1) + "...\n";
    EXPECT_EQ(printed, lines);

    const M8Header header = HeaderOf(file);
    EXPECT_EQ(header.version, M8_VERSION);
    EXPECT_STREQ(header.texture_name, "brick");
    EXPECT_EQ(0, std::memcmp(header.palette.bytes, palette.bytes, PALETTE_BYTES));
    // Table entries beyond the last level must be zero in all three arrays, not left with stray
    // values.
    for (int k = 0; k < M8_MIP_LEVELS; ++k) {
      const bool present = static_cast<std::size_t>(k) < levels;
      EXPECT_EQ(header.level_width[k], present ? c.widths[k] : 0) << k;
      EXPECT_EQ(header.level_height[k], present ? c.heights[k] : 0) << k;
      EXPECT_EQ(header.level_offset[k], present ? c.offsets[k] : 0) << k;
    }
    const M8Header zero = MakeZeroM8Header();
    EXPECT_EQ(0, std::memcmp(header.aux_name, zero.aux_name, sizeof zero.aux_name));
    EXPECT_EQ(0, std::memcmp(header.attributes, zero.attributes, sizeof zero.attributes));
    // "brick" and its terminator take 6 bytes; the 26 after them complete the 32-byte field and
    // must be zero too.
    EXPECT_EQ(0, std::memcmp(header.texture_name + 6, zero.texture_name, 26));

    // Level 0 holds the source indices unchanged; only the smaller levels are computed.
    EXPECT_EQ(Bytes(file.begin() + 1040, file.begin() + 1040 + static_cast<std::ptrdiff_t>(pixels.size())),
              pixels);
    for (std::size_t k = 1; k < levels; ++k) {
      const auto at = file.begin() + c.offsets[k];
      const Bytes level(at, at + static_cast<std::ptrdiff_t>(c.widths[k] * c.heights[k]));
      EXPECT_EQ(level, literal::ChainLevel(pixels.data(), c.width, c.height, palette, static_cast<int>(k)))
          << "level " << k;
    }
    // Offset 1049 is 1040 plus the nine pixels of level 0, so this byte is the whole 1 x 1 level.
    // It is checked against a second reference routine as well.
    if (c.width == 3) {
      EXPECT_EQ(file[1049], literal::AverageBlockIndex(pixels.data(), 3, palette, 0, 0, 2));
    }
  }
}

TEST_F(ConvertJob, SecondRunGivesTheSameFileAndReplacesTheFirst) {
  std::mt19937 rng(2);
  const std::string input = dir_ / "wall.pcx";
  // Both arguments draw from rng, in an order the language leaves open. Nothing here depends on
  // it, since the two runs read the same input file.
  testsupport::WriteBytes(
      input, testsupport::MakePcx(33, 20, PhotoPixels(rng, 33, 20), testsupport::RandomPalette(rng)));
  Convert(input);
  const Bytes first = testsupport::ReadBytes(dir_ / "wall.m8");
  // The real output is 1911 bytes, so a job that wrote over this longer file without replacing it
  // would leave a tail behind.
  testsupport::WriteBytes(dir_ / "wall.m8", Bytes(50000, 1));
  Convert(input);
  EXPECT_EQ(testsupport::ReadBytes(dir_ / "wall.m8"), first);
  EXPECT_EQ(testsupport::ListSorted(dir_.path()), (std::vector<std::string>{"wall.m8", "wall.pcx"}));
  EXPECT_TRUE(ReportedMessages().empty());
}

// Inputs that cannot be read: one message each, nothing written, and the
// next file converts. The message is mipsmith's; the detailed text, which
// the console importers show, has the system's reason where the file does
// not read (not where it reads but is no PCX).
TEST_F(ConvertJob, UnreadableInputs) {
  std::filesystem::create_directory(dir_ / "folder.pcx");
  testsupport::WriteBytes(dir_ / "empty.pcx", testsupport::PcxHeaderBytes(-1, 4, 0));
  testsupport::WriteBytes(dir_ / "stub.pcx", {10, 5, 1});
  std::mt19937 rng(4);
  testsupport::WriteBytes(dir_ / "good.pcx",
                          testsupport::MakePcx(4, 4, PhotoPixels(rng, 4, 4), testsupport::RampPalette()));
  struct Case {
    std::string input;
    const char* reason;  // null: no detailed text
  };
  const Case cases[] = {
      {dir_ / "missing.pcx", "No such file or directory"},
      {dir_ / "folder.pcx", "Is a directory"},
      // Every read of its first bytes fails: nothing is mapped at address 0.
      {"/proc/self/mem", "Input/output error"},
      {dir_ / "empty.pcx", nullptr},
      {dir_ / "stub.pcx", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ReportedMessages().clear();
    EXPECT_EQ(Convert(c.input), "");
    const std::string message = "Invalid input .pcx file: " + c.input + "\n";
    EXPECT_EQ(ReportedMessages(), (std::vector<std::string>{message}));
    RecordingReport report;
    const ConversionResult result = ConvertPcxToM8(c.input.c_str(), report);
    EXPECT_EQ(result.status, ConversionStatus::InvalidInput);
    EXPECT_EQ(result.message, message);
    EXPECT_EQ(result.detailed, c.reason ? "Could not read " + c.input + ": " + c.reason + "\n" : "");
    ReportedMessages().clear();
    EXPECT_EQ(Convert(dir_ / "good.pcx").size(), 3 * std::strlen("Writing mip 1...\n"));
    EXPECT_TRUE(ReportedMessages().empty());
  }
  EXPECT_EQ(testsupport::ListSorted(dir_.path()),
            (std::vector<std::string>{"empty.pcx", "folder.pcx", "good.m8", "good.pcx", "stub.pcx"}));
}

// A file that its user may not read, as any user but root meets it.
TEST_F(ConvertJob, InputWithoutReadPermission) {
  std::mt19937 rng(5);
  const std::string input = dir_ / "locked.pcx";
  testsupport::WriteBytes(input,
                          testsupport::MakePcx(4, 4, PhotoPixels(rng, 4, 4), testsupport::RampPalette()));
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
  std::filesystem::permissions(input, std::filesystem::perms::none);
  ConversionResult result;
  {
    const testsupport::Unprivileged unprivileged;
    if (!unprivileged.in_effect()) GTEST_SKIP() << "run as root, which could not give up its privilege";
    RecordingReport report;
    result = ConvertPcxToM8(input.c_str(), report);
  }
  EXPECT_EQ(result.status, ConversionStatus::InvalidInput);
  EXPECT_EQ(result.message, "Invalid input .pcx file: " + input + "\n");
  EXPECT_EQ(result.detailed, "Could not read " + input + ": Permission denied\n");
  EXPECT_EQ(testsupport::ListSorted(dir_.path()), (std::vector<std::string>{"locked.pcx"}));
}

// A 4 x 3 PCX file (pixels 0 to 11) with its window from (xmin, ymin) and
// the given header bytes changed; `length` cuts the file.
Bytes HeaderVariant(int xmin, int ymin, std::initializer_list<std::pair<std::size_t, int>> changes = {},
                    std::size_t length = SIZE_MAX) {
  // Xmax and Ymax move along with the origin, so the window remains 4 x 3 wherever it starts.
  Bytes file = testsupport::PcxHeaderBytes(xmin + 3, ymin + 2, 0);
  // The cast stores a negative origin in two's complement: -1 becomes 0xFFFF.
  samples::PutU16(file, 4, static_cast<std::uint16_t>(xmin));
  samples::PutU16(file, 6, static_cast<std::uint16_t>(ymin));
  // Changes come after the window fields, so a case can override those too. They are applied while
  // the file is still only a header, so each offset must lie inside it.
  for (const auto& [at, value] : changes) file[at] = static_cast<std::uint8_t>(value);
  // PCX run-length coding takes bytes below 0xC0 as literal pixels, so these values need no run
  // counts.
  for (std::uint8_t p = 0; p < 12; ++p) file.push_back(p);
  // The byte 12 marks the 256-colour palette that follows it.
  file.push_back(12);
  const Palette palette = testsupport::RampPalette();
  file.insert(file.end(), palette.bytes, palette.bytes + PALETTE_BYTES);
  if (length < file.size()) file.resize(length);
  return file;
}

// The header rules in their order: a file shorter than its header, then the
// four fields of the kind of image, then the window. Each refusal is one
// message naming the input, nothing is created, and the next file converts.
TEST_F(ConvertJob, HeaderRules) {
  const std::string invalid = "Invalid input .pcx file: ";
  const std::string not_256 = "Not a 256-colour PCX image: ";
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D',
               'R',  0,   0,   0,   4,    0,    0,    0,    3, 8, 2, 0,  0,   0};
  while (png.size() < 300) png.push_back(static_cast<std::uint8_t>(png.size() * 13));
  struct Case {
    const char* label;
    Bytes file;
    std::string message;  // empty: converted to a 4 x 3 texture
  };
  // Byte 1 is the version, 2 the encoding, 3 the bits per pixel, 8 and 9 Xmax, and 65 the number
  // of planes. Cases that break two rules at once fix the order of the checks by the message they
  // expect. The shifted window starts at row 300, which needs both bytes of its field.
  const Case cases[] = {
      {"true colour: 3 planes of 8 bits", HeaderVariant(0, 0, {{65, 3}}), not_256},
      {"16 colours: 4 planes of 1 bit", HeaderVariant(0, 0, {{3, 1}, {65, 4}}), not_256},
      {"16 colours: 1 plane of 4 bits", HeaderVariant(0, 0, {{3, 4}}), not_256},
      {"monochrome: 1 plane of 1 bit", HeaderVariant(0, 0, {{3, 1}}), not_256},
      {"not run-length encoded", HeaderVariant(0, 0, {{2, 0}}), not_256},
      {"a PNG renamed", png, not_256},
      {"a PNG renamed, shorter than a PCX header", Bytes(png.begin(), png.begin() + 100), invalid},
      {"header cut at 127 bytes", HeaderVariant(0, 0, {}, 127), invalid},
      {"true colour, header cut at 127 bytes", HeaderVariant(0, 0, {{65, 3}}, 127), invalid},
      {"negative Xmin", HeaderVariant(-1, 0), invalid},
      {"negative Ymin", HeaderVariant(0, -4), invalid},
      {"true colour with a negative Xmin: the kind is checked first", HeaderVariant(-1, 0, {{65, 3}}),
       not_256},
      {"Xmax one left of Xmin", HeaderVariant(0, 0, {{8, 0xFF}, {9, 0xFF}}), invalid},
      {"shifted window", HeaderVariant(7, 300), ""},
      {"version 0, header exactly 128 bytes long", HeaderVariant(0, 0, {{1, 0}}), ""},
      {"header only", HeaderVariant(0, 0, {}, 128), ""},
  };
  std::mt19937 rng(12);
  testsupport::WriteBytes(dir_ / "good.pcx",
                          testsupport::MakePcx(4, 4, PhotoPixels(rng, 4, 4), testsupport::RampPalette()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string input = dir_ / "in.pcx";
    testsupport::WriteBytes(input, c.file);
    ReportedMessages().clear();
    const std::string printed = Convert(input);
    if (!c.message.empty()) {
      EXPECT_EQ(printed, "");
      EXPECT_EQ(ReportedMessages(), (std::vector<std::string>{c.message + input + "\n"}));
      // The exact listing relies on the removal of both outputs in earlier rounds.
      EXPECT_EQ(testsupport::ListSorted(dir_.path()), (std::vector<std::string>{"good.pcx", "in.pcx"}));
    } else {
      EXPECT_TRUE(ReportedMessages().empty());
      const Bytes m8 = testsupport::ReadBytes(dir_ / "in.m8");
      // The levels are 4 x 3, 2 x 1 and 1 x 1.
      ASSERT_EQ(m8.size(), 1040u + 12 + 2 + 1);
      const M8Header header = HeaderOf(m8);
      EXPECT_EQ(header.level_width[0], 4u);
      EXPECT_EQ(header.level_height[0], 3u);
      // A file that ends with its header supplies no pixels, and all twelve are then expected to
      // be index 255.
      const Bytes expected =
          c.file.size() > 128 ? Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11} : Bytes(12, 255);
      EXPECT_EQ(Bytes(m8.begin() + 1040, m8.begin() + 1052), expected);
      std::filesystem::remove(dir_ / "in.m8");
    }
    ReportedMessages().clear();
    EXPECT_EQ(Convert(dir_ / "good.pcx").size(), 3 * std::strlen("Writing mip 1...\n"));
    EXPECT_TRUE(ReportedMessages().empty());
    std::filesystem::remove(dir_ / "good.m8");
  }
}

// A PCX file of more than 4 GiB (a hole between the pixels and the palette):
// the palette is found at its last 768 bytes, which no 32-bit offset can
// reach, by the reader, the plain reference and the job.
TEST_F(ConvertJob, PaletteOfAFileOver4GiB) {
  std::mt19937 rng(14);
  const Bytes pixels = PhotoPixels(rng, 6, 4);
  const Palette palette = testsupport::RandomPalette(rng);
  Bytes head = testsupport::MakePcx(6, 4, pixels, testsupport::RampPalette());
  head.resize(head.size() - PALETTE_BYTES);  // the palette goes to the end
  // Cut to 32 bits this length would be 1048581, and the 768 bytes before that point lie in the
  // hole. A reader that truncates offsets would find zeros there instead of the palette.
  const std::uint64_t length = (std::uint64_t{1} << 32) + (std::uint64_t{1} << 20) + 5;
  const std::string input = dir_ / "big.pcx";
  const std::string why = sparse_test::MakeSparseFile(
      input, length,
      {{0, head}, {length - PALETTE_BYTES, Bytes(palette.bytes, palette.bytes + PALETTE_BYTES)}});
  // The helper returns an empty string on success and otherwise the reason, for example for a skip
  // on a file system that cannot hold the file.
  if (!why.empty()) GTEST_SKIP() << why;

  PcxImage pcx;
  ASSERT_EQ(ReadPcxImage(input.c_str(), pcx), PcxStatus::Ok);
  EXPECT_EQ(Bytes(pcx.image.pixels.get(), pcx.image.pixels.get() + pcx.image.pixel_count()), pixels);
  EXPECT_EQ(0, std::memcmp(pcx.palette.bytes, palette.bytes, PALETTE_BYTES));
  const literal::Image plain = literal::ReadFile(input.c_str());
  EXPECT_EQ(plain.pixels, pixels);
  EXPECT_EQ(0, std::memcmp(plain.palette.bytes, palette.bytes, PALETTE_BYTES));

  Convert(input);
  EXPECT_TRUE(ReportedMessages().empty());
  const Bytes m8 = testsupport::ReadBytes(dir_ / "big.m8");
  // This must stop the test on failure, because the iterators below would otherwise run past the
  // end of a short file.
  ASSERT_GE(m8.size(), M8_HEADER_SIZE + pixels.size());
  EXPECT_EQ(0, std::memcmp(HeaderOf(m8).palette.bytes, palette.bytes, PALETTE_BYTES));
  EXPECT_EQ(Bytes(m8.begin() + M8_HEADER_SIZE, m8.begin() + M8_HEADER_SIZE + 24), pixels);
}

TEST_F(ConvertJob, OutputThatCannotBeCreatedIsNamed) {
  std::mt19937 rng(6);
  const std::string input = dir_ / "brick.pcx";
  testsupport::WriteBytes(input,
                          testsupport::MakePcx(8, 8, PhotoPixels(rng, 8, 8), testsupport::RampPalette()));
  std::filesystem::create_directory(dir_ / "brick.m8");
  const std::string message = "Could not open " + (dir_ / "brick.m8").string() + " for writing.";
  EXPECT_EQ(Convert(input), "");
  EXPECT_EQ(ReportedMessages(), (std::vector<std::string>{message}));
  // The console's text has the system's reason; mipsmith's stays as it was.
  RecordingReport report;
  const ConversionResult result = ConvertPcxToM8(input.c_str(), report);
  EXPECT_EQ(result.status, ConversionStatus::CannotOpenOutput);
  EXPECT_EQ(result.message, message);
  EXPECT_EQ(result.detailed,
            "Could not open " + (dir_ / "brick.m8").string() + " for writing: Is a directory\n");
  EXPECT_EQ(testsupport::ListSorted(dir_.path()), (std::vector<std::string>{"brick.m8", "brick.pcx"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "brick.m8"));
}

TEST(ConvertNames, OutputPathAndTextureName) {
  struct Case {
    const char* input;
    const char* output;
    const char* texture;
  };
  const Case cases[] = {
      {"C:\\art\\brick.pcx", "C:\\art\\brick.m8", "brick"},
      {"C:\\art.new\\brick.pcx", "C:\\art.new\\brick.m8", "brick"},
      {"/home/me/art.v2/brick.old.pcx", "/home/me/art.v2/brick.m8", "brick"},
      {"/home/me/art.v2/brick", "/home/me/art.v2/brick.m8", "brick"},
      {"brick.PCX", "brick.m8", "brick"},
      {"/home/me/shots/12:30.pcx", "/home/me/shots/12:30.m8", "12:30"},
      {"a/abcdefghijklmnopqrstuvwxyz0123456789.pcx", "a/abcdefghijklmnopqrstuvwxyz0123456789.m8",
       "abcdefghijklmnopqrstuvwxyz01234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string output = M8PathFor(c.input);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(M8TextureNameFor(output.c_str()), c.texture);
  }
}

// A file name that gives more than 31 characters before its first '.':
// the name kept, and one note on it to the host before the first progress
// line. Nothing for 31 characters, for a long name cut short by its '.', or
// for a long folder name.
TEST_F(ConvertJob, ATextureNameCutTo31CharactersHasANote) {
  struct LineHost : ConversionHost {
    void Progress(const std::string& line) override { lines.push_back(line); }
    void Note(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
  };
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::filesystem::create_directory(dir_ / letters);
  struct Case {
    std::string name;  // relative to the folder
    std::string kept;  // the texture name, when a note is due
  };
  const Case cases[] = {
      {letters + ".pcx", letters.substr(0, 31)},
      {letters.substr(0, 32), letters.substr(0, 31)},
      {letters.substr(0, 31) + ".pcx", ""},
      {"brick." + letters + ".pcx", ""},
      {letters + "/brick.pcx", ""},
  };
  std::mt19937 rng(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir_ / c.name;
    testsupport::WriteBytes(input,
                            testsupport::MakePcx(2, 2, PhotoPixels(rng, 2, 2), testsupport::RampPalette()));
    LineHost host;
    ASSERT_TRUE(ConvertPcxToM8(input.c_str(), host).converted());
    std::vector<std::string> expected;
    if (!c.kept.empty()) {
      expected.push_back(input + " gives a texture name longer than 31 characters: it is named " + c.kept +
                         ".\n");
    }
    expected.insert(expected.end(), {"Writing mip 1...\n", "Writing mip 2...\n"});
    EXPECT_EQ(host.lines, expected);
    const Bytes m8 = testsupport::ReadBytes(M8PathFor(input.c_str()));
    EXPECT_EQ(std::string(HeaderOf(m8).texture_name, strnlen(HeaderOf(m8).texture_name, M8_NAME_BYTES)),
              c.kept.empty() ? M8TextureNameFor(M8PathFor(input.c_str()).c_str()) : c.kept);
  }
}

// A dot in a folder name stays: the output goes beside its input, never to
// a file named after the folder.
TEST_F(ConvertJob, DotsInFolderNames) {
  std::mt19937 rng(8);
  std::filesystem::create_directory(dir_ / "art.v2");
  const std::string input = dir_ / "art.v2/brick.old.pcx";
  testsupport::WriteBytes(input,
                          testsupport::MakePcx(2, 2, PhotoPixels(rng, 2, 2), testsupport::RampPalette()));
  Convert(input);
  // Cutting the path at the folder's dot would have put an "art.m8" here.
  EXPECT_EQ(testsupport::ListSorted(dir_.path()), (std::vector<std::string>{"art.v2"}));
  EXPECT_EQ(testsupport::ListSorted(dir_.path() / "art.v2"),
            (std::vector<std::string>{"brick.m8", "brick.old.pcx"}));
  EXPECT_STREQ(HeaderOf(testsupport::ReadBytes(dir_ / "art.v2/brick.m8")).texture_name, "brick");
}

// A write that fails half-way (the file size limit here) is reported with
// the output's name, and leaves neither the output nor a temporary file.
TEST_F(ConvertJob, FailedWriteLeavesNothing) {
  std::mt19937 rng(10);
  const std::string input = dir_ / "big.pcx";
  testsupport::WriteBytes(input,
                          testsupport::MakePcx(64, 64, PhotoPixels(rng, 64, 64), testsupport::RampPalette()));
  const std::string output = dir_ / "big.m8";
  // The complete file would be 6501 bytes with level 0 ending at 5136, so a limit of 3000 falls
  // inside the first level. EXPECT_EXIT runs the conversion in a child process, which leaves the
  // test program itself unlimited.
  EXPECT_EXIT(ConvertUnderLimit(RLIMIT_FSIZE, 3000, input, "Could not write " + output + ": File too large\n",
                                dir_.path(), {"big.pcx"}),
              testing::ExitedWithCode(0), "");
}

// In a child process with about `bytes` of address space left: converts
// `input`, then `next`, and exits with 0 when exactly `message` was reported,
// `next` was converted and the folder holds `listing`.
[[noreturn, maybe_unused]] void ConvertWithMemoryLeft(std::uint64_t bytes, const std::string& input,
                                                      const std::string& next, const std::string& message,
                                                      const std::filesystem::path& folder,
                                                      const std::vector<std::string>& listing) {
  if (!std::freopen("/dev/null", "w", stdout)) std::_Exit(2);
  if (!testsupport::LimitAddressSpace(bytes)) std::_Exit(3);
  ReportedMessages().clear();
  ConvertPcxToM8(input.c_str());
  ConvertPcxToM8(next.c_str());
  const bool ok =
      ReportedMessages() == std::vector<std::string>{message} && testsupport::ListSorted(folder) == listing;
  std::_Exit(ok ? 0 : 1);
}

// Images that do not fit in the memory left, whole files of long runs: the
// pixel block of the largest image there is (1 GiB), and the smaller levels
// behind the pixel block of a 16384 x 16384 image (256 MiB, and 64 MiB for
// level 1, or 16 MiB for level 2 where an older block is reused). Each gets
// the message naming the file and no output, and the next file converts.
// At 32 bits the memory left is the end of the address space. The limit
// does not mix with AddressSanitizer.
TEST_F(ConvertJob, ImagesThatDoNotFitInMemory) {
#if defined(PCXCONV_TEST_ASAN)
  GTEST_SKIP() << "needs an address-space limit";
#else
  // Room for the 256 MiB block (mapped with 2 MiB to spare while it is
  // aligned), the read block and the second thread's stack; not for more.
  const std::uint64_t left = std::uint64_t{268} << 20;
  std::mt19937 rng(15);
  const std::string next = dir_ / "next.pcx";
  testsupport::WriteBytes(next,
                          testsupport::MakePcx(4, 4, PhotoPixels(rng, 4, 4), testsupport::RampPalette()));
  for (const int side : {32768, 16384}) {
    SCOPED_TRACE(side);
    const std::string input = dir_ / "huge.pcx";
    testsupport::WriteBytes(input, testsupport::LongRunPcx(side, side));
    EXPECT_EXIT(ConvertWithMemoryLeft(left, input, next, "Not enough memory to convert " + input + "\n",
                                      dir_.path(), {"huge.pcx", "next.m8", "next.pcx"}),
                testing::ExitedWithCode(0), "");
    std::filesystem::remove(dir_ / "next.m8");
  }
#endif
}

// Where a conversion's lines go, recorded; with or without the second
// thread.
// An image of more than 65,536 pixels whose data end before its last pixel:
// refused before anything is allocated when the file is too short to hold
// it, else once the decoder meets the end, while the second thread waits
// on its rows. One message, nothing written, and the next file converts.
// Up to 65,536 pixels the end reads as index 255, as before.
TEST_F(ConvertJob, LargeImageCutShortIsRefused) {
  // `pairs` runs of 63 behind the header of a width x height image.
  auto runs = [](int width, int height, int pairs) {
    Bytes file = testsupport::PcxHeaderBytes(width - 1, height - 1, 0);
    for (int i = 0; i < pairs; ++i) file.insert(file.end(), {255, static_cast<std::uint8_t>(i)});
    return file;
  };
  // 1024 x 1024 in literals, long enough for the image, ending a third of
  // the way through.
  Bytes late = testsupport::PcxHeaderBytes(1023, 1023, 0);
  late.resize(late.size() + 1024 * 1024 / 3, 7);
  struct Case {
    const char* label;
    Bytes file;
    int width, height;
    bool refused;
  };
  const Case cases[] = {
      {"20,000 x 20,000 in 899 bytes",
       [&] {
         Bytes file = runs(20000, 20000, 385);
         file.push_back(0);
         return file;
       }(),
       20000, 20000, true},
      {"32,768 x 32,768, header only", runs(32768, 32768, 0), 32768, 32768, true},
      {"1024 x 1024 ending a third of the way", late, 1024, 1024, true},
      {"256 x 256 ending after one run: 255 from there", runs(256, 256, 1), 256, 256, false},
  };
  std::mt19937 rng(16);
  const std::string next = dir_ / "next.pcx";
  testsupport::WriteBytes(next,
                          testsupport::MakePcx(4, 4, PhotoPixels(rng, 4, 4), testsupport::RampPalette()));
  for (const Case& c : cases) {
    for (const bool second_thread : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (second_thread ? ", two threads" : ", one thread"));
      const std::string input = dir_ / "in.pcx";
      testsupport::WriteBytes(input, c.file);
      RecordingReport report(second_thread);
      const ConversionResult result = ConvertPcxToM8(input.c_str(), report);
      if (c.refused) {
        EXPECT_EQ(result.status, ConversionStatus::CutShort);
        EXPECT_EQ(result.message, input + " is cut short before the end of its " + std::to_string(c.width) +
                                      " x " + std::to_string(c.height) + " pixels. Not converted.\n");
        EXPECT_TRUE(report.progress.empty());
        EXPECT_EQ(testsupport::ListSorted(dir_.path()), (std::vector<std::string>{"in.pcx", "next.pcx"}));
      } else {
        EXPECT_TRUE(result.converted());
        const Bytes m8 = testsupport::ReadBytes(dir_ / "in.m8");
        ASSERT_GE(m8.size(), M8_HEADER_SIZE + 65536u);
        EXPECT_EQ(Bytes(m8.begin() + M8_HEADER_SIZE, m8.begin() + M8_HEADER_SIZE + 63), Bytes(63, 0));
        EXPECT_EQ(Bytes(m8.begin() + M8_HEADER_SIZE + 63, m8.begin() + M8_HEADER_SIZE + 65536),
                  Bytes(65536 - 63, 255));
        std::filesystem::remove(dir_ / "in.m8");
      }
      RecordingReport next_report(second_thread);
      EXPECT_TRUE(ConvertPcxToM8(next.c_str(), next_report).converted());
      EXPECT_EQ(next_report.progress.size(), 3u);
      std::filesystem::remove(dir_ / "next.m8");
    }
  }
}

}  // namespace
