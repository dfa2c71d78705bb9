#include "mcp_file.h"

#include <gtest/gtest.h>

#include "convert.h"
#include "rcp_builder.h"
#include "smf_reader.h"

namespace rcp2smf {
namespace {

using namespace rcp2smf::testing;
using lines = std::vector<std::string>;

struct converted {
  bool ok = false;
  std::string error;
  lines warnings;
  smf_file smf;
};

converted convert_mcp(const std::vector<std::uint8_t>& file, play_options options = {}) {
  converted out;
  conversion result;
  out.ok = convert_rcp_to_smf(file, options, result);
  out.error = result.diag.error;
  out.warnings = result.diag.warnings;
  std::string error;
  if (out.ok) {
    EXPECT_TRUE(read_smf(joined_smf(result), out.smf, error)) << error;
  }
  return out;
}

// The MIDI events of the one melody track of a song whose other tracks
// are empty.
lines melody(const std::vector<rcp_event>& events, lines* warnings = nullptr) {
  mcp_song_description song;
  song.melody[0] = events;
  converted out = convert_mcp(build_mcp(song));
  EXPECT_TRUE(out.ok) << out.error;
  if (warnings) *warnings = out.warnings;
  if (out.smf.tracks.size() < 2) return {};
  return midi_timeline(out.smf.tracks[1]);
}

TEST(McpFile, ReadsTheHeaderAndLocatesTheTracks) {
  mcp_song_description described;
  described.title = "Recomposer 1.0";
  described.timebase = 96;
  described.tempo = 150;
  described.beat_numerator = 3;
  described.beat_denominator = 8;
  described.key = 0x11;
  described.channels = {0, -1, 16, 15, 4, 5, 6, 7, 9};
  described.memos[0] = "Piano";
  described.memos[8] = "Drums";
  described.patterns = {mcp_pattern({}), mcp_pattern({})};
  described.melody[0] = {note(60, 24, 20, 100), note(62, 24, 20, 100)};
  described.rhythm = {mcp_play(2, 1, 2, 3)};
  std::vector<std::uint8_t> file = build_mcp(described);
  rcp_song song;
  diagnostics diag;
  ASSERT_TRUE(read_rcp(file, song, diag));
  EXPECT_EQ(song.format, rcp_format::mcp);
  EXPECT_EQ(std::string(trimmed_text(song.title).begin(), trimmed_text(song.title).end()), "Recomposer 1.0");
  EXPECT_EQ(song.timebase, 96);
  EXPECT_EQ(song.tempo, 150);
  EXPECT_EQ(song.beat_numerator, 3);
  EXPECT_EQ(song.beat_denominator, 8);
  EXPECT_EQ(song.key, 0x11);
  EXPECT_EQ(diag.warnings, lines{"track 3: channel 16 invalid; track is off"});
  ASSERT_EQ(song.tracks.size(), 9u);
  std::vector<unsigned> channels;
  for (const rcp_track& track : song.tracks) channels.push_back(track.channel);
  EXPECT_EQ(channels, (std::vector<unsigned>{0, 0xFF, 0xFF, 15, 4, 5, 6, 7, 9}));
  EXPECT_EQ(song.tracks[0].bytes.size(), 3 * 4u);  // two notes and the end
  EXPECT_EQ(song.tracks[1].bytes.size(), 4u);
  EXPECT_EQ(std::string(trimmed_text(song.tracks[0].comment).begin(), trimmed_text(song.tracks[0].comment).end()),
            "Piano");
  const rcp_track& rhythm = song.tracks[8];
  EXPECT_TRUE(rhythm.rhythm);
  EXPECT_FALSE(song.tracks[0].rhythm);
  EXPECT_EQ(rhythm.key_shift, 0x80);
  EXPECT_EQ(rhythm.patterns.size(), 2 * 17 * 4u);
  EXPECT_EQ(rhythm.patterns.data(), file.data() + 0x100);
}

TEST(McpFile, KnownBySignatureOrByName) {
  struct known {
    std::array<std::uint8_t, 2> signature;
    bool named_mcp;
    bool read;
  };
  for (const known& c : {known{{'M', '1'}, false, true}, known{{'M', 'C'}, false, true},
                         known{{'M', 'C'}, true, true}, known{{0, 0}, true, true}, known{{0, 0}, false, false},
                         known{{'M', '2'}, true, false}}) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.signature[1])) + (c.named_mcp ? " named" : ""));
    mcp_song_description described;
    described.signature = c.signature;
    std::vector<std::uint8_t> file = build_mcp(described);
    rcp_song song;
    diagnostics diag;
    EXPECT_EQ(read_rcp(file, song, diag, c.named_mcp), c.read) << diag.error;
    if (c.read) {
      EXPECT_EQ(song.tracks.size(), 9u);
    }
  }
}

