// Writes the benchmark's largest song as an MMD file, for timing the whole
// program against a copy of its RCP file.
#include <cstdio>

#include "largest_song.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SONG.MMD\n", argv[0]);
    return 2;
  }
  const auto bytes = mmd_testing::build_mmd(bench_song::largest_song());
  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
