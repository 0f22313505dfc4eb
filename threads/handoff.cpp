#include "threads/handoff.h"

#if defined(_WIN32)

RowCounter::RowCounter() {
  InitializeSRWLock(&lock_);
  InitializeConditionVariable(&raised_);
}

void RowCounter::Publish(std::uint32_t rows) {
  AcquireSRWLockExclusive(&lock_);
  const bool raised = rows > count_.load(std::memory_order_relaxed);
  if (raised) count_.store(rows, std::memory_order_release);
  ReleaseSRWLockExclusive(&lock_);
  if (raised) WakeAllConditionVariable(&raised_);
}

std::uint32_t RowCounter::WaitFor(std::uint32_t needed) const {
  std::uint32_t seen = count_.load(std::memory_order_acquire);
  if (seen >= needed) return seen;
  AcquireSRWLockExclusive(&lock_);
  while ((seen = count_.load(std::memory_order_acquire)) < needed) {
    SleepConditionVariableSRW(&raised_, &lock_, INFINITE, 0);
  }
  ReleaseSRWLockExclusive(&lock_);
  return seen;
}

DWORD WINAPI JobThread::Entry(LPVOID self) {
  const JobThread& job = *static_cast<const JobThread*>(self);
  job.run_(job.argument_);
  return 0;
}

bool JobThread::StartRaw(void (*run)(void*), void* argument) {
  Join();
  run_ = run;
  argument_ = argument;
  thread_ = CreateThread(nullptr, 0, &JobThread::Entry, this, 0, nullptr);
  return thread_ != nullptr;
}

void JobThread::Join() {
  if (thread_ == nullptr) return;
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}

#else

#include <system_error>

RowCounter::RowCounter() = default;

void RowCounter::Publish(std::uint32_t rows) {
  bool raised;
  {
    std::lock_guard<std::mutex> hold(lock_);
    raised = rows > count_.load(std::memory_order_relaxed);
    if (raised) count_.store(rows, std::memory_order_release);
  }
  if (raised) raised_.notify_all();
}

std::uint32_t RowCounter::WaitFor(std::uint32_t needed) const {
  std::uint32_t seen = count_.load(std::memory_order_acquire);
  if (seen >= needed) return seen;
  std::unique_lock<std::mutex> hold(lock_);
  raised_.wait(hold, [&] { return (seen = count_.load(std::memory_order_acquire)) >= needed; });
  return seen;
}

bool JobThread::StartRaw(void (*run)(void*), void* argument) {
  Join();
  // std::thread reports a refused thread by throwing; it is the one place
  // where the engine meets an exception, and it becomes a result here.
  try {
    thread_ = std::thread(run, argument);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void JobThread::Join() {
  if (thread_.joinable()) thread_.join();
}

#endif
