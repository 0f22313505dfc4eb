// What every test may use, from the test_support library:
//   files.h        a temporary folder per test, files read and written as
//                  bytes, the names a folder holds
//   images.h       palettes (the ramp of the sample writers, random, tied),
//                  random pixels and PCX files made of them
//   run_program.h  a console program run in a folder, its output captured,
//                  and how a test starts a program of this build (under the
//                  emulator of the 32-bit build)
//   interrupt.h    a program or its code stopped from outside by a signal
//   sparse_file.h  files of several GiB that take little space
//   address_space.h  less memory left for a forked test process
//   unprivileged.h permissions that count when the tests run as root
// and, from the test_reporter library in reporter/, the error reporter that
// records every message (reporter/reporter.h).
#pragma once

#include "tests/support/files.h"
#include "tests/support/images.h"
