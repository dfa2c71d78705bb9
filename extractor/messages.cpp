#include "report.h"

#include <cstring>

namespace varnox {

void report_message(std::FILE* out, std::FILE* err, const char* text) {
  std::fflush(out);
  std::fputs(text, err);
  std::fflush(err);
}

void report_error(std::FILE* out, std::FILE* err, const char* word, int errnum) {
  std::fflush(out);
  std::fprintf(err, "%s: %s\n", word, std::strerror(errnum));
  std::fflush(err);
}

}  // namespace varnox
