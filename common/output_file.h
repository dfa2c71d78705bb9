// A file written in place, looked at before it is changed: opened for
// writing without following a symbolic link, without waiting for a FIFO's
// reader and without emptying it, so that the caller can see what it has
// opened (a regular file or not, and which file it is) and refuse it while
// it is still as it was. Then it is emptied, written and, where a tail of
// zero bytes is wanted, extended with a hole.
//
// Failures say io_operation::open, ::write or ::close and the errno they
// left, as in common/file_io.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "common/file_identity.h"
#include "common/file_io.h"

namespace th02 {

// An open output file; closed, without a report, when it goes out of scope
// still open.
struct output_file {
#ifdef _WIN32
  void* handle = nullptr;  // a HANDLE; null when closed
#else
  int descriptor = -1;
#endif
  bool regular = false;     // a regular file: no link, device, FIFO or directory
  bool identified = false;  // `identity` holds the file's identity
  file_identity identity;
  std::uint64_t size = 0;   // a regular file's size in bytes when it was opened

  output_file() = default;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;
  ~output_file();
};

// Opens the file `name` for writing, creating it (mode 0666 less the umask)
// when it is absent; an existing file keeps its bytes. POSIX: opened with
// O_NOFOLLOW and O_NONBLOCK, so a symbolic link fails with ELOOP (a
// dangling one too: nothing is created at its target), a FIFO without a
// reader with ENXIO and a directory with EISDIR; a FIFO with a reader or a
// device opens with `regular` false. Windows: a reparse point is opened as
// itself, not followed, and a device (NUL, CON) opens; both with `regular`
// false; a directory fails with EACCES. `name` is bytes as the C library's
// fopen takes them.
bool open_output_in_place(const std::string& name, output_file& file, io_error& error);

// Sets the file's size. Bytes added read back as zero bytes and take no
// disk blocks where the file system has holes (on Windows the file is
// marked sparse before it grows). The position is not changed.
bool set_output_size(output_file& file, std::uint64_t size, io_error& error);

// Writes `bytes` at the file's position, all of them.
bool write_output(output_file& file, std::span<const std::uint8_t> bytes, io_error& error);

// Closes the file, reporting a failure of the close.
bool close_output(output_file& file, io_error& error);

}  // namespace th02
