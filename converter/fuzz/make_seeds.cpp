// Writes a few small songs into the directory given, as the fuzz target's
// starting corpus.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "mmd_song.h"

using mmd_testing::mmd_song;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  std::vector<mmd_song> songs(3);

  songs[0].title = "Empty";

  songs[1].title = "Forms";
  songs[1].streams = {
      {.events = {{0x3C, 0x30, 0x28, 0x64}, {0x80}, {0x82, 0x18}, {0x8C, 0x40, 0x18}, {0x8F, 1, 2, 3, 4}}},
      {.events = {{0x98, 0x0C, 0x00, 0x00}, {0x41, 0x10}, {0x40, 0xF7}, {0x8A, 0x3C, 0x30}, {0xF7}}},
  };
  for (std::size_t t = 9; t < 18; ++t) songs[1].tracks[t].stream = 1;

  songs[2].title = "Exclusive";
  songs[2].streams = {{.events = {{0x88, 0x98}, {0x11, 0xFE}, {0xF7}, {0x80}, {0x01, 0xF7}, {0x81, 0x05}}}};
  for (std::size_t t = 0; t < 18; ++t) songs[2].tracks[t].channel = static_cast<std::uint8_t>(t);

  for (std::size_t i = 0; i < songs.size(); ++i) {
    th02::io_error error;
    if (!th02::write_file(dir + "/seed" + std::to_string(i), mmd_testing::build_mmd(songs[i]), error)) {
      std::fprintf(stderr, "%s: %s\n", dir.c_str(), std::strerror(error.error_number));
      return 1;
    }
  }
  return 0;
}
