// walimport and m8export, run end to end in a fresh folder against entries
// that are not what a plain run expects: inputs that are FIFOs or links that
// lead nowhere, outputs that are devices or FIFOs, an input that is a link to
// its own output, and a texture whose size overflows 32-bit products on a
// disk that fills up. Each case checks the exit code, the exact console
// output, the entries left in the folder (so no temporary file stays) and
// the bytes of the files that matter. Each run is bounded by the test's
// timeout: nothing here may wait for a writer or a reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "samples/png_writers.h"
#include "samples/writers.h"
#include "tests/m8export/fixtures.h"
#include "tests/support/run_program.h"
#include "walimport/wal.h"

namespace {

using namespace testsupport;

const std::string WALIMPORT = WALIMPORT_PATH;
const std::string M8EXPORT = M8EXPORT_PATH;
const std::string PNGIMPORT = PNGIMPORT_PATH;
// The summary of a run of one input that failed.
constexpr char FAILED[] = "1 of 1 input failed:\nin.png\n";

struct Case {
  const char* label;
  const std::string& program;
  std::function<void(const fs::path&)> setup;
  rlim_t file_size_limit;
  int exit_code;
  std::string output;
  std::vector<std::string> listing;                        // every entry afterwards, sorted
  std::vector<std::pair<std::string, Bytes>> files;        // regular files and their bytes
  std::vector<std::pair<std::string, std::string>> links;  // links and where they lead
};

Bytes SmallWal() {
  samples::WalTexture wal;
  wal.name = "a";
  wal.width = wal.height = 4;
  for (int i = 0; i < 4; ++i)
    wal.levels[i].assign(std::size_t{16} >> (2 * i), static_cast<std::uint8_t>(40 + i));
  return samples::EncodeWal(wal);
}

// What walimport writes for SmallWal(): its header, then the WAL from 100 on.
Bytes SmallWalAsM8() {
  const Bytes wal = SmallWal();
  WalHeader header;
  std::memcpy(&header, wal.data(), sizeof header);
  const M8Header m8_header = BuildM8HeaderFromWal(header);
  Bytes m8(M8_HEADER_SIZE);
  std::memcpy(m8.data(), &m8_header, sizeof m8_header);
  m8.insert(m8.end(), wal.begin() + WAL_HEADER_SIZE, wal.end());
  return m8;
}

Bytes SmallM8() { return m8export_test::M8File(3, 2, m8export_test::TestPixels(3, 2)); }

void Fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; }
void Link(const std::string& target, const fs::path& path) {
  std::error_code ec;
  fs::create_symlink(target, path, ec);
  ASSERT_FALSE(ec) << path;
}

