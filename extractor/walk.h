// The directory walk: every music entry of the archive, in directory order,
// from an archive source into a sink (archive_io.h).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "archive_io.h"
#include "extract.h"

namespace varnox {

inline constexpr std::array<std::string_view, 5> music_extensions{"M", "M2", "M26", "M86", "MMD"};

// True when the part of `name` after its first dot is one of
// `music_extensions`, byte for byte.
bool is_music_file(std::string_view name);

// Measures the archive, walks its directory and extracts every music entry
// into the sink: a progress line before each one, the closing line at the
// closing record, and at the first failure the failure. Returns the exit
// status: 0 at the closing record, 1 at the first failure. Memory as
// extract_entry holds it, one entry at a time; nothing of the directory is
// kept but the current record.
int walk_archive(const archive_source& archive, const walk_sink& sink,
                 std::uint64_t memory_limit = no_memory_limit);

// walk_archive from an archive stream into the current directory (stream_io.h).
// Progress and the closing line go to `out`, failures to `err`. The archive
// stays open and `out` unflushed; the caller closes the one and flushes the
// other (finish_output).
int run_walk(std::FILE* archive, std::FILE* out, std::FILE* err,
             std::uint64_t memory_limit = no_memory_limit);

}  // namespace varnox
