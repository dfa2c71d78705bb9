// Writes the bundled sample archive (see sample.h).
//
//   make_sample OUT.DAT

#include <cstdio>
#include <string>

#include "sample.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_sample OUT.DAT\n", stderr);
    return 2;
  }
  const std::string bytes = sample::archive();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
