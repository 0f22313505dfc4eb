// PCX images to M8 textures: the conversion job.
//
// The M8 file gets the PCX image as level 0 and the chain of smaller levels
// that LayOutM8Chain lays out (down to the first 1 x 1 level after level
// 0), the PCX palette, the texture name from the output's file name, and
// zeros elsewhere. The header, with every offset, is written first and the
// levels follow back to back. The file is written under a temporary name and
// only replaces an earlier output once it is complete.
#include "pcxconv/convert.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "files/report.h"
#include "formats/m8.h"
#include "messages/messages.h"
#include "pcxconv/mip.h"
#include "pcxconv/pcx.h"
#include "threads/handoff.h"

namespace {

// The plain form: progress on standard output.
class PlainHost : public ConversionHost {
 public:
  void Progress(const std::string& line) override {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
};

}  // namespace

ConversionResult ConvertPcxToM8(const char* path) {
  PlainHost host;
  const ConversionResult result = ConvertPcxToM8(path, host);
  if (!result.converted()) ReportError("%s", result.message.c_str());
  return result;
}

ConversionResult ConvertPcxToM8(const char* path, ConversionHost& host) {
  M8FileSink sink(M8PathFor(path), path);
  M8Output out(sink, path, host);
  return ConvertPcxToM8(path, out, host);
}

ConversionResult ConvertPcxToM8(const char* path, M8Output& out, ConversionHost& host) {
  PcxImage pcx;
  PcxFileReader reader;
  // A large image that its file cannot complete, known from the file's
  // length or once the decoder meets its end.
  // A file that could not be opened or read keeps its message, which
  // mipsmith shows, and gets the system's reason for the console.
  auto unread = [&](ConversionStatus status, std::string message) {
    return Failed(
        status, std::move(message),
        reader.error() != 0 ? CouldNotReadText(path, std::strerror(reader.error())) : std::string());
  };
  auto cut_short = [&] {
    return unread(ConversionStatus::CutShort, CutShortText(path, static_cast<unsigned>(pcx.image.width),
                                                           static_cast<unsigned>(pcx.image.height)));
  };
  switch (reader.Open(path, pcx)) {
    case PcxStatus::Ok:
      break;
    case PcxStatus::CannotOpen:
    case PcxStatus::InvalidSize:
      return unread(ConversionStatus::InvalidInput, InvalidInputText(".pcx", path));
    case PcxStatus::Not256Colour:
      return Failed(ConversionStatus::Unsupported, NotA256ColourPcxText(path));
    case PcxStatus::OutOfMemory:
      return Failed(ConversionStatus::OutOfMemory, OutOfMemoryText(path));
    case PcxStatus::TooLarge:
      return Failed(ConversionStatus::TooLarge, PcxTooLargeText(path));
    case PcxStatus::CutShort:
      return cut_short();
  }

  const M8ChainLayout chain = LayOutM8Chain(static_cast<std::uint32_t>(pcx.image.width),
                                            static_cast<std::uint32_t>(pcx.image.height));
  if (ConversionResult opened = out.Open(chain); !opened.converted()) return opened;

  // The smaller levels are built on a second thread from the rows that the
  // decoder has finished, while this thread decodes and then writes the
  // header and level 0. Without a second thread the same work runs in turn;
  // the bytes are the same either way.
  IndexedImage levels[M8_MIP_LEVELS];
  RowCounter rows_ready;
  bool chain_built = false;
  // The host's finder for the palette, kept across conversions, or else
  // one of the builder's own.
  NearestColorFinder* const finder = host.FinderFor(pcx.palette);
  auto build = [&](const RowCounter* rows) {
    return finder ? BuildMipChain(pcx.image, pcx.palette, *finder, chain, levels, rows)
                  : BuildMipChain(pcx.image, pcx.palette, chain, levels, rows);
  };
  auto build_chain = [&] { chain_built = build(&rows_ready); };
  JobThread worker;
  const bool threaded = host.SecondThread() && worker.Start(build_chain);
  // Publishes every row on every path out, so the builder always finishes.
  if (reader.DecodePixels(threaded ? &rows_ready : nullptr) == PcxStatus::CutShort) {
    worker.Join();
    return cut_short();  // the unfinished output goes with the sink
  }

  out.WriteHeader(chain, pcx.palette);
  out.WriteLevel(0, pcx.image);
  if (threaded) {
    worker.Join();
  } else {
    chain_built = build(nullptr);
  }
  if (!chain_built) return Failed(ConversionStatus::OutOfMemory, OutOfMemoryText(path));
  for (int k = 1; k < chain.count; ++k) out.WriteLevel(k, levels[k]);
  return out.Finish();
}
