// Decodes one JPEG file through the reader, row by row from a stream,
// keeping no row: what the reader itself costs a conversion. Prints the
// sides and the best wall-clock time of RUNS passes (each a Rewind and a
// whole pass, the first one after Start), in seconds.
//   jpeg_bench FILE [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "files/file.h"
#include "jpeg/jpeg.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: jpeg_bench FILE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  const FilePtr stream(std::fopen(argv[1], "rb"));
  if (!stream) {
    std::fprintf(stderr, "jpeg_bench: cannot open %s\n", argv[1]);
    return 1;
  }
  JpegReader reader;
  double best = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const ImageStatus started = run == 0 ? reader.Start(stream.get()) : reader.Rewind();
    if (started != ImageStatus::Ok) {
      std::fprintf(stderr, "jpeg_bench: %s is not read (status %d)\n", argv[1], static_cast<int>(started));
      return 1;
    }
    std::vector<std::uint8_t> row(reader.info().row_bytes());
    for (std::uint32_t y = 0; y < reader.info().height; ++y) {
      if (reader.ReadRow(row.data()) != ImageStatus::Ok) {
        std::fprintf(stderr, "jpeg_bench: row %u of %s failed\n", static_cast<unsigned>(y), argv[1]);
        return 1;
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (run == 0 || seconds < best) best = seconds;
  }
  std::printf("%u %u %.4f\n", static_cast<unsigned>(reader.info().width),
              static_cast<unsigned>(reader.info().height), best);
  return 0;
}
