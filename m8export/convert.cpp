#include "m8export/convert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "files/report.h"
#include "m8export/tga.h"
#include "messages/messages.h"
#include "threads/handoff.h"

namespace {

// Palette entry i as blue, green, red in the low three bytes of entry i, so
// that a pixel is one 4-byte store of which the next pixel overwrites the
// fourth byte.
struct BgrTable {
  std::uint32_t entry[256];

  explicit BgrTable(const Palette& palette) {
    for (int i = 0; i < 256; ++i) {
      entry[i] = std::uint32_t{palette.blue(i)} | std::uint32_t{palette.green(i)} << 8 |
                 std::uint32_t{palette.red(i)} << 16;
    }
  }
};

}  // namespace

std::string TgaOutputName(const char* found_name) {
  std::string name = found_name;
  name.resize(name.size() >= 3 ? name.size() - 3 : 0);
  return name + ".tga";
}

TgaExportResult CheckM8ForTga(std::FILE* in, const M8Header& header) {
  static_assert(TGA_MAX_SIDE == M8_MAX_LEVEL0_SIDE, "every level 0 that is read fits a TGA image");
  const M8Level0Check check = CheckM8Level0(in, header);
  switch (check.status) {
    case M8Level0Status::Readable:
      break;
    case M8Level0Status::TooLarge:
      return {TgaExportStatus::TooLarge, 0};
    case M8Level0Status::CutShort:
      return {TgaExportStatus::CutShort, 0};
    case M8Level0Status::ReadFailed:
      return {TgaExportStatus::ReadFailed, check.read_error};
  }
  return {};
}

namespace {

// Level 0 cut into blocks of whole rows, taken from the bottom of the image
// up. Block b covers rows [start, end); within a block the rows are again
// taken bottom first, so the output starts with row height - 1.
class BlockReader {
 public:
  BlockReader(std::FILE* in, const M8Header& header, std::size_t block_bytes)
      : in_(in), offset_(header.level_offset[0]), row_(header.level_width[0]),
        height_(header.level_height[0]),
        rows_per_block_(std::min<std::size_t>(height_, std::max<std::size_t>(1, block_bytes / row_))),
        indices_(std::make_unique_for_overwrite<std::uint8_t[]>(rows_per_block_ * row_)),
        table_(header.palette) {}

  std::size_t block_count() const { return (height_ + rows_per_block_ - 1) / rows_per_block_; }
  // Colour bytes of the largest block, plus one spare byte for the 4-byte
  // store of its last pixel.
  std::size_t buffer_bytes() const { return rows_per_block_ * row_ * TGA_BYTES_PER_PIXEL + 1; }

  // Reads block `b` and writes its colour bytes to `out`. Returns the number
  // of colour bytes, or 0 with the errno of a failed read in `error`.
  std::size_t Expand(std::size_t b, std::uint8_t* out, int& error) {
    const std::size_t end = height_ - b * rows_per_block_;
    const std::size_t start = end > rows_per_block_ ? end - rows_per_block_ : 0;
    const std::size_t count = (end - start) * row_;
    // Sides are at most 65535, so every size here fits in size_t and every
    // offset (level_offset[0] plus under 2^32) in 64 bits.
    const std::uint64_t offset = offset_ + std::uint64_t{start} * row_;
    error = ReadM8Bytes(in_, offset, indices_.get(), count);
    if (error != 0) return 0;
    for (std::size_t r = end - start; r-- > 0;) {
      const std::uint8_t* src = indices_.get() + r * row_;
      for (std::size_t c = 0; c < row_; ++c) {
        std::memcpy(out, &table_.entry[src[c]], 4);
        out += TGA_BYTES_PER_PIXEL;
      }
    }
    return count * TGA_BYTES_PER_PIXEL;
  }

