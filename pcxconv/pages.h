// Page hints for the large blocks of the conversion job.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

// Prepares the pages of a large block (1 MiB or more) that is about to be
// written whole. Where the system supports it:
//   - blocks of 4 MiB and more are backed by huge pages, so that the first
//     touch of each costs one fault per 2 MiB instead of one per 4 KiB;
//   - the pages not yet backed are backed now, in one call, instead of one
//     fault each as the block is first written, which costs far more
//     (markedly so under virtual machines). Pages already in use (a block
//     reused from the heap) are left as they are.
// A block that lies within one this thread has prepared before is taken to
// be heap memory handed out again, its pages still backed, and is left as it
// is: walking the pages of a backed block costs about as much as backing it.
// Only hints; nothing depends on them (a block whose memory went back to the
// system in between just has its pages faulted in as it is written).
inline void PrepareLargeBlock(void* block, std::size_t size) {
#if defined(__linux__)
  if (size < (std::size_t{1} << 20)) return;
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(page_size);
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(page - 1);
  if (end <= begin) return;
  struct Range {
    std::uintptr_t begin = 0, end = 0;
  };
  constexpr int REMEMBERED = 16;
  thread_local Range prepared[REMEMBERED];
  thread_local int next = 0;
  for (const Range& range : prepared) {
    if (range.begin <= begin && end <= range.end) return;
  }
  prepared[next] = Range{begin, end};
  next = (next + 1) % REMEMBERED;
#if defined(MADV_HUGEPAGE)
  if (size >= (std::size_t{4} << 20)) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
#else
  (void)block;
  (void)size;
#endif
}
