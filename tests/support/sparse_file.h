// Files of several GiB for the tests of 64-bit file positions, made sparse:
// only the pieces written take space, the rest is a hole that reads as
// zeros. Where the file system cannot hold such a file cheaply, the maker
// says why and the test is skipped.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace sparse_test {

struct Piece {
  std::uint64_t offset;
  std::vector<std::uint8_t> bytes;
};

// Makes `path` a file of `length` bytes holding `pieces` and zeros elsewhere.
// Returns an empty string, or why the file could not be made sparse (it is
// removed then).
inline std::string MakeSparseFile(const std::filesystem::path& path, std::uint64_t length,
                                  const std::vector<Piece>& pieces) {
  static_assert(sizeof(off_t) >= 8, "64-bit file offsets are needed");
  std::error_code ec;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return "cannot create " + path.string();
  bool written = true;
  for (const Piece& piece : pieces) {
    written = written && fseeko(file, static_cast<off_t>(piece.offset), SEEK_SET) == 0 &&
              std::fwrite(piece.bytes.data(), 1, piece.bytes.size(), file) == piece.bytes.size();
  }
  written = std::fclose(file) == 0 && written;
  if (written) std::filesystem::resize_file(path, length, ec);
  struct stat st;
  std::string reason;
  if (!written || ec) {
    reason = "the file system does not take a file of " + std::to_string(length) + " bytes";
  } else if (::stat(path.c_str(), &st) != 0 ||
             std::uint64_t(st.st_blocks) * 512 > (std::uint64_t{64} << 20)) {
    reason = "the file system does not keep holes in files";
  }
  if (!reason.empty()) std::filesystem::remove(path, ec);
  return reason;
}

}  // namespace sparse_test
