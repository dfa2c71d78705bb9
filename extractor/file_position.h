// 64-bit positions in byte file streams, so that archives beyond 4 GiB are
// measured and positioned exactly on every platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace varnox {

// Sets the position to `pos` bytes from the start. False on failure (errno set).
bool seek_to(std::FILE* stream, std::uint64_t pos);

// Sets the position to the end of the stream. False on failure (errno set).
bool seek_to_end(std::FILE* stream);

// The current position; nothing on failure (errno set).
std::optional<std::uint64_t> tell_position(std::FILE* stream);

}  // namespace varnox
