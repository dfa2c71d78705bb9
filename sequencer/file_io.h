// Files of the program: reading the input whole, naming the output, and
// writing the output so that a failure never leaves a partial file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace rcp2smf {

// The input's path with its extension replaced by ".mid" (added when it
// has none).
std::filesystem::path default_output_path(const std::filesystem::path& input);

// The bytes of a file read whole.
struct file_bytes {
  std::shared_ptr<std::uint8_t[]> memory;
  std::size_t size = 0;
  std::span<const std::uint8_t> view() const { return {memory.get(), size}; }
};

// Reads the file, or its first `max_size` bytes when it is longer. False,
// with `error` set, when it cannot be read.
bool read_whole_file(const std::filesystem::path& path, file_bytes& bytes, std::string& error,
                     std::size_t max_size = SIZE_MAX);

// Writes `bytes` to a new file in the output's folder and renames it to
// `path`, replacing any file there. On failure the temporary file is
// removed, `path` is untouched, and `error` says what went wrong.
bool write_file_replacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                          std::string& error);
// The same for a file made of `pieces`, one after the other.
bool write_file_replacing(const std::filesystem::path& path,
                          std::span<const std::span<const std::uint8_t>> pieces, std::string& error);

// True when both paths name the same existing file.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace rcp2smf
