#include "regular_file.h"

#include <cerrno>

#ifdef _WIN32
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace th02 {

#ifdef _WIN32

// Windows has no FIFOs in its file system: a name is checked, then read.
regular_read read_regular_file(const std::string& name, std::size_t max_size, std::vector<std::uint8_t>& bytes,
                               io_error& error) {
  bytes.clear();
  struct _stat64 status {};
  if (_stat64(name.c_str(), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return regular_read::not_regular;
  return read_file(name, max_size, bytes, error) ? regular_read::read : regular_read::failed;
}

#else

namespace {

class descriptor {
 public:
  explicit descriptor(int fd) : fd_(fd) {}
  ~descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

regular_read read_regular_file(const std::string& name, std::size_t max_size, std::vector<std::uint8_t>& bytes,
                               io_error& error) {
  bytes.clear();
  const descriptor file(open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    // Only a regular file that is there and cannot be opened is a failure
    // (its permissions, say); a name that leads to no such file is none.
    const int open_error = errno;
    struct stat status {};
    if (stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return regular_read::not_regular;
    io_failed(error, io_operation::open, open_error);
    return regular_read::failed;
  }
  struct stat status {};
  if (fstat(file.get(), &status) != 0) {
    io_failed(error, io_operation::open, errno);
    return regular_read::failed;
  }
  if (!S_ISREG(status.st_mode)) return regular_read::not_regular;
  const std::size_t size = status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0;
  try {
    bytes.resize(size < max_size ? size : max_size);
  } catch (const std::bad_alloc&) {
    io_failed(error, io_operation::allocate, ENOMEM);
    return regular_read::failed;
  }
  std::size_t held = 0;
  while (held < bytes.size()) {
    const ssize_t count = read(file.get(), bytes.data() + held, bytes.size() - held);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      io_failed(error, io_operation::read, errno);
      bytes.clear();
      return regular_read::failed;
    }
    if (count == 0) break;  // the file grew shorter since fstat
    held += static_cast<std::size_t>(count);
  }
  bytes.resize(held);
  return regular_read::read;
}

#endif

}  // namespace th02
