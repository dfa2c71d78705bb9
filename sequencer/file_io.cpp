#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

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

}  // namespace

std::filesystem::path default_output_path(const std::filesystem::path& input) {
  std::filesystem::path output = input;
  output.replace_extension(".mid");
  return output;
}

bool read_whole_file(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes,
                     std::string& error, std::size_t max_size) {
  errno = 0;
  std::error_code status;
  if (std::filesystem::is_directory(path, status)) {
    error = "is a directory";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open: " + system_error_text();
    return false;
  }
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size < 0) {
    // Not a file with a size (a pipe, say): read to its end.
    in.clear();
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
      error = "cannot read: " + system_error_text();
      return false;
    }
    return true;
  }
  bytes.resize(static_cast<std::size_t>(std::min<std::streamoff>(size, static_cast<std::streamoff>(
      std::min<std::size_t>(max_size, PTRDIFF_MAX)))));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
    error = "cannot read: " + system_error_text();
    return false;
  }
  return true;
}

bool write_file_replacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                          std::string& error) {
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
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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
