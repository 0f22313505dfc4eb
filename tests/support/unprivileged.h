// File permissions that count although the tests run as root: while an
// Unprivileged lives, a test run by root has the effective user nobody
// (65534), whom a file without read permission refuses as it would refuse
// any user; a test run by anyone else keeps its own user, whom permissions
// refuse already.
#pragma once

#include <unistd.h>

namespace testsupport {

inline constexpr uid_t NOBODY = 65534;

class Unprivileged {
 public:
  Unprivileged() {
    if (::geteuid() != 0) {
      in_effect_ = true;
    } else if (::seteuid(NOBODY) == 0) {
      in_effect_ = dropped_ = true;
    }
  }
  ~Unprivileged() {
    if (dropped_ && ::seteuid(0) != 0) ::_exit(125);  // root could not be had back: stop
  }
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;

  // False when root could not give its privilege up: permissions do not
  // count, and a test of them should be skipped.
  bool in_effect() const { return in_effect_; }

 private:
  bool in_effect_ = false;
  bool dropped_ = false;
};

}  // namespace testsupport
