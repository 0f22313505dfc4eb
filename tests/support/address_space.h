// Less memory for the rest of a (forked) test process, so that a large
// allocation fails as it would on a machine that has no more.
#pragma once

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace testsupport {

// Lets the calling process map at most about `bytes` more than it has mapped
// now. Natively through RLIMIT_AS, raised from what the process already
// uses. Under the emulator of a 32-bit build (TEXTURE_TEST_EMULATOR), which
// does not apply RLIMIT_AS to the program it runs, the free address space
// is taken up instead, all but one stretch of `bytes`, by mappings that
// hold no memory: the program then meets the end of its address space as
// it would at home. Returns false when the limit could not be set. Meant
// for a child that ends after the test; nothing is given back.
inline bool LimitAddressSpace(std::uint64_t bytes) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#if defined(TEXTURE_TEST_EMULATOR)
  static_assert(sizeof(void*) == 4, "the emulated build is the 32-bit one");
  // Every free stretch, largest pieces first; the list itself takes no
  // memory that the mappings could have taken.
  struct Taken {
    void* start;
    std::size_t size;
  };
  static Taken taken[4096];
  std::size_t count = 0;
  for (std::size_t size = std::size_t{1} << 31; size >= page; size /= 2) {
    while (count < sizeof taken / sizeof taken[0]) {
      void* start = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (start == MAP_FAILED) break;
      taken[count++] = Taken{start, size};
    }
  }
  // One stretch of `bytes` given back from the largest mapping that holds it.
  const std::size_t wanted = static_cast<std::size_t>((bytes + page - 1) / page * page);
  Taken* largest =
      std::max_element(taken, taken + count, [](const Taken& a, const Taken& b) { return a.size < b.size; });
  if (largest == taken + count || largest->size < wanted) return false;
  return ::munmap(largest->start, wanted) == 0;
#else
  // The pages mapped now, the first number of /proc/self/statm.
  unsigned long long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return false;
  const bool read = std::fscanf(statm, "%llu", &pages) == 1;
  std::fclose(statm);
  if (!read) return false;
  const rlim_t limit = static_cast<rlim_t>(pages * page + bytes);
  const struct rlimit value = {limit, limit};
  return ::setrlimit(RLIMIT_AS, &value) == 0;
#endif
}

}  // namespace testsupport
