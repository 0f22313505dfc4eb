// The import job in the process (importer/importer.h): what it reports for
// inputs that cannot be read, for one kind, for every kind, and for a PCX
// taken by its colours (read by its own reader); its notes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "importer/importer.h"
#include "samples/png_writers.h"
#include "tests/support/support.h"
#include "tests/support/unprivileged.h"

namespace {

using namespace testsupport;

class RecordingHost : public ConversionHost {
 public:
  void Progress(const std::string& line) override { progress.push_back(line); }
  void Note(const std::string& text) override { notes.push_back(text); }
  std::vector<std::string> progress;
  std::vector<std::string> notes;
};

const Palette GIVEN = RampPalette();

// The ways the job is run: its kinds and options, and the extension of its
// one kind ("" for several, where the name gives the kind of the message).
struct Job {
  const char* label;
  ImageKinds kinds;
  ColourOptions options;
  const char* extension;
};

const Job JOBS[] = {
    {"pngimport", KindBit(ImageKind::Png), {}, ".png"},
    {"m8import", ALL_IMAGE_KINDS, {}, ""},
    {"a PCX by its colours", KindBit(ImageKind::Pcx), ColourOptions{&GIVEN}, ".pcx"},
};

// What the job reports for a file that cannot be opened or read: the
// message of the job's kind, or of several the kind that the name gives
// (as mipsmith shows it), and the system's reason for the console; without
// a kind, the reason is both.
void ExpectUnread(const Job& job, const std::string& path, const ConversionResult& result,
                  const char* reason) {
  const std::string unread = "Could not read " + path + ": " + reason + "\n";
  const std::string named = *job.extension != '\0' ? job.extension : path.ends_with(".png") ? ".png" : "";
  EXPECT_EQ(result.status, ConversionStatus::InvalidInput);
  EXPECT_EQ(result.message, named.empty() ? unread : "Invalid input " + named + " file: " + path + "\n");
  EXPECT_EQ(result.detailed, unread);
  EXPECT_EQ(result.console_text(), unread);
}

// Missing, a folder, a file no read gets through: the system's reason. A
// file that reads but is not an image keeps its kind's message; of several
// kinds, the console says that it is none of them.
TEST(ImportJob, InputsThatDoNotReadGiveTheSystemsReason) {
  TempFolder dir;
  std::filesystem::create_directory(dir / "folder.png");
  WriteBytes(dir / "text.png", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {dir / "missing.png", "No such file or directory"},
      {dir / "folder.png", "Is a directory"},
      // Every read of its first bytes fails: nothing is mapped at address 0.
      {"/proc/self/mem", "Input/output error"},
  };
  for (const Job& job : JOBS) {
    SCOPED_TRACE(job.label);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      RecordingHost host;
      ExpectUnread(job, c.path, ImportImageToM8(c.path.c_str(), job.kinds, job.options, host), c.reason);
      EXPECT_TRUE(host.progress.empty());
    }
    const std::string text = dir / "text.png";
    RecordingHost host;
    const ConversionResult result = ImportImageToM8(text.c_str(), job.kinds, job.options, host);
    const std::string none =
        text + " is not an image that m8import reads (PCX, PNG, TGA, JPEG, BMP). Not converted.\n";
    EXPECT_EQ(result.message, "Invalid input " +
                                  std::string(*job.extension != '\0' ? job.extension : ".png") +
                                  " file: " + text + "\n");
    EXPECT_EQ(result.detailed, *job.extension != '\0' ? "" : none);
  }
  EXPECT_EQ(ListSorted(dir.path()), (std::vector<std::string>{"folder.png", "text.png"}));
}

// A file that its user may not read, as any user but root meets it.
TEST(ImportJob, InputWithoutReadPermission) {
  TempFolder dir;
  const std::string path = dir / "locked.png";
  samples::PngShape shape;
  shape.width = 2;
  shape.height = 1;
  WriteBytes(path, samples::EncodePng(shape, {1, 2, 3, 4, 5, 6}));
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::permissions(path, std::filesystem::perms::none);
  for (const Job& job : JOBS) {
    SCOPED_TRACE(job.label);
    ConversionResult result;
    {
      const Unprivileged unprivileged;
      if (!unprivileged.in_effect()) GTEST_SKIP() << "run as root, which could not give up its privilege";
      RecordingHost host;
      result = ImportImageToM8(path.c_str(), job.kinds, job.options, host);
    }
    ExpectUnread(job, path, result, "Permission denied");
  }
  EXPECT_EQ(ListSorted(dir.path()), (std::vector<std::string>{"locked.png"}));
}

// A texture name cut to 31 characters has its note after the note on
// transparency and before the first progress line; a file that is not
// converted has none.
TEST(ImportJob, ATextureNameCutTo31CharactersHasANote) {
  TempFolder dir;
  const std::string path = dir / "a_name_longer_than_thirty_one_characters.png";
  samples::PngShape shape;
  shape.width = 2;
  shape.height = 1;
  shape.colour_type = 6;  // RGB and alpha: one pixel transparent
  WriteBytes(path, samples::EncodePng(shape, {200, 0, 0, 255, 0, 200, 0, 0}));
  for (const Job& job : {JOBS[0], JOBS[1]}) {
    SCOPED_TRACE(job.label);
    struct LineHost : ConversionHost {
      void Progress(const std::string& line) override { lines.push_back(line); }
      void Note(const std::string& text) override { lines.push_back(text); }
      std::vector<std::string> lines;
    } host;
    ASSERT_TRUE(ImportImageToM8(path.c_str(), job.kinds, job.options, host).converted());
    EXPECT_EQ(host.lines, (std::vector<std::string>{
                              path + " has transparent pixels: laid on 0,0,0, as M8 textures are opaque (see "
                                     "--transparent-index).\n",
                              path + " gives a texture name longer than 31 characters: it is named "
                                     "a_name_longer_than_thirty_one_c.\n",
                              "Writing mip 1...\n", "Writing mip 2...\n"}));
  }
  // Its image data cut short: found once the output is open, while level 0
  // is read.
  const std::string cut = dir / "another_name_longer_than_thirty_one_characters.png";
  shape.width = 64;
  shape.height = 64;
  Bytes cut_file = samples::EncodePng(shape, std::vector<std::uint16_t>(64 * 64 * 4, 9));
  cut_file.resize(cut_file.size() - 20);
  WriteBytes(cut, cut_file);
  RecordingHost host;
  EXPECT_FALSE(ImportImageToM8(cut.c_str(), JOBS[0].kinds, JOBS[0].options, host).converted());
  EXPECT_TRUE(host.notes.empty());
}

}  // namespace
