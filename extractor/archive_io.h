// The two ends of an archive walk: the source its bytes come from, and the
// sink that takes its console text, its failure and the music files it
// extracts. Each is a context and the operations on it, so that one walk
// serves an archive stream with files written beside it, and an archive
// held in memory with files kept in memory.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "directory_record.h"
#include "messages.h"

namespace varnox {

enum class read_result {
  complete,  // every byte asked for arrived
  ended,     // the archive ended first
  failed,    // a read failed; the error says why ("fread")
};

// A stream of archive bytes with a position.
struct archive_source {
  void* context = nullptr;
  // The archive's size in bytes; the position is 0 afterwards.
  bool (*measure)(void* context, std::uint64_t& size, failure& error) = nullptr;
  // Sets the position, counted from the start of the archive.
  bool (*seek)(void* context, std::uint64_t position, failure& error) = nullptr;
  // Reads `bytes.size()` bytes from the position and moves past what it read.
  read_result (*read)(void* context, std::span<std::uint8_t> bytes, failure& error) = nullptr;
};

// Where the walk's results go.
struct walk_sink {
  void* context = nullptr;
  // Standard output text: a progress line or the closing line.
  void (*print)(void* context, std::string_view text) = nullptr;
  // The failure that ends the walk.
  void (*report)(void* context, const failure& what) = nullptr;
  // Whether the entry's file is to be made. An entry that is not is read
  // and its code checked all the same, then handed to `list`. Null: every
  // entry is made.
  bool (*builds)(void* context, const directory_record& record) = nullptr;
  // The entry's file: `content`, then zero bytes up to its extracted size.
  bool (*write)(void* context, const directory_record& record, std::span<const std::uint8_t> content,
                failure& error) = nullptr;
  // An entry that was checked and not made.
  void (*list)(void* context, const directory_record& record) = nullptr;
};

}  // namespace varnox
