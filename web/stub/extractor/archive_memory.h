// TEMPORARY: the in-memory walk's interface until the extractor has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace varnox {
// Declares the data that goes into and comes out of the in-memory archive walk, and the byte-level
// MMD conversion. One result object, cleared at the start of each walk, carries the files, both
// captured text streams and the status.
struct music_file { std::string name; std::vector<std::uint8_t> bytes; bool built = true; std::string note; };
struct memory_walk_options { std::uint64_t max_entry_size = 64u << 20;
  // A null progress pointer turns reporting off.
  void (*progress)(void* context, std::size_t done, std::size_t total) = nullptr; void* context = nullptr; };
struct memory_walk { std::vector<music_file> files; std::string out; std::string err; int status = 1; };
void walk_archive_in_memory(std::span<const std::uint8_t> archive, const memory_walk_options& options, memory_walk& result);
}

#include <string_view>
#include "converter/messages.h"
namespace rcpconv {
bool convert_mmd_bytes(std::span<const std::uint8_t> mmd, std::string_view option_letters, std::vector<std::uint8_t>& rcp, message& failure);
}
