// The browser suite's songs, control files and archives (web/test/),
// built by the builders the programs' own tests use and written into a
// folder, each under the name the suite drops it by.
// Usage: web_fixtures DIR
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "archive_writer.h"
#include "control_builder.h"
#include "mmd_song.h"
#include "pmd_builder.h"
#include "rcp_builder.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// 朝の小道 and a full-width space, in Shift-JIS.
const std::string SJIS_TITLE = "\x92\xa9\x82\xcc\x8f\xac\x93\xb9\x81\x40";
// The title without its space.
const std::string SJIS_WORDS = SJIS_TITLE.substr(0, 8);

std::string text_of(const bytes& file) { return std::string(file.begin(), file.end()); }

// ---- MMD songs (rcpconv) ----

// An MMD song of one track holding `events`, its other 17 tracks on one
// empty stream.
bytes one_track_mmd(const std::string& title, std::vector<mmd_testing::bytes> events) {
  mmd_testing::mmd_song song;
  song.title = title;
  song.streams = {{std::move(events)}, {}};
  for (std::size_t t = 1; t < song.tracks.size(); ++t) song.tracks[t].stream = 1;
  return mmd_testing::build_mmd(song);
}

// A note in an endless loop (F9, the note, F8 with count 0).
bytes loop_mmd() { return one_track_mmd("LOOP", {{0xF9, 0, 0, 0}, {0x3C, 48, 40, 100}, {0xF8, 0, 0, 0}}); }

// Four measures of three quarters (144 ticks, FD after each), which
// rcp2smf writes as 3/4 unless plain.
bytes waltz_mmd() {
  std::vector<mmd_testing::bytes> events;
  for (int measure = 0; measure < 4; ++measure) {
    events.push_back({0x3C, 144, 100, 100});
    events.push_back({0xFD, 0, 0, 0});
  }
  return one_track_mmd("WALTZ", events);
}

// Three minutes at the default 120 beats a minute: 360 quarter notes
// climbing and falling; its title in Shift-JIS between spaces.
bytes long_mmd() {
  std::vector<mmd_testing::bytes> events;
  for (int i = 0; i < 360; ++i) events.push_back({static_cast<std::uint8_t>(0x3C + std::abs(i % 24 - 12)), 48, 40, 100});
  return one_track_mmd("  " + SJIS_TITLE + "  ", events);
}

// A header whose 18 streams start where the file ends: it looks like a
// song, and rcpconv fails it as cut short.
bytes cut_mmd() {
  mmd_testing::mmd_song song;
  song.tempo = 0;
  song.streams = {};
  for (mmd_testing::mmd_track& track : song.tracks) {
    track.offset = static_cast<std::uint16_t>(mmd_testing::MMD_TITLE_OFFSET + 1);
  }
  return mmd_testing::build_mmd(song);
}

// ---- Songs of the RCP family and control files (rcp2smf) ----

// An MCP song of three notes on its first melody track.
bytes mcp_song(std::array<std::uint8_t, 2> signature, const std::string& title) {
  using rcp2smf::testing::note;
  rcp2smf::testing::mcp_song_description song;
  song.signature = signature;
  song.title = title;
  song.melody[0] = {note(60, 24, 24, 100), note(64, 24, 12, 90), note(67, 48, 40, 80)};
  return rcp2smf::testing::build_mcp(song);
}

// An RCP v2 song of 36 tracks: the 16 of port B (channels 17-32) play a
// note each, one beat after the other; those of port A are empty.
bytes port_b_song() {
  using namespace rcp2smf::testing;
  song_description song;
  song.track_count = 36;
  for (int i = 0; i < 36; ++i) {
    const int channel = i < 16 ? i : i < 32 ? 0x10 + (i - 16) : i - 32;
    std::vector<rcp_event> events;
    if (channel >= 0x10) {
      for (int beat = 0; beat < i - 16; ++beat) events.push_back(rest(48));
      events.push_back(note(static_cast<std::uint8_t>(0x40 + i), 48, 40, 100));
    }
    song.tracks.push_back(track_of(static_cast<std::uint8_t>(channel), events));
  }
  return build_rcp(song);
}

// An RCP 3.0 song of one track whose size field says 17 MiB: a note and
// the track's end, then zeros. rcp2smf reads 16 MiB of a song and finds
// the track cut short there.
bytes song_over_the_bound() {
  using namespace rcp2smf::testing;
  constexpr std::uint32_t TRACK_SIZE = 17u << 20;
  rcp3_song_description song;
  song.track_count = 1;
  song.fill_tracks = false;
  const std::size_t header = build_rcp3(song).size();
  rcp3_track_description track = rcp3_track_of(0, {rcp3_note(60, 48, 24, 100)});
  track.size = TRACK_SIZE;
  song.tracks.push_back(track);
  bytes file = build_rcp3(song);
  file.resize(header + TRACK_SIZE);
  return file;
}

// ---- PMD songs (pmd2wav) ----

