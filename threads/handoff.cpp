/*
 * Waits and changes go through a Hold, whose end wakes the other thread; RowCounter skips it when
 * its atomic count already settles the call.
 */
#include "threads/handoff.h"

#include <cassert>

void RowCounter::Publish(std::uint32_t rows) {
  // Only this thread raises the count, so one that is already as high needs
  // neither the lock nor a wake-up.
  if (rows <= count_.load(std::memory_order_relaxed)) return;
  // Without the lock, the count could rise between a waiter's check and its sleep, and the wake-up
  // would be lost.
  const Monitor::Hold hold(monitor_);
  count_.store(rows, std::memory_order_release);
}

std::uint32_t RowCounter::WaitFor(std::uint32_t needed) const {
  std::uint32_t seen = count_.load(std::memory_order_acquire);
  if (seen >= needed) return seen;
  Monitor::Hold hold(monitor_);
  hold.WaitUntil([&] { return (seen = count_.load(std::memory_order_acquire)) >= needed; });
  return seen;
}

bool InOrderHandoff::WaitForFree(std::uint64_t n) {
  Monitor::Hold hold(monitor_);
  assert(n == filled_);
  // With 2 buffers and nothing emptied, items 0 and 1 pass and item 2 waits for Emptied(0).
  hold.WaitUntil([&] { return stopped_ || n < emptied_ + buffers_; });
  return !stopped_;
}

void InOrderHandoff::Filled(std::uint64_t n) {
  const Monitor::Hold hold(monitor_);
  assert(n == filled_ && n < emptied_ + buffers_);
  filled_ = n + 1;
}

bool InOrderHandoff::WaitForFilled(std::uint64_t n) {
  Monitor::Hold hold(monitor_);
  assert(n == emptied_);
  hold.WaitUntil([&] { return stopped_ || n < filled_; });
  // Tests filled_, not stopped_, so items filled before a stop are still handed over.
  return n < filled_;
}

void InOrderHandoff::Emptied(std::uint64_t n) {
  const Monitor::Hold hold(monitor_);
  assert(n == emptied_ && n < filled_);
  emptied_ = n + 1;
}

void InOrderHandoff::Stop() {
  const Monitor::Hold hold(monitor_);
  stopped_ = true;
}
