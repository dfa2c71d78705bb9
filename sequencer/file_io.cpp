#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace rcp2smf {
namespace {

std::string system_error_text() {
  return errno != 0 ? std::string(std::strerror(errno)) : std::string("input/output error");
}

// A name in the output's folder that no file has yet.
bool temporary_name(const std::filesystem::path& path, std::filesystem::path& temporary) {
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = path;
    candidate += ".tmp" + std::to_string(random() % 1000000);
    std::error_code error;
    if (!std::filesystem::exists(candidate, error) && !error) {
      temporary = candidate;
      return true;
    }
  }
  return false;
}

// Memory for `size` bytes about to be written. On Linux a large block gets
// all its pages in one call: a page fault for each page costs several
// times more.
std::shared_ptr<std::uint8_t[]> allocate_bytes(std::size_t size) {
#if defined(__linux__)
  constexpr std::size_t large = 256 * 1024;
  if (size >= large) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory != MAP_FAILED) {
      return {static_cast<std::uint8_t*>(memory), [size](std::uint8_t* at) { munmap(at, size); }};
    }
  }
#endif
  return std::shared_ptr<std::uint8_t[]>(new std::uint8_t[size]);
}

bool read_to_end(std::FILE* in, file_bytes& bytes, std::string& error, std::size_t max_size) {
  std::vector<std::uint8_t> read;
  std::uint8_t block[64 * 1024];
  while (read.size() < max_size) {
    std::size_t count = std::fread(block, 1, std::min(sizeof block, max_size - read.size()), in);
    read.insert(read.end(), block, block + count);
    if (count < sizeof block) break;
  }
  if (std::ferror(in)) {
    error = "cannot read: " + system_error_text();
    return false;
  }
  bytes.size = read.size();
  bytes.memory = allocate_bytes(bytes.size);
  std::copy(read.begin(), read.end(), bytes.memory.get());
  return true;
}

}  // namespace

std::filesystem::path default_output_path(const std::filesystem::path& input) {
  std::filesystem::path output = input;
  output.replace_extension(".mid");
  return output;
}

bool read_whole_file(const std::filesystem::path& path, file_bytes& bytes, std::string& error,
                     std::size_t max_size) {
  errno = 0;
  std::error_code status;
  if (std::filesystem::is_directory(path, status)) {
    error = "is a directory";
    return false;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.string().c_str(), "rb"), std::fclose);
  if (!in) {
    error = "cannot open: " + system_error_text();
    return false;
  }
  std::uintmax_t size = std::filesystem::file_size(path, status);
  if (status || !std::filesystem::is_regular_file(path, status)) {
    // Not a file with a size (a pipe, say): read to its end.
    return read_to_end(in.get(), bytes, error, max_size);
  }
  bytes.size = static_cast<std::size_t>(std::min<std::uintmax_t>(size, max_size));
  bytes.memory = allocate_bytes(bytes.size);
  if (std::fread(bytes.memory.get(), 1, bytes.size, in.get()) != bytes.size) {
    error = "cannot read: " + system_error_text();
    return false;
  }
  return true;
}

bool write_file_replacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                          std::string& error) {
  const std::span<const std::uint8_t> whole[] = {bytes};
  return write_file_replacing(path, whole, error);
}

bool write_file_replacing(const std::filesystem::path& path,
                          std::span<const std::span<const std::uint8_t>> pieces, std::string& error) {
  std::filesystem::path temporary;
  if (!temporary_name(path, temporary)) {
    error = "cannot choose a temporary file name beside it";
    return false;
  }
  errno = 0;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = "cannot create: " + system_error_text();
      return false;
    }
    for (std::span<const std::uint8_t> piece : pieces) {
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    }
    out.close();
    if (!out) {
      error = "cannot write: " + system_error_text();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code status;
  std::filesystem::rename(temporary, path, status);
  if (status) {
    error = "cannot replace: " + status.message();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
  }
  return true;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace rcp2smf
