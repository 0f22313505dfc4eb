#include "walimport/convert.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "files/report.h"
#include "formats/m8.h"
#include "messages/messages.h"
#include "walimport/wal.h"

CopyStatus CopyToEnd(std::FILE* in, OutputFile& out, std::size_t block_size) {
  bool read_failed = false;
  int read_error = 0;
  {
    const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(block_size);
    for (;;) {
      const std::size_t got = std::fread(block.get(), 1, block_size, in);
      if (got != 0 && !out.Write(block.get(), got)) return CopyStatus::WriteFailed;
      if (got < block_size) break;  // end of the input, or a read error
    }
    read_failed = std::ferror(in) != 0;
    read_error = errno;
  }
  if (!read_failed) return CopyStatus::Done;
  errno = read_error;  // as the failed read left it, whatever freeing the block did
  return CopyStatus::ReadFailed;
}

namespace {

StepResult Refuse(const char* found_name, int error_number) {
  ReportError("%s",
              CouldNotReadText(found_name, std::strerror(error_number != 0 ? error_number : EIO)).c_str());
  return {StepOutcome::Refused, {}};
}

}  // namespace

StepResult ConvertWalToM8(FilePtr& input, const char* found_name) {
  WalHeader wal;
  if (!ReadWalHeader(input.get(), wal)) return Refuse(found_name, errno);
  const M8Header m8 = BuildM8HeaderFromWal(wal);

  const std::string output_name = WalOutputName(found_name);
  OutputFile output;
  if (!output.Open(output_name)) return {StepOutcome::OutputNotOpened, output_name};

  std::printf("%.32s\n", m8.texture_name);

  if (!WriteM8Header(output.stream(), m8)) output.CheckStream();
  if (output.error().empty()) {
    // The pixel data run from offset 100 to the end of the WAL; the output
    // stands right behind its 1040-byte header.
    std::fseek(input.get(), WAL_HEADER_SIZE, SEEK_SET);
    if (CopyToEnd(input.get(), output) == CopyStatus::ReadFailed) {
      return Refuse(found_name, errno);  // `output` removes its temporary file
    }
  }
  if (!output.Commit()) {
    ReportError("%s", CouldNotWriteText(output_name.c_str(), output.error().c_str()).c_str());
    return {StepOutcome::WriteFailed, output_name};
  }
  input.reset();
  return {StepOutcome::Converted, {}};
}
