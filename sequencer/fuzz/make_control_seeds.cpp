// Writes the seed corpus of the control-file fuzz target: a song with each
// kind of control file in each slot, in the target's input form.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control_builder.h"
#include "rcp_builder.h"

using namespace rcp2smf::testing;

namespace {

std::vector<std::uint8_t> input(std::uint8_t mode, const std::vector<std::uint8_t>& control,
                                const std::vector<std::uint8_t>& song) {
  std::vector<std::uint8_t> out{mode, static_cast<std::uint8_t>(control.size()),
                                static_cast<std::uint8_t>(control.size() >> 8)};
  out.insert(out.end(), control.begin(), control.end());
  out.insert(out.end(), song.begin(), song.end());
  return out;
}

void write_seed(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_control_seeds DIR\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  song_description v2;
  v2.beat_numerator = 3;
  v2.tracks = {track_of(0, {note(60, 48, 40, 100), tempo(128), note(62, 48, 40, 100)})};
  std::vector<std::uint8_t> song = build_rcp(v2);
  std::vector<std::uint8_t> song3 = build_rcp3({rcp3_note(60, 480, 400, 100)});
  std::vector<std::uint8_t> cm6 = build_cm6();
  cm6.resize(0x5843);  // without the bytes never sent: the mode fits it
  write_seed(dir / "cm6", input(0, cm6, song));
  write_seed(dir / "gsd_a", input(1, build_gsd(), song));
  write_seed(dir / "gsd_b_no_reset", input(2 | 4, build_gsd(), song3));
  write_seed(dir / "mtd_short_waits", input(3 | 8, build_mtd(), song));
  write_seed(dir / "name", input(0, {0x8B, 0xC8, '.', 'C', 'M', '6'}, song));
  return 0;
}
