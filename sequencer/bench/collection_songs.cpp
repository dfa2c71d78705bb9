// Writes a collection of songs for the collection benchmark: COUNT RCP v2
// files of 18 tracks, from 20 to 60 KB each, into FOLDER. Each track plays
// bars of 4/4 (a measure end every 192 ticks) of notes, controllers and
// pitch bends, as a song of the sequencer holds them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rcp_builder.h"

namespace {

using namespace rcp2smf::testing;

constexpr std::size_t TRACKS = 18;
constexpr std::size_t SMALLEST = 20 * 1024;
constexpr std::size_t LARGEST = 60 * 1024;

// A track of about `events` events: bars of 192 ticks, each ending in FD.
track_description bar_track(std::size_t index, std::size_t events, std::uint32_t seed) {
  track_description track;
  track.channel = static_cast<std::uint8_t>(index % 16);
  track.comment = "Part " + std::to_string(index + 1);
  std::uint32_t state = seed;
  unsigned in_bar = 0;
  while (track.events.size() + 1 < events) {
    state = state * 1103515245u + 12345u;
    unsigned r = state >> 16;
    unsigned step = 12 * (1 + r % 4);
    if (in_bar + step > 192) step = 192 - in_bar;
    auto s = static_cast<std::uint8_t>(step);
    switch (r % 8) {
      case 0:
        track.events.push_back(command(0xEB, s, 11, static_cast<std::uint8_t>(r % 128)));
        break;
      case 1:
        track.events.push_back(command(0xEE, s, static_cast<std::uint8_t>(r % 128), 64));
        break;
      default:
        track.events.push_back(note(static_cast<std::uint8_t>(36 + r % 48), s, static_cast<std::uint8_t>(step - 2),
                                    static_cast<std::uint8_t>(40 + r % 80)));
    }
    in_bar += step;
    if (in_bar == 192) {
      track.events.push_back(measure_end());
      in_bar = 0;
    }
  }
  track.events.push_back(end_of_track());
  return track;
}

std::vector<std::uint8_t> song(std::size_t number, std::size_t count) {
  std::size_t size = SMALLEST + (LARGEST - SMALLEST) * number / (count > 1 ? count - 1 : 1);
  // The header, then 44 bytes of track header and 4 bytes an event.
  std::size_t events = (size - 1414 - TRACKS * 44) / 4 / TRACKS;
  song_description described;
  described.title = "Collection song " + std::to_string(number + 1);
  described.tempo = static_cast<std::uint8_t>(90 + number % 60);
  for (std::size_t t = 0; t < TRACKS; ++t) {
    described.tracks.push_back(bar_track(t, events, static_cast<std::uint32_t>(number * 131 + t)));
  }
  return build_rcp(described);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: collection_songs COUNT FOLDER\n");
    return 2;
  }
  std::size_t count = std::strtoul(argv[1], nullptr, 10);
  std::filesystem::path folder = argv[2];
  std::filesystem::create_directories(folder);
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::uint8_t> bytes = song(i, count);
    char name[32];
    std::snprintf(name, sizeof name, "SONG%04zu.RCP", i + 1);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "collection_songs: cannot write %s\n", (folder / name).string().c_str());
      return 1;
    }
  }
  return 0;
}
