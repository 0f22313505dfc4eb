#include "threads/monitor.h"

#if defined(_WIN32)

Monitor::Monitor() {
  InitializeSRWLock(&lock_);
  InitializeConditionVariable(&changed_);
}

void Monitor::Lock() { AcquireSRWLockExclusive(&lock_); }
void Monitor::Unlock() { ReleaseSRWLockExclusive(&lock_); }
void Monitor::WakeAll() { WakeAllConditionVariable(&changed_); }
void Monitor::Sleep() { SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0); }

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

Monitor::Monitor() = default;

void Monitor::Lock() { lock_.lock(); }
void Monitor::Unlock() { lock_.unlock(); }
void Monitor::WakeAll() { changed_.notify_all(); }

void Monitor::Sleep() {
  // The lock is held by the Hold; the wait borrows it.
  std::unique_lock<std::mutex> held(lock_, std::adopt_lock);
  changed_.wait(held);
  held.release();
}

bool JobThread::StartRaw(void (*run)(void*), void* argument) {
  Join();
  // std::thread reports a refused thread by throwing; it is the one place
  // where the toolkit meets an exception, and it becomes a result here.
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
