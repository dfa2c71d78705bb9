// VARNOX ARCHIVE: writes the music files of a TH02 archive into the current
// directory.
#include <cerrno>
#include <cstdio>

#include "messages.h"
#include "walk.h"

int main(int argc, char** argv) {
  int status = 0;
  if (argc < 2) {
    varnox::print_usage(stdout);
  } else if (std::FILE* archive = std::fopen(argv[1], "rb")) {
    status = varnox::run_walk(archive, stdout, stderr);
    std::fclose(archive);
  } else {
    varnox::report_failure(stdout, stderr, varnox::operation_failed("open", errno));
    status = 1;
  }
  return varnox::finish_output(stdout, stderr, status);
}
