// The import job called as mipsmith calls it: every kind, no options.
#include "importer/importer.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
