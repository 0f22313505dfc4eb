// walimport run end to end in a fresh folder: the M8 files it writes, byte
// for byte, what it prints, and what it leaves when a write fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "samples/writers.h"
#include "tests/support/run_program.h"
#include "tests/walimport/palette_file.h"
#include "walimport/wal.h"

namespace {

using namespace testsupport;

const std::string WALIMPORT = WALIMPORT_PATH;

void PutU32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A 64 x 64 WAL with four levels of bytes that differ from level to level and
// from row to row: mip offsets 100, 4196, 5220, 5476; 5540 bytes long.
Bytes WorkedExampleWal() {
  samples::WalTexture wal;
  wal.name = "rock/slate";
  wal.aux_name = "rock/slate_next";
  wal.width = wal.height = 64;
  wal.attributes[0] = 1;
  wal.attributes[1] = 0x80000000u;
  wal.attributes[2] = 0xDEADBEEFu;
  for (int i = 0; i < 4; ++i) {
    const int side = 64 >> i;
    for (int p = 0; p < side * side; ++p)
      wal.levels[i].push_back(static_cast<std::uint8_t>(p * 5 + p / side + 40 * i));
  }
  return samples::EncodeWal(wal);
}

// The M8 header of the worked example, written out field by field.
Bytes WorkedExampleM8Header() {
  Bytes h(1040, 0);
  PutU32(h, 0, 2);
  std::memcpy(&h[4], "rock/slate", 10);
  const std::uint32_t sides[7] = {64, 32, 16, 8, 4, 2, 1};
  const std::uint32_t offsets[7] = {1040, 5136, 6160, 6416, 6416, 6416, 6416};
  for (int i = 0; i < 7; ++i) {
    PutU32(h, 36 + 4 * i, sides[i]);
    PutU32(h, 100 + 4 * i, sides[i]);
    PutU32(h, 164 + 4 * i, offsets[i]);
  }
  std::memcpy(&h[228], "rock/slate_next", 15);
  const std::vector<unsigned char> palette = ReadPaletteFile();
  if (palette.size() == 768) std::memcpy(&h[260], palette.data(), 768);
  PutU32(h, 1028, 1);
  PutU32(h, 1032, 0x80000000u);
  PutU32(h, 1036, 0xDEADBEEFu);
  return h;
}

// The worked example, with and without an older file of the output name
// (longer than the new one, so that a kept tail would show).
TEST(Walimport, WorkedExampleByteForByte) {
  for (const bool earlier_output : {false, true}) {
    SCOPED_TRACE(earlier_output ? "replacing an earlier M8" : "new M8");
    TempFolder folder;
    const Bytes wal = WorkedExampleWal();
    ASSERT_EQ(wal.size(), 5540u);
    WriteBytes(folder / "slate.wal", wal);
    if (earlier_output) WriteBytes(folder / "slate.m8", Bytes(10000, 0x5A));

    const ProgramRun run = RunProgram(WALIMPORT, folder.path());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "rock/slate\n");

    Bytes expected = WorkedExampleM8Header();
    expected.insert(expected.end(), wal.begin() + 100, wal.end());
    ASSERT_EQ(expected.size(), 6480u);
    const Bytes m8 = ReadBytes(folder / "slate.m8");
    ASSERT_EQ(m8.size(), expected.size());
    for (std::size_t i = 0; i < m8.size(); ++i) ASSERT_EQ(m8[i], expected[i]) << "byte " << i;
    EXPECT_EQ(ListSorted(folder.path()), (std::vector<std::string>{"slate.m8", "slate.wal"}));
  }
}

// WALs of 100 bytes or fewer: the M8 file is its header alone, built from the
// bytes that are there with the missing ones taken as zero.
TEST(Walimport, HeaderOnlyAndShortWals) {
  Bytes full(100, 0);
  std::memcpy(full.data(), "short", 5);
  PutU32(full, 32, 8);
  PutU32(full, 36, 4);
  for (int i = 0; i < 4; ++i) PutU32(full, 40 + 4 * i, 100 + 10 * i);
  std::memcpy(&full[56], "other", 5);
  PutU32(full, 96, 77);

  for (const std::size_t length : {100u, 99u, 40u, 3u, 0u}) {
    SCOPED_TRACE(length);
    TempFolder folder;
    const Bytes wal(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    WriteBytes(folder / "short.wal", wal);
    const ProgramRun run = RunProgram(WALIMPORT, folder.path());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, std::string("short", std::min<std::size_t>(length, 5)) + "\n");

    WalHeader header;
    std::memset(&header, 0, sizeof header);
    if (!wal.empty()) std::memcpy(&header, wal.data(), wal.size());
    const M8Header expected = BuildM8HeaderFromWal(header);
    const Bytes m8 = ReadBytes(folder / "short.m8");
    ASSERT_EQ(m8.size(), 1040u);
    EXPECT_EQ(std::memcmp(m8.data(), &expected, 1040), 0);
  }
}

TEST(Walimport, PrintsTheNameUpToItsTerminatorOrThirtyTwoCharacters) {
  struct Case {
    const char* label;
    std::string field;  // the WAL's 32 name bytes
    std::string line;
  };
  const Case cases[] = {
      {"32 characters", "textures/a_name_of_32_characters", "textures/a_name_of_32_characters\n"},
      {"junk behind the terminator", std::string("gate\0junkjunk", 13), "gate\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    Bytes wal(120, 3);
    std::memset(wal.data(), 0, 100);
    std::memcpy(wal.data(), c.field.data(), c.field.size());
    WriteBytes(folder / "n.wal", wal);
    const ProgramRun run = RunProgram(WALIMPORT, folder.path());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, c.line);
    const Bytes m8 = ReadBytes(folder / "n.m8");
    ASSERT_EQ(m8.size(), 1060u);
    const std::string name = c.line.substr(0, c.line.size() - 1);
    EXPECT_EQ(std::string(m8.begin() + 4, m8.begin() + 36), name + std::string(32 - name.size(), '\0'));
  }
}

// A write that fails part way (here at the file size limit, as on a full
// disk) is reported with the output's name and the reason; the earlier M8 of
// that name stays as it was and no temporary file is left.
TEST(Walimport, FailedWriteKeepsTheEarlierOutput) {
  TempFolder folder;
  WriteBytes(folder / "slate.wal", WorkedExampleWal());
  const Bytes earlier(300, 0x42);
  WriteBytes(folder / "slate.m8", earlier);

  const ProgramRun run = RunProgram(WALIMPORT, folder.path(), 4096);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, "rock/slate\nCould not write slate.m8: File too large\n");
  EXPECT_EQ(ReadBytes(folder / "slate.m8"), earlier);
  EXPECT_EQ(ListSorted(folder.path()), (std::vector<std::string>{"slate.m8", "slate.wal"}));
}

}  // namespace
