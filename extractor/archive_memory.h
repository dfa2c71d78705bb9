// The walk over an archive held in memory, for front ends that have no
// current directory to write into: each music file is kept in memory, and
// the console text VARNOX would print is kept as text. Everything the
// program checks and every way it fails is the same, but for the checks of
// the place a file is written (the archive overwritten, a device at the
// name), which have no place here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace varnox {

struct music_file {
  std::string name;                 // the entry's name: the directory's (Shift-JIS) bytes, unscrambled
  std::vector<std::uint8_t> bytes;  // the extracted file; empty when not built
  bool built = true;                // false when its stated size passes the limit
  std::string note;                 // when not built: why, in English, e.g. "4294967295 bytes: too large to extract here (the limit is 67108864)"
};

struct memory_walk_options {
  std::uint64_t max_entry_size = 64u << 20;   // larger stated sizes are listed, not built
  // Called after each music entry; `done` of `total` music entries (total known from a first pass over the directory).
  void (*progress)(void* context, std::size_t done, std::size_t total) = nullptr;
  void* context = nullptr;
  // The files built, all together, hold at most this many bytes; an entry
  // that would pass it is listed, not built.
  std::uint64_t max_total_size = 512u << 20;
  // The buffers of one entry's extraction, as the program bounds them: an
  // entry that needs more fails as a refused allocation ("malloc").
  std::uint64_t memory_limit = std::numeric_limits<std::uint64_t>::max();
};

struct memory_walk {
  std::vector<music_file> files;    // in directory order
  std::string out;                  // exactly what VARNOX prints on standard output for this archive
  std::string err;                  // exactly what it prints on standard error
  int status = 1;                   // its exit status
};

// Walks the archive as VARNOX does and fills `result` afresh: the music
// files up to the first failure (a listed one among them when its stated
// size passes a limit), the console text and the exit status.
void walk_archive_in_memory(std::span<const std::uint8_t> archive, const memory_walk_options& options, memory_walk& result);

// The music entries the walk will come to: those of the records before the
// closing record or the first record that is cut short or broken or badly
// named. The count that `progress` is given as `total`.
std::size_t count_music_entries(std::span<const std::uint8_t> archive);

}  // namespace varnox
