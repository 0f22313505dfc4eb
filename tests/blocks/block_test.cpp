// Blocks for images and tables: every size usable whole, freed large blocks
// serving later ones within their bound, and blocks taken and given back on
// several threads at once.
#include "blocks/block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

// Whether this build keeps freed large blocks (it does not where every
// block comes from the heap).
bool KeepsLargeBlocks() {
  Block<std::uint8_t> block = AllocateBlock<std::uint8_t>(3 * MiB);
  const std::size_t held = KeptBlockBytes();
  block.reset();
  return KeptBlockBytes() > held;
}

TEST(Blocks, EverySizeIsWritableWhole) {
  const std::size_t sizes[] = {
      0,       1,           4095,       LARGE_BLOCK_BYTES - 1, LARGE_BLOCK_BYTES, LARGE_BLOCK_BYTES + 1,
      2 * MiB, 2 * MiB + 1, 5 * MiB + 3};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const Block<std::uint8_t> block = AllocateBlock<std::uint8_t>(size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % alignof(std::max_align_t), 0u);
    std::memset(block.get(), 0xa5, size);
    if (size > 0) {
      EXPECT_EQ(block[size - 1], 0xa5);
    }
  }
  // Blocks of wider values: the size is count times the value's size.
  const Block<std::uint32_t> words = AllocateBlock<std::uint32_t>(LARGE_BLOCK_BYTES / 4 + 1);
  ASSERT_NE(words, nullptr);
  words[LARGE_BLOCK_BYTES / 4] = 0x12345678u;
  EXPECT_EQ(words[LARGE_BLOCK_BYTES / 4], 0x12345678u);
}

TEST(Blocks, CountsBeyondMemoryGiveNothing) {
  EXPECT_EQ(AllocateBlock<std::uint32_t>(SIZE_MAX / 2), nullptr);  // count * 4 overflows
  EXPECT_EQ(AllocateBlock<std::uint8_t>(SIZE_MAX - 100), nullptr);
}

TEST(Blocks, AFreedLargeBlockServesTheNextOneThatFits) {
  if (!KeepsLargeBlocks()) GTEST_SKIP() << "every block comes from the heap in this build";
  Block<std::uint8_t> first = AllocateBlock<std::uint8_t>(3 * MiB);
  ASSERT_NE(first, nullptr);
  const std::uint8_t* const at = first.get();
  const std::size_t held = KeptBlockBytes();
  first.reset();
  EXPECT_GT(KeptBlockBytes(), held);
  const Block<std::uint8_t> again = AllocateBlock<std::uint8_t>(3 * MiB + 12345);
  EXPECT_EQ(again.get(), at);
  EXPECT_EQ(KeptBlockBytes(), held);
  // A block far smaller than a kept one does not take it.
  Block<std::uint8_t> big = AllocateBlock<std::uint8_t>(9 * MiB);
  const std::uint8_t* const big_at = big.get();
  big.reset();
  const Block<std::uint8_t> small = AllocateBlock<std::uint8_t>(LARGE_BLOCK_BYTES);
  EXPECT_NE(small.get(), big_at);
}

TEST(Blocks, KeptBlocksStayWithinTheirBound) {
  if (!KeepsLargeBlocks()) GTEST_SKIP() << "every block comes from the heap in this build";
  std::vector<Block<std::uint8_t>> blocks;
  for (std::size_t total = 0; total < KEPT_BLOCK_BYTES + 16 * MiB; total += 2 * MiB) {
    blocks.push_back(AllocateBlock<std::uint8_t>(2 * MiB));
    ASSERT_NE(blocks.back(), nullptr);
  }
  blocks.clear();
  EXPECT_LE(KeptBlockBytes(), KEPT_BLOCK_BYTES);
}

// Each thread fills its blocks with its own number and checks them before
// giving them back: two blocks in use at once never share memory.
TEST(Blocks, ThreadsTakeAndGiveAtOnce) {
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 50;
  std::vector<int> mismatches(THREADS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t, &mismatches] {
      const std::size_t sizes[] = {LARGE_BLOCK_BYTES, 3 * MiB, 4096, 2 * MiB + 1};
      for (int round = 0; round < ROUNDS; ++round) {
        std::vector<Block<std::uint8_t>> held;
        for (const std::size_t size : sizes) {
          held.push_back(AllocateBlock<std::uint8_t>(size));
          if (!held.back()) {
            ++mismatches[t];
            return;
          }
          std::memset(held.back().get(), t + 1, size);
        }
        for (std::size_t i = 0; i < held.size(); ++i) {
          const std::uint8_t* block = held[i].get();
          if (block[0] != t + 1 || block[sizes[i] / 2] != t + 1 || block[sizes[i] - 1] != t + 1) {
            ++mismatches[t];
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
