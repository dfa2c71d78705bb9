#include "common/file_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#ifdef _WIN32
#include <fcntl.h>  // _O_BINARY
#include <io.h>     // _setmode
#include <stdio.h>  // _fileno
#endif

#include "common/memory.h"

namespace th02 {
namespace {

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using input_file = std::unique_ptr<std::FILE, file_closer>;

#ifdef _WIN32
using file_status = struct _stat64;
bool status_of(const std::string& name, file_status& status) { return _stat64(name.c_str(), &status) == 0; }
bool status_of(std::FILE* file, file_status& status) { return _fstat64(_fileno(file), &status) == 0; }
bool is_directory(const file_status& status) { return (status.st_mode & _S_IFMT) == _S_IFDIR; }
bool is_regular(const file_status& status) { return (status.st_mode & _S_IFMT) == _S_IFREG; }
#else
using file_status = struct stat;
bool status_of(const std::string& name, file_status& status) { return stat(name.c_str(), &status) == 0; }
bool status_of(std::FILE* file, file_status& status) { return fstat(fileno(file), &status) == 0; }
bool is_directory(const file_status& status) { return S_ISDIR(status.st_mode); }
bool is_regular(const file_status& status) { return S_ISREG(status.st_mode); }
#endif

// A file whose size is known: one read of that size, or of `max_size`.
bool read_sized(std::FILE* file, std::uint64_t file_size, std::size_t max_size, std::vector<std::uint8_t>& bytes,
                io_error& error) {
  const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, max_size));
  if (size == 0) return true;
  if (!resize_bytes(bytes, size)) return io_failed(error, io_operation::allocate, ENOMEM);
  errno = 0;
  if (std::fread(bytes.data(), 1, size, file) != size) return io_failed(error, io_operation::read, errno);
  return true;
}

// A pipe or a device: blocks up to the end or `max_size`.
bool read_to_end(std::FILE* file, std::size_t max_size, std::vector<std::uint8_t>& bytes, io_error& error) {
  constexpr std::size_t BLOCK = 64 * 1024;
  errno = 0;
  while (bytes.size() < max_size) {
    const std::size_t held = bytes.size();
    const std::size_t wanted = std::min(BLOCK, max_size - held);
    if (!resize_bytes(bytes, held + wanted)) return io_failed(error, io_operation::allocate, ENOMEM);
    const std::size_t count = std::fread(bytes.data() + held, 1, wanted, file);
    bytes.resize(held + count);
    if (count < wanted) break;
  }
  if (std::ferror(file)) return io_failed(error, io_operation::read, errno);
  return true;
}

// Writes the pieces and closes the file, on every path.
bool write_and_close(std::FILE* file, std::span<const std::span<const std::uint8_t>> pieces, io_error& error) {
  for (const std::span<const std::uint8_t> piece : pieces) {
    if (piece.empty()) continue;
    if (std::fwrite(piece.data(), 1, piece.size(), file) != piece.size()) {
      const int write_error = errno;
      std::fclose(file);
      return io_failed(error, io_operation::write, write_error);
    }
  }
  // The buffered bytes are flushed before the close, and the flush is
  // checked on its own: some C runtimes (Windows' msvcrt) return 0 from
  // fclose even when its flush failed, on a full disk say.
  const bool flushed = std::fflush(file) == 0;
  const int flush_error = errno;
  if (std::fclose(file) != 0 || !flushed) return io_failed(error, io_operation::close, flushed ? errno : flush_error);
  return true;
}

}  // namespace

bool read_file(const std::string& name, std::size_t max_size, std::vector<std::uint8_t>& bytes,
               io_error& error) {
  bytes.clear();
  file_status status{};
  if (status_of(name, status) && is_directory(status)) return io_failed(error, io_operation::open, EISDIR);
  errno = 0;
  const input_file file(std::fopen(name.c_str(), "rb"));
  if (!file) return io_failed(error, io_operation::open, errno);
  if (status_of(file.get(), status) && is_regular(status) && status.st_size >= 0) {
    return read_sized(file.get(), static_cast<std::uint64_t>(status.st_size), max_size, bytes, error);
  }
  return read_to_end(file.get(), max_size, bytes, error);
}

bool read_stream(std::FILE* file, std::size_t max_size, std::vector<std::uint8_t>& bytes, io_error& error) {
  bytes.clear();
  return read_to_end(file, max_size, bytes, error);
}

void use_binary_mode([[maybe_unused]] std::FILE* file) {
#ifdef _WIN32
  _setmode(_fileno(file), _O_BINARY);
#endif
}

bool write_stream(std::FILE* file, std::span<const std::span<const std::uint8_t>> pieces, io_error& error) {
  for (const std::span<const std::uint8_t> piece : pieces) {
    errno = 0;
    if (!piece.empty() && std::fwrite(piece.data(), 1, piece.size(), file) != piece.size()) {
      return io_failed(error, io_operation::write, errno);
    }
  }
  return flush_stream(file, error);
}

bool flush_stream(std::FILE* file, io_error& error) {
  errno = 0;
  const bool flushed = std::fflush(file) == 0;
  if (!flushed || std::ferror(file)) return io_failed(error, io_operation::close, errno);
  return true;
}

bool write_file(const std::string& name, std::span<const std::uint8_t> bytes, io_error& error) {
  errno = 0;
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) return io_failed(error, io_operation::open, errno);
  const std::span<const std::uint8_t> whole[] = {bytes};
  return write_and_close(file, whole, error);
}

}  // namespace th02
