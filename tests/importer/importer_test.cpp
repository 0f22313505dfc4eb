// The import job called as mipsmith calls it: every kind, no options; and
// what an image weighs in memory, as the console run judges it.
#include "importer/importer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "files/file.h"
#include "importer/kinds.h"
#include "jpeg/jpeg.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;

class PlainHost : public ConversionHost {
 public:
  void Progress(const std::string&) override {}
};

// mipsmith keeps its texts: a file that cannot be read, or is of no kind,
// gets the message of the kind its name gives; the console the reason.
TEST(ImportJob, MessagesOfTheKindTheNameGives) {
  TempFolder folder;
  WriteBytes(folder / "junk.pcx", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'c', 'x'});
  WriteBytes(folder / "notes.txt", Bytes{'h', 'i'});
  struct Case {
    std::string name;
    ConversionStatus status;
    std::string message, console;
  };
  const Case cases[] = {
      {"missing.pcx", ConversionStatus::InvalidInput, "Invalid input .pcx file: @\n",
       "Could not read @: No such file or directory\n"},
      {"missing.JPEG", ConversionStatus::InvalidInput, "Invalid input .jpg file: @\n",
       "Could not read @: No such file or directory\n"},
      {"junk.pcx", ConversionStatus::NotAnImage, "Invalid input .pcx file: @\n",
       "@ is not an image that m8import reads (PCX, PNG, TGA, JPEG, BMP). Not converted.\n"},
      {"notes.txt", ConversionStatus::NotAnImage,
       "@ is not an image that m8import reads (PCX, PNG, TGA, JPEG, BMP). Not converted.\n",
       "@ is not an image that m8import reads (PCX, PNG, TGA, JPEG, BMP). Not converted.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (folder / c.name).string();
    auto with_path = [&](std::string text) { return text.replace(text.find('@'), 1, path); };
    PlainHost host;
    const ConversionResult result = ImportImageToM8(path.c_str(), ALL_IMAGE_KINDS, ColourOptions{}, host);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.message, with_path(c.message));
    EXPECT_EQ(result.console_text(), with_path(c.console));
  }
}

// A JPEG file weighs its pixels as any image of its kind does, and one of
// several scans also what its reader holds: its coefficients and their
// copy at the start, before the conversion takes anything, and beside what
// it takes, the coefficients, where a file is read without a copy.
TEST(ImageWeight, JpegOfSeveralScansAddsWhatItsReaderHolds) {
  struct Case {
    const char* name;
    std::uint64_t pixels;
    bool grey;
    bool several_scans;
  };
  const Case cases[] = {
      {"cjpeg_420", 37 * 23, false, false},
      {"cjpeg_grey", 37 * 23, true, false},
      {"cjpeg_progressive_420", 64 * 48, false, true},
      {"cjpeg_separate_scans", 37 * 23, false, true},
      {"cjpeg_grey_progressive", 64 * 48, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FilePtr file(std::fopen((std::string(JPEG_FIXTURES) + "/" + c.name + ".jpg").c_str(), "rb"));
    ASSERT_TRUE(file);
    JpegHeader header;
    ASSERT_EQ(ReadJpegHeader(file.get(), header), ImageStatus::Ok);
    EXPECT_EQ(header.held_at_start > 0, c.several_scans);
    EXPECT_EQ(header.held_while_reading > 0, c.several_scans);
    for (const bool on_palette : {false, true}) {
      std::rewind(file.get());
      const std::uint64_t converted = c.pixels * (c.grey || on_palette ? 1 : 4);
      EXPECT_EQ(ImageWeight(file.get(), ImageKind::Jpeg, on_palette),
                std::max(header.held_at_start, converted + header.held_while_reading));
    }
  }
}

}  // namespace
