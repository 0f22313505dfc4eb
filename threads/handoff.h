// Work handed from one thread to another as it is done: a count of finished
// rows that the producing thread raises and the consuming thread waits on
// (in a PCX conversion, the decoder and the level builder), and the second
// thread itself.
//
// Built on the operating system's own primitives (a mutex and a condition
// variable from the C++ library on Linux; SRWLOCK, CONDITION_VARIABLE and
// CreateThread on Windows). Every wait is for a predicate on the count, and
// the count is raised under the lock that the waiter checks it under, so a
// raise can never fall between a waiter's check and its sleep.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

// A count that only grows: one thread publishes how far it has come, others
// wait until it has come far enough.
class RowCounter {
 public:
  RowCounter();
  RowCounter(const RowCounter&) = delete;
  RowCounter& operator=(const RowCounter&) = delete;

  // Raises the count to `rows` (never lowers it) and wakes every waiter. All
  // that the publishing thread wrote before is visible to a waiter that sees
  // the new count.
  void Publish(std::uint32_t rows);

  // Returns once the count is at least `needed`, with the count then seen.
  std::uint32_t WaitFor(std::uint32_t needed) const;

 private:
  // Read without the lock on the fast path; written only under it.
  std::atomic<std::uint32_t> count_{0};
#if defined(_WIN32)
  mutable SRWLOCK lock_;
  mutable CONDITION_VARIABLE raised_;
#else
  mutable std::mutex lock_;
  mutable std::condition_variable raised_;
#endif
};

// A second thread running one piece of work. The work is a callable that
// stays alive until Join(); Join() waits for it to return. Destruction joins
// a thread that was started and not joined yet.
class JobThread {
 public:
  JobThread() = default;
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;
  ~JobThread() { Join(); }

  // Starts `work()` on a new thread; false, with nothing started, when the
  // system refuses a thread (the caller then does the work itself).
  template <typename Work>
  bool Start(Work& work) {
    return StartRaw(&Invoke<Work>, &work);
  }

  // Waits until the work has returned. Does nothing if no thread runs.
  void Join();

 private:
  template <typename Work>
  static void Invoke(void* work) {
    (*static_cast<Work*>(work))();
  }
  bool StartRaw(void (*run)(void*), void* argument);

#if defined(_WIN32)
  HANDLE thread_ = nullptr;
  void (*run_)(void*) = nullptr;
  void* argument_ = nullptr;
  static DWORD WINAPI Entry(LPVOID self);
#else
  std::thread thread_;
#endif
};
