#include "common/output_file.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace th02 {
namespace {

// The most handed to one system write: well below what any platform takes.
constexpr std::size_t WRITE_CHUNK = std::size_t{1} << 30;

}  // namespace

#ifdef _WIN32

namespace {

// The errno that the Windows C runtime gives for a system error code, for
// the codes that opening, sizing and writing a file can meet.
int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
    case ERROR_DRIVE_LOCKED:
      return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NOT_ENOUGH_QUOTA:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_BROKEN_PIPE:
      return EPIPE;
    default:
      return EINVAL;
  }
}

bool fail_with_last_error(io_error& error, io_operation operation) {
  return io_failed(error, operation, errno_of(GetLastError()));
}

HANDLE handle_of(const output_file& file) { return static_cast<HANDLE>(file.handle); }

}  // namespace

output_file::~output_file() {
  if (handle != nullptr) CloseHandle(static_cast<HANDLE>(handle));
}

bool open_output_in_place(const std::string& name, output_file& file, io_error& error) {
  // FILE_READ_ATTRIBUTES for the look at the file; the share modes let the
  // C runtime's own streams (the caller's input, say) stay open beside it.
  const HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail_with_last_error(error, io_operation::open);
  file.handle = handle;
  DWORD attributes = 0;
  file.identified = identify_handle(handle, file.identity, &attributes);
  constexpr DWORD NOT_PLAIN = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
  file.regular = file.identified && (attributes & NOT_PLAIN) == 0;
  if (file.regular) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) return fail_with_last_error(error, io_operation::open);
    file.size = static_cast<std::uint64_t>(size.QuadPart);
  }
  return true;
}

bool set_output_size(output_file& file, std::uint64_t size, io_error& error) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
    return io_failed(error, io_operation::write, EFBIG);
  }
  const HANDLE handle = handle_of(file);
  LARGE_INTEGER position{};
  LARGE_INTEGER current_size{};
  if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT) ||
      !GetFileSizeEx(handle, &current_size)) {
    return fail_with_last_error(error, io_operation::write);
  }
  if (size > static_cast<std::uint64_t>(current_size.QuadPart)) {
    // Not every file system has sparse files; the size is set all the same.
    DWORD returned = 0;
    DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  }
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !SetEndOfFile(handle) ||
      !SetFilePointerEx(handle, position, nullptr, FILE_BEGIN)) {
    return fail_with_last_error(error, io_operation::write);
  }
  return true;
}

bool write_output(output_file& file, std::span<const std::uint8_t> bytes, io_error& error) {
  while (!bytes.empty()) {
    const DWORD wanted = static_cast<DWORD>(std::min(bytes.size(), WRITE_CHUNK));
    DWORD written = 0;
    if (!WriteFile(handle_of(file), bytes.data(), wanted, &written, nullptr)) {
      return fail_with_last_error(error, io_operation::write);
    }
    if (written == 0) return io_failed(error, io_operation::write, ENOSPC);
    bytes = bytes.subspan(written);
  }
  return true;
}

bool close_output(output_file& file, io_error& error) {
  const HANDLE handle = handle_of(file);
  file.handle = nullptr;
  if (!CloseHandle(handle)) return fail_with_last_error(error, io_operation::close);
  return true;
}

#else

namespace {

file_identity identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

output_file::~output_file() {
  if (descriptor >= 0) close(descriptor);
}

bool open_output_in_place(const std::string& name, output_file& file, io_error& error) {
  const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (descriptor < 0) return io_failed(error, io_operation::open, errno);
  file.descriptor = descriptor;
  struct stat status;
  if (fstat(descriptor, &status) != 0) return io_failed(error, io_operation::open, errno);
  file.identified = true;
  file.identity = identity_of(status);
  file.regular = S_ISREG(status.st_mode);
  if (file.regular) {
    file.size = static_cast<std::uint64_t>(status.st_size);
    // O_NONBLOCK was there for a FIFO; a regular file is written plainly.
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags >= 0) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  }
  return true;
}

bool set_output_size(output_file& file, std::uint64_t size, io_error& error) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return io_failed(error, io_operation::write, EFBIG);
  }
  while (ftruncate(file.descriptor, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return io_failed(error, io_operation::write, errno);
  }
  return true;
}

bool write_output(output_file& file, std::span<const std::uint8_t> bytes, io_error& error) {
  while (!bytes.empty()) {
    const ssize_t written = write(file.descriptor, bytes.data(), std::min(bytes.size(), WRITE_CHUNK));
    if (written < 0) {
      if (errno == EINTR) continue;
      return io_failed(error, io_operation::write, errno);
    }
    if (written == 0) return io_failed(error, io_operation::write, ENOSPC);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

bool close_output(output_file& file, io_error& error) {
  const int descriptor = file.descriptor;
  file.descriptor = -1;
  if (close(descriptor) != 0) return io_failed(error, io_operation::close, errno);
  return true;
}

#endif

}  // namespace th02
