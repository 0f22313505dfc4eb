// Inside the files library: the register of hidden temporary names that
// the clean-up removes when the program is stopped (see file.h).
//
// A fixed table of slots, each a state word and a name buffer, so that a
// signal handler can walk it without allocating or locking. A slot moves
//   Free -> Claimed -> Named <-> Creating, Named -> Free    (by its owner)
//   Named -> Taken                                          (by the clean-up)
// The owner writes the name only while the slot is Claimed, and creates it on
// disk only while the slot is Creating; the clean-up removes the name of each
// slot that it takes from Named, after waiting out any Creating. Once the
// clean-up has begun, an owner that would create a name, or finds its slot
// taken, waits for the end of the process instead.
#pragma once

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace temp_names {

// Registers `name` and returns its slot, or -1 when no slot is free or the
// name is too long; the name then goes unregistered.
int Claim(const char* name);

// Brackets the creation of a registered name on disk (slot -1 included, so
// that nothing is created once the clean-up has begun). On POSIX systems the
// caught signals are held back on this thread meanwhile, so the clean-up
// never interrupts its own creator.
class Creating {
 public:
  // Does not return once the clean-up has begun.
  explicit Creating(int slot);
  Creating(const Creating&) = delete;
  Creating& operator=(const Creating&) = delete;
  ~Creating();

  // Says whether the name now exists. Without it the slot is freed: the
  // name is someone else's, or nothing.
  void Created() { created_ = true; }

 private:
  int slot_;
  bool created_ = false;
#if !defined(_WIN32)
  sigset_t saved_mask_;
#endif
};

// Gives up a slot whose name no longer exists. Does not return when the
// clean-up has taken it.
void Release(int slot);

}  // namespace temp_names
