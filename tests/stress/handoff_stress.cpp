// Many rounds of every hand-off between threads in threads/, each round on a
// new pair of threads:
//   - RowCounter, as in a PCX conversion: one thread fills rows of a block
//     and publishes how many are complete, the other waits for each row in
//     turn and reads it, as the mip-chain builder does while the decoder is
//     still at work;
//   - InOrderHandoff, as in m8export's read-ahead: items passed through two
//     or three buffers, the whole run or one side stopping part way;
//   - Monitor itself: two threads taking turns, each asleep until the other
//     has moved, so that every step needs a wake-up.
// A lost wake-up shows as a round that never ends (the caller's time limit
// catches it); data read before it was complete shows as a wrong value (and
// as a race under ThreadSanitizer).
//
//   handoff_stress [rounds]     default 2000; prints "N rounds" and exits 0
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "threads/handoff.h"
#include "threads/monitor.h"

namespace {

constexpr std::uint32_t ROWS = 64;
constexpr std::uint32_t ROW_BYTES = 16;

// One round of RowCounter: true when the reader saw every row complete.
bool RowRound(unsigned round) {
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

// One round of InOrderHandoff: the producer fills ITEMS items, or stops
// before item `stop_at` in some rounds; the consumer takes them all, or
// stops before item `stop_at` in others. True when the consumer took
// exactly the items it should have, each whole and in order.
bool ItemRound(unsigned round) {
  constexpr std::uint64_t ITEMS = 40;
  const std::uint32_t buffer_count = 2 + round % 2;
  const std::uint64_t stop_at = round % ITEMS;
  const bool producer_stops = round % 3 == 1;
  const bool consumer_stops = round % 3 == 2;
  std::vector<std::vector<std::uint64_t>> buffers(buffer_count, std::vector<std::uint64_t>(ROW_BYTES));
  InOrderHandoff handoff(buffer_count);
  auto produce = [&] {
    const InOrderHandoff::StopOnExit stop(handoff);
    for (std::uint64_t n = 0; n < ITEMS; ++n) {
      if (producer_stops && n == stop_at) return;
      if (!handoff.WaitForFree(n)) return;
      for (std::uint64_t& value : buffers[n % buffer_count]) value = n * 1000 + round;
      handoff.Filled(n);
    }
  };
  JobThread producer;
  if (!producer.Start(produce)) return false;
  std::uint64_t taken = 0;
  bool intact = true;
  {
    const InOrderHandoff::StopOnExit stop(handoff);
    for (std::uint64_t n = 0; n < ITEMS; ++n) {
      if (consumer_stops && n == stop_at) break;
      if (!handoff.WaitForFilled(n)) break;
      for (const std::uint64_t value : buffers[n % buffer_count])
        intact = intact && value == n * 1000 + round;
      ++taken;
      handoff.Emptied(n);
    }
  }
  producer.Join();
  return intact && taken == (producer_stops || consumer_stops ? stop_at : ITEMS);
}

// One round of Monitor: two threads advance one count in turns, each waiting
// for its turn. True when both saw every turn in order.
bool TurnRound() {
  constexpr unsigned TURNS = 64;
  Monitor monitor;
  unsigned turn = 0;
  bool in_order = true;
  auto take_turns = [&](unsigned parity) {
    Monitor::Hold hold(monitor);
    for (;;) {
      hold.WaitUntil([&] { return turn >= 2 * TURNS || turn % 2 == parity; });
      if (turn >= 2 * TURNS) return;
      if (turn % 2 != parity) in_order = false;
      ++turn;
    }
  };
  auto odd = [&] { take_turns(1); };
  JobThread other;
  if (!other.Start(odd)) return false;
  take_turns(0);
  other.Join();
  return in_order && turn == 2 * TURNS;
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
  for (long i = 0; i < rounds; ++i) {
    const unsigned round = static_cast<unsigned>(i);
    const char* failed = !RowRound(round)    ? "a row was read before it was complete"
                         : !ItemRound(round) ? "an item was lost, read early or taken after a stop"
                         : !TurnRound()      ? "a turn was taken out of order"
                                             : nullptr;
    if (failed != nullptr) {
      std::printf("round %ld: %s, or no thread started\n", i, failed);
      return 1;
    }
  }
  std::printf("%ld rounds\n", rounds);
  return 0;
}
