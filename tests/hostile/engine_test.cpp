// The PCX-to-M8 job, called through its API on damaged and hostile files: a
// small file cut at every offset, headers with hostile sizes, inputs that
// are not readable files, output names that are not files, and a disk that
// fills up over an earlier good output. A file the job refuses gets exactly
// its message and no output; any other gives a complete M8 file whose level
// 0 and palette are what the plain decoder makes of the same bytes. No
// temporary file ever stays behind.
#include "pcxconv/engine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/m8.h"
#include "samples/writers.h"
#include "tests/reference/literal.h"
#include "tests/support/reporter/reporter.h"
#include "tests/support/support.h"

std::vector<std::string>& ReportedMessages();

namespace {

using testsupport::Bytes;
using testsupport::ListSorted;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;
namespace fs = std::filesystem;

void Convert(const fs::path& input) {
  ReportedMessages().clear();
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  ConvertPcxToM8(input.c_str());
  testing::internal::GetCapturedStdout();
}

// A 5 x 3 picture whose stream has literal bytes, runs within a row, a run
// across rows and values above 191 (which need a run byte of their own).
Bytes SmallPcx() {
  const std::uint8_t pixels[15] = {7, 7, 7, 200, 1, 2, 9, 9, 9, 9, 9, 191, 255, 3, 3};
  return samples::EncodePcx(5, 3, pixels, testsupport::RampPalette());
}

// A header with the window from (xmin, ymin) to (xmax, ymax).
Bytes Window(int xmin, int ymin, int xmax, int ymax) {
  Bytes header = samples::PcxHeader(xmax, ymax, 0);
  samples::PutU16(header, 4, static_cast<std::uint16_t>(xmin));
  samples::PutU16(header, 6, static_cast<std::uint16_t>(ymin));
  return header;
}

Bytes Cut(Bytes file, std::size_t length) {
  file.resize(length);
  return file;
}

// Converts `file` as in.pcx in `folder` and checks the outcome against the
// plain decoder; the folder ends as it began, with in.pcx removed.
void ExpectJobResult(const fs::path& folder, const Bytes& file) {
  const fs::path input = folder / "in.pcx";
  const fs::path output = folder / "in.m8";
  WriteBytes(input, file);
  Convert(input);
  const literal::Image plain = literal::DecodeMemory(file);
  if (!plain.ok) {
    std::string message =
        (plain.not_256_colour ? "Not a 256-colour PCX image: " : "Invalid input .pcx file: ") +
        input.string() + "\n";
    if (plain.cut_short) {
      message = input.string() + " is cut short before the end of its " + std::to_string(plain.width) +
                " x " + std::to_string(plain.height) + " pixels. Not converted.\n";
    }
    EXPECT_EQ(ReportedMessages(), (std::vector<std::string>{message}));
    EXPECT_EQ(ListSorted(folder), (std::vector<std::string>{"in.pcx"}));
  } else {
    EXPECT_TRUE(ReportedMessages().empty());
    const Bytes m8 = ReadBytes(output);
    ASSERT_GE(m8.size(), M8_HEADER_SIZE);
    M8Header header;
    std::memcpy(&header, m8.data(), sizeof header);
    M8Header tables = MakeZeroM8Header();
    const M8ChainLayout chain =
        LayOutM8Chain(static_cast<std::uint32_t>(plain.width), static_cast<std::uint32_t>(plain.height));
    FillM8LevelTable(tables, chain);
    const int levels = chain.count;
    EXPECT_EQ(std::memcmp(header.level_width, tables.level_width, sizeof tables.level_width), 0);
    EXPECT_EQ(std::memcmp(header.level_offset, tables.level_offset, sizeof tables.level_offset), 0);
    EXPECT_EQ(m8.size(), tables.level_offset[levels - 1] + M8LevelSize(tables, levels - 1));
    EXPECT_EQ(std::memcmp(header.palette.bytes, plain.palette.bytes, PALETTE_BYTES), 0);
    EXPECT_TRUE(std::equal(plain.pixels.begin(), plain.pixels.end(), m8.begin() + M8_HEADER_SIZE));
    EXPECT_EQ(ListSorted(folder), (std::vector<std::string>{"in.m8", "in.pcx"}));
    fs::remove(output);
  }
  fs::remove(input);
}

// Every cut of a small file up to the end of its pixel data: inside the
// header (every cut there is refused), and between every run byte and its
// value; then cuts inside the palette.
TEST(HostileJob, EveryCutOfASmallFile) {
  const Bytes file = SmallPcx();
  const std::size_t palette_start = file.size() - PALETTE_BYTES;
  std::vector<std::size_t> cuts;
  for (std::size_t length = 0; length <= palette_start; ++length) cuts.push_back(length);
  for (std::size_t length = palette_start + 1; length < file.size(); length += 97) cuts.push_back(length);
  cuts.push_back(file.size() - 1);
  cuts.push_back(file.size());
  TempFolder folder;
  for (const std::size_t length : cuts) {
    SCOPED_TRACE(length);
    ExpectJobResult(folder.path(), Cut(file, length));
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(HostileJob, HostileSizes) {
  struct Case {
    const char* label;
    Bytes file;
  };
  const Bytes stream = {0xC5, 4, 1, 2};  // a run of five 4s, then 1 and 2
  auto with_stream = [&stream](Bytes header) {
    header.insert(header.end(), stream.begin(), stream.end());
    return header;
  };
  const Case cases[] = {
      {"width 0", samples::PcxHeader(-1, 5, 0)},
      {"both sides negative: their product is positive", samples::PcxHeader(-32768, -32768, 0)},
      {"both sides -1: a product of 1", samples::PcxHeader(-2, -2, 0)},
      {"header ends after Ymax", Cut(samples::PcxHeader(3, 3, 0), 12)},
      {"header one byte short", Cut(samples::PcxHeader(3, 3, 0), 127)},
      {"window from -32768 to 32767: a span of 65,536", Window(-32768, -32768, 32767, 32767)},
      {"window from 32767 to -32768", Window(32767, 32767, -32768, -32768)},
      {"window of one pixel at 32767, 32767", with_stream(Window(32767, 32767, 32767, 32767))},
      {"largest image, but in true colour: refused before allocating",
       [] {
         Bytes header = samples::PcxHeader(32767, 32767, 0);
         header[65] = 3;
         return header;
       }()},
      {"the widest row, no pixel data", samples::PcxHeader(32767, 0, 0)},
      {"the tallest column, no pixel data", samples::PcxHeader(0, 32767, 0)},
      {"rows padded to 65,535 bytes", with_stream(samples::PcxHeader(2, 1, 65535))},
      {"BytesPerLine below the width", with_stream(samples::PcxHeader(3, 2, 1))},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ExpectJobResult(folder.path(), c.file);
  }
}

// In a child process, so that a job that waits forever is stopped by the
// alarm and seen as a failure of this test: runs the job on `input` and exits
// with 0 when exactly `message` was reported.
[[noreturn]] void ConvertWithin(unsigned seconds, const fs::path& input, const std::string& message) {
  ::alarm(seconds);
  if (!std::freopen("/dev/null", "w", stdout)) std::_Exit(2);
  ReportedMessages().clear();
  ConvertPcxToM8(input.c_str());
  std::_Exit(ReportedMessages() == std::vector<std::string>{message} ? 0 : 1);
}

// As ConvertWithin, with files limited to `bytes` as if the disk were full.
[[noreturn]] void ConvertOnSmallDisk(rlim_t bytes, const fs::path& input, const std::string& message) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
  ConvertWithin(10, input, message);
}

// Inputs that do not open as regular files. Nothing is written, and the run
// is bounded: a FIFO without a writer must not be waited on.
TEST(HostileJob, InputsThatAreNotReadableFiles) {
  struct Case {
    const char* label;
    void (*make)(const fs::path& path);
  };
  const Case cases[] = {
      {"dangling link", [](const fs::path& p) { fs::create_symlink("gone.pcx", p); }},
      {"link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    const fs::path input = folder / "in.pcx";
    c.make(input);
    EXPECT_EXIT(ConvertWithin(10, input, "Invalid input .pcx file: " + input.string() + "\n"),
                testing::ExitedWithCode(0), "");
    EXPECT_EQ(ListSorted(folder.path()), (std::vector<std::string>{"in.pcx"}));
  }
}

// Output names that are not files: the message names the output, and the
// entry is left as it was, without waiting for a reader of the FIFO.
TEST(HostileJob, OutputNamesThatAreNotFiles) {
  struct Case {
    const char* label;
    void (*make)(const fs::path& path);
  };
  const Case cases[] = {
      {"link to /dev/full", [](const fs::path& p) { fs::create_symlink("/dev/full", p); }},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    const fs::path input = folder / "in.pcx";
    const fs::path output = folder / "in.m8";
    WriteBytes(input, SmallPcx());
    c.make(output);
    EXPECT_EXIT(ConvertWithin(10, input, "Could not open " + output.string() + " for writing."),
                testing::ExitedWithCode(0), "");
    EXPECT_EQ(ListSorted(folder.path()), (std::vector<std::string>{"in.m8", "in.pcx"}));
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(output)));
  }
}

// A disk that fills up half-way: the reason is reported and the earlier good
// output of that name stays as it was.
TEST(HostileJob, FullDiskKeepsTheEarlierOutput) {
  TempFolder folder;
  const fs::path input = folder / "in.pcx";
  const fs::path output = folder / "in.m8";
  Bytes pixels(64 * 64);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 64);
  WriteBytes(input, samples::EncodePcx(64, 64, pixels.data(), testsupport::RampPalette()));
  const Bytes earlier = {'g', 'o', 'o', 'd'};
  WriteBytes(output, earlier);
  EXPECT_EXIT(ConvertOnSmallDisk(3000, input, "Could not write " + output.string() + ": File too large\n"),
              testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadBytes(output), earlier);
  EXPECT_EQ(ListSorted(folder.path()), (std::vector<std::string>{"in.m8", "in.pcx"}));
}

}  // namespace
