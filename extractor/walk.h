// The directory walk: every music entry of the archive, in directory order,
// from an archive source into a sink (archive_io.h).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string_view>

#include "archive_io.h"
#include "extract.h"

namespace varnox {

inline constexpr std::array<std::string_view, 5> music_extensions{"M", "M2", "M26", "M86", "MMD"};

// True when the part of `name` after its first dot is one of
// `music_extensions`, byte for byte.
bool is_music_file(std::string_view name);

// Reads and decodes the next record from the source's position. False when
// fewer than 32 bytes could be read: the directory is incomplete when the
// archive ended, else the read's failure stands. The record is then left as
// it was.
bool read_directory_record(const archive_source& archive, directory_record& record, failure& error);

// The music files of one walk write at most this many bytes for each byte
// of the archive, holes not counted. One entry alone never comes near it
// (its code expands each stored byte to at most 128), nor do the entries of
// real archives, which share no data; entries that all point at one code
// would otherwise each expand it again, without any bound.
inline constexpr std::uint64_t OUTPUT_BYTES_PER_ARCHIVE_BYTE = 129;

// The most bytes the music files of an archive of `archive_size` bytes
// write, holes not counted.
constexpr std::uint64_t archive_output_bound(std::uint64_t archive_size) {
  constexpr std::uint64_t MOST = std::numeric_limits<std::uint64_t>::max();
  return archive_size > MOST / OUTPUT_BYTES_PER_ARCHIVE_BYTE ? MOST : archive_size * OUTPUT_BYTES_PER_ARCHIVE_BYTE;
}

// The bytes an entry's file is counted for: its extracted size, or its
// code's longest expansion when that is smaller. What a code leaves of the
// extracted size is a zero tail, written as a hole.
constexpr std::uint64_t entry_output_bytes(const directory_record& record) {
  return std::min<std::uint64_t>(record.extracted_size, longest_expansion(record.stored_size));
}

// What a walk carries from one record to the next.
struct directory_walk {
  std::uint64_t archive_size = 0;
  std::uint64_t output_bytes = 0;  // counted for the music entries taken so far
};

// A record as the walk takes it.
enum class record_class {
  closing,      // kind word 0: the end of the directory
  broken,       // refused by validate_directory_record, or a music entry past the output bound
  badly_named,  // its unscrambled name breaks the name rule
  not_music,    // an entry to skip
  music,        // a music entry to extract
};

// Classifies a record read from the archive that `walk` measures, checking
// in this order: the closing record; validate_directory_record; the name,
// unscrambled in place, against check_entry_name; is_music_file; and for a
// music entry whether entry_output_bytes would take the walk's output past
// archive_output_bound, which refuses it as broken. A music entry within
// the bound adds its bytes to the walk's output.
record_class classify_directory_record(directory_record& record, directory_walk& walk);

// Measures the archive, walks its directory and extracts every music entry
// into the sink: a progress line before each one, the closing line at the
// closing record, and at the first failure the failure. Records are taken
// as classify_directory_record takes them. Returns the exit status: 0 at
// the closing record, 1 at the first failure. Memory as extract_entry holds
// it, one entry at a time; nothing of the directory is kept but the current
// record.
int walk_archive(const archive_source& archive, const walk_sink& sink,
                 std::uint64_t memory_limit = NO_MEMORY_LIMIT);

// walk_archive from an archive stream into the current directory (stream_io.h).
// Progress and the closing line go to `out`, failures to `err`. The archive
// stays open and `out` unflushed; the caller closes the one and flushes the
// other (finish_output).
int run_walk(std::FILE* archive, std::FILE* out, std::FILE* err,
             std::uint64_t memory_limit = NO_MEMORY_LIMIT);

}  // namespace varnox
