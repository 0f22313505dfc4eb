// Blocks of memory for images and the tables built from them.
//
// On Linux a large block (LARGE_BLOCK_BYTES or more) is a mapping of its
// own, aligned to and sized in huge pages (2 MiB) and backed whole when it
// is made, so that the system can back it with huge pages: the first
// writes to a block of ordinary pages cost one fault per 4 KiB page, which
// under some virtual machines costs more than a conversion's own work on
// it. A freed large block is kept (up to KEPT_BLOCK_BYTES in all) for the
// next large block that fits it, so a batch of conversions backs its
// memory once. Smaller blocks, every block elsewhere, and every block in
// builds with a memory checker (which must see each block's exact size) come
// from the ordinary heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

inline constexpr std::size_t LARGE_BLOCK_BYTES = std::size_t{256} << 10;
inline constexpr std::size_t KEPT_BLOCK_BYTES = std::size_t{64} << 20;

// `bytes` bytes (at least one), aligned for any type, contents undefined;
// nullptr when there is not enough memory. Freed by FreeBlock only.
void* AllocateBlockBytes(std::size_t bytes) noexcept;
void FreeBlock(void* block) noexcept;

struct BlockDeleter {
  void operator()(void* block) const noexcept { FreeBlock(block); }
};

// An owned block of `count` values of a type with nothing to construct or
// destroy.
template <typename T>
using Block = std::unique_ptr<T[], BlockDeleter>;

// A block of `count` values, not initialised; empty when there is not
// enough memory.
template <typename T>
Block<T> AllocateBlock(std::size_t count) noexcept {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return Block<T>(static_cast<T*>(AllocateBlockBytes(count * sizeof(T))));
}

// Large blocks kept for reuse and not in use, in bytes (for tests).
std::size_t KeptBlockBytes() noexcept;
