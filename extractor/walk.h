// The directory walk: every music entry of the archive, in directory order,
// into the current directory.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "extract.h"

namespace varnox {

inline constexpr std::array<std::string_view, 5> music_extensions{"M", "M2", "M26", "M86", "MMD"};

// True when the part of `name` after its first dot is one of
// `music_extensions`, byte for byte.
bool is_music_file(std::string_view name);

// Measures the archive, walks its directory and extracts every music entry.
// Progress and the closing line go to `out`, failures to `err`. Returns the
// exit status: 0 at the closing record, 1 at the first failure. The archive
// stays open and `out` unflushed; the caller closes the one and flushes the
// other (finish_output).
int run_walk(std::FILE* archive, std::FILE* out, std::FILE* err,
             std::uint64_t memory_limit = no_memory_limit);

}  // namespace varnox
