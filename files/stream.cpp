#include "files/stream.h"

#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#endif

#include <cerrno>
#include <limits>

bool SeekStream(std::FILE* stream, std::uint64_t offset) {
#if defined(_WIN32)
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
    errno = EINVAL;
    return false;
  }
  return _fseeki64(stream, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  static_assert(sizeof(off_t) >= 8, "64-bit file offsets are needed (_FILE_OFFSET_BITS=64)");
  // Above this limit the cast below would give a negative offset.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    errno = EINVAL;
    return false;
  }
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool StreamPosition(std::FILE* stream, std::uint64_t& offset) {
#if defined(_WIN32)
  const long long at = _ftelli64(stream);
#else
  const off_t at = ftello(stream);
#endif
  if (at < 0) return false;
  offset = static_cast<std::uint64_t>(at);
  return true;
}

bool StreamLength(std::FILE* stream, std::uint64_t& length) {
#if defined(_WIN32)
  struct _stat64 st;
  if (_fstat64(_fileno(stream), &st) != 0 || st.st_size < 0) return false;
#else
  struct stat st;
  // fstat asks about the descriptor, so written bytes still in the stream's buffer are not
  // counted.
  if (::fstat(fileno(stream), &st) != 0 || st.st_size < 0) return false;
#endif
  length = static_cast<std::uint64_t>(st.st_size);
  return true;
}
