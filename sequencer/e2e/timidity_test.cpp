// TiMidity++ as a second opinion: it plays RCP files itself, so for a song
// that keeps clear of the places where TiMidity plays RCP differently (no
// endless loops, no velocity-0 notes, no E1 or Yamaha commands, no switch to
// channel 0 by E6, integer tempo ratios, the first track playing), its trace of MIDI
// events must be the same for the RCP file and for the SMF we write.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "process.h"
#include "rcp_builder.h"
#include "timidity.h"

namespace {

using namespace rcp2smf::testing;
using testsupport::have_timidity;
using testsupport::midi_trace;
using testsupport::temp_dir;
using testsupport::timidity_midi_events;

std::string program() { return testsupport::program_path("RCP2SMF_EXE", RCP2SMF_DEFAULT_EXE); }

// Converts the song file `name` and compares the two traces. Returns the
// number of events compared.
std::size_t compare_with_timidity(const std::vector<std::uint8_t>& file, const std::string& name) {
  temp_dir dir;
  testsupport::write_file(dir.path / name, file);
  auto converted = testsupport::run_program(program(), {name, "song.mid"}, dir.path);
  EXPECT_EQ(converted.status, 0) << converted.err;
  midi_trace from_rcp = timidity_midi_events(dir.path, name);
  midi_trace from_smf = timidity_midi_events(dir.path, "song.mid");
  EXPECT_EQ(from_rcp.status, 0) << from_rcp.log;
  EXPECT_EQ(from_smf.status, 0) << from_smf.log;
  EXPECT_EQ(from_rcp.events.size(), from_smf.events.size());
  // Long traces: the first difference, not the first 32 events of each.
  auto [rcp_at, smf_at] = std::mismatch(from_rcp.events.begin(), from_rcp.events.end(), from_smf.events.begin(),
                                        from_smf.events.end());
  EXPECT_TRUE(rcp_at == from_rcp.events.end() && smf_at == from_smf.events.end())
      << "event " << (rcp_at - from_rcp.events.begin()) << ": RCP "
      << (rcp_at == from_rcp.events.end() ? "(none)" : *rcp_at) << ", SMF "
      << (smf_at == from_smf.events.end() ? "(none)" : *smf_at);
  EXPECT_EQ(from_smf.log.find("Checksum Error"), std::string::npos) << from_smf.log;
  return from_smf.events.size();
}

std::size_t compare_with_timidity(const song_description& song) { return compare_with_timidity(build_rcp(song), "song.rcp"); }

class Timidity : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_timidity()) GTEST_SKIP() << "timidity is not installed; comparison skipped";
  }
};

TEST_F(Timidity, NotesTiesChannelsAndShifts) {
  song_description song;
  song.tempo = 150;
  song.key = 0x03;
  song.play_bias = 2;
  track_description lead = track_of(0, {
      command(0xEC, 0, 5), command(0xEB, 0, 7, 100), command(0xE2, 0, 10, 1), command(0xEE, 0, 0, 64),
      command(0xEA, 0, 40), command(0xED, 0, 60, 20), command(0xEB, 0, 10, 30),
      note(60, 24, 48, 100), note(60, 24, 12, 100),            // tie that shortens
      note(62, 24, 24, 90), note(62, 24, 30, 80),              // gate = step: re-attack
      note(64, 0, 30, 70), note(67, 0, 30, 70), note(71, 24, 30, 70),  // chord
      note(60, 10, 60, 100), note(60, 10, 0, 100),             // gate 0 leaves the note alone
      {0xF5, 0x0A, 0, 0}, {0xF7, 5, 1, 2}, {0x85, 7, 0, 0},    // key change, stray F7, undefined
      command(0xEE, 12, 0x7F, 0x7F), command(0xEE, 12, 0, 0x40),
      note(72, 10, 200, 100),                                   // sounds past the end
  });
  lead.comment = "Lead";
  track_description port_b = track_of(0x12, {
      note(48, 24, 40, 100), command(0xE6, 0, 6), note(48, 24, 20, 100),  // new channel, old note goes on
      command(0xE6, 0, 19), note(50, 24, 30, 100), note(50, 24, 30, 100),
  });
  port_b.key_shift = 0x0C;
  port_b.step_shift = 10;
  track_description low = track_of(2, {command(0xEC, 0, 33), note(70, 30, 20, 90), note(66, 30, 50, 90)});
  low.key_shift = 0x74;
  track_description muted = track_of(4, {note(60, 24, 20, 100), note(61, 24, 20, 100)});
  muted.mode = 1;
  track_description off = track_of(0xFF, {note(60, 24, 20, 100), command(0xEB, 0, 7, 1)});
  song.tracks = {lead, port_b, low, muted, off};
  EXPECT_GT(compare_with_timidity(song), 40u);
}

