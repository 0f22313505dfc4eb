// Positions in C file streams as 64-bit byte offsets on every platform.
//
// std::fseek and std::ftell take a `long`, which is 32 bits on Windows (both
// the 32-bit and the 64-bit build) and on 32-bit Linux, so an offset of
// 2 GiB or more would be cut to a wrong position. Every seek to a position
// that is computed from a file's contents or its length goes through here.
#pragma once

#include <cstdint>
#include <cstdio>

// Moves `stream` to `offset` bytes from the start of the file. Returns false
// when the seek fails (errno tells why); seeking past the end is allowed, and
// reads there give end of file.
bool SeekStream(std::FILE* stream, std::uint64_t offset);

// Where `stream` stands, in bytes from the start of the file. Returns false
// when the stream cannot tell (a pipe, say).
bool StreamPosition(std::FILE* stream, std::uint64_t& offset);

// The length in bytes of the file open as `stream`, without moving it or
// touching its buffer. Returns false when the file system cannot tell.
bool StreamLength(std::FILE* stream, std::uint64_t& length);
