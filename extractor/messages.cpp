#include "messages.h"

#include <cerrno>
#include <cstring>
#include <iterator>

namespace varnox {

namespace {

// By finding; only some of them end in a line end.
constexpr const char* FINDINGS[] = {
    "VARNO: File entries seem incomplete.",
    "VARNO: File entry seems broken.",
    "VARNO: File name seems broken.",
    "VARNO: Data seems incomplete\n",
    "VARNO: Failed to uncompress data",
    "VARNO: The archive itself would be overwritten.",
    "fopen: Not a regular file\n",
};
static_assert(std::size(FINDINGS) == static_cast<std::size_t>(finding::output_not_regular) + 1);

constexpr const char* USAGE = "VARNO for TH02.\n\nUsage: VARNOX FILE\n";

const char* word_of(th02::io_operation operation) {
  switch (operation) {
    case th02::io_operation::open: return "fopen";
    case th02::io_operation::read: return "fread";
    case th02::io_operation::allocate: return "malloc";
    case th02::io_operation::write: return "fwrite";
    case th02::io_operation::close: return "fclose";
    case th02::io_operation::seek: return "fseek";
    case th02::io_operation::tell: return "ftell";
    case th02::io_operation::name_temporary:  // VARNOX replaces no file
    case th02::io_operation::rename: return "rename";
  }
  return "?";
}

}  // namespace

failure operation_failed(const char* word, int error_number) {
  return {.operation = word, .error_number = error_number};
}

failure operation_failed(const th02::io_error& error) {
  return operation_failed(word_of(error.operation), error.error_number);
}

failure found(finding what) {
  return {.found = what};
}

void print_usage(std::FILE* out) { std::fputs(USAGE, out); }

std::string failure_text(const failure& what) {
  if (what.operation) return std::string(what.operation) + ": " + std::strerror(what.error_number) + "\n";
  return FINDINGS[static_cast<int>(what.found)];
}

std::string progress_text(std::string_view name) {
  std::string line = "Extracting ";
  line += name;
  line += "...\n";
  return line;
}

namespace {

void put(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace

void report_failure(std::FILE* out, std::FILE* err, const failure& what) {
  std::fflush(out);
  put(err, failure_text(what));
  std::fflush(err);
}

int finish_output(std::FILE* out, std::FILE* err, int status) {
  errno = 0;
  const bool flushed = std::fflush(out) == 0;
  const int write_error = errno != 0 ? errno : EIO;
  if (flushed && !std::ferror(out)) return status;
  if (status != 0) return status;
  report_failure(out, err, operation_failed("fwrite", write_error));
  return 1;
}

}  // namespace varnox
