#include "file_io.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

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
      return "cannot create: " + reason(error);
    case th02::io_operation::rename:
      return "cannot replace: " + reason(error);
    default:
      return "cannot write: " + reason(error);
  }
}

}  // namespace rcp2smf
