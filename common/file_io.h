// Whole files: read into memory up to a bound, or written in one piece
// (replaced through a temporary file beside them: common/file_replace.h).
//
// Each function returns false when it fails and then says in an io_error
// which operation failed and the errno that it left; each program turns that
// into its own words. Names given as std::string are bytes as the C
// library's fopen takes them (on Windows, text in the ANSI code page).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace th02 {

enum class io_operation {
  open,            // opening the file; EISDIR when it is a directory
  read,            // reading it
  allocate,        // memory for the bytes read
  write,           // writing to it
  close,           // flushing or closing a file written
  seek,            // setting a stream's position
  tell,            // taking a stream's position
  name_temporary,  // finding a name for a temporary file that no file has
  rename,          // renaming the temporary file to the file replaced
};

struct io_error {
  io_operation operation = io_operation::open;
  int error_number = 0;  // errno after the failure; 0 when it left none
};

// Says in `error` which operation failed and with which errno, and gives
// false, the result every function here fails with.
inline bool io_failed(io_error& error, io_operation operation, int error_number) {
  error = {operation, error_number};
  return false;
}

// Reads the file `name` whole into `bytes`, or its first `max_size` bytes
// when it is longer: a caller that refuses longer files asks for one byte
// more than it takes. A file without a size (a pipe, a device) is read to
// its end, again up to `max_size`. A directory fails to open, with EISDIR.
bool read_file(const std::string& name, std::size_t max_size, std::vector<std::uint8_t>& bytes,
               io_error& error);

// Reads the open stream `file` from where it stands to its end, or its next
// `max_size` bytes, as read_file reads a pipe.
bool read_stream(std::FILE* file, std::size_t max_size, std::vector<std::uint8_t>& bytes, io_error& error);

// Makes an open stream (standard input or output) pass bytes as they are:
// on Windows it would turn LF into CR LF and stop at a Ctrl-Z. Elsewhere
// streams always do.
void use_binary_mode(std::FILE* file);

// Writes `pieces` to the open stream `file`, one after the other, and
// flushes it; the stream stays open. Fails when a write or the flush fails.
bool write_stream(std::FILE* file, std::span<const std::span<const std::uint8_t>> pieces, io_error& error);

// Flushes the open stream `file` and says whether all that was written to
// it got through (no write to it failed since it was opened): close, with
// the flush's errno, when not.
bool flush_stream(std::FILE* file, io_error& error);

// Creates the file `name` or empties it, and writes `bytes` to it. Fails
// when it cannot be opened, when a write falls short, or when the flush or
// the close fails; a file that was opened stays, with what reached it.
bool write_file(const std::string& name, std::span<const std::uint8_t> bytes, io_error& error);

}  // namespace th02