TEST(HostileEntries, BothProgramsStayBoundedAndSayWhatHappened) {
  // clang-format off
  const Case cases[] = {
      // Inputs that list but do not open as regular files are skipped
      // silently. A FIFO has no writer, so a blocking open would never return.
      {"walimport: input is a FIFO", WALIMPORT, [](const fs::path& d) { Fifo(d / "a.wal"); },
       0, 0, "", {"a.wal"}, {}, {}},
      {"m8export: input is a FIFO", M8EXPORT, [](const fs::path& d) { Fifo(d / "a.m8"); },
       0, 0, "", {"a.m8"}, {}, {}},
      {"walimport: input is a link to itself", WALIMPORT,
       [](const fs::path& d) { Link("a.wal", d / "a.wal"); }, 0, 0, "", {"a.wal"}, {}, {{"a.wal", "a.wal"}}},
      {"m8export: input is a link to itself", M8EXPORT,
       [](const fs::path& d) { Link("a.m8", d / "a.m8"); }, 0, 0, "", {"a.m8"}, {}, {{"a.m8", "a.m8"}}},

      // Output names that are not files: the driver's message, exit 1, and
      // the entry left as it was.
      {"walimport: output is a link to /dev/full", WALIMPORT,
       [](const fs::path& d) {
         WriteBytes(d / "a.wal", SmallWal());
         Link("/dev/full", d / "a.m8");
       },
       0, 1, "Could not open a.m8 for writing.", {"a.m8", "a.wal"}, {{"a.wal", SmallWal()}},
       {{"a.m8", "/dev/full"}}},
      {"m8export: output is a link to /dev/full", M8EXPORT,
       [](const fs::path& d) {
         WriteBytes(d / "a.m8", SmallM8());
         Link("/dev/full", d / "a.tga");
       },
       0, 1, "a.tga\nCould not open a.tga for writing.", {"a.m8", "a.tga"}, {{"a.m8", SmallM8()}},
       {{"a.tga", "/dev/full"}}},
      {"walimport: output is a FIFO", WALIMPORT,
       [](const fs::path& d) {
         WriteBytes(d / "a.wal", SmallWal());
         Fifo(d / "a.m8");
       },
       0, 1, "Could not open a.m8 for writing.", {"a.m8", "a.wal"}, {{"a.wal", SmallWal()}}, {}},
      {"m8export: output is a FIFO", M8EXPORT,
       [](const fs::path& d) {
         WriteBytes(d / "a.m8", SmallM8());
         Fifo(d / "a.tga");
       },
       0, 1, "a.tga\nCould not open a.tga for writing.", {"a.m8", "a.tga"}, {{"a.m8", SmallM8()}}, {}},

      // An input that is a link to its own output: the input is read whole
      // before the new output takes the name, so it is never cut short.
      {"walimport: input is a link to its output", WALIMPORT,
       [](const fs::path& d) {
         WriteBytes(d / "a.m8", SmallWal());
         Link("a.m8", d / "a.wal");
       },
       0, 0, "a\n", {"a.m8", "a.wal"}, {{"a.m8", SmallWalAsM8()}}, {{"a.wal", "a.m8"}}},
      {"m8export: input is a link to its output", M8EXPORT,
       [](const fs::path& d) {
         WriteBytes(d / "a.tga", SmallM8());
         Link("a.tga", d / "a.m8");
       },
       0, 0, "a.tga\n", {"a.m8", "a.tga"}, {{"a.tga", m8export_test::ReferenceTga(SmallM8())}},
       {{"a.m8", "a.tga"}}},

      // 65,535 x 65,535 pixels claimed by a file of 1,040 bytes: refused
      // before anything is written, not 12.9 GB of made-up pixels.
      {"m8export: huge texture in a tiny file", M8EXPORT,
       [](const fs::path& d) { WriteBytes(d / "big.m8", m8export_test::M8File(65535, 65535, {})); },
       0, 1, "big.m8 is cut short before the end of its 65535 x 65535 pixels. Not converted.\n",
       {"big.m8"}, {}, {}},
      // The same texture whole, as a sparse file of 4 GiB: 3 x W x H is past
      // 2^33, so the image may not be sized in 32 bits. The disk fills up at
      // 1 MiB: the run ends at once with the reason, and the earlier image
      // of that name stays.
      {"m8export: huge texture on a full disk", M8EXPORT,
       [](const fs::path& d) {
         WriteBytes(d / "big.m8", m8export_test::M8File(65535, 65535, {}));
         std::error_code ec;
         fs::resize_file(d / "big.m8", M8_HEADER_SIZE + std::uint64_t{65535} * 65535, ec);
         ASSERT_FALSE(ec) << ec.message();
         WriteBytes(d / "big.tga", Bytes{'o', 'l', 'd'});
       },
       1 << 20, 1, "big.tga\nCould not write big.tga: File too large\n", {"big.m8", "big.tga"},
       {{"big.tga", Bytes{'o', 'l', 'd'}}}, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    c.setup(folder.path());
    if (testing::Test::HasFatalFailure()) return;
    const ProgramRun run = RunProgram(c.program, folder.path(), c.file_size_limit);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(ListSorted(folder.path()), c.listing);
    for (const auto& [name, bytes] : c.files) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / name))) << name;
      EXPECT_TRUE(ReadBytes(folder / name) == bytes) << name;
    }
    for (const auto& [name, target] : c.links) {
      std::error_code ec;
      EXPECT_EQ(fs::read_symlink(folder / name, ec).string(), target) << name;
    }
  }
}

