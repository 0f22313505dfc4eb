// Work handed from one thread to another as it is done, built on Monitor
// (monitor.h), whose rules hold for both: every wait is for a predicate of
// the shared state, and every change to it wakes whoever waits.
//
//   RowCounter      a count of finished rows that one thread raises and
//                   another waits on (in a PCX conversion, the decoder and
//                   the level builder);
//   InOrderHandoff  items passed in order from a producing thread to a
//                   consuming one through a few buffers that take turns
//                   (m8export's read-ahead), either side able to stop.
#pragma once

#include <atomic>
#include <cstdint>

#include "threads/monitor.h"

// A count that only grows: one thread publishes how far it has come, others
// wait until it has come far enough.
class RowCounter {
 public:
  RowCounter() = default;
  RowCounter(const RowCounter&) = delete;
  RowCounter& operator=(const RowCounter&) = delete;

  // Raises the count to `rows` (never lowers it) and wakes every waiter. All
  // that the publishing thread wrote before is visible to a waiter that sees
  // the new count. Called by one thread only.
  void Publish(std::uint32_t rows);

  // Returns once the count is at least `needed`, with the count then seen.
  std::uint32_t WaitFor(std::uint32_t needed) const;

 private:
  // Read without the lock on the fast paths; written only under it.
  std::atomic<std::uint32_t> count_{0};
  mutable Monitor monitor_;
};

// Items 0, 1, 2, ... passed from one producing thread to one consuming
// thread in order, through `buffers` buffers that take turns: item n lives
// in buffer n % buffers, which the producer may fill once the consumer has
// emptied item n - buffers. The buffers are the caller's; this keeps the
// counts. What the producer writes into a buffer before Filled(n) is
// visible to the consumer once WaitForFilled(n) returns true, and what the
// consumer did with it before Emptied(n) happens before the producer's next
// WaitForFree of that buffer returns.
//
// Either side ends the hand-off with Stop(), on every path by which it
// ends (StopOnExit does it at the end of a scope), so that the other side
// is never left waiting: a producer that stops has filled what it has
// filled, and the consumer may still take those items; a consumer that
// stops takes nothing more, and the producer fills nothing more.
class InOrderHandoff {
 public:
  explicit InOrderHandoff(std::uint32_t buffers) : buffers_(buffers) {}
  InOrderHandoff(const InOrderHandoff&) = delete;
  InOrderHandoff& operator=(const InOrderHandoff&) = delete;

  // The producer, for item `n` (the items after the last one filled, in
  // order): returns true once its buffer is free, false once the hand-off
  // has stopped (the producer then fills nothing more).
  bool WaitForFree(std::uint64_t n);
  // The producer: item `n` is in its buffer.
  void Filled(std::uint64_t n);

  // The consumer, for item `n` (the items after the last one emptied, in
  // order): returns true once it is filled, false when the hand-off
  // stopped before it was.
  bool WaitForFilled(std::uint64_t n);
  // The consumer: it is done with item `n`, whose buffer is free again.
  void Emptied(std::uint64_t n);

  // Either side: no more items. Every wait of the other side returns.
  void Stop();

  // Stops the hand-off when it goes out of scope.
  class StopOnExit {
   public:
    explicit StopOnExit(InOrderHandoff& handoff) : handoff_(handoff) {}
    StopOnExit(const StopOnExit&) = delete;
    StopOnExit& operator=(const StopOnExit&) = delete;
    ~StopOnExit() { handoff_.Stop(); }

   private:
    InOrderHandoff& handoff_;
  };

 private:
  const std::uint32_t buffers_;
  Monitor monitor_;
  std::uint64_t filled_ = 0;   // items 0 .. filled_ - 1 are filled
  std::uint64_t emptied_ = 0;  // items 0 .. emptied_ - 1 are emptied
  bool stopped_ = false;
};
