// Replacing a file through a temporary one, apart from reading and writing
// (file_io.cpp), so that only a program that replaces files links the file
// system library.
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <stdio.h>  // _wfopen
#endif

#include "common/file_io.h"

namespace th02 {
namespace {

// Opens `path` for writing by its own name: on Windows a path holds UTF-16
// text, which the narrow fopen would not take.
std::FILE* open_for_writing(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

// A name in the folder of `path` that no file has yet.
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

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

bool replace_file(const std::filesystem::path& path, std::span<const std::span<const std::uint8_t>> pieces,
                  io_error& error) {
  std::filesystem::path temporary;
  if (!temporary_name(path, temporary)) {
    error = {io_operation::name_temporary, 0};
    return false;
  }
  errno = 0;
  std::FILE* file = open_for_writing(temporary);
  if (!file) {
    error = {io_operation::open, errno};
    return false;
  }
  if (!write_and_close(file, pieces, error)) {
    remove_quietly(temporary);
    return false;
  }
  std::error_code status;
  std::filesystem::rename(temporary, path, status);
  if (status) {
    remove_quietly(temporary);
    error = {io_operation::rename, status.value()};
    return false;
  }
  return true;
}

bool replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, io_error& error) {
  const std::span<const std::uint8_t> whole[] = {bytes};
  return replace_file(path, whole, error);
}

}  // namespace th02
