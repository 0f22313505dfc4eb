// Content hashes of the importers' records: XXH64, the 64-bit hash of the
// xxHash family, written out here from its published description (seed 0
// unless given). It is not a cryptographic hash: it tells a changed file
// from the one that was recorded, with odds of 2^-64 that a change goes
// unseen, which is far below any other way a build can go wrong; anyone
// who could craft a colliding file could as well write the output itself.
//
// The bytes are hashed as a stream: 32-byte stripes into four lanes, the
// tail by 8, 4 and 1 bytes, then the final mix. Feeding the same bytes in
// any split gives the same value as hashing them at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class ContentHash {
 public:
  explicit ContentHash(std::uint64_t seed = 0);

  void Add(const void* data, std::size_t size);
  // The hash of every byte added so far; more may be added after.
  std::uint64_t Value() const;

 private:
  std::uint64_t seed_;
  std::uint64_t lanes_[4];
  std::uint64_t total_ = 0;  // bytes added
  unsigned char stripe_[32];
  std::size_t held_ = 0;  // bytes of a stripe not yet taken into the lanes
};

// XXH64 of `size` bytes at `data`.
std::uint64_t HashBytes(const void* data, std::size_t size, std::uint64_t seed = 0);

// XXH64 of the whole file at `path`, read from its start; nothing when it
// cannot be opened or read to its end.
std::optional<std::uint64_t> HashFile(const std::string& path);
