#include "file_position.h"

#include <cerrno>
#include <limits>

namespace varnox {
namespace {

#ifdef _WIN32
using file_offset = __int64;
int seek(std::FILE* s, file_offset pos, int whence) { return _fseeki64(s, pos, whence); }
file_offset tell(std::FILE* s) { return _ftelli64(s); }
#else
using file_offset = off_t;
int seek(std::FILE* s, file_offset pos, int whence) { return fseeko(s, pos, whence); }
file_offset tell(std::FILE* s) { return ftello(s); }
#endif

}  // namespace

bool seek_to(std::FILE* stream, std::uint64_t pos) {
  if (pos > static_cast<std::uint64_t>(std::numeric_limits<file_offset>::max())) {
    errno = EINVAL;
    return false;
  }
  return seek(stream, static_cast<file_offset>(pos), SEEK_SET) == 0;
}

bool seek_to_end(std::FILE* stream) { return seek(stream, 0, SEEK_END) == 0; }

std::optional<std::uint64_t> tell_position(std::FILE* stream) {
  file_offset pos = tell(stream);
  if (pos < 0) return std::nullopt;
  return static_cast<std::uint64_t>(pos);
}

}  // namespace varnox
