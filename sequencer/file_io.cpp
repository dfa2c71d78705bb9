#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/ascii.h"
#include "common/file_identity.h"
#include "diagnostics.h"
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
  return th02::is_same_file(a.string(), b.string());
}

bool has_mcp_extension(const std::filesystem::path& path) {
  return th02::equal_ignoring_ascii_case(path.extension().string(), ".mcp");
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
      return NOT_ENOUGH_MEMORY;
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