// Hostile PNG files through pngimport, each in a folder of its own under an
// address-space limit (none under AddressSanitizer, which cannot work under
// one): sides past the limit, compression bombs in the image data and in
// ancillary chunks, floods of chunks, and a sound file cut at every chunk
// boundary. Each ends with its message, or is converted, within the limit;
// nothing is left but the input and a complete output.
TEST(HostilePng, PngimportStaysBoundedAndSaysWhatHappened) {
#if defined(__SANITIZE_ADDRESS__)
  const rlim_t memory = 0;
#else
  const rlim_t memory = rlim_t{512} << 20;
#endif
  using samples::PngChunk;
  const Bytes rows = samples::ZlibCompress(Bytes(8 * 9, 0));
  auto grey = [&](std::vector<PngChunk> before_idat, const Bytes& idat) {
    std::vector<PngChunk> chunks = {{"IHDR", samples::IhdrData(8, 8, 8, 0)}};
    chunks.insert(chunks.end(), before_idat.begin(), before_idat.end());
    chunks.push_back({"IDAT", idat});
    chunks.push_back({"IEND", {}});
    return samples::JoinPngChunks(chunks);
  };
  auto indexed = [&](const std::vector<PngChunk>& palettes) {
    std::vector<PngChunk> chunks = {{"IHDR", samples::IhdrData(8, 8, 8, 3)}};
    chunks.insert(chunks.end(), palettes.begin(), palettes.end());
    chunks.push_back({"IDAT", rows});
    chunks.push_back({"IEND", {}});
    return samples::JoinPngChunks(chunks);
  };
  const Bytes gigabytes = samples::ZlibZeros(std::uint64_t{2} << 30);
  Bytes ztxt = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  ztxt.insert(ztxt.end(), gigabytes.begin(), gigabytes.end());
  std::vector<PngChunk> flood(200000, PngChunk{"tEXt", {'a', 0, 'b'}});
  const std::vector<PngChunk> plte_flood(5000, PngChunk{"PLTE", {1, 2, 3}});
  struct PngCase {
    const char* label;
    Bytes file;
    const char* message;  // after the output's path; null: converted
  };
  const PngCase cases[] = {
      {"65536 x 65536 pixels",
       samples::JoinPngChunks(
           {{"IHDR", samples::IhdrData(65536, 65536, 8, 6)}, {"IDAT", rows}, {"IEND", {}}}),
       "in.png is 65536 x 65536 pixels, more than 65535 on a side. Not converted.\n"},
      {"4294967295 x 1 pixels",
       samples::JoinPngChunks(
           {{"IHDR", samples::IhdrData(0xffffffffu, 1, 1, 0)}, {"IDAT", rows}, {"IEND", {}}}),
       "Invalid input .png file: in.png\n"},
      // 4 GiB of level 0 claimed by a few bytes: cut short, found before
      // anything is allocated.
      {"65535 x 65535 pixels in a few bytes",
       samples::JoinPngChunks({{"IHDR", samples::IhdrData(65535, 65535, 8, 3)},
                               {"PLTE", {0, 0, 0}},
                               {"IDAT", rows},
                               {"IEND", {}}}),
       "Invalid input .png file: in.png\n"},
      {"no pixels",
       samples::JoinPngChunks({{"IHDR", samples::IhdrData(0, 8, 8, 0)}, {"IDAT", rows}, {"IEND", {}}}),
       "Invalid input .png file: in.png\n"},
      {"image data of 2 GiB", grey({}, gigabytes), nullptr},
      {"text of 2 GiB", grey({{"zTXt", ztxt}}, rows), nullptr},
      {"200,000 text chunks", grey(flood, rows), nullptr},
      {"an indexed image with 5,000 palettes", indexed(plte_flood), "Invalid input .png file: in.png\n"},
  };
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    WriteBytes(folder / "in.png", c.file);
    const ProgramRun run = RunProgram(PNGIMPORT, folder.path(), 0, {"in.png"}, memory);
    EXPECT_EQ(run.output, std::string("in.m8\n") + (c.message ? std::string(c.message) + FAILED
                                                              : "Writing mip 1...\nWriting mip 2...\n"
                                                                "Writing mip 3...\nWriting mip 4...\n"));
    EXPECT_EQ(run.exit_code, c.message ? 1 : 0);
    EXPECT_EQ(ListSorted(folder.path()),
              (c.message ? std::vector<std::string>{"in.png"} : std::vector<std::string>{"in.m8", "in.png"}));
    if (!c.message) {
      EXPECT_EQ(ReadBytes(folder / "in.m8").size(), 1040u + 64 + 16 + 4 + 1);
    }
  }

  // A sound file of every kind cut at each chunk boundary, and in the
  // middle of each chunk.
  const Bytes sound = samples::EncodePng({9, 7, 3, 4, true}, std::vector<std::uint16_t>(63, 5), Bytes(48, 9));
  std::vector<std::size_t> cuts = {0, 4, 8};
  for (const samples::PngChunk& chunk : samples::SplitPngChunks(sound)) {
    cuts.push_back(cuts.back() + (12 + chunk.data.size()) / 2);
    cuts.push_back(cuts[cuts.size() - 2] + 12 + chunk.data.size());
  }
  cuts.pop_back();  // the whole file
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut);
    TempFolder folder;
    WriteBytes(folder / "in.png", Bytes(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(cut)));
    const ProgramRun run = RunProgram(PNGIMPORT, folder.path(), 0, {"in.png"}, memory);
    EXPECT_EQ(run.output, "in.m8\nInvalid input .png file: in.png\n" + std::string(FAILED));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(ListSorted(folder.path()), std::vector<std::string>{"in.png"});
  }
}

}  // namespace
