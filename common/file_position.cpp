/*
 * Wraps the platform's 64-bit seek and tell calls behind one pair of helpers, on which the three
 * public functions are built. Each of these returns false on failure, with the step and errno put
 * in the io_error.
 */
#include "common/file_position.h"

#include <cerrno>
#include <limits>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace th02 {
namespace {

#ifdef _WIN32
using file_offset = __int64;
int seek(std::FILE* stream, file_offset position, int whence) { return _fseeki64(stream, position, whence); }
file_offset tell(std::FILE* stream) { return _ftelli64(stream); }
#else
using file_offset = off_t;
int seek(std::FILE* stream, file_offset position, int whence) { return fseeko(stream, position, whence); }
file_offset tell(std::FILE* stream) { return ftello(stream); }
#endif

// Returns false so that a caller can report and leave in one statement.
bool seek_failed(io_error& error, int error_number) {
  error = {io_operation::seek, error_number};
  return false;
}

}  // namespace

bool seek_to(std::FILE* stream, std::uint64_t position, io_error& error) {
  // The offset type is signed: a larger position would turn negative or be cut in the cast below.
  if (position > static_cast<std::uint64_t>(std::numeric_limits<file_offset>::max())) {
    return seek_failed(error, EINVAL);
  }
  if (seek(stream, static_cast<file_offset>(position), SEEK_SET) != 0) return seek_failed(error, errno);
  return true;
}

bool seek_to_end(std::FILE* stream, io_error& error) {
  if (seek(stream, 0, SEEK_END) != 0) return seek_failed(error, errno);
  return true;
}

bool tell_position(std::FILE* stream, std::uint64_t& position, io_error& error) {
  const file_offset at = tell(stream);
  // On failure `position` keeps its old value.
  if (at < 0) {
    error = {io_operation::tell, errno};
    return false;
  }
  position = static_cast<std::uint64_t>(at);
  return true;
}

}  // namespace th02
