#include "m8preview/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "console/batch.h"
#include "console/options.h"
#include "files/file.h"
#include "files/paths.h"
#include "files/report.h"
#include "files/stream.h"
#include "formats/m8.h"
#include "m8preview/preview.h"
#include "messages/messages.h"

const char M8PREVIEW_USAGE[] =
    "Usage: m8preview [--size N] [--levels] [--indexed] [--help | --version] [--] INPUT.m8 [OUTPUT.png]\n"
    "\n"
    "Makes a 24-bit PNG picture of an M8 texture: its full-size level, each\n"
    "pixel the colour of its palette entry; with --indexed an 8-bit indexed\n"
    "PNG image of its indices and palette. Without OUTPUT the picture goes\n"
    "beside INPUT, named like it up to the first '.' of the file name, with\n"
    "\".preview.png\" (\".levels.png\" with --levels): art/brick.old.m8 gives\n"
    "art/brick.preview.png. There an existing file is replaced only when it\n"
    "is an earlier picture made by m8preview; a named OUTPUT is replaced\n"
    "whatever it holds. Files are replaced once the new one is complete.\n"
    "\n"
    "Options:\n"
    "  --size N   fit the picture into N x N pixels, keeping its shape (the\n"
    "             smallest mip level that is large enough, reduced by area\n"
    "             averaging); a picture that fits already is not enlarged\n"
    "  --levels   show every mip level side by side, level 0 at the left,\n"
    "             with 4 grey pixels between them\n"
    "  --indexed  write level 0 as an 8-bit indexed PNG image: its indices as\n"
    "             they are, on a palette of the texture's 256 entries in\n"
    "             order, for an image editor to change and bring back; not\n"
    "             with --size or --levels\n"
    "  --help     show this text and make nothing\n"
    "  --version  show the version and make nothing\n"
    "  --         take every later argument as a file\n"
    "\n"
    "Exit codes:\n"
    "  0  the picture was written\n"
    "  1  the texture could not be read or was refused, or the picture could\n"
    "     not be written (nothing is left behind)\n"
    "  2  a mistake on the command line (nothing is read or written)\n";

namespace {

constexpr char PROGRAM[] = "m8preview";

int UsageError(const std::string& problem) { return ::UsageError(PROGRAM, problem); }

// A whole number of pixels from 1 to PREVIEW_MAX_SIZE, in decimal digits
// only; false for anything else.
bool ParseSize(const char* text, std::uint32_t& size) {
  if (*text == '\0') return false;
  std::uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    if (value > PREVIEW_MAX_SIZE) return false;
  }
  if (value == 0) return false;
  size = static_cast<std::uint32_t>(value);
  return true;
}

int ReadError(const char* path, int error) {
  ReportError("%s", CouldNotReadText(path, std::strerror(error != 0 ? error : EIO)).c_str());
  return 1;
}

// Why `path` did not open as a regular file: the system's reason, or for an
// entry that exists but is not a file (OpenRegularFile leaves no errno for
// it) what it is.
int OpenError(const char* path) {
  const int error = errno;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::is_directory(status)) return ReadError(path, EISDIR);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    ReportError("%s", CouldNotReadText(path, NotARegularFileReason()).c_str());
    return 1;
  }
  return ReadError(path, error);
}

