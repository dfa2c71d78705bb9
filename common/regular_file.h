// Reading a file only when it is a regular file, decided on the open file
// itself: the name is opened once, without waiting (a FIFO with no writer
// would hold the open for ever), and what was opened is asked what it is.
// A name that another program turns into a link to a FIFO between a check
// and the open cannot make the reader wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "file_io.h"

namespace th02 {

enum class regular_read {
  read,         // `bytes` holds the file's first bytes, up to the bound
  not_regular,  // no regular file of that name (nothing, a folder, a FIFO,
                // a device, a name the system refuses): nothing was read
  failed,       // a regular file that cannot be read: `error` says why
};

// Reads the file `name` up to `max_size` bytes when it is a regular file
// (links followed).
regular_read read_regular_file(const std::string& name, std::size_t max_size, std::vector<std::uint8_t>& bytes,
                               io_error& error);

}  // namespace th02
