// A whole file's bytes, for the benchmark programs (which build without the
// test support library); empty when the file cannot be read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return bytes;
  std::uint8_t block[1 << 16];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, in)) > 0) bytes.insert(bytes.end(), block, block + got);
  std::fclose(in);
  return bytes;
}