// Makes the picture of `input` in `output`; with `only_own`, an existing
// file there is replaced only when it is an earlier picture of this
// program's. Returns the exit code.
int Preview(const char* input, const std::string& output, const PreviewRequest& request, bool only_own) {
  errno = 0;
  FilePtr in = OpenRegularFile(input);
  if (!in) return OpenError(input);
  // Rows are read in blocks after a seek each; a stream buffer would only
  // add a copy.
  std::setvbuf(in.get(), nullptr, _IONBF, 0);

  M8Header header = MakeZeroM8Header();
  ReadM8Header(in.get(), header);
  if (std::ferror(in.get())) return ReadError(input, errno);
  std::uint64_t length = 0;
  if (!StreamLength(in.get(), length)) return ReadError(input, errno);

  const PreviewPlan plan = PlanPreview(header, length, request);
  const std::uint32_t width = header.level_width[0];
  const std::uint32_t height = header.level_height[0];
  switch (plan.refusal) {
    case PreviewRefusal::None:
      break;
    case PreviewRefusal::TooLarge:
      ReportError("%s is %u x %u pixels, more than %u on a side. No picture made.\n", input, width, height,
                  M8_MAX_LEVEL0_SIDE);
      return 1;
    case PreviewRefusal::CutShort:
      ReportError("%s is cut short before the end of its %u x %u pixels. No picture made.\n", input, width,
                  height);
      return 1;
    case PreviewRefusal::NoPixels:
      ReportError("%s has no pixels: its level 0 is %u x %u. No picture made.\n", input, width, height);
      return 1;
  }
  for (int i = 0; i < plan.left_out_count; ++i) {
    const int level = plan.left_out[i].level;
    if (plan.left_out[i].state == M8LevelState::CutShort) {
      ReportError("%s is cut short before the end of level %d (%u x %u pixels). Left out.\n", input, level,
                  header.level_width[level], header.level_height[level]);
    } else {
      ReportError("%s has a level %d of %u x %u pixels, not the %u x %u of its chain. Left out.\n", input,
                  level, header.level_width[level], header.level_height[level], MipLevelSide(width, level),
                  MipLevelSide(height, level));
    }
  }

  // A file of that name beside the input that is no picture of this
  // program's is someone else's.
  std::error_code ec;
  const std::filesystem::file_status taken = std::filesystem::status(output, ec);
  if (only_own && !ec && std::filesystem::is_regular_file(taken) &&
      !PngMadeBy(output.c_str(), PREVIEW_SOFTWARE)) {
    ReportError("%s was not made by m8preview. No picture made.\n", output.c_str());
    return 1;
  }
  OutputFile file;
  if (!file.Open(output)) {
    ReportError("%s", CouldNotOpenReasonText(output.c_str(), file.error().c_str()).c_str());
    return 1;
  }
  const PreviewResult result = WritePreview(in.get(), header, plan, PngWriter::To(file));
  switch (result.status) {
    case PreviewStatus::Written:
      break;
    case PreviewStatus::ReadFailed:
      return ReadError(input, result.error);  // the unfinished output goes with `file`
    case PreviewStatus::OutOfMemory:
      ReportError("Not enough memory to make a picture of %s\n", input);
      return 1;
    case PreviewStatus::WriteFailed:
      ReportError("%s", CouldNotWriteText(output.c_str(),
                                          file.error().empty() ? std::strerror(ENOMEM) : file.error().c_str())
                            .c_str());
      return 1;
  }
  if (!file.Commit()) {
    ReportError("%s", CouldNotWriteText(output.c_str(), file.error().c_str()).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

std::string PngPathForM8(const std::string& path, const PreviewRequest& request) {
  std::string result = path;
  const std::size_t dot = result.find('.', FileNameOffset(path));
  if (dot != std::string::npos) result.erase(dot);
  return result + (request.levels ? ".levels.png" : ".preview.png");
}

int RunM8Preview(int argc, char** argv) {
  PreviewRequest request;
  std::vector<const char*> operands;
  const CommandOption options[] = {
      {"--levels", 0, nullptr, [&](const char*) { return request.levels = true, std::string(); }},
      {"--indexed", 0, nullptr, [&](const char*) { return request.indexed = true, std::string(); }},
      {"--size", 0, "--size needs a number of pixels",
       [&](const char* value) {
         if (ParseSize(value, request.size)) return std::string();
         return "--size takes a whole number of pixels from 1 to 2147483647, not '" + std::string(value) +
                "'";
       }},
  };
  if (const std::optional<int> done =
          ReadCommandLine(argc, argv, PROGRAM, M8PREVIEW_USAGE, options, operands))
    return *done;
  if (const char* conflict = PreviewRequestConflict(request)) return UsageError(conflict);
  if (operands.empty()) return UsageError("no input file");
  if (operands.size() > 2) {
    return UsageError(std::string("one input and one output at most, not '") + operands[2] + "' as well");
  }
  if (operands.size() == 2) return Preview(operands[0], operands[1], request, false);
  return Preview(operands[0], PngPathForM8(operands[0], request), request, true);
}