// Voice 0, a sine: algorithm 7, slot 4 alone sounding.
pmd::testing::voice_description sine_voice() {
  pmd::testing::voice_description voice;
  voice.algorithm = 7;
  for (std::size_t slot = 0; slot < 3; ++slot) voice.slots[slot].tl = 127;
  return voice;
}

// About three seconds at PMD's tempo (a tick is 16 ms): A plays four FM
// notes, G an SSG line, K the SSG bass drum on the beats (pattern R0).
// With `loop`, A and G loop from their second note.
bytes fm_test_song(bool loop) {
  using namespace pmd::testing;
  song_builder song;
  song.voices = {sine_voice()};
  song.title = SJIS_WORDS;
  part_builder& a = song.part('A');
  a.voice(0).volume(110).note(4, C, 48);
  if (loop) a.loop_point();
  a.note(4, E, 48).note(4, G, 48).note(5, C, 48);
  part_builder& g = song.part('G');
  g.volume(12).rest(24).note(5, G, 24);
  if (loop) g.loop_point();
  g.note(5, E, 48).rest(48).note(5, C, 24);
  song.part('K').pattern(0).pattern(0).pattern(0).pattern(0);
  part_builder bass_drum;
  bass_drum.hit(0x001, 48);
  song.patterns = {bass_drum};
  return song.build();
}

// 233 quarter notes of 48 ticks climbing and falling: three minutes, no
// loop.
bytes long_pmd_song() {
  pmd::testing::song_builder song;
  song.voices = {sine_voice()};
  song.title = "Long song";
  pmd::testing::part_builder& a = song.part('A');
  a.voice(0).volume(110);
  for (int i = 0; i < 233; ++i) a.note(4, std::abs(i % 24 - 12) % 12, 48);
  return song.build();
}

// ---- TH02 archives (VARNOX) ----

bytes archive(std::vector<varnox::testing::archive_entry> entries) {
  const std::string file = varnox::testing::build_archive({.entries = std::move(entries)});
  return bytes(file.begin(), file.end());
}

// 300 music files, some run-length coded, files of no music among them,
// and an MMD song of a Shift-JIS name (曲.MMD).
bytes many_entries() {
  std::vector<varnox::testing::archive_entry> entries;
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%03d.M", i);
    std::string content;
    for (int n = 0; n <= i % 7; ++n) content += "song " + std::to_string(i) + " ";
    entries.push_back({.name = name, .content = content, .coded = i % 2 == 0});
    if (i % 50 == 0) entries.push_back({.name = "D" + std::to_string(i) + ".TXT", .content = "not music"});
  }
  entries.push_back({.name = "\x8b\xc8.MMD", .content = text_of(waltz_mmd()), .coded = true});
  return archive(std::move(entries));
}

// A record of a kind VARNOX does not know among music files.
bytes broken_record() {
  return archive({{.name = "A.M", .content = "aaaa"},
                  {.name = "B.M2", .content = "bbbb"},
                  {.name = "C.M", .kind = 0x1234, .content = "cccc"},
                  {.name = "D.M", .content = "dddd"}});
}

// An entry whose code states 4 GiB (the run-length code of two bytes),
// then one of four bytes.
bytes entry_too_large() {
  return archive({{.name = "BIG.M", .content = "xx", .stored = varnox::testing::encode_runs("xx"), .extracted_size = 0xFFFFFFFF},
                  {.name = "NEXT.M", .content = "next"}});
}

// A PMD song, and a file named as one that is none.
bytes pmd_archive() {
  return archive({{.name = "FMSONG.M", .content = text_of(fm_test_song(false)), .coded = true},
                  {.name = "NOTPMD.M", .content = "not a PMD song"}});
}

bool write(const std::filesystem::path& file, const bytes& content) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: web_fixtures DIR\n", stderr);
    return 2;
  }
  const std::pair<const char*, bytes> fixtures[] = {
      {"CUT.MMD", cut_mmd()},
      {"LOOP.MMD", loop_mmd()},
      {"WALTZ.MMD", waltz_mmd()},
      {"LONG.MMD", long_mmd()},
      {"NEW.MCP", mcp_song({'M', '1'}, "MCP song")},
      {"old.mcp", mcp_song({0, 0}, "old MCP song")},
      {"BIG.G36", song_over_the_bound()},
      {"PORTS.RCP", port_b_song()},
      {"SETUP.CM6", rcp2smf::testing::build_cm6()},
      {"SETUP.GSD", rcp2smf::testing::build_gsd()},
      {"FMSONG.M", fm_test_song(false)},
      {"LOOPED.M86", fm_test_song(true)},
      {"LONG.M", long_pmd_song()},
      {"many.dat", many_entries()},
      {"broken.dat", broken_record()},
      {"big.dat", entry_too_large()},
      {"fm.dat", pmd_archive()},
  };
  const std::filesystem::path dir = argv[1];
  for (const auto& [name, content] : fixtures) {
    if (!write(dir / name, content)) {
      std::fprintf(stderr, "web_fixtures: %s: cannot be written\n", (dir / name).string().c_str());
      return 1;
    }
  }
  return 0;
}