// The tracks end at an FE event, but the patterns only where a pattern
// would begin: a shot's levels 3, 3, 3, 2 are the byte FE.
TEST(McpFile, WhereTheFileAndThePatternTrackEnd) {
  mcp_song_description described;
  described.patterns = {mcp_pattern({mcp_shot({}, 1), mcp_shot({{0, 3}, {1, 3}, {2, 3}, {3, 2}}, 2)})};
  ASSERT_EQ(described.patterns[0][1][0], 0xFE);
  described.melody[0] = {note(60, 4, 4, 100)};
  described.rhythm = {mcp_play(1, 10, 20, 30)};
  std::vector<std::uint8_t> file = build_mcp(described);
  converted whole = convert_mcp(file);
  ASSERT_TRUE(whole.ok) << whole.error;
  EXPECT_TRUE(whole.warnings.empty());
  ASSERT_EQ(whole.smf.tracks.size(), 3u);
  EXPECT_EQ(midi_timeline(whole.smf.tracks[1]), (lines{"0: 90 3C 64", "4: 80 3C 00"}));
  EXPECT_EQ(midi_timeline(whole.smf.tracks[2]),
            (lines{"1: 99 00 1E", "1: 99 24 1E", "1: 99 26 1E", "1: 99 29 14", "2: 89 00 00", "2: 89 24 00",
                   "2: 89 26 00", "2: 89 29 00"}));

  struct cut {
    std::size_t size;
    lines warnings;
  };
  const std::size_t patterns_end = 0x100 + 17 * 4 + 4;
  for (const cut& c : {cut{0x100 + 17 * 4 - 1, {"file ends inside the rhythm patterns", "file holds 0 of 9 tracks"}},
                       cut{patterns_end, {"file holds 0 of 9 tracks"}},
                       cut{patterns_end + 4, {"track 1, tick 4: track data cut short by the end of the file"}},
                       cut{patterns_end + 14, {"file holds 2 of 9 tracks"}}}) {
    SCOPED_TRACE(c.size);
    converted out = convert_mcp(std::vector<std::uint8_t>(file.begin(), file.begin() + c.size));
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.warnings, c.warnings);
  }
}

// A note whose gate ends where the next event is still sounds at it: the
// same pitch there ties to it (RCP would start it again), even past events
// that take no time. A shorter gate ends it first.
TEST(McpConvert, NotesHoldIntoTheNextEventAtTheirGatesEnd) {
  EXPECT_EQ(melody({note(60, 24, 24, 100), note(60, 24, 24, 100), note(62, 24, 23, 100), note(62, 24, 24, 100)}),
            (lines{"0: 90 3C 64", "48: 90 3E 64", "48: 80 3C 00", "71: 80 3E 00", "72: 90 3E 64", "96: 80 3E 00"}));
  EXPECT_EQ(melody({note(60, 24, 24, 100), rest(0), command(0xE2, 0, 7, 90), note(60, 24, 30, 100)}),
            (lines{"0: 90 3C 64", "24: B0 07 5A", "54: 80 3C 00"}));
  EXPECT_EQ(melody({note(60, 24, 24, 100), note(62, 24, 24, 100)}),
            (lines{"0: 90 3C 64", "24: 90 3E 64", "24: 80 3C 00", "48: 80 3E 00"}));
}

