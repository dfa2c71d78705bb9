#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

#include "mcp_file.h"
#include "rcp_file.h"

namespace rcp2smf {
namespace {

std::string reason(const th02::io_error& error) {
  return error.error_number != 0 ? std::string(std::strerror(error.error_number)) : std::string("input/output error");
}

}  // namespace

std::filesystem::path default_output_path(const std::filesystem::path& input) {
  std::filesystem::path output = input;
  output.replace_extension(".mid");
  return output;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

bool has_mcp_extension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  return extension.size() == 4 && extension[0] == '.' && (extension[1] | 0x20) == 'm' &&
         (extension[2] | 0x20) == 'c' && (extension[3] | 0x20) == 'p';
}

bool holds_rcp_song(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::vector<std::uint8_t> head;
  th02::io_error ignored;
  if (!th02::read_file(path.string(), MCP_HEADER_SIZE, head, ignored)) return false;
  return looks_like_rcp_song(head, has_mcp_extension(path));
}

std::string read_error_text(const th02::io_error& error) {
  switch (error.operation) {
    case th02::io_operation::open:
      return error.error_number == EISDIR ? "is a directory" : "cannot open: " + reason(error);
    case th02::io_operation::allocate:
      // As an allocation that throws says it.
      return std::bad_alloc().what();
    default:
      return "cannot read: " + reason(error);
  }
}

std::string write_error_text(const th02::io_error& error) {
  switch (error.operation) {
    case th02::io_operation::name_temporary:
      return "cannot choose a temporary file name beside it";
    case th02::io_operation::open:
      return error.error_number == EISDIR ? "is a directory" : "cannot create: " + reason(error);
    case th02::io_operation::rename:
      return "cannot replace: " + reason(error);
    default:
      return "cannot write: " + reason(error);
  }
}

}  // namespace rcp2smf
