// The input and output work of rcp2smf without the conversion: reads INPUT
// as rcp2smf does, makes SIZE bytes of output in fresh memory in 19 pieces
// (a conductor and 18 tracks) and writes them to OUTPUT as rcp2smf does.
// The benchmark runs it beside rcp2smf and cp, as the least any program
// that holds the song and the SMF in memory spends.
//
//   rcp2smf_io_floor INPUT SIZE OUTPUT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "file_io.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: rcp2smf_io_floor INPUT SIZE OUTPUT\n", stderr);
    return 2;
  }
  std::vector<std::uint8_t> input;
  th02::io_error error;
  if (!th02::read_file(argv[1], SIZE_MAX, input, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], rcp2smf::read_error_text(error).c_str());
    return 1;
  }
  constexpr std::size_t pieces = 19;
  std::size_t size = std::strtoull(argv[2], nullptr, 10);
  std::vector<std::vector<std::uint8_t>> parts(pieces);
  std::vector<std::span<const std::uint8_t>> views;
  for (std::size_t i = 0; i < pieces; ++i) {
    parts[i].resize(size / pieces + (i < size % pieces ? 1 : 0));
    if (!parts[i].empty() && !input.empty()) std::memset(parts[i].data(), input[0], parts[i].size());
    views.push_back(parts[i]);
  }
  if (!th02::replace_file(argv[3], views, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[3], rcp2smf::write_error_text(error).c_str());
    return 1;
  }
  return 0;
}
