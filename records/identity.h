// Which file a path names, and whether it may have changed, without reading
// it: the facts the importers' records keep of each input and output, as
// git's index keeps them. A file keeps its identity while nothing is done
// to it; writing it changes its size or its modification time, and
// replacing it (a copy put in its place, even `cp -p`, which keeps the
// modification time) changes the file itself (its inode, or file index)
// and its change time.
//
//   Linux and POSIX  st_dev, st_ino, st_size, st_mtim, st_ctim (through
//                    links, as the programs open the file)
//   Windows          the volume serial number and the 64-bit file index of
//                    GetFileInformationByHandle, the size, and the last
//                    write and change times of FILE_BASIC_INFO (100 ns
//                    ticks)
//
// Times are kept in nanoseconds since 1970 on every system; they are only
// compared with each other and with the clock of Now().
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;  // inode, or file index
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970
  std::int64_t changed = 0;   // the change time (inode or attributes)
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path` (a link counts as its
// target); nothing for anything else: missing, unreadable, a folder, a
// device.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// The system's clock, in the identities' nanoseconds since 1970.
std::int64_t Now();
