// Writes the fuzz target's seeds, built from readable descriptions, into
// the folder given: each a byte of options and a VGM or a PMD song.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pmd_builder.h"
#include "vgm_builder.h"

// A PMD song of FM, SSG and rhythm parts with a loop; with `extended`, the
// FM3 extension parts and local loops as well.
std::vector<std::uint8_t> pmd_seed(bool extended) {
  namespace n = pmd::testing;
  n::song_builder b;
  n::voice_description v;
  v.algorithm = 4;
  v.feedback = 5;
  b.voices.push_back(v);
  b.part('A').voice(0).volume(110).note(4, n::C, 12).loop_point().note(4, n::E, 12).rest(12);
  b.part('G').ssg_envelope(2, -1, 0, 1).note(4, n::G, 6).loop_point().note(5, n::C, 18);
  b.part('K').pattern(0).loop_point().pattern(0);
  b.patterns.emplace_back();
  b.patterns[0].hit(0x01, 6).hit(0x02, 6);
  if (extended) {
    b.part('B').voice(0).loop_begin().note(3, n::A, 3).loop_exit().note(3, n::B, 3).loop_end(3).tempo(150);
    b.part('C').fm3_extend().voice(0).slot_mask(0x30).note(5, n::C, 24);
    b.extensions.emplace_back().voice(0).slot_mask(0xc0).note(5, n::E, 24);
  }
  return b.build();
}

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
  std::vector<std::vector<std::uint8_t>> files;
  for (const std::string& song : songs) files.push_back(build_vgm(song));
  files.push_back(pmd_seed(false));
  files.push_back(pmd_seed(true));
  files.push_back(pmd::testing::fast_writing_song().build());
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::vector<std::uint8_t> bytes = files[i];
    bytes.insert(bytes.begin(), static_cast<std::uint8_t>(i * 37));
    std::ofstream out(folder / ("seed" + std::to_string(i)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  return 0;
}
