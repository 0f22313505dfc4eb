// The register of temporary names and the handlers that remove them when the
// program is stopped from outside. Everything the handlers touch is a
// lock-free atomic or a fixed buffer; they call only async-signal-safe
// functions (POSIX) or plain kernel32 calls (Windows).
#include <atomic>
#include <cstddef>
#include <cstring>

#include "files/file.h"
#include "files/temp_names.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

// Enough for several outputs at once on every thread of a program.
constexpr int SLOTS = 32;
// The longest path the system takes, terminator included.
constexpr std::size_t NAME_BYTES = 4096;

enum State : int { Free, Claimed, Named, Creating, Taken };

struct Slot {
  std::atomic<int> state{State::Free};
  char name[NAME_BYTES];
};

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

Slot g_slots[SLOTS];
std::atomic<bool> g_ending{false};   // the clean-up has begun
std::atomic<bool> g_cleaned{false};  // and is done

#if !defined(_WIN32)
constexpr int CAUGHT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t CaughtSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : CAUGHT_SIGNALS) sigaddset(&set, signal_number);
  return set;
}
#endif

// Short pause while another thread finishes creating a name.
void Nap() {
#if defined(_WIN32)
  Sleep(1);
#else
  const struct timespec millisecond = {0, 1000000};
  nanosleep(&millisecond, nullptr);
#endif
}

void RemoveName(const char* name) {
#if defined(_WIN32)
  DeleteFileA(name);
#else
  unlink(name);
#endif
}

// The clean-up has begun: this thread stops here until the process ends.
[[noreturn]] void WaitForTheEnd() {
#if defined(_WIN32)
  for (;;) Sleep(INFINITE);
#else
  // Let the signal that ends the process reach this thread too.
  const sigset_t caught = CaughtSignalSet();
  pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
  for (;;) pause();
#endif
}

}  // namespace

namespace temp_names {

int Claim(const char* name) {
  const std::size_t length = std::strlen(name);
  if (length >= NAME_BYTES) return -1;
  for (int i = 0; i < SLOTS; ++i) {
    int expected = State::Free;
    if (g_slots[i].state.compare_exchange_strong(expected, State::Claimed)) {
      std::memcpy(g_slots[i].name, name, length + 1);
      g_slots[i].state.store(State::Named);
      return i;
    }
  }
  return -1;
}

Creating::Creating(int slot) : slot_(slot) {
#if !defined(_WIN32)
  const sigset_t caught = CaughtSignalSet();
  pthread_sigmask(SIG_BLOCK, &caught, &saved_mask_);
#endif
  if (slot_ >= 0) {
    int expected = State::Named;
    if (!g_slots[slot_].state.compare_exchange_strong(expected, State::Creating)) WaitForTheEnd();
  }
  // The clean-up sets g_ending before it looks at the slots, and this thread
  // marked its slot before looking at g_ending: either the clean-up waits for
  // this creation to finish, or this thread sees that it has begun.
  if (g_ending.load()) {
    if (slot_ >= 0) g_slots[slot_].state.store(State::Free);
    WaitForTheEnd();
  }
}

Creating::~Creating() {
  if (slot_ >= 0) {
    int expected = State::Creating;
    // Taken only when the clean-up gave up waiting for this creation.
    if (!g_slots[slot_].state.compare_exchange_strong(expected, created_ ? State::Named : State::Free)) {
      WaitForTheEnd();
    }
  }
#if !defined(_WIN32)
  pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
#endif
}

void Release(int slot) {
  if (slot < 0) return;
  int expected = State::Named;
  if (!g_slots[slot].state.compare_exchange_strong(expected, State::Free) && expected == State::Taken) {
    WaitForTheEnd();
  }
}

}  // namespace temp_names

void RemoveTemporaryOutputs() {
  bool expected = false;
  if (!g_ending.compare_exchange_strong(expected, true)) {
    // Another thread is cleaning up; the process ends once it is done.
    while (!g_cleaned.load()) Nap();
    return;
  }
  for (Slot& slot : g_slots) {
    // A creation takes one system call; after two seconds the name is
    // removed whatever its creator is doing.
    for (int naps = 0; naps < 2000 && slot.state.load() == State::Creating; ++naps) Nap();
    int state = slot.state.load();
    while ((state == State::Named || state == State::Creating) &&
           !slot.state.compare_exchange_weak(state, State::Taken)) {
    }
    if (state == State::Named || state == State::Creating) RemoveName(slot.name);
  }
  g_cleaned.store(true);
}

#if defined(_WIN32)

namespace {

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      RemoveTemporaryOutputs();
      break;
    default:
      break;
  }
  return FALSE;  // on to the system's own handler, which ends the process
}

}  // namespace

void InstallInterruptCleanup() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

#else

namespace {

void OnSignal(int signal_number) {
  RemoveTemporaryOutputs();
  // End through the same signal, with its default action.
  struct sigaction default_action;
  std::memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  _exit(128 + signal_number);  // not reached: the signal has ended the process
}

}  // namespace

void InstallInterruptCleanup() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  // The caught signals wait while one is being handled.
  action.sa_mask = CaughtSignalSet();
  for (int signal_number : CAUGHT_SIGNALS) {
    struct sigaction before;
    if (sigaction(signal_number, nullptr, &before) != 0) continue;
    if (before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

#endif
