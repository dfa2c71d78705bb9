#include "common/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace th02 {
namespace {

namespace fs = std::filesystem;

// `elsewhere`: a link that the system follows to a file that the path
// its text names is not (see replace_file).
enum class file_kind { missing, regular, directory, other, elsewhere };

// The file a path names, its links followed.
struct target {
  fs::path path;
  file_kind kind = file_kind::missing;
#ifndef _WIN32
  struct stat status {};  // of a regular file, whose owner and permissions the new one takes
#endif
};

// Writes run in pieces of at most this much, which every platform's write
// call can take in one.
constexpr std::size_t MAX_WRITE = std::size_t{1} << 30;

#ifdef _WIN32

// Windows runs a signal's handler on a thread of its own and has no way to
// hold it back: there is nothing to do.
struct signals_held {
  signals_held() {}
};

int open_in_place(const fs::path& path, bool) { return _wopen(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT); }

bool empty_file(int file) { return _chsize_s(file, 0) == 0; }

int create_exclusively(const fs::path& path) {
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int write_some(int file, const std::uint8_t* data, std::size_t size) {
  return _write(file, data, static_cast<unsigned>(size));
}

int close_file(int file) { return _close(file); }

void remove_file(const fs::path& path) { _wunlink(path.c_str()); }

// The final path of an open file, links resolved; empty when Windows does
// not tell it.
fs::path final_path(HANDLE handle) {
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  const DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, flags);
  if (size == 0) return {};
  std::wstring name(size, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(handle, name.data(), size, flags);
  if (length == 0 || length >= size) return {};
  name.resize(length);
  return name;
}

// A device (NUL, CON, a serial port) or a pipe is another kind of file; a
// reparse point (a symbolic link) to a file stands for the file. Whatever
// cannot be opened to be looked at counts as missing: the replacement then
// says what stands in its way.
bool find_target(const fs::path& path, target& found, io_error&) {
  found = {path, file_kind::missing};
  const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    found.kind = file_kind::other;
  } else if (GetFileInformationByHandle(handle, &information) &&
             (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    found.kind = file_kind::directory;
  } else {
    found.kind = file_kind::regular;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      fs::path linked = final_path(handle);
      if (!linked.empty()) found.path = linked;
    }
  }
  CloseHandle(handle);
  return true;
}

bool is_regular(int file) {
  struct _stat64 status {};
  return _fstat64(file, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}

void hand_over(int, const target&) {}

int rename_file(const fs::path& from, const fs::path& to) {
  std::error_code status;
  fs::rename(from, to, status);
  return status ? status.value() : 0;
}

#else

// Blocks every signal that can be blocked while it lives.
struct signals_held {
  sigset_t before{};
  signals_held() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
  }
  ~signals_held() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;
};

// A FIFO without a reader fails with ENXIO unless `wait_for_reader`; the
// file is then written with blocking writes all the same.
int open_in_place(const fs::path& path, bool wait_for_reader) {
  if (wait_for_reader) return open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  const int file = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (file >= 0) {
    const int flags = fcntl(file, F_GETFL);
    if (flags < 0 || fcntl(file, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      const int failure = errno;
      close(file);
      errno = failure;
      return -1;
    }
  }
  return file;
}

bool empty_file(int file) {
  while (ftruncate(file, 0) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

int create_exclusively(const fs::path& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
}

ssize_t write_some(int file, const std::uint8_t* data, std::size_t size) { return write(file, data, size); }

int close_file(int file) { return close(file); }

void remove_file(const fs::path& path) { unlink(path.c_str()); }

file_kind kind_of(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return file_kind::regular;
  if (S_ISDIR(status.st_mode)) return file_kind::directory;
  return file_kind::other;
}

// Follows `path` through its links by their text, as the system would
// open it, but without opening anything: a FIFO would block, a device
// might act.
bool follow_links(const fs::path& path, target& found, int& links, io_error& error) {
  constexpr int MAX_LINKS = 40;  // Linux's own limit
  fs::path at = path;
  for (links = 0;; ++links) {
    found = {at, file_kind::missing};
    if (lstat(at.c_str(), &found.status) != 0) {
      if (errno == ENOENT) return true;
      return io_failed(error, io_operation::open, errno);
    }
    if (!S_ISLNK(found.status.st_mode)) {
      found.kind = kind_of(found.status);
      return true;
    }
    if (links == MAX_LINKS) return io_failed(error, io_operation::open, ELOOP);
    std::error_code status;
    fs::path linked = fs::read_symlink(at, status);
    if (status) return io_failed(error, io_operation::open, status.value());
    at = linked.is_absolute() ? linked : at.parent_path() / linked;
  }
}

// The file `path` names, its links followed. A link whose text leads
// nowhere, or to another file than the one the system reaches through it
// (the kernel's links to open files), stands for that file: `elsewhere`.
bool find_target(const fs::path& path, target& found, io_error& error) {
  int links = 0;
  if (!follow_links(path, found, links, error)) return false;
  if (links == 0) return true;
  struct stat reached {};
  if (stat(path.c_str(), &reached) != 0) return true;  // a dangling link: its text names the file to make
  if (found.kind == file_kind::missing || reached.st_dev != found.status.st_dev ||
      reached.st_ino != found.status.st_ino) {
    found = {path, file_kind::elsewhere};
  }
  return true;
}

// An open file found to be regular after all (it took the place of what
// was there): it is replaced, not written in place.
bool is_regular(int file) {
  struct stat status {};
  return fstat(file, &status) == 0 && S_ISREG(status.st_mode);
}

// The new file takes the owner, group and permission bits of the one it
// replaces, as far as this process may give them; where it may not, or
// the file system keeps none, it keeps its own.
void hand_over(int file, const target& replaced) {
  const struct stat& status = replaced.status;
  if (fchown(file, status.st_uid, status.st_gid) != 0 && fchown(file, static_cast<uid_t>(-1), status.st_gid) != 0) {
    // Owner and group stay this process's.
  }
  if (fchmod(file, status.st_mode & 0777) != 0) {
    // The bits stay those the file was made with.
  }
}

int rename_file(const fs::path& from, const fs::path& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

#endif

bool write_pieces(int file, std::span<const std::span<const std::uint8_t>> pieces, io_operation operation,
                  io_error& error) {
  for (const std::span<const std::uint8_t> piece : pieces) {
    const std::uint8_t* data = piece.data();
    std::size_t left = piece.size();
    while (left > 0) {
      const auto written = write_some(file, data, std::min(left, MAX_WRITE));
      if (written < 0) {
        if (errno == EINTR) continue;
        return io_failed(error, operation, errno);
      }
      // No error, yet nothing taken: nothing more will be.
      if (written == 0) return io_failed(error, operation, EIO);
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  return true;
}

bool close_written(int file, io_error& error) {
  if (close_file(file) != 0) return io_failed(error, io_operation::close, errno);
  return true;
}

// Creates the temporary file beside `target`, named after it when the name
// fits, and tells `watch`.
bool create_temporary(const fs::path& target, fs::path& temporary, int& file, const temporary_file_watch* watch,
                      io_error& error) {
  std::random_device seed;
  std::mt19937 random(seed());
  bool short_name = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string number = std::to_string(100000 + random() % 900000);
    fs::path candidate = target;
    if (short_name) {
      candidate.replace_filename("tmp" + number);
    } else {
      candidate += ".tmp" + number;
    }
    int failure = 0;
    {
      signals_held held;
      file = create_exclusively(candidate);
      if (file >= 0) {
        temporary = candidate;
        if (watch != nullptr && watch->made != nullptr) watch->made(watch->context, temporary);
        return true;
      }
      failure = errno;
    }
    if (failure == ENAMETOOLONG && !short_name) {
      short_name = true;
    } else if (failure != EEXIST) {
      return io_failed(error, io_operation::open, failure);
    }
  }
  return io_failed(error, io_operation::name_temporary, EEXIST);
}

void forget_temporary(const temporary_file_watch* watch) {
  if (watch != nullptr && watch->gone != nullptr) watch->gone(watch->context);
}

void discard_temporary(const fs::path& temporary, const temporary_file_watch* watch) {
  signals_held held;
  remove_file(temporary);
  forget_temporary(watch);
}

// `write(file, error)` writes the file's bytes to the open descriptor.
template <class Write>
bool replace_through_temporary(const target& found, const Write& write, io_error& error,
                               const temporary_file_watch* watch) {
  fs::path temporary;
  int file = -1;
  if (!create_temporary(found.path, temporary, file, watch, error)) return false;
  if (found.kind == file_kind::regular) hand_over(file, found);
  if (!write(file, error)) {
    close_file(file);
    discard_temporary(temporary, watch);
    return false;
  }
  if (!close_written(file, error)) {
    discard_temporary(temporary, watch);
    return false;
  }
  int failure = 0;
  {
    signals_held held;
    failure = rename_file(temporary, found.path);
    if (failure == 0) forget_temporary(watch);
  }
  if (failure != 0) {
    discard_temporary(temporary, watch);
    return io_failed(error, io_operation::rename, failure);
  }
  return true;
}

// Writes a piece at a time what `source` gives.
bool write_source(int file, const piece_source& source, io_error& error) {
  for (;;) {
    std::span<const std::uint8_t> piece;
    if (!source.next(source.context, piece, error)) return false;
    if (piece.empty()) return true;
    const std::span<const std::uint8_t> one[] = {piece};
    if (!write_pieces(file, one, io_operation::write, error)) return false;
  }
}

template <class Write>
bool replace_with(const fs::path& path, const Write& write, io_error& error, const replace_options& options) {
  target found;
  if (!find_target(path, found, error)) return false;
  if (found.kind == file_kind::directory) return io_failed(error, io_operation::open, EISDIR);
  if (found.kind == file_kind::missing || found.kind == file_kind::regular) {
    return replace_through_temporary(found, write, error, options.watch);
  }

  const int file = open_in_place(found.path, options.wait_for_reader);
  if (file < 0) return io_failed(error, io_operation::write, errno);
  if (is_regular(file)) {
    if (found.kind == file_kind::elsewhere) {
      // A file with no name of its own to replace: it is rewritten.
      if (!empty_file(file)) {
        const int failure = errno;
        close_file(file);
        return io_failed(error, io_operation::write, failure);
      }
    } else {
      // A regular file has just taken the place of what was there.
      close_file(file);
      target regular;
      if (!find_target(found.path, regular, error)) return false;
      if (regular.kind != file_kind::regular) return io_failed(error, io_operation::write, EAGAIN);
      return replace_through_temporary(regular, write, error, options.watch);
    }
  }
  if (!write(file, error)) {
    close_file(file);
    return false;
  }
  return close_written(file, error);
}

}  // namespace

bool replace_file(const fs::path& path, std::span<const std::span<const std::uint8_t>> pieces, io_error& error,
                  const temporary_file_watch* watch) {
  replace_options options;
  options.watch = watch;
  return replace_file(path, pieces, error, options);
}

bool replace_file(const fs::path& path, std::span<const std::span<const std::uint8_t>> pieces, io_error& error,
                  const replace_options& options) {
  auto write = [pieces](int file, io_error& failure) { return write_pieces(file, pieces, io_operation::write, failure); };
  return replace_with(path, write, error, options);
}

bool replace_file_from(const fs::path& path, const piece_source& source, io_error& error,
                       const temporary_file_watch* watch) {
  replace_options options;
  options.watch = watch;
  return replace_file_from(path, source, error, options);
}

bool replace_file_from(const fs::path& path, const piece_source& source, io_error& error,
                       const replace_options& options) {
  auto write = [&source](int file, io_error& failure) { return write_source(file, source, failure); };
  return replace_with(path, write, error, options);
}

bool replace_file(const fs::path& path, std::span<const std::uint8_t> bytes, io_error& error) {
  const std::span<const std::uint8_t> whole[] = {bytes};
  return replace_file(path, whole, error);
}

}  // namespace th02
