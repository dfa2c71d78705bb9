// Writes a few small archives into a fresh directory, as the fuzzer's seed
// corpus.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive_writer.h"

using varnox::testing::archive_description;
using varnox::testing::archive_entry;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: varnox_walk_fuzz_seeds DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::vector<archive_description> seeds = {
      {{}},
      {{{.name = "SONG.M", .content = "plain song data"}}},
      {{{.name = "SONG.MMD", .content = std::string(300, 'A') + "BCC" + std::string(40, '\0'), .coded = true},
        {.name = "README.TXT", .content = "not music"},
        {.name = "B.M26", .kind = 0xF388, .content = "xyzzy", .coded = true}}},
      {{{.name = "A.M86", .content = "AAAAB", .coded = true}, {.name = "A.M2", .content = "tiny"}}, false},
  };
  // Twenty music records that all point at one code: the walk stops at the
  // entry whose output would pass what the archive's size allows.
  archive_description shared;
  for (int i = 0; i < 20; ++i) {
    archive_entry entry{.name = "S" + std::to_string(i) + ".M", .content = std::string(65536, 'S'), .coded = true};
    if (i > 0) entry.data_offset = 21 * 32;
    shared.entries.push_back(std::move(entry));
  }
  seeds.push_back(std::move(shared));
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream out(dir / ("seed" + std::to_string(i)), std::ios::binary);
    out << varnox::testing::build_archive(seeds[i]);
  }
  return 0;
}
