// Writes the seed corpus of the fuzz target: small songs that reach every
// kind of event, built from readable descriptions. Each seed begins with the
// byte that chooses the target's reader (rcp2smf_fuzz.cpp).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rcp_builder.h"

using namespace rcp2smf::testing;

namespace {

std::vector<std::pair<std::string, song_description>> seeds() {
  std::vector<std::pair<std::string, song_description>> out;
  song_description notes;
  notes.title = "notes";
  notes.tracks = {track_of(0, {note(60, 24, 48, 100), note(60, 24, 12, 100), note(62, 24, 24, 90),
                               note(62, 24, 30, 80), command(0xE6, 0, 18), note(64, 10, 200, 100),
                               command(0xE6, 0, 0), note(65, 10, 5, 100)}),
                  track_of(0x11, {command(0xEC, 0, 5), command(0xEB, 0, 7, 100), command(0xE2, 0, 1, 2),
                                  command(0xE1, 0, 3, 4), command(0xEE, 0, 0, 64), command(0xEA, 0, 1),
                                  command(0xED, 0, 60, 2), command(0xE5, 5, 12), note(70, 5, 5, 0)})};
  notes.tracks[1].key_shift = 0x74;
  notes.tracks[1].step_shift = -3;
  out.emplace_back("notes", notes);

  song_description flow;
  flow.tracks = {track_of(0, {loop_start(), note(60, 10, 5, 100), loop_start(), rest(3), loop_end(2),
                              loop_end(3), measure_end(), same_measure(0), same_measure(7), measure_end(),
                              loop_start(), same_measure(0), loop_end(0), loop_end(1)})};
  out.emplace_back("flow", flow);

  song_description exclusive;
  exclusive.user_exclusives[0] = {0x41, 0x10, 0x42, 0x12, 0x83, 0x40, 0x00, 0x7F, 0x80, 0x84, 0xF7};
  exclusive.user_exclusives[1] = {0x43, 0x10, 0x4C, 0x82, 0x81};
  exclusive.tracks = {track_of(3, {command(0x90, 1, 0, 0), command(0x91, 1, 2, 3), command(0x98, 2, 5, 6),
                                   continuation(0x41, 0x10), continuation(0x83, 0x80), continuation(0x84, 0xF7),
                                   command(0x99, 1), continuation('a', 'b'), {0xF6, 0, 'h', 'i'},
                                   command(0xDD, 0, 0x40, 0), command(0xDF, 0, 0x10, 0x42),
                                   command(0xDE, 1, 0x7F, 0), command(0xD0, 0, 1, 2), command(0xD1, 0, 0x10, 0x4C),
                                   command(0xD2, 1, 3, 4), command(0xD3, 1, 5, 6), command(0xDC, 1, 7, 8),
                                   command(0xC0, 1, 0x81, 9), command(0xC5, 1, 1, 0xAB), command(0xC6, 1, 2, 3),
                                   command(0xCA, 1, 4, 5), command(0xCF, 1, 6, 7)})};
  out.emplace_back("exclusive", exclusive);

  song_description tempo_song;
  tempo_song.tempo = 125;
  tempo_song.key = 0x0A;
  tempo_song.tracks = {track_of(0xFF, {tempo(70, 0, 10), tempo(64, 9, 10), {0xF5, 0x11, 0, 0}, tempo(0)}),
                       track_of(5, {note(40, 48, 40, 100)})};
  tempo_song.tracks[1].mode = 1;
  out.emplace_back("tempo", tempo_song);

  song_description wide;
  wide.track_count = 36;
  wide.timebase = 480;
  for (int i = 0; i < 36; ++i) {
    wide.tracks.push_back(track_of(static_cast<std::uint8_t>(i % 32), {note(static_cast<std::uint8_t>(30 + i), 1, 2, 100)}));
  }
  out.emplace_back("wide", wide);
  return out;
}

// RCP 3.0 songs: 16-bit fields, five bytes per continuation, jumps by
// event index, a footer after the tracks.
std::vector<std::pair<std::string, rcp3_song_description>> rcp3_seeds() {
  std::vector<std::pair<std::string, rcp3_song_description>> out;
  rcp3_song_description song;
  song.title = "RCP 3.0 seed";
  song.timebase = 480;
  song.tempo = 300;
  song.footer = true;
  song.user_exclusives[0] = {0x41, 0x10, 0x42, 0x12, 0x83, 0x40, 0x00, 0x7F, 0x80, 0x84};
  song.tracks = {
      rcp3_track_of(0, {rcp3_note(60, 300, 400, 100), rcp3_tempo(0x0100, 0, 10), rcp3_command(0xF5, 0x0009),
                        rcp3_loop_start(), rcp3_note(62, 1, 2, 90), rcp3_loop_end(0x0102), rcp3_measure_end(),
                        rcp3_same_measure(0), rcp3_same_measure(7), rcp3_loop_start(), rcp3_loop_end(0)}),
      rcp3_track_of(0x10, {rcp3_carrying(0xF6, {'H', 'e', 'l', 'l', 'o'}), rcp3_carrying(0xF7, {' ', 'G', '3', '6', ' '}),
                           rcp3_command(0x90, 5, 0x33, 0x44), rcp3_command(0x98, 10, 0x33, 0x44),
                           rcp3_carrying(0xF7, {0x41, 0x10, 0x42, 0x12, 0x83}),
                           rcp3_carrying(0xF7, {0x40, 0x00, 0x04, 0x80, 0x84}), rcp3_command(0xE6, 0, 17),
                           rcp3_command(0xC0, 1, 0x0400, 1), rcp3_command(0xEB, 1, 7, 100)}),
  };
  song.tracks[1].step_shift = -3;
  out.emplace_back("rcp3", song);

  // More tracks that play than the target's SMF holds (it cuts the limit
  // to a few dozen), on both ports.
  rcp3_song_description many;
  many.track_count = 80;
  for (int i = 0; i < 80; ++i) {
    many.tracks.push_back(rcp3_track_of(static_cast<std::uint8_t>(i % 2 == 0 ? 0 : 0x10), {rcp3_note(60, 1, 1, 100)}));
  }
  out.emplace_back("many_tracks", many);

  // Tracks whose tempo changes, each track starting a tick after the one
  // before and far apart within it, interleave in the conductor.
  rcp3_song_description tempos;
  tempos.track_count = 40;
  for (std::uint16_t i = 0; i < 40; ++i) {
    tempos.tracks.push_back(rcp3_track_of(0xFF, {rcp3_command(0, i), rcp3_loop_start(),
                                                 rcp3_tempo(static_cast<std::uint16_t>(32 + i), 0, 0xFFFF),
                                                 rcp3_command(0xF5, i % 0x20),
                                                 rcp3_loop_end(50)}));
  }
  out.emplace_back("interleaved_tempos", tempos);

  // A note of the longest gate tied again and again beside short notes:
  // its note-off lies far ahead of every other.
  std::vector<rcp3_event> events{rcp3_loop_start(), rcp3_note(60, 0, 0xFFFF, 100)};
  for (int i = 0; i < 100; ++i) events.push_back(rcp3_note(62, 1, 1, 100));
  events.push_back(rcp3_loop_end(20));
  rcp3_song_description long_gate;
  long_gate.tracks = {rcp3_track_of(0, events)};
  out.emplace_back("long_gate", long_gate);
  return out;
}

// MCP songs: melody commands under MCP's codes, loops, rhythm patterns and
// the track that plays them; one begins with two zero bytes.
std::vector<std::pair<std::string, mcp_song_description>> mcp_seeds() {
  std::vector<std::pair<std::string, mcp_song_description>> out;
  mcp_song_description song;
  song.title = "MCP seed";
  song.patterns = {mcp_pattern({mcp_shot({{1, 3}, {8, 1}}, 12), mcp_shot({{2, 2}, {0, 1}}, 12),
                                mcp_shot({}, 24), mcp_shot({{11, 3}, {1, 1}, {5, 2}}, 1)}),
                   mcp_pattern({mcp_shot({{3, 1}}, 6)})};
  song.patterns[1][16] = rest(0);  // not closed by a measure end
  song.melody[0] = {note(60, 24, 24, 100), note(60, 24, 24, 100), note(62, 24, 23, 90), note(62, 24, 30, 80),
                    command(0xFC), note(64, 12, 12, 70), command(0xFB, 3), command(0xFD),
                    command(0xFA, 12, 0x20, 0), command(0xE0, 0, 0x85), command(0xE0, 0, 3),
                    command(0xE1, 1, 60, 3), command(0xE2, 1, 7, 100), command(0xE3, 1, 5),
                    command(0xE4, 1, 0, 0x40), command(0xD0, 0, 11), command(0xC0, 1, 0x81, 9)};
  song.melody[1] = {command(0xE6, 0, 0x10, 0x16), command(0xE7, 0, 0x04, 0x00), command(0xE8, 1, 0x10, 0x20),
                    command(0xF9, 7, 1, 2), command(0x90, 1, 2, 3), command(0xF6, 0, 'h', 'i'),
                    command(0xFC), command(0xFB, 0), note(48, 4, 4, 90)};
  song.rhythm = {mcp_play(1, 40, 80, 120), mcp_play(2, 1, 2, 3), mcp_play(1, 0, 127, 0), mcp_play(9, 1, 1, 1)};
  out.emplace_back("mcp", song);
  mcp_song_description zero = song;
  zero.signature = {0, 0};
  zero.channels = {0, -1, 16, 3, 4, 5, 6, 7, 9};
  out.emplace_back("zero", zero);
  return out;
}

// `reader`: the target's first byte, 0 to read the rest as it is, 4 for
// two zero bytes and the name of an MCP file.
void write_seed(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, char reader = 0) {
  std::ofstream file(path, std::ios::binary);
  file.write(&reader, 1);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  for (const auto& [name, song] : seeds()) write_seed(dir / (name + ".rcp"), build_rcp(song));
  for (const auto& [name, song] : rcp3_seeds()) write_seed(dir / (name + ".g36"), build_rcp3(song));
  for (const auto& [name, song] : mcp_seeds()) {
    write_seed(dir / (name + ".mcp"), build_mcp(song), song.signature[0] == 0 ? 4 : 0);
  }
  return 0;
}
