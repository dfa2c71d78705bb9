// Writes the benchmark's largest song as an MMD file, for timing the whole
// program against a copy of its RCP file.
#include <cstdio>
#include <cstring>

#include "common/file_io.h"
#include "largest_song.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SONG.MMD\n", argv[0]);
    return 2;
  }
  th02::io_error error;
  if (!th02::write_file(argv[1], mmd_testing::build_mmd(bench_song::largest_song()), error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(error.error_number));
    return 1;
  }
  return 0;
}