// Each MCP command as the RCP command it stands for; the note after it
// shows the time it took.
TEST(McpConvert, CommandsPlayAsTheirRcpEquivalents) {
  struct command_case {
    const char* name;
    rcp_event event;
    lines midi;
    lines warnings;
  };
  const std::vector<command_case> cases = {
      {"channel change", command(0xD0, 2, 11), {"2: 9A 48 64", "3: 8A 48 00"}, {}},
      {"channel off", command(0xD0, 2, 0), {}, {}},
      {"program", command(0xE0, 2, 5), {"0: C0 05", "2: 90 48 64", "3: 80 48 00"}, {}},
      {"user patch", command(0xE0, 2, 0x85), {"0: C0 05", "2: 90 48 64", "3: 80 48 00"}, {}},
      {"program above the user patches",
       command(0xE0, 2, 0xC0),
       {"2: 90 48 64", "3: 80 48 00"},
       {"track 1, tick 0: command EC with a data byte above 7F dropped"}},
      {"key pressure", command(0xE1, 2, 60, 3), {"0: A0 3C 03", "2: 90 48 64", "3: 80 48 00"}, {}},
      {"control change", command(0xE2, 2, 7, 100), {"0: B0 07 64", "2: 90 48 64", "3: 80 48 00"}, {}},
      {"channel pressure", command(0xE3, 2, 5), {"0: D0 05", "2: 90 48 64", "3: 80 48 00"}, {}},
      {"pitch bend", command(0xE4, 2, 0x01, 0x40), {"0: E0 01 40", "2: 90 48 64", "3: 80 48 00"}, {}},
      {"Yamaha parameter", command(0xC1, 2, 3, 4), {"0: F0 06 43 10 00 03 04 F7", "2: 90 48 64", "3: 80 48 00"}, {}},
      {"CMU-800", command(0xF9, 2, 1, 2), {"2: 90 48 64", "3: 80 48 00"}, {"track 1: CMU-800 commands ignored"}},
      {"undefined", command(0x90, 2, 1, 2), {"0: 90 48 64", "1: 80 48 00"}, {"track 1: undefined MCP command 90 ignored"}},
      {"comment code of RCP", command(0xF6, 2, 'h', 'i'), {"0: 90 48 64", "1: 80 48 00"},
       {"track 1: undefined MCP command F6 ignored"}},
  };
  for (const command_case& c : cases) {
    SCOPED_TRACE(c.name);
    lines warnings;
    EXPECT_EQ(melody({c.event, note(72, 1, 1, 100)}, &warnings), c.midi);
    EXPECT_EQ(warnings, c.warnings);
  }

  // Roland device, base address and parameter: DT1 with its checksum.
  EXPECT_EQ(melody({command(0xE6, 0, 0x10, 0x16), command(0xE7, 0, 0x04, 0x00), command(0xE8, 1, 0x10, 0x20)}),
            (lines{"0: F0 0A 41 10 16 12 04 00 10 20 4C F7"}));

  // FA: tempo relative to the header's, taking its step (ratio 0x20 of
  // 120 BPM: 60 BPM, 1000000 us).
  mcp_song_description song;
  song.melody[0] = {command(0xFA, 12, 0x20, 0), command(0xFA, 6, 0x40, 0), note(72, 1, 1, 100)};
  converted out = convert_mcp(build_mcp(song));
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_EQ(out.smf.tracks.size(), 2u);
  EXPECT_EQ(timeline(out.smf.tracks[0]), (lines{"0: FF 58 04 04 02 18 08", "0: FF 59 02 00 00", "0: FF 51 03 0F 42 40",
                                                "12: FF 51 03 07 A1 20", "19: FF 2F 00"}));
  EXPECT_EQ(midi_timeline(out.smf.tracks[1]), (lines{"18: 90 48 64", "19: 80 48 00"}));
}

