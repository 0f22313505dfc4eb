#include "records/hash.h"

#include <cstdio>
#include <cstring>

#include "files/file.h"

namespace {

constexpr std::uint64_t PRIME1 = 0x9E3779B185EBCA87u;
constexpr std::uint64_t PRIME2 = 0xC2B2AE3D27D4EB4Fu;
constexpr std::uint64_t PRIME3 = 0x165667B19E3779F9u;
constexpr std::uint64_t PRIME4 = 0x85EBCA77C2B2AE63u;
constexpr std::uint64_t PRIME5 = 0x27D4EB2F165667C5u;

constexpr std::uint64_t Rotate(std::uint64_t x, int bits) { return x << bits | x >> (64 - bits); }

// Little-endian reads, whatever the alignment.
std::uint64_t Read64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
std::uint32_t Read32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// One lane's step over 8 bytes.
constexpr std::uint64_t Round(std::uint64_t lane, std::uint64_t input) {
  return Rotate(lane + input * PRIME2, 31) * PRIME1;
}

// A lane folded into the hash after the stripes.
constexpr std::uint64_t Merge(std::uint64_t hash, std::uint64_t lane) {
  return (hash ^ Round(0, lane)) * PRIME1 + PRIME4;
}

}  // namespace

ContentHash::ContentHash(std::uint64_t seed)
    : seed_(seed), lanes_{seed + PRIME1 + PRIME2, seed + PRIME2, seed, seed - PRIME1} {}

void ContentHash::Add(const void* data, std::size_t size) {
  // No bytes may come as a null pointer (an empty vector's data()), which
  // memcpy must never be given.
  if (size == 0) return;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  total_ += size;
  if (held_ != 0) {
    const std::size_t take = size < 32 - held_ ? size : 32 - held_;
    std::memcpy(stripe_ + held_, p, take);
    held_ += take;
    p += take;
    size -= take;
    if (held_ < 32) return;
    for (int i = 0; i < 4; ++i) lanes_[i] = Round(lanes_[i], Read64(stripe_ + 8 * i));
    held_ = 0;
  }
  for (; size >= 32; p += 32, size -= 32) {
    for (int i = 0; i < 4; ++i) lanes_[i] = Round(lanes_[i], Read64(p + 8 * i));
  }
  std::memcpy(stripe_, p, size);
  held_ = size;
}

std::uint64_t ContentHash::Value() const {
  std::uint64_t hash;
  if (total_ >= 32) {
    hash = Rotate(lanes_[0], 1) + Rotate(lanes_[1], 7) + Rotate(lanes_[2], 12) + Rotate(lanes_[3], 18);
    for (const std::uint64_t lane : lanes_) hash = Merge(hash, lane);
  } else {
    hash = seed_ + PRIME5;
  }
  hash += total_;
  const unsigned char* p = stripe_;
  std::size_t left = held_;
  for (; left >= 8; p += 8, left -= 8) hash = Rotate(hash ^ Round(0, Read64(p)), 27) * PRIME1 + PRIME4;
  if (left >= 4) {
    hash = Rotate(hash ^ std::uint64_t{Read32(p)} * PRIME1, 23) * PRIME2 + PRIME3;
    p += 4;
    left -= 4;
  }
  for (; left > 0; ++p, --left) hash = Rotate(hash ^ *p * PRIME5, 11) * PRIME1;
  hash ^= hash >> 33;
  hash *= PRIME2;
  hash ^= hash >> 29;
  hash *= PRIME3;
  hash ^= hash >> 32;
  return hash;
}

std::uint64_t HashBytes(const void* data, std::size_t size, std::uint64_t seed) {
  ContentHash hash(seed);
  hash.Add(data, size);
  return hash.Value();
}

std::optional<std::uint64_t> HashFile(const std::string& path) {
  const FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  // The file passes through in pieces: nothing of it is held.
  unsigned char buffer[64 * 1024];
  ContentHash hash;
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) hash.Add(buffer, got);
  if (std::ferror(file.get())) return std::nullopt;
  return hash.Value();
}
