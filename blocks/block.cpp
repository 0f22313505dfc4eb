#include "blocks/block.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

// Builds with a memory checker see every block at its exact size.
#if defined(__SANITIZE_ADDRESS__)
#define FORMATS_HEAP_BLOCKS_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define FORMATS_HEAP_BLOCKS_ONLY 1
#endif
#endif
#if !defined(__linux__)
#define FORMATS_HEAP_BLOCKS_ONLY 1
#endif

#if !defined(FORMATS_HEAP_BLOCKS_ONLY)
#include <sys/mman.h>

#include <cerrno>
#include <mutex>
#endif

namespace {

// A block from the heap; malloc(0) may return nullptr, so there is always
// at least one byte.
void* HeapBlock(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

#if !defined(FORMATS_HEAP_BLOCKS_ONLY)

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
// More large blocks than a conversion job has at a time (about ten for each
// of two conversions); a block made when all are taken comes from the heap.
constexpr int MAX_REGIONS = 64;

// A mapping of `bytes` (a multiple of HUGE_PAGE) from a HUGE_PAGE boundary,
// backed now, or nullptr. Huge pages are asked for, not required.
void* MapRegion(std::size_t bytes) {
  void* raw = ::mmap(nullptr, bytes + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const std::uintptr_t raw_begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t begin = (raw_begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t end = begin + bytes;
  const std::uintptr_t raw_end = raw_begin + bytes + HUGE_PAGE;
  if (begin > raw_begin) ::munmap(raw, begin - raw_begin);
  if (raw_end > end) ::munmap(reinterpret_cast<void*>(end), raw_end - end);
  void* region = reinterpret_cast<void*>(begin);
#if defined(MADV_HUGEPAGE)
  ::madvise(region, bytes, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
  // Kernels before 5.14 do not know the advice and leave the pages to be
  // faulted in as they are written; a system that cannot back them now is
  // out of memory.
  if (::madvise(region, bytes, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM) {
    ::munmap(region, bytes);
    return nullptr;
  }
#endif
  return region;
}

// Every large block made, in use or kept, under one lock.
class Regions {
 public:
  // A kept region that fits `bytes` without wasting more than as much
  // again, or a new one; nullptr when none can be made or remembered.
  void* Take(std::size_t bytes) {
    const std::size_t size = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Region* best = nullptr;
      for (Region& region : regions_) {
        if (region.start && !region.in_use && region.bytes >= size && region.bytes / 2 <= size &&
            (!best || region.bytes < best->bytes)) {
          best = &region;
        }
      }
      if (best) {
        best->in_use = true;
        kept_ -= best->bytes;
        return best->start;
      }
    }
    void* start = MapRegion(size);
    if (!start) return nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Region& region : regions_) {
        if (!region.start) {
          region = Region{start, size, true};
          return start;
        }
      }
    }
    ::munmap(start, size);
    return nullptr;
  }

  // Takes `block` back if it is one of the regions: kept while the kept
  // ones stay within KEPT_BLOCK_BYTES, else unmapped.
  bool Give(void* block) {
    Region gone;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Region* found = nullptr;
      for (Region& region : regions_) {
        if (region.start == block) found = &region;
      }
      if (!found) return false;
      if (kept_ + found->bytes <= KEPT_BLOCK_BYTES) {
        found->in_use = false;
        kept_ += found->bytes;
        return true;
      }
      gone = *found;
      *found = Region{};
    }
    ::munmap(gone.start, gone.bytes);
    return true;
  }

  std::size_t kept() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
  }

 private:
  struct Region {
    void* start = nullptr;
    std::size_t bytes = 0;
    bool in_use = false;
  };

  std::mutex mutex_;
  Region regions_[MAX_REGIONS];
  std::size_t kept_ = 0;
};

// Made before any code runs and never torn down, so that a block may be
// freed at any time, even while the program ends.
static_assert(std::is_trivially_destructible_v<Regions>);
constinit Regions the_regions;

Regions& TheRegions() { return the_regions; }

#endif

}  // namespace

void* AllocateBlockBytes(std::size_t bytes) noexcept {
  // No address space holds more.
  if (bytes > static_cast<std::size_t>(PTRDIFF_MAX)) return nullptr;
#if !defined(FORMATS_HEAP_BLOCKS_ONLY)
  if (bytes >= LARGE_BLOCK_BYTES) {
    if (void* block = TheRegions().Take(bytes)) return block;
  }
#endif
  return HeapBlock(bytes);
}

void FreeBlock(void* block) noexcept {
  if (!block) return;
#if !defined(FORMATS_HEAP_BLOCKS_ONLY)
  if (TheRegions().Give(block)) return;
#endif
  std::free(block);
}

std::size_t KeptBlockBytes() noexcept {
#if !defined(FORMATS_HEAP_BLOCKS_ONLY)
  return TheRegions().kept();
#else
  return 0;
#endif
}