// FC ... FB n: n passes; 0 and 255 are endless (the option's passes).
// Measure ends take no time.
TEST(McpConvert, Loops) {
  struct loop_case {
    std::uint8_t count;
    std::size_t passes;
  };
  for (const loop_case& c : {loop_case{1, 1}, loop_case{3, 3}, loop_case{0, 2}, loop_case{255, 2}}) {
    SCOPED_TRACE(int{c.count});
    lines midi = melody({command(0xFC), note(60, 10, 5, 100), command(0xFD, 0xFD, 0xFD, 0xFD), command(0xFB, c.count)});
    EXPECT_EQ(midi.size(), 2 * c.passes);
    EXPECT_EQ(midi.back(), std::to_string(10 * (c.passes - 1) + 5) + ": 80 3C 00");
  }
}

// Each rhythm track event plays a pattern: every slot with a level gives a
// note of a tick at that level's velocity, then the shot's step passes.
TEST(McpConvert, RhythmPatternsBecomeNotes) {
  mcp_song_description song;
  std::vector<rcp_event> shots(16, mcp_shot({}, 12));
  shots[0] = mcp_shot({{1, 3}}, 12);                 // bass drum
  shots[4] = mcp_shot({{2, 1}, {10, 2}, {11, 0}}, 12);  // snare, crash
  song.patterns = {mcp_pattern(shots), mcp_pattern({mcp_shot({{9, 1}}, 7)})};
  song.patterns[1][16] = rest(0);  // no measure end: 16 empty shots of no length
  song.rhythm = {mcp_play(1, 100, 80, 60), mcp_play(2, 1, 1, 1), mcp_play(3, 1, 1, 1), mcp_play(0, 1, 1, 1),
                 mcp_play(1, 0, 80, 127)};
  converted out = convert_mcp(build_mcp(song));
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.warnings, (lines{"rhythm pattern 2 is not 16 shots and a measure end; played as 16 empty shots of no length",
                                 "track 9: rhythm pattern 3 undefined; skipped"}));
  ASSERT_EQ(out.smf.tracks.size(), 2u);
  EXPECT_EQ(timeline(out.smf.tracks[1]),
            (lines{"0: 99 24 3C", "1: 89 24 00", "48: 99 26 64", "48: 99 31 50", "49: 89 26 00", "49: 89 31 00",
                   "192: 99 24 7F", "193: 89 24 00", "240: 99 31 50", "241: 89 31 00", "384: FF 2F 00"}));
}

// The patterns are laid out before the track plays: never more events
// than the song's budget lets it execute, and the budget fails the song.
TEST(McpConvert, RhythmTracksWithinTheEventBudget) {
  mcp_song_description song;
  std::vector<rcp_event> full(16, mcp_shot({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1},
                                            {9, 1}, {10, 1}, {11, 1}}, 1));
  song.patterns = {mcp_pattern(full)};
  song.rhythm.assign(1000, mcp_play(1, 100, 100, 100));
  std::vector<std::uint8_t> file = build_mcp(song);
  rcp_song read;
  diagnostics diag;
  ASSERT_TRUE(read_rcp(file, read, diag));
  track_events events;
  read_track_events(read.tracks[8], events, 5000);
  EXPECT_EQ(events.events.size(), 5000u);
  read_track_events(read.tracks[8], events);
  EXPECT_EQ(events.events.size(), 1000 * (16 * 12 + 1) + 1u);

  play_options options;
  options.max_events = 100'000;
  converted out = convert_mcp(file, options);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "track 9, tick 8289: execution exceeds 100000 events");
}

}  // namespace
}  // namespace rcp2smf
