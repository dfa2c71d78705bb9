// VARNOX ARCHIVE: writes the music files of a TH02 archive into the current
// directory.
#include <cerrno>
#include <cstdio>

#include "messages.h"
#include "walk.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    varnox::print_usage(stdout);
    std::fflush(stdout);
    return 0;
  }
  std::FILE* archive = std::fopen(argv[1], "rb");
  if (archive == nullptr) {
    varnox::report_failure(stdout, stderr, varnox::operation_failed("open", errno));
    return 1;
  }
  const int status = varnox::run_walk(archive, stdout, stderr);
  std::fclose(archive);
  std::fflush(stdout);
  return status;
}
