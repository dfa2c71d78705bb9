// Writes the fuzz target's seeds, built from readable descriptions, into
// the folder given: each a byte of options and a VGM.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vgm_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pmd2wav_fuzz_seeds DIR\n");
    return 2;
  }
  using pmd2wav::testing::build_vgm;
  const std::string tone = pmd2wav::testing::sine_tone_lines(4, 1038);
  const std::vector<std::string> songs = {
      "ym2203 3993600\n" + tone + "wait 4410\nend",
      "ym2608 7987200\n" + tone + pmd2wav::testing::ssg_tone_lines(200) +
          "wait 1000\nloop\nwrite 0 10 3F\nwrite 1 B4 80\nwait 2000\nend",
      "ym2608 7987200\nbytes 67 66 00 04 00 00 00 01 02 03 04 A7 00 00 52 00 00 62 63 7F 8F\nend",
      "ym2203 3993600\nloop\nwrite 0 28 00\nend",
      "version 150\nym2203 3993600\nend",
  };
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  for (std::size_t i = 0; i < songs.size(); ++i) {
    std::vector<std::uint8_t> bytes = build_vgm(songs[i]);
    bytes.insert(bytes.begin(), static_cast<std::uint8_t>(i * 37));
    std::ofstream out(folder / ("seed" + std::to_string(i)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  return 0;
}
