// Writes the seed corpus of the fuzz target: small songs that reach every
// part kind and the commands with most to them, built from readable
// descriptions.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pmd_builder.h"

using namespace pmd::testing;

namespace {

std::vector<std::pair<std::string, song_builder>> seeds() {
  std::vector<std::pair<std::string, song_builder>> out;
  song_builder notes;
  notes.voices.push_back({0, 4, 5, {}});
  notes.part('A').voice(0).volume(100).gate(2).loop_point().note(4, C, 12).tie().note(4, C, 12)
      .detune(4).portamento(4, C, 5, G, 24).rest(6);
  notes.part('D').voice(0).pan(2).lfo(2, 1, 3, 4).lfo_switch(3).note(3, A, 24).raw({0xcb, 1});
  notes.part('G').ssg_envelope(2, -1, 1, 2).volume(12).loop_begin().note(5, E, 6).loop_exit()
      .rest(6).loop_end(3).raw({0xcd, 31, 20, 4, 0x2f, 15}).note(4, C, 12);
  notes.part('K').loop_point().pattern(0).pattern(1);
  notes.patterns.emplace_back().hit(1, 6).hit(0x82, 6).rest(12);
  notes.patterns.emplace_back().raw({0xeb, 0x01}).hit(0x400, 24);
  out.emplace_back("notes", notes);

  song_builder fm3;
  fm3.voices.push_back({0, 7, 0, {}});
  fm3.part('C').slot_mask(0x30).voice(0).raw({0xc8, 1, 5, 0}).note(4, C, 24);
  fm3.part('D').slot_mask(0xc0).voice(0).note(4, E, 24);
  fm3.part('E').raw({0xc6, 0, 0, 0, 0, 0, 0}).timer_b(230).tempo(90).note(2, B, 48);
  out.emplace_back("fm3", fm3);

  out.emplace_back("writing", fast_writing_song());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: th02_pmd_fuzz_seeds <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  for (const auto& [name, song] : seeds()) {
    const auto bytes = song.build();
    std::ofstream file(folder / (name + ".m"), std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
      std::fprintf(stderr, "cannot write %s\n", name.c_str());
      return 1;
    }
  }
  return 0;
}