TEST_F(Timidity, LoopsSameMeasuresAndTempo) {
  song_description song;
  song.timebase = 96;
  song.tempo = 120;
  track_description melody = track_of(0, {
      /* 0 */ loop_start(), note(60, 48, 40, 100), note(62, 48, 40, 100), loop_end(3),
      /* 4 */ loop_start(), loop_start(), note(64, 24, 20, 100), loop_end(2), note(65, 48, 40, 100), loop_end(2),
      /* 10 */ measure_end(),
      /* 11 */ note(67, 96, 90, 100), note(69, 96, 90, 100), measure_end(),
      /* 14 */ same_measure(11),
      /* 15 */ loop_start(), note(71, 24, 20, 100), loop_end(2), measure_end(),
      /* 19 */ same_measure(15),  // a measure holding a loop
      /* 20 */ same_measure(14),  // a chain: FC -> FC -> measure 11
      /* 21 */ loop_start(), same_measure(11), note(72, 48, 40, 100), loop_end(2),  // a replay inside a loop
  });
  track_description conductor = track_of(1, {
      rest(192), tempo(32), rest(192), tempo(128), rest(192), tempo(96), rest(192), tempo(64),
      {0xF5, 0x11, 0, 0}, note(40, 96, 96, 80),
  });
  // TiMidity gives rhythm tracks the play bias; with none, the two agree.
  track_description rhythm = track_of(9, {note(36, 12, 6, 120), note(38, 12, 6, 110), note(42, 0, 3, 90),
                                   note(36, 12, 6, 120), rest(12), note(38, 12, 6, 110)});
  rhythm.key_shift = 0x80;
  song.tracks = {melody, conductor, rhythm};
  EXPECT_GT(compare_with_timidity(song), 40u);
}

TEST_F(Timidity, ExclusivesWithChecksums) {
  song_description song;
  song.user_exclusives[0] = {0x41, 0x10, 0x42, 0x12, 0x83, 0x40, 0x00, 0x7F, 0x00, 0x84, 0xF7};  // GS reset
  track_description track = track_of(1, {
      command(0x90, 10),
      // Drum part for part 2 through [gt] and a checksum.
      command(0x98, 10, 0x02, 0), continuation(0x41, 0x10), continuation(0x42, 0x12), continuation(0x83, 0x40),
      continuation(0x11, 0x15), continuation(0x80, 0x84), continuation(0xF7, 0xF7),
      command(0xDF, 0, 0x10, 0x42), command(0xDD, 0, 0x40, 0x01), command(0xDE, 10, 0x30, 0x04),
      note(60, 48, 40, 100), note(64, 48, 40, 100),
  });
  song.tracks = {track, track_of(9, {note(36, 24, 20, 100), note(38, 24, 20, 100)})};
  EXPECT_GT(compare_with_timidity(song), 8u);
}

TEST_F(Timidity, ThirtySixTracks) {
  song_description song;
  song.track_count = 36;
  song.tracks.resize(36);
  for (std::size_t i = 0; i < 36; ++i) {
    std::uint8_t channel = static_cast<std::uint8_t>(i % 32);
    song.tracks[i] = track_of(channel, {rest(static_cast<std::uint8_t>(i)), note(static_cast<std::uint8_t>(40 + i), 24, 20, 100)});
  }
  EXPECT_GT(compare_with_timidity(song), 70u);
}

// An RCP 3.0 song where TiMidity reads the format right: 16-bit steps,
// gates and loop counts, jumps by event index (in a file named .g36),
// ports, ST+ within its range, a tempo above 255 BPM. It reads the header tempo and the tempo
// ratio as bytes and the track size in 16 bits, splits the user exclusives
// as v2 does and stops a loop of count FFFF: none of those here.
TEST_F(Timidity, Rcp3Song) {
  rcp3_song_description song;
  song.timebase = 96;
  song.tempo = 140;
  song.track_count = 18;
  rcp3_track_description lead = rcp3_track_of(0, {
      /* 0 */ rcp3_command(0xEC, 0, 20), rcp3_note(60, 400, 700, 100), rcp3_note(60, 300, 100, 90),  // a tie
      /* 3 */ rcp3_note(62, 0, 1000, 80), rcp3_note(66, 500, 260, 80), rcp3_measure_end(),
      /* 6 */ rcp3_loop_start(), rcp3_note(67, 3, 1, 100), rcp3_loop_end(300),
      /* 9 */ rcp3_note(69, 290, 280, 100), rcp3_measure_end(),
      /* 11 */ rcp3_same_measure(9, 2), rcp3_same_measure(11, 3),  // a replay, a chain to it
      /* 13 */ rcp3_tempo(128, 0, 96), rcp3_note(71, 96, 90, 100), rcp3_tempo(32, 0, 0),
      /* 16 */ rcp3_command(0xDF, 0, 0x10, 0x42), rcp3_command(0xDD, 0, 0x40, 0x01),
      rcp3_command(0xDE, 10, 0x30, 0x04), rcp3_note(72, 600, 600, 100),
  });
  rcp3_track_description port_b = rcp3_track_of(0x13, {rcp3_note(48, 384, 380, 100), rcp3_command(0xEB, 0, 7, 90),
                                                        rcp3_command(0xE6, 0, 18), rcp3_note(50, 256, 512, 100),
                                                        rcp3_note(52, 256, 256, 100)});
  port_b.step_shift = 40;
  port_b.key_shift = 0x05;
  rcp3_track_description early = rcp3_track_of(2, {rcp3_note(40, 1200, 1100, 70), rcp3_note(43, 1200, 300, 70)});
  early.step_shift = -20;
  song.tracks = {lead, port_b, early};
  EXPECT_GT(compare_with_timidity(build_rcp3(song), "song.g36"), 620u);  // 600 from the loop
}

}  // namespace
