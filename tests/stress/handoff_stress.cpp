// Many rounds of the hand-off between a conversion's two threads: one thread
// fills rows of a block and publishes how many are complete, the other waits
// for each row in turn and reads it, as the mip-chain builder does while the
// decoder is still at work. A lost wake-up shows as a round that never ends
// (the caller's time limit catches it); a row read before it was complete
// shows as a wrong value (and as a race under ThreadSanitizer).
//
//   handoff_stress [rounds]     default 2000; prints "N rounds" and exits 0
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "threads/handoff.h"

namespace {

constexpr std::uint32_t ROWS = 64;
constexpr std::uint32_t ROW_BYTES = 16;

// One round: true when the reader saw every row complete.
bool Round(unsigned round) {
  std::vector<unsigned char> block(ROWS * ROW_BYTES, 0);
  RowCounter rows;
  bool intact = true;
  auto read_rows = [&] {
    for (std::uint32_t y = 0; y < ROWS; ++y) {
      rows.WaitFor(y + 1);
      for (std::uint32_t x = 0; x < ROW_BYTES; ++x) {
        if (block[y * ROW_BYTES + x] != static_cast<unsigned char>(y + round)) intact = false;
      }
    }
  };
  JobThread reader;
  if (!reader.Start(read_rows)) return false;
  // Publish row by row in some rounds, in runs of a few rows in others, and
  // the last rows only with the final count, as the decoder does.
  const std::uint32_t step = 1 + round % 5;
  for (std::uint32_t y = 0; y < ROWS; ++y) {
    for (std::uint32_t x = 0; x < ROW_BYTES; ++x) {
      block[y * ROW_BYTES + x] = static_cast<unsigned char>(y + round);
    }
    if ((y + 1) % step == 0 && y + 1 < ROWS) rows.Publish(y + 1);
  }
  rows.Publish(ROWS);
  reader.Join();
  return intact;
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
  for (long i = 0; i < rounds; ++i) {
    if (!Round(static_cast<unsigned>(i))) {
      std::printf("round %ld: a row was read before it was complete, or no thread started\n", i);
      return 1;
    }
  }
  std::printf("%ld rounds\n", rounds);
  return 0;
}
