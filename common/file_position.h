// 64-bit positions in byte file streams, so that files beyond 4 GiB are
// measured and positioned exactly also where `long` is 32 bits wide
// (Windows). Failures say io_operation::seek or io_operation::tell.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/file_io.h"

namespace th02 {

// Sets the position to `position` bytes from the start.
bool seek_to(std::FILE* stream, std::uint64_t position, io_error& error);

// Sets the position to the end of the stream.
bool seek_to_end(std::FILE* stream, io_error& error);

// The current position.
bool tell_position(std::FILE* stream, std::uint64_t& position, io_error& error);

}  // namespace th02
