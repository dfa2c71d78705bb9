// Writes the bundled sample archive (see sample.h).
//
//   make_sample OUT.DAT

#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "common/file_io.h"
#include "sample.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_sample OUT.DAT\n", stderr);
    return 2;
  }
  const std::string bytes = sample::archive();
  const std::span<const std::uint8_t> archive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  th02::io_error error;
  if (!th02::write_file(argv[1], archive, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(error.error_number));
    return 1;
  }
  return 0;
}
