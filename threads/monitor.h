// The two primitives that every thread of the toolkit is built from:
//
//   Monitor    state shared between threads, under one lock, with one
//              condition on which a thread waits until a predicate of that
//              state holds;
//   JobThread  a second thread running one piece of work.
//
// They are the only code that differs between the systems: the C++
// library's std::mutex, std::condition_variable and std::thread on Linux;
// on Windows the system's own SRWLOCK, CONDITION_VARIABLE and CreateThread,
// so that no wait of a Windows program goes through the pthreads layer
// under MinGW's C++ library (where atomic waits have lost a wake-up).
//
// The rules that keep every use of them safe, enforced by their shape:
//   - every wait is for a predicate, checked under the lock, before the
//     first sleep and after every wake-up (Hold::WaitUntil; there is no
//     other wait);
//   - a thread wakes every waiter each time it lets the lock go (at the end
//     of a Hold, before work done outside the lock, and before it sleeps),
//     so no change made under the lock can be missed, on any path out,
//     errors included;
//   - a Monitor outlives the threads that use it (join them first).
#pragma once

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

class Monitor {
 public:
  Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // The lock, held for the scope of a Hold. The state that the monitor
  // guards is read and written only under a Hold.
  class Hold {
   public:
    explicit Hold(Monitor& monitor) : monitor_(monitor) { monitor_.Lock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // Lets the lock go, then wakes every waiter.
    ~Hold() {
      monitor_.Unlock();
      monitor_.WakeAll();
    }

    // Returns, with the lock held, once `ready()` is true; `ready` is
    // called with the lock held. Waiters are woken before the first sleep,
    // so that they see what this Hold changed before it waits.
    template <typename Ready>
    void WaitUntil(Ready ready) {
      if (ready()) return;
      monitor_.WakeAll();
      do {
        monitor_.Sleep();
      } while (!ready());
    }

    // Runs `work()` with the lock let go (and every waiter woken), and
    // takes the lock again. `work` must not touch the guarded state.
    template <typename Work>
    void Unlocked(Work work) {
      monitor_.Unlock();
      monitor_.WakeAll();
      work();
      monitor_.Lock();
    }

   private:
    Monitor& monitor_;
  };

 private:
  void Lock();
  void Unlock();
  void WakeAll();
  // Lets the lock go until woken (or spuriously), then takes it again.
  void Sleep();

#if defined(_WIN32)
  SRWLOCK lock_;
  CONDITION_VARIABLE changed_;
#else
  std::mutex lock_;
  std::condition_variable changed_;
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
