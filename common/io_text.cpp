#include "common/io_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace th02 {

std::string io_reason(const io_error& error) {
  return error.error_number != 0 ? std::string(std::strerror(error.error_number)) : std::string("input/output error");
}

std::string read_error_text(const io_error& error) {
  switch (error.operation) {
    case io_operation::open:
      return error.error_number == EISDIR ? "is a directory" : "cannot open: " + io_reason(error);
    case io_operation::allocate:
      return NOT_ENOUGH_MEMORY;
    default:
      return "cannot read: " + io_reason(error);
  }
}

std::string write_error_text(const io_error& error) {
  switch (error.operation) {
    case io_operation::name_temporary:
      return "cannot choose a temporary file name beside it";
    case io_operation::open:
      return error.error_number == EISDIR ? "is a directory" : "cannot create: " + io_reason(error);
    case io_operation::rename:
      return "cannot replace: " + io_reason(error);
    default:
      return "cannot write: " + io_reason(error);
  }
}

bool print_text(std::string_view program, const char* text) {
  std::fputs(text, stdout);
  io_error error;
  if (flush_stream(stdout, error)) return true;
  const std::string line =
      std::string(program) + ": " + STANDARD_OUTPUT_NAME + ": " + write_error_text(error) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  return false;
}

}  // namespace th02
