// Giving a file new contents whole, so that no one ever finds it half
// written: the bytes go to a new file beside it, which is renamed over it
// once complete. What cannot be replaced that way (a FIFO, a device) is
// written in place.
//
// Failures are reported as common/file_io.h reports them, in an io_error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/file_io.h"

namespace th02 {

// Told of the temporary file while it exists, so that a program can remove
// it when a signal ends the program: `made` is called as soon as the file
// exists, with its name, and `gone` once it has been renamed or removed.
// On POSIX systems no signal is delivered between the file's creation and
// the end of `made`, nor between its renaming or removal and the end of
// `gone`, so that a handler never misses the file nor sees a name that is
// no longer its own.
struct temporary_file_watch {
  void (*made)(void* context, const std::filesystem::path& temporary) = nullptr;
  void (*gone)(void* context) = nullptr;
  void* context = nullptr;
};

// Makes the file `path` hold `pieces`, one after the other.
//
// - A symbolic link (also a chain of them) is followed: the file it names
//   is replaced, or created when there is none, and the link stays.
// - A file that exists and is neither a regular file nor a directory (a
//   FIFO, a device such as /dev/null or NUL) is opened as it is, without
//   being created or truncated, and written in place; a failure to open it
//   counts as a failed write.
// - A link that leads to no path of the file system, as the kernel's own
//   links do (/dev/stdout to "pipe:[N]", /dev/fd/N to a deleted file's
//   "NAME (deleted)"), or that the system follows to another file than the
//   one its text names, is written in place through the link: the file
//   behind it is opened as it is and, when it is a regular file, emptied
//   first. Nothing is created at the text's path.
// - A directory is refused: open, EISDIR.
// - Otherwise the pieces go to a temporary file created for this alone
//   (exclusively: no file or link of its name may exist) in the folder of
//   the file, named after it or, when that name would be too long, shortly.
//   A file replaced hands its permission bits (rwx for owner, group and
//   others) and, where it may, its owner and group to the new one; where
//   the file system keeps none, the new file has what it gets. The
//   temporary file is renamed over the file when complete and removed when
//   anything fails, and the file is then left as it was.
//
// A name too long fails with ENAMETOOLONG, at open. When no free temporary
// name is found, name_temporary with EEXIST.
bool replace_file(const std::filesystem::path& path, std::span<const std::span<const std::uint8_t>> pieces,
                  io_error& error, const temporary_file_watch* watch = nullptr);

struct replace_options {
  const temporary_file_watch* watch = nullptr;
  // When false, a FIFO without a reader fails at once (write, ENXIO)
  // instead of waiting for one; once open it is written as any other.
  bool wait_for_reader = true;
};
bool replace_file(const std::filesystem::path& path, std::span<const std::span<const std::uint8_t>> pieces,
                  io_error& error, const replace_options& options);
bool replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, io_error& error);

// The bytes of a file made while it is written, a piece at a time, so that
// a long file never needs to be in memory whole: `next` gives the next
// piece (valid until its next call), an empty one after the last. It
// returns false, with `error` set, when the bytes cannot be made.
struct piece_source {
  bool (*next)(void* context, std::span<const std::uint8_t>& piece, io_error& error) = nullptr;
  void* context = nullptr;
};

// As replace_file, the pieces taken from `source` as they are written: a
// failure of the source fails as a failed write does (the file left as it
// was when it is replaced through a temporary file), with the source's
// error.
bool replace_file_from(const std::filesystem::path& path, const piece_source& source, io_error& error,
                       const temporary_file_watch* watch = nullptr);
bool replace_file_from(const std::filesystem::path& path, const piece_source& source, io_error& error,
                       const replace_options& options);

}  // namespace th02
