// The input and output work of rcp2smf without the conversion: reads INPUT
// as rcp2smf does, makes SIZE bytes of output in fresh memory and writes
// them to OUTPUT as rcp2smf does.
// The benchmark runs it beside rcp2smf and cp, as the least any program
// that holds the song and the SMF in memory spends.
//
//   rcp2smf_io_floor INPUT SIZE OUTPUT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/file_replace.h"
#include "common/io_text.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: rcp2smf_io_floor INPUT SIZE OUTPUT\n", stderr);
    return 2;
  }
  std::vector<std::uint8_t> input;
  th02::io_error error;
  if (!th02::read_file(argv[1], SIZE_MAX, input, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], th02::read_error_text(error).c_str());
    return 1;
  }
  std::vector<std::uint8_t> output(std::strtoull(argv[2], nullptr, 10));
  if (!output.empty() && !input.empty()) std::memset(output.data(), input[0], output.size());
  if (!th02::replace_file(argv[3], output, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[3], th02::write_error_text(error).c_str());
    return 1;
  }
  return 0;
}