 private:
  std::FILE* in_;
  std::uint64_t offset_;
  std::size_t row_;
  std::size_t height_;
  std::size_t rows_per_block_;
  std::unique_ptr<std::uint8_t[]> indices_;
  BgrTable table_;
};

TgaExportResult ExportInTurn(BlockReader& reader, const ByteSink& sink) {
  auto pixels = std::make_unique_for_overwrite<std::uint8_t[]>(reader.buffer_bytes());
  for (std::size_t b = 0; b < reader.block_count(); ++b) {
    int error = 0;
    const std::size_t bytes = reader.Expand(b, pixels.get(), error);
    if (error != 0) return {TgaExportStatus::ReadFailed, error};
    if (!sink(pixels.get(), bytes)) return {TgaExportStatus::WriteFailed, 0};
  }
  return {};
}

// The same export with reading and colour expansion on a second thread, one
// block ahead of the writes, through two buffers that take turns. The sink is
// called on this thread only, in block order, so the bytes are those of
// ExportInTurn, up to a failure too. Returns false, having done nothing, when
// no thread starts.
bool ExportPipelined(BlockReader& reader, const ByteSink& sink, TgaExportResult& result) {
  constexpr std::uint32_t BUFFERS = 2;
  struct Buffer {
    std::unique_ptr<std::uint8_t[]> pixels;
    std::size_t bytes = 0;
  };
  Buffer buffers[BUFFERS];
  for (Buffer& buffer : buffers) {
    buffer.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(reader.buffer_bytes());
  }
  InOrderHandoff handoff(BUFFERS);
  int read_error = 0;  // set by the reader before it stops

  auto read_ahead = [&] {
    const InOrderHandoff::StopOnExit stop(handoff);
    for (std::size_t b = 0; b < reader.block_count(); ++b) {
      if (!handoff.WaitForFree(b)) return;  // the writer gave up
      Buffer& buffer = buffers[b % BUFFERS];
      buffer.bytes = reader.Expand(b, buffer.pixels.get(), read_error);
      if (read_error != 0) return;
      handoff.Filled(b);
    }
  };
  JobThread worker;
  if (!worker.Start(read_ahead)) return false;

  result = {};
  {
    const InOrderHandoff::StopOnExit stop(handoff);
    for (std::size_t b = 0; b < reader.block_count(); ++b) {
      if (!handoff.WaitForFilled(b)) {
        result = {TgaExportStatus::ReadFailed, read_error};
        break;
      }
      const Buffer& buffer = buffers[b % BUFFERS];
      if (!sink(buffer.pixels.get(), buffer.bytes)) {
        result = {TgaExportStatus::WriteFailed, 0};
        break;
      }
      handoff.Emptied(b);
    }
  }
  worker.Join();
  return true;
}

}  // namespace

TgaExportResult WriteM8Level0AsTga(std::FILE* in, const M8Header& header, const ByteSink& sink,
                                   std::size_t block_bytes) {
  const TgaExportResult check = CheckM8ForTga(in, header);
  if (check.status != TgaExportStatus::Written) return check;
  const std::uint32_t width = header.level_width[0];
  const std::uint32_t height = header.level_height[0];

  const TgaHeader tga = MakeTgaHeader(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
  if (!sink(reinterpret_cast<const std::uint8_t*>(&tga), sizeof tga)) {
    return {TgaExportStatus::WriteFailed, 0};
  }
  if (width == 0 || height == 0) return {};

  BlockReader reader(in, header, block_bytes);
  TgaExportResult result;
  if (reader.block_count() > 1 && ExportPipelined(reader, sink, result)) return result;
  return ExportInTurn(reader, sink);
}

StepResult ConvertM8ToTga(FilePtr& input, const char* found_name) {
  // The level is read in blocks of whole rows after a seek each; a stream
  // buffer would only add a copy and a read of 4 KiB past every block.
  std::setvbuf(input.get(), nullptr, _IONBF, 0);

  // Header bytes that a short file does not supply stay zero.
  M8Header header = MakeZeroM8Header();
  ReadM8Header(input.get(), header);
  if (std::ferror(input.get())) {
    const int error = errno != 0 ? errno : EIO;
    ReportError("%s", CouldNotReadText(found_name, std::strerror(error)).c_str());
    return {StepOutcome::Refused, {}};
  }

  const TgaExportResult check = CheckM8ForTga(input.get(), header);
  switch (check.status) {
    case TgaExportStatus::Written:
    case TgaExportStatus::WriteFailed:  // never a result of the check
      break;
    case TgaExportStatus::TooLarge:
      ReportError("%s is %u x %u pixels; a TGA image holds at most %u x %u. Not converted.\n", found_name,
                  header.level_width[0], header.level_height[0], TGA_MAX_SIDE, TGA_MAX_SIDE);
      return {StepOutcome::Refused, {}};
    case TgaExportStatus::CutShort:
      ReportError("%s is cut short before the end of its %u x %u pixels. Not converted.\n", found_name,
                  header.level_width[0], header.level_height[0]);
      return {StepOutcome::Refused, {}};
    case TgaExportStatus::ReadFailed:
      ReportError("Could not read %s: %s\n", found_name, std::strerror(check.read_error));
      return {StepOutcome::Refused, {}};
  }

  const std::string output_name = TgaOutputName(found_name);
  std::printf("%s\n", output_name.c_str());

  OutputFile output;
  if (!output.Open(output_name)) return {StepOutcome::OutputNotOpened, output_name};

  const TgaExportResult result = WriteM8Level0AsTga(
      input.get(), header,
      [&output](const std::uint8_t* data, std::size_t size) { return output.Write(data, size); });
  switch (result.status) {
    case TgaExportStatus::Written:
      break;
    case TgaExportStatus::ReadFailed:
      ReportError("Could not read %s: %s\n", found_name, std::strerror(result.read_error));
      return {StepOutcome::Refused, {}};  // the temporary output goes with `output`
    case TgaExportStatus::TooLarge:       // checked above
    case TgaExportStatus::CutShort:
    case TgaExportStatus::WriteFailed:
      ReportError("Could not write %s: %s\n", output_name.c_str(), output.error().c_str());
      return {StepOutcome::WriteFailed, {}};
  }
  if (!output.Commit()) {
    ReportError("Could not write %s: %s\n", output_name.c_str(), output.error().c_str());
    return {StepOutcome::WriteFailed, {}};
  }
  input.reset();
  return {StepOutcome::Converted, {}};
}
