#include "convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "control_builder.h"
#include "rcp_builder.h"
#include "smf_reader.h"

namespace rcp2smf {
namespace {

using namespace rcp2smf::testing;
using lines = std::vector<std::string>;

smf_file convert(const song_description& described, lines* warnings = nullptr) {
  std::vector<std::uint8_t> file = build_rcp(described);
  conversion out;
  EXPECT_TRUE(convert_rcp_to_smf(file, play_options{}, out)) << out.diag.error;
  if (warnings) *warnings = out.diag.warnings;
  smf_file smf;
  std::string error;
  EXPECT_TRUE(read_smf(joined_smf(out), smf, error)) << error;
  return smf;
}

std::string hex_text(std::string_view text) {
  return hex_bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
}

track_description track_of(std::vector<rcp_event> events, std::uint8_t channel = 0, std::string comment = "") {
  track_description track;
  track.channel = channel;
  track.comment = std::move(comment);
  track.events = std::move(events);
  return track;
}

TEST(Convert, ConductorHoldsTheHeaderAndEveryTracksTempoAndKey) {
  song_description described;
  described.title = "Song title";
  described.memo = {"memo one", "", "memo three"};
  described.timebase = 96;
  described.tempo = 150;
  described.beat_numerator = 3;
  described.beat_denominator = 8;
  described.key = 0x12;  // two sharps, minor
  described.tracks = {
      track_of({tempo(128, 0, 96), note(60, 96, 90, 100), end_of_track()}, 0, "Lead"),
      track_of({rest(96), {0xF5, 0x09, 0, 0}, tempo(32, 0, 0), end_of_track()}, 0xFF),  // channel off
  };
  track_description muted = track_of({rest(192), tempo(64), note(40, 10, 10, 100), end_of_track()}, 1);
  muted.mode = 1;
  described.tracks.push_back(muted);
  smf_file smf = convert(described);

  EXPECT_EQ(smf.format, 1);
  EXPECT_EQ(smf.division, 96);
  ASSERT_EQ(smf.tracks.size(), 2u);  // conductor and the one track that plays
  EXPECT_EQ(timeline(smf.tracks[0]),
            (lines{"0: FF 03 0A 53 6F 6E 67 20 74 69 74 6C 65", "0: FF 01 08 6D 65 6D 6F 20 6F 6E 65", "0: FF 01 00",
                   "0: FF 01 0A 6D 65 6D 6F 20 74 68 72 65 65", "0: FF 58 04 04 03 18 08",  // the first measure: 192 ticks, 4/8
                   "0: FF 59 02 02 01",
                   "0: FF 51 03 03 0D 40",   // 300 BPM (track 1) in place of the header's 150

                   "96: FF 59 02 FF 00",      // one flat (track 2, channel off)
                   "96: FF 51 03 0C 35 00",  // 75 BPM: 800000 us (track 2)
                   "192: FF 51 03 06 1A 80",  // 150 BPM (track 3, muted)
                   "192: FF 2F 00"}));
  EXPECT_EQ(timeline(smf.tracks[1]),
            (lines{"0: FF 03 04 4C 65 61 64", "96: 90 3C 64", "186: 80 3C 00", "192: FF 2F 00"}));
}

TEST(Convert, HeaderKeyAndTimeSignatureChecks) {
  song_description described;
  described.key = 0x22;
  described.beat_numerator = 4;
  described.beat_denominator = 6;
  described.tempo = 2;
  lines warnings;
  smf_file smf = convert(described, &warnings);
  EXPECT_EQ(timeline(smf.tracks[0]), (lines{"0: FF 51 03 FF FF FF", "0: FF 2F 00"}));
  EXPECT_EQ(warnings, (lines{"header tempo 2 below 4 BPM; the slowest SMF tempo used",
                             "time signature 4/6 not written", "header key signature code 22 ignored"}));
}

// At each tick only the last tempo counts, in track order, and it is
// written only when it changes the tempo in force; the header's tempo is
// the first at tick 0.
TEST(Convert, OnlyTemposThatChangeTheTempoInForce) {
  struct tempo_case {
    const char* what;
    std::vector<std::vector<rcp_event>> tracks;
    lines tempos;
  };
  const tempo_case cases[] = {
      {"the header's alone", {{rest(10)}}, {"0: FF 51 03 07 A1 20"}},
      {"a first E7 equal to the header's", {{tempo(64), rest(10)}}, {"0: FF 51 03 07 A1 20"}},
      {"a first E7 in place of the header's", {{tempo(128), rest(10)}}, {"0: FF 51 03 03 D0 90"}},
      {"the last track at a tick wins",
       {{rest(10), tempo(128)}, {rest(10), tempo(32)}},
       {"0: FF 51 03 07 A1 20", "10: FF 51 03 0F 42 40"}},
      {"changes back within a tick", {{rest(10), tempo(128), tempo(64)}}, {"0: FF 51 03 07 A1 20"}},
      {"a later track repeats the tempo in force",
       {{rest(10), tempo(128)}, {rest(20), tempo(128)}, {rest(30), tempo(64)}},
       {"0: FF 51 03 07 A1 20", "10: FF 51 03 03 D0 90", "30: FF 51 03 07 A1 20"}},
      // 123 BPM (ratio 66, rounded down) is a change, 120 BPM again another.
      {"a change and back",
       {{tempo(64), rest(5), tempo(66), rest(5), tempo(64)}},
       {"0: FF 51 03 07 A1 20", "5: FF 51 03 07 71 7C", "10: FF 51 03 07 A1 20"}},
  };
  for (const tempo_case& c : cases) {
    SCOPED_TRACE(c.what);
    song_description described;
    for (std::vector<rcp_event> events : c.tracks) {
      events.push_back(end_of_track());
      described.tracks.push_back(track_of(events));
    }
    smf_file smf = convert(described);
    lines tempos;
    for (const std::string& line : timeline(smf.tracks[0])) {
      if (line.find(": FF 51") != std::string::npos) tempos.push_back(line);
    }
    EXPECT_EQ(tempos, c.tempos);
  }
}

smf_file convert_with(const song_description& described, const play_options& options) {
  std::vector<std::uint8_t> file = build_rcp(described);
  conversion out;
  EXPECT_TRUE(convert_rcp_to_smf(file, options, out)) << out.diag.error;
  smf_file smf;
  std::string error;
  EXPECT_TRUE(read_smf(joined_smf(out), smf, error)) << error;
  return smf;
}

lines meta_lines(const std::vector<smf_event>& track, std::uint8_t type) {
  lines found;
  for (const smf_event& event : track) {
    if (event.bytes[0] == 0xFF && event.bytes[1] == type) found.push_back(timeline({event}).front());
  }
  return found;
}

// Every track's measures vote as they are played: loops and same-measure
// replays unrolled, muted and channel-off tracks too, empty measures left
// out, the last partial one counted.
TEST(Convert, TimeSignaturesFollowTheMeasuresAsPlayed) {
  song_description described;
  described.tracks = {
      // 4/4 twice by a loop, 3/4, 4/4 again by a replay, a last 5/16.
      track_of({loop_start(), note(60, 192, 100, 100), measure_end(), loop_end(2), note(62, 144, 100, 100),
                measure_end(), same_measure(1), note(64, 60, 30, 100), end_of_track()}),
      // Muted, agreeing, with two empty measures first.
      track_of({measure_end(), measure_end(), rest(192), measure_end(), rest(192), measure_end(), rest(144),
                measure_end(), rest(192), measure_end(), rest(60), end_of_track()}),
      // Off, outvoted at the second measure: it votes no more.
      track_of({rest(192), measure_end(), rest(96), measure_end(), rest(96), measure_end(), rest(96), end_of_track()},
               0xFF),
  };
  described.tracks[1].mode = 1;
  EXPECT_EQ(meta_lines(convert(described).tracks[0], 0x58),
            (lines{"0: FF 58 04 04 02 18 08", "384: FF 58 04 03 02 18 08", "528: FF 58 04 04 02 18 08",
                   "720: FF 58 04 05 04 18 08"}));
  play_options plain;
  plain.plain = true;
  EXPECT_EQ(meta_lines(convert_with(described, plain).tracks[0], 0x58), (lines{"0: FF 58 04 04 02 18 08"}));

  // One measure that is no whole number of sixteenths: the header's alone.
  described.tracks[0].events.insert(described.tracks[0].events.begin() + 5, rest(1));
  EXPECT_EQ(meta_lines(convert(described).tracks[0], 0x58), (lines{"0: FF 58 04 04 02 18 08"}));
}

// The time signatures count for the SMF's budget like any other event.
TEST(Convert, TimeSignaturesCountForTheBudget) {
  song_description described;
  described.tracks = {track_of({loop_start(), note(60, 192, 100, 100), measure_end(), note(62, 144, 100, 100),
                                measure_end(), loop_end(100), end_of_track()})};
  std::vector<std::uint8_t> file = build_rcp(described);
  play_options options;
  options.plain = true;
  conversion plain;
  ASSERT_TRUE(convert_rcp_to_smf(file, options, plain)) << plain.diag.error;
  conversion full;
  ASSERT_TRUE(convert_rcp_to_smf(file, play_options{}, full)) << full.diag.error;
  // 200 of them, eight bytes each with their delta.
  ASSERT_GT(smf_size(full), smf_size(plain) + 1500);

  options.max_smf_bytes = smf_size(plain) + 200;
  ASSERT_TRUE(convert_rcp_to_smf(file, options, plain)) << plain.diag.error;
  options.plain = false;
  EXPECT_FALSE(convert_rcp_to_smf(file, options, full));
  EXPECT_EQ(full.diag.error, "the SMF would exceed " + std::to_string(options.max_smf_bytes) + " bytes");
  EXPECT_TRUE(full.smf.empty());
}

// Names and comments lose the spaces around them; comments (with their
// continuations) and user exclusive names are text events in their track,
// at their tick, and a plain conversion leaves them out and nothing else.
TEST(Convert, TextsOfTheSongAndPlainConversions) {
  song_description described;
  described.user_exclusive_names[0] = "  GS reset";
  described.user_exclusives[0] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
  described.tracks = {track_of({{0xF6, 0, ' ', 'H'}, continuation('i', ' '), command(0x90, 10), {0xF6, 0, ' ', ' '},
                                note(60, 10, 5, 100), command(0x90, 5), end_of_track()},
                               0, "  Lead  ")};
  smf_file full = convert(described);
  ASSERT_EQ(full.tracks.size(), 2u);
  EXPECT_EQ(timeline(full.tracks[1]),
            (lines{"0: FF 03 04 4C 65 61 64", "0: FF 01 02 48 69", "0: FF 01 08 " + hex_text("GS reset"),
                   "0: F0 0A 41 10 42 12 40 00 7F 00 41 F7", "10: 90 3C 64", "15: 80 3C 00",
                   "20: FF 01 08 " + hex_text("GS reset"), "20: F0 0A 41 10 42 12 40 00 7F 00 41 F7",
                   "25: FF 2F 00"}));

  play_options options;
  options.plain = true;
  smf_file plain = convert_with(described, options);
  ASSERT_EQ(plain.tracks.size(), 2u);
  EXPECT_EQ(meta_lines(plain.tracks[1], 0x01), lines{});
  EXPECT_EQ(meta_lines(plain.tracks[1], 0x03), meta_lines(full.tracks[1], 0x03));
  EXPECT_EQ(midi_timeline(plain.tracks[1]), midi_timeline(full.tracks[1]));
  // The 25 ticks make no time signature: both conductors are the header's.
  EXPECT_EQ(timeline(plain.tracks[0]), timeline(full.tracks[0]));

  // An exclusive that is not sent gets no name.
  described.user_exclusives[0] = {};
  EXPECT_EQ(meta_lines(convert(described).tracks[1], 0x01), (lines{"0: FF 01 02 48 69"}));
}

TEST(Convert, PortPrefixesOnlyWhenTheSongUsesBothPorts) {
  song_description one_port;
  one_port.tracks = {track_of({note(60, 10, 5, 100), end_of_track()}, 0x11)};
  smf_file smf = convert(one_port);
  ASSERT_EQ(smf.tracks.size(), 2u);
  EXPECT_EQ(timeline(smf.tracks[1]), (lines{"0: 91 3C 64", "5: 81 3C 00", "10: FF 2F 00"}));

  song_description two_ports;
  two_ports.tracks = {
      track_of({note(60, 10, 5, 100), end_of_track()}, 0x11, "B"),
      // Port A, then port B while an A note still sounds: its note-off goes
      // back to port A.
      track_of({note(62, 10, 30, 100), command(0xE6, 0, 18), note(64, 10, 5, 100), end_of_track()}, 0x02),
      // Off at first, with a comment before its first event: the port is
      // still named at tick 0.
      track_of({{0xF6, 5, 'a', 'b'}, rest(5), command(0xE6, 0, 17), note(66, 10, 5, 100), end_of_track()}, 0xFF),
  };
  smf = convert(two_ports);
  ASSERT_EQ(smf.tracks.size(), 4u);
  EXPECT_EQ(timeline(smf.tracks[1]),
            (lines{"0: FF 03 01 42", "0: FF 21 01 01", "0: 91 3C 64", "5: 81 3C 00", "10: FF 2F 00"}));
  EXPECT_EQ(timeline(smf.tracks[2]), (lines{"0: FF 21 01 00", "0: 92 3E 64", "10: FF 21 01 01", "10: 91 40 64",
                                            "15: 81 40 00", "30: FF 21 01 00", "30: 82 3E 00", "30: FF 2F 00"}));
  EXPECT_EQ(timeline(smf.tracks[3]),
            (lines{"0: FF 21 01 01", "0: FF 01 02 61 62", "5: 90 42 64", "10: 80 42 00", "15: FF 2F 00"}));
}

TEST(Convert, TracksThatSendNothingAreLeftOut) {
  song_description described;
  described.tracks = {track_of({rest(100), end_of_track()}, 0, "Empty"),
                 track_of({{0xF6, 0, 'h', 'i'}, command(0xEB, 5, 7, 100), end_of_track()}, 3, "Volume")};
  smf_file smf = convert(described);
  ASSERT_EQ(smf.tracks.size(), 2u);
  EXPECT_EQ(timeline(smf.tracks[1]),
            (lines{"0: FF 03 06 56 6F 6C 75 6D 65", "0: FF 01 02 68 69", "0: B3 07 64", "5: FF 2F 00"}));
  EXPECT_EQ(timeline(smf.tracks[0]).back(), "5: FF 2F 00");
}

TEST(Convert, FailuresAndWarningsNameTheTrack) {
  song_description described;
  described.tracks = {track_of({{0x80, 0, 0, 0}, note(60, 10, 5, 100), end_of_track()}),
                 track_of({rest(5), same_measure(1), end_of_track()})};
  std::vector<std::uint8_t> file = build_rcp(described);
  conversion out;
  EXPECT_FALSE(convert_rcp_to_smf(file, play_options{}, out));
  EXPECT_TRUE(out.smf.empty());
  EXPECT_EQ(out.diag.error, "track 2, tick 5: same-measure jumps form a cycle");
  EXPECT_EQ(out.diag.warnings, lines{"track 1, tick 0: undefined command 80 ignored"});
}

// A file that ends before a track's stated size: the track is played up to
// its end event or to the end of the file, with a warning either way, since
// what the size field promised (the track's rest, the tracks after it) is
// missing.
TEST(Convert, TrackCutShortByTheEndOfTheFile) {
  struct cut_case {
    const char* name;
    std::size_t cut;                 // bytes taken off the file's end
    std::optional<std::uint16_t> size;
    std::string warning;
  };
  constexpr std::uint16_t WHOLE_SIZE = 44 + 3 * 4;
  const cut_case cases[] = {
      {"inside the end event", 2, std::nullopt, "track 1, tick 20: track data cut short by the end of the file"},
      {"after the end event", 0, WHOLE_SIZE + 8, "track 1, tick 20: track size runs past the end of the file"},
      {"the track whole", 0, std::nullopt, ""},
  };
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.name);
    song_description described;
    described.tracks = {track_of({note(60, 10, 5, 100), note(62, 10, 5, 100), end_of_track()})};
    described.tracks[0].size = c.size;
    described.fill_tracks = false;
    std::vector<std::uint8_t> file = build_rcp(described);
    file.resize(file.size() - c.cut);
    conversion out;
    ASSERT_TRUE(convert_rcp_to_smf(file, play_options{}, out)) << out.diag.error;
    lines expected_warnings;
    if (!c.warning.empty()) expected_warnings.push_back(c.warning);
    // A file of one track out of 18 says so only when no track was cut.
    if (c.warning.empty()) expected_warnings.push_back("file holds 1 of 18 tracks");
    EXPECT_EQ(out.diag.warnings, expected_warnings);
    smf_file smf;
    std::string error;
    ASSERT_TRUE(read_smf(joined_smf(out), smf, error)) << error;
    EXPECT_EQ(midi_timeline(smf.tracks[1]), (lines{"0: 90 3C 64", "5: 80 3C 00", "10: 90 3E 64", "15: 80 3E 00"}));
  }
}

// The name (FF 03) and port (FF 21) at the start of each track after the
// conductor, and the number of its events of one status kind (Fn: F0).
struct chunk_summary {
  std::string name;
  int port = -1;
  std::size_t count = 0;
  bool operator==(const chunk_summary&) const = default;
};

void PrintTo(const chunk_summary& chunk, std::ostream* out) {
  *out << "{\"" << chunk.name << "\", port " << chunk.port << ", " << chunk.count << "}";
}

std::vector<chunk_summary> summarize(const smf_file& smf, std::uint8_t counted) {
  std::vector<chunk_summary> out;
  for (std::size_t t = 1; t < smf.tracks.size(); ++t) {
    chunk_summary chunk;
    for (const smf_event& event : smf.tracks[t]) {
      const std::vector<std::uint8_t>& bytes = event.bytes;
      if (event.tick == 0 && bytes[0] == 0xFF && bytes[1] == 0x03) chunk.name.assign(bytes.begin() + 3, bytes.end());
      if (event.tick == 0 && bytes[0] == 0xFF && bytes[1] == 0x21 && chunk.port < 0) chunk.port = bytes[3];
      if ((bytes[0] & 0xF0) == counted && bytes[0] != 0xFF) ++chunk.count;
    }
    out.push_back(chunk);
  }
  return out;
}

TEST(Convert, TracksAreLaidOutAfterTheConductorWithTheirNamesAndPorts) {
  std::vector<rcp_event> tempo_changes;
  for (int i = 0; i < 300; ++i) tempo_changes.push_back(tempo(static_cast<std::uint8_t>(32 + i % 64), 0, 1));
  tempo_changes.push_back(end_of_track());
  std::vector<rcp_event> exclusives;
  for (int i = 0; i < 50; ++i) exclusives.push_back(command(0x90, 2, 1, 2));
  exclusives.push_back(end_of_track());
  const std::string long_name(36, 'n');

  struct layout_case {
    const char* name;
    std::vector<track_description> tracks;
    std::uint8_t counted;  // status kind counted in each track
    std::vector<chunk_summary> expected;
    std::size_t conductor_tempos;
  };
  const layout_case cases[] = {
      {"names, a silent track between, two ports",
       {track_of({note(60, 10, 5, 100), end_of_track()}, 0, long_name),
        track_of({rest(50), end_of_track()}, 1, "Silent"),
        track_of({note(62, 10, 20, 100), end_of_track()}, 0x12, "B"),
        track_of({command(0xEB, 3, 7, 1), end_of_track()}, 5)},
       0x90,
       {{long_name, 0, 1}, {"B", 1, 1}, {"", 0, 0}},
       1},
      {"a conductor of many tempo changes",
       {track_of(tempo_changes, 0xFF), track_of({note(60, 10, 5, 100), end_of_track()}, 0, long_name),
        track_of({note(64, 10, 5, 100), end_of_track()}, 1, "x")},
       0x90,
       {{long_name, -1, 1}, {"x", -1, 1}},
       300},  // the first at tick 0 in place of the header's
      {"long bodies",
       {track_of(exclusives, 0, "Exclusive"), track_of(exclusives, 0x11),
        track_of({note(60, 10, 5, 100), end_of_track()}, 2)},
       0xF0,
       {{"Exclusive", 0, 50}, {"", 1, 50}, {"", 0, 0}},
       1},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.name);
    song_description described;
    described.title = "Layout";
    described.user_exclusives[0] = {0x41, 0x10, 0x42, 0x12, 0x83, 0x40, 0x00, 0x7F, 0x00, 0x01, 0x02, 0x03,
                                    0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x84, 0xF7};
    described.tracks = c.tracks;
    smf_file smf = convert(described);
    EXPECT_EQ(summarize(smf, c.counted), c.expected);
    std::size_t tempos = 0;
    for (const smf_event& event : smf.tracks[0]) tempos += event.bytes[1] == 0x51 ? 1 : 0;
    EXPECT_EQ(tempos, c.conductor_tempos);
  }
}

// The tracks are executed in turn: the warnings come in track order, and
// the first failing track ends the conversion with its error, after the
// warnings of the tracks before it and its own.
TEST(Convert, TheFirstFailingTrackEndsTheConversion) {
  auto busy_track = [](int t, bool fails) {
    std::vector<rcp_event> events{command(0xEB, 1, 7, static_cast<std::uint8_t>(t)), {0x80, 0, 0, 0}};
    for (int i = 0; i < 200; ++i) {
      events.push_back(note(static_cast<std::uint8_t>(40 + (i * 7 + t) % 40), static_cast<std::uint8_t>(i % 5),
                            static_cast<std::uint8_t>(1 + (i * 3) % 9), 100));
    }
    if (t % 4 == 0) events.push_back(tempo(static_cast<std::uint8_t>(60 + t), 0, 3));
    if (fails) events.push_back(same_measure(events.size()));
    events.push_back(end_of_track());
    return track_of(events, static_cast<std::uint8_t>(t % 32), "T" + std::to_string(t));
  };
  struct failing_case {
    const char* name;
    std::vector<int> failing;  // tracks whose jump goes to itself
    std::string error;
    std::size_t warnings;
  };
  const failing_case cases[] = {
      {"all tracks play", {}, "", 18},
      {"tracks 6 and 14 fail", {5, 13}, "track 6, tick ", 6},
  };
  for (const failing_case& c : cases) {
    SCOPED_TRACE(c.name);
    song_description described;
    for (int t = 0; t < 18; ++t) {
      described.tracks.push_back(busy_track(t, std::find(c.failing.begin(), c.failing.end(), t) != c.failing.end()));
    }
    std::vector<std::uint8_t> file = build_rcp(described);
    conversion out;
    EXPECT_EQ(convert_rcp_to_smf(file, play_options{}, out), c.failing.empty());
    EXPECT_EQ(out.diag.error.substr(0, c.error.size()), c.error);
    ASSERT_EQ(out.diag.warnings.size(), c.warnings);
    for (std::size_t t = 0; t < c.warnings; ++t) {
      EXPECT_EQ(out.diag.warnings[t], "track " + std::to_string(t + 1) + ", tick 1: undefined command 80 ignored");
    }
    if (c.failing.empty()) {
      // 203 events a track, and a tempo change on every fourth.
      EXPECT_EQ(out.events_executed, 18u * 203u + 5u);
      smf_file smf;
      std::string error;
      ASSERT_TRUE(read_smf(joined_smf(out), smf, error)) << error;
      EXPECT_EQ(smf.tracks.size(), 19u);
    } else {
      EXPECT_TRUE(out.smf.empty());
    }
  }
}

// The budgets are the song's: what one track leaves is all the next may
// use, whichever track goes past it.
TEST(Convert, BudgetsCountForTheWholeSong) {
  // 10 x 10 passes of 10 notes: 1,000 notes, 8,004 bytes of body and 1,122
  // events executed.
  const track_description looped =
      track_of({loop_start(), loop_start(), note(60, 1, 1, 100), note(62, 1, 1, 100), note(64, 1, 1, 100),
                note(65, 1, 1, 100), note(67, 1, 1, 100), note(69, 1, 1, 100), note(71, 1, 1, 100),
                note(72, 1, 1, 100), note(74, 1, 1, 100), note(76, 1, 1, 100), loop_end(10), loop_end(10),
                end_of_track()});
  const track_description tempos = track_of({loop_start(), loop_start(), tempo(32, 0, 1), tempo(128, 0, 1),
                                             loop_end(100), loop_end(100), end_of_track()},
                                            0xFF);
  struct budget_case {
    const char* name;
    std::vector<track_description> tracks;
    play_options options;
    std::string error;
  };
  play_options events_1200;
  events_1200.max_events = 1200;
  play_options bytes_20k;
  bytes_20k.max_smf_bytes = 20'000;
  play_options bytes_200k;
  bytes_200k.max_smf_bytes = 200'000;
  const budget_case cases[] = {
      {"one track within the events", {looped}, events_1200, ""},
      {"the second track past the events", {looped, looped}, events_1200, "track 2, tick 70: execution exceeds 1200 events"},
      {"two tracks within the bytes", {looped, looped}, bytes_20k, ""},
      {"the third track past the bytes", {looped, looped, looped}, bytes_20k,
       "track 3, tick 474: the SMF would exceed 20000 bytes"},
      {"tempo changes past the bytes", {tempos}, bytes_20k, "track 1, tick 2843: the SMF would exceed 20000 bytes"},
      {"tempo changes within the bytes", {tempos}, bytes_200k, ""},
  };
  for (const budget_case& c : cases) {
    SCOPED_TRACE(c.name);
    song_description described;
    described.tracks = c.tracks;
    std::vector<std::uint8_t> file = build_rcp(described);
    conversion out;
    EXPECT_EQ(convert_rcp_to_smf(file, c.options, out), c.error.empty());
    EXPECT_EQ(out.diag.error, c.error);
    if (c.error.empty()) {
      EXPECT_LE(smf_size(out), c.options.max_smf_bytes);
    } else {
      EXPECT_TRUE(out.smf.empty());
    }
  }
}

// Whatever the budget, an SMF that is made fits it. The budget is seen to
// as the tracks are executed, each counted with room for its name and port:
// one that fits with that room to spare for every track is made.
TEST(Convert, AnSmfIsMadeOnlyWithinItsBudget) {
  song_description described;
  described.title = "Budget";
  described.tracks = {track_of({note(60, 10, 5, 100), tempo(80, 0, 3), {0xF6, 0, 'h', 'i'}, end_of_track()}, 0, "One"),
                      track_of({tempo(32, 0, 7), note(64, 10, 5, 100), end_of_track()}, 0x11, "Two")};
  std::vector<std::uint8_t> file = build_rcp(described);
  conversion out;
  ASSERT_TRUE(convert_rcp_to_smf(file, play_options{}, out)) << out.diag.error;
  const std::size_t size = smf_size(out);
  const std::size_t spare = 18 * (8 + 4 + 36 + 5);
  for (std::size_t budget = size - 40; budget <= size + spare; ++budget) {
    play_options options;
    options.max_smf_bytes = budget;
    conversion limited;
    bool converted = convert_rcp_to_smf(file, options, limited);
    if (budget < size) {
      EXPECT_FALSE(converted) << budget;
    } else if (budget >= size + spare) {
      EXPECT_TRUE(converted) << budget;
    }
    if (converted) {
      EXPECT_EQ(joined_smf(limited), joined_smf(out)) << budget;
    } else {
      EXPECT_NE(limited.diag.error.find("the SMF would exceed " + std::to_string(budget) + " bytes"),
                std::string::npos)
          << limited.diag.error;
    }
  }
}

// A body longer than a block is kept in blocks that join up to the same
// bytes, and tempo changes of several tracks merge into the conductor by
// tick, at one tick in track order.
TEST(Convert, LongBodiesAndManyChangesStayWhole) {
  std::vector<rcp_event> notes{loop_start(), loop_start()};
  for (int i = 0; i < 100; ++i) notes.push_back(note(static_cast<std::uint8_t>(40 + i % 50), 1, 1, 100));
  notes.insert(notes.end(), {loop_end(100), loop_end(20), end_of_track()});
  song_description described;
  described.tracks = {track_of(notes, 0, "Long"),
                      track_of({loop_start(), tempo(32, 0, 3), tempo(64, 0, 2), loop_end(50), end_of_track()}, 0xFF),
                      track_of({loop_start(), tempo(128, 0, 5), loop_end(50), end_of_track()}, 0xFF)};
  std::vector<std::uint8_t> file = build_rcp(described);
  conversion out;
  ASSERT_TRUE(convert_rcp_to_smf(file, play_options{}, out)) << out.diag.error;
  EXPECT_GT(out.smf.size(), 4u) << "the body in more than one block";
  smf_file smf;
  std::string error;
  ASSERT_TRUE(read_smf(joined_smf(out), smf, error)) << error;
  ASSERT_EQ(smf.tracks.size(), 2u);
  EXPECT_EQ(midi_timeline(smf.tracks[1]).size(), 2u * 100 * 100 * 20);

  // Track 2 changes to 60 BPM at 0, 5, 10, ... and to 120 BPM at 3, 8,
  // 13, ...; track 3 to 240 BPM at 0, 5, 10, ..., after track 2, which
  // makes it the one that counts.
  lines expected;
  for (unsigned tick = 0; tick < 250; tick += 5) {
    expected.push_back(std::to_string(tick) + ": 240 BPM");
    expected.push_back(std::to_string(tick + 3) + ": 120 BPM");
  }
  lines changes;
  for (const smf_event& event : smf.tracks[0]) {
    if (event.bytes[1] != 0x51) continue;
    std::uint32_t tempo = std::uint32_t{event.bytes[3]} << 16 | std::uint32_t{event.bytes[4]} << 8 | event.bytes[5];
    changes.push_back(std::to_string(event.tick) + ": " + std::to_string(60'000'000 / tempo) + " BPM");
  }
  EXPECT_EQ(changes, expected);
}

smf_file convert_rcp3(const rcp3_song_description& described, lines* warnings = nullptr) {
  std::vector<std::uint8_t> file = build_rcp3(described);
  conversion out;
  EXPECT_TRUE(convert_rcp_to_smf(file, play_options{}, out)) << out.diag.error;
  if (warnings) *warnings = out.diag.warnings;
  smf_file smf;
  std::string error;
  EXPECT_TRUE(read_smf(joined_smf(out), smf, error)) << error;
  return smf;
}

// An RCP 3.0 song plays by the same rules as a v2 song, with its wider
// fields: steps and gates above 255, a 16-bit header tempo and tempo ratio,
// exclusives of five bytes per continuation, user exclusives whose data
// begins at byte 23 of the entry, the key code in the low byte of the step.
TEST(Convert, Rcp3SongsPlayWithTheirWideFields) {
  rcp3_song_description described;
  described.title = std::string(70, 'T');
  described.timebase = 480;
  described.tempo = 300;
  described.user_exclusives[0] = {0x41, 0x10, 0x42, 0x12, 0x83, 0x40, 0x00, 0x7F, 0x00, 0x84};
  described.tracks = {
      rcp3_track_of(0x00, {rcp3_tempo(0x0100), rcp3_command(0xF5, 0x0309),
                           rcp3_carrying(0xF6, {'H', 'e', 'l', 'l', 'o'}),
                           rcp3_carrying(0xF7, {' ', 'G', '3', '6', ' '}), rcp3_note(60, 300, 400, 100),
                           rcp3_command(0x98, 10, 0x33, 0x44), rcp3_carrying(0xF7, {0x41, 0x10, 0x42, 0x12, 0x83}),
                           rcp3_carrying(0xF7, {0x40, 0x00, 0x04, 0x80, 0x84}),
                           rcp3_carrying(0xF7, {0xF7, 0xF7, 0xF7, 0xF7, 0xF7}), rcp3_command(0x90, 5)}),
  };
  lines warnings;
  smf_file smf = convert_rcp3(described, &warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(smf.division, 480);
  ASSERT_EQ(smf.tracks.size(), 2u);
  EXPECT_EQ(timeline(smf.tracks[0]),
            (lines{"0: FF 03 46 " + hex_bytes(std::vector<std::uint8_t>(70, 'T')), "0: FF 58 04 04 02 18 08",
                   "0: FF 59 02 00 00", "0: FF 59 02 FF 00",
                   "0: FF 51 03 00 C3 50",   // ratio 256 of 300 BPM: 1200 BPM
                   "400: FF 2F 00"}));
  EXPECT_EQ(timeline(smf.tracks[1]),
            (lines{"0: FF 01 09 48 65 6C 6C 6F 20 47 33 36", "0: 90 3C 64",
                   "300: F0 0A 41 10 42 12 40 00 04 33 09 F7",
                   "310: FF 01 10 " + hex_text("USER EXCLUSIVE 1"),
                   "310: F0 0A 41 10 42 12 40 00 7F 00 41 F7",
                   "400: 80 3C 00", "400: FF 2F 00"}));
}

// RCP 3.0 loops count their passes in 16 bits (only 0 is endless), jumps
// name the event they replay from, and ST+ shifts the track earlier or later.
TEST(Convert, Rcp3LoopsAndSameMeasureJumps) {
  auto notes_on = [](const smf_file& smf) {
    std::size_t count = 0;
    for (const smf_event& event : smf.tracks.at(1)) count += (event.bytes[0] & 0xF0) == 0x90;
    return count;
  };
  struct loop_case {
    std::uint16_t count;
    std::size_t passes;
  };
  for (const loop_case& c : {loop_case{1, 1}, loop_case{0x0102, 258}, loop_case{0, 2}, loop_case{0xFFFF, 65535}}) {
    SCOPED_TRACE(c.count);
    rcp3_song_description described;
    described.tracks = {rcp3_track_of(0, {rcp3_loop_start(), rcp3_note(60, 1, 1, 100), rcp3_loop_end(c.count)})};
    EXPECT_EQ(notes_on(convert_rcp3(described)), c.passes);
  }

  // The fastest header tempo at the largest ratio: the fastest SMF tempo.
  // A Yamaha parameter above 8 bits is dropped.
  rcp3_song_description fastest;
  fastest.tempo = 0xFFFF;
  fastest.tracks = {rcp3_track_of(0, {rcp3_tempo(0xFFFF), rcp3_command(0xC0, 0, 0x0400, 1),
                                      rcp3_command(0xC0, 1, 0x00FF, 1)})};
  lines warnings;
  smf_file fast = convert_rcp3(fastest, &warnings);
  ASSERT_EQ(fast.tracks.size(), 2u);
  EXPECT_EQ(timeline(fast.tracks[0]), (lines{"0: FF 58 04 04 02 18 08", "0: FF 59 02 00 00", "0: FF 51 03 00 00 01",
                                             "1: FF 2F 00"}));
  EXPECT_EQ(midi_timeline(fast.tracks[1]), (lines{"0: F0 06 43 10 09 7F 01 F7"}));
  EXPECT_EQ(warnings, (lines{"track 1, tick 0: command C0 with a data byte above 7F dropped"}));

  rcp3_song_description described;
  rcp3_track_description track =
      rcp3_track_of(0, {rcp3_note(60, 300, 10, 100), rcp3_measure_end(), rcp3_note(62, 10, 5, 100),
                        rcp3_same_measure(0, 0), rcp3_note(64, 10, 5, 100)});
  track.step_shift = -5;
  described.tracks = {track};
  smf_file smf = convert_rcp3(described);
  ASSERT_EQ(smf.tracks.size(), 2u);
  EXPECT_EQ(midi_timeline(smf.tracks[1]), (lines{"0: 90 3C 64", "5: 80 3C 00", "295: 90 3E 64", "300: 80 3E 00",
                                                 "305: 90 3C 64", "315: 80 3C 00", "605: 90 40 64",
                                                 "610: 80 40 00"}));
}

// An RCP 3.0 jump names the measure it replays beside the event it starts
// at. The event decides; a measure number that disagrees with the measure
// the event lies in (counted by the measure ends before it) is reported,
// along a chain of jumps too. In v2 the number is not checked: files whose
// numbers are off by one play right by their offsets.
TEST(Convert, JumpsWhoseMeasureNumberDisagrees) {
  struct jump_case {
    const char* name;
    std::vector<rcp3_event> jumps;
    lines warnings;
  };
  const std::string warned = "track 1, tick 20: same-measure jump to event ";
  const std::vector<jump_case> cases = {
      {"first measure", {rcp3_same_measure(0, 0)}, {}},
      {"second measure", {rcp3_same_measure(2, 1)}, {}},
      {"one measure off", {rcp3_same_measure(2, 0)},
       {warned + "2 names measure 1; the event lies in measure 2, which is played"}},
      {"past the measures", {rcp3_same_measure(0, 0x0102)},
       {warned + "0 names measure 259; the event lies in measure 1, which is played"}},
      {"in a chain", {rcp3_same_measure(6, 2), rcp3_end_of_track(), rcp3_same_measure(0, 1)},
       {warned + "0 names measure 2; the event lies in measure 1, which is played"}},
  };
  for (const jump_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<rcp3_event> events = {rcp3_note(60, 10, 5, 100), rcp3_measure_end(), rcp3_note(62, 10, 5, 100),
                                      rcp3_measure_end()};
    events.insert(events.end(), c.jumps.begin(), c.jumps.end());
    rcp3_song_description described;
    described.tracks = {rcp3_track_of(0, events)};
    lines warnings;
    smf_file smf = convert_rcp3(described, &warnings);
    EXPECT_EQ(warnings, c.warnings);
    ASSERT_EQ(smf.tracks.size(), 2u);
    EXPECT_EQ(midi_timeline(smf.tracks[1]).size(), 6u);  // two notes, then the one replayed
  }

  song_description v2;
  v2.tracks = {track_of({note(60, 10, 5, 100), measure_end(), note(62, 10, 5, 100), measure_end(),
                         same_measure(2, 0), end_of_track()})};
  lines warnings;
  smf_file smf = convert(v2, &warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(midi_timeline(smf.tracks.at(1)).back(), "25: 80 3E 00");
}

// One song written in each format the sequencer reads. What v2, RCP 3.0 and
// MCP can all say plays alike; where they differ (a gate that ends at the
// next event, a loop count of 255), each plays by its own rule.
namespace every_format {

struct intent {
  enum kind { note, loop_start, loop_end, tempo, channel, program, control, measure_end } what;
  std::uint8_t a = 0, b = 0, c = 0, d = 0;  // note: pitch, step, gate, velocity; others: see encode
};

intent note(std::uint8_t pitch, std::uint8_t step, std::uint8_t gate, std::uint8_t velocity) {
  return {intent::note, pitch, step, gate, velocity};
}

rcp_event v2_event(const intent& e) {
  switch (e.what) {
    case intent::note: return testing::note(e.a, e.b, e.c, e.d);
    case intent::loop_start: return testing::loop_start();
    case intent::loop_end: return testing::loop_end(e.a);
    case intent::tempo: return testing::tempo(e.a, 0, e.b);
    case intent::channel: return command(0xE6, 0, e.a);
    case intent::program: return command(0xEC, 0, e.a);
    case intent::control: return command(0xEB, 0, e.a, e.b);
    case intent::measure_end: return testing::measure_end();
  }
  return {};
}

rcp3_event rcp3_event_of(const intent& e) {
  switch (e.what) {
    case intent::note: return rcp3_note(e.a, e.b, e.c, e.d);
    case intent::loop_start: return rcp3_loop_start();
    case intent::loop_end: return rcp3_loop_end(e.a);
    case intent::tempo: return rcp3_tempo(e.a, 0, e.b);
    case intent::channel: return rcp3_command(0xE6, 0, e.a);
    case intent::program: return rcp3_command(0xEC, 0, e.a);
    case intent::control: return rcp3_command(0xEB, 0, e.a, e.b);
    case intent::measure_end: return rcp3_measure_end();
  }
  return {};
}

rcp_event mcp_event(const intent& e) {
  switch (e.what) {
    case intent::note: return testing::note(e.a, e.b, e.c, e.d);
    case intent::loop_start: return command(0xFC);
    case intent::loop_end: return command(0xFB, e.a);
    case intent::tempo: return command(0xFA, e.b, e.a, 0);
    case intent::channel: return command(0xD0, 0, e.a);
    case intent::program: return command(0xE0, 0, e.a);
    case intent::control: return command(0xE2, 0, e.a, e.b);
    case intent::measure_end: return {0xFD, 0xFD, 0xFD, 0xFD};
  }
  return {};
}

// The first track's MIDI events, then the conductor's tempos but the
// header's 120 beats a minute at tick 0.
lines played(const std::vector<std::uint8_t>& file) {
  conversion out;
  EXPECT_TRUE(convert_rcp_to_smf(file, play_options{}, out)) << out.diag.error;
  smf_file smf;
  std::string error;
  EXPECT_TRUE(read_smf(joined_smf(out), smf, error)) << error;
  if (smf.tracks.size() < 2) return {};
  lines result = midi_timeline(smf.tracks[1]);
  lines conductor = timeline(smf.tracks[0]);
  for (const std::string& line : conductor) {
    if (line.find("FF 51") != std::string::npos && line != "0: FF 51 03 07 A1 20") result.push_back(line);
  }
  return result;
}

// A note of one tick every two, `count` times.
lines passes(std::size_t count) {
  lines out;
  for (std::size_t pass = 0; pass < count; ++pass) {
    out.push_back(std::to_string(2 * pass) + ": 90 3C 64");
    out.push_back(std::to_string(2 * pass + 1) + ": 80 3C 00");
  }
  return out;
}

}  // namespace every_format

TEST(Convert, OneSongInEveryFormat) {
  using namespace every_format;
  struct format_case {
    const char* name;
    std::vector<intent> events;
    lines v2;
    std::optional<lines> rcp3;  // when not as v2
    std::optional<lines> mcp;   // when not as v2
  };
  const lines one_note_per_pass = passes(1);
  const std::vector<format_case> cases = {
      {"notes, rests and ties",
       {note(60, 24, 12, 100), note(0, 0, 0, 0), note(62, 24, 30, 90), note(62, 24, 10, 90), note(64, 0, 5, 80),
        note(65, 24, 5, 80)},
       {"0: 90 3C 64", "12: 80 3C 00", "24: 90 3E 5A", "58: 80 3E 00", "72: 90 40 50", "72: 90 41 50",
        "77: 80 40 00", "77: 80 41 00"}, {}, {}},
      {"a gate that ends at the next event",
       {note(60, 24, 24, 100), note(60, 24, 24, 100)},
       {"0: 90 3C 64", "24: 80 3C 00", "24: 90 3C 64", "48: 80 3C 00"},
       std::nullopt,
       lines{"0: 90 3C 64", "48: 80 3C 00"}},
      {"a loop of three passes", {{intent::loop_start}, note(60, 2, 1, 100), {intent::loop_end, 3}}, passes(3), {}, {}},
      {"an endless loop", {{intent::loop_start}, note(60, 2, 1, 100), {intent::loop_end, 0}}, passes(2), {}, {}},
      {"a loop count of 255", {{intent::loop_start}, note(60, 2, 1, 100), {intent::loop_end, 255}}, passes(2),
       passes(255), {}},
      {"a tempo ratio and its step",
       {{intent::tempo, 0x20, 12}, note(60, 1, 1, 100)},
       {"12: 90 3C 64", "13: 80 3C 00", "0: FF 51 03 0F 42 40"}, {}, {}},
      {"channel, program and controller",
       {{intent::channel, 11}, {intent::program, 5}, {intent::control, 7, 100}, note(60, 1, 1, 100)},
       {"0: CA 05", "0: BA 07 64", "0: 9A 3C 64", "1: 8A 3C 00"}, {}, {}},
      {"measure ends take no time",
       {note(60, 10, 5, 100), {intent::measure_end}, note(62, 10, 5, 100)},
       {"0: 90 3C 64", "5: 80 3C 00", "10: 90 3E 64", "15: 80 3E 00"}, {}, {}},
  };
  for (const format_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<rcp_event> v2, mcp;
    std::vector<rcp3_event> rcp3;
    for (const intent& e : c.events) {
      v2.push_back(v2_event(e));
      rcp3.push_back(rcp3_event_of(e));
      mcp.push_back(mcp_event(e));
    }
    v2.push_back(end_of_track());
    rcp3.push_back(rcp3_end_of_track());
    mcp_song_description mcp_song;
    mcp_song.melody[0] = mcp;
    EXPECT_EQ(played(build_rcp(v2)), c.v2) << "v2";
    EXPECT_EQ(played(build_rcp3(rcp3)), c.rcp3.value_or(c.v2)) << "RCP 3.0";
    EXPECT_EQ(played(build_mcp(mcp_song)), c.mcp.value_or(c.v2)) << "MCP";
  }
}

// MThd counts the chunks in 16 bits. The conductor and the setup's tracks
// take theirs first; the tracks that play past the last chunk are left out
// with one warning, as tracks that send nothing are: their tempo and key
// changes stay in the conductor.
TEST(Convert, TracksPastTheChunksAnSmfCountsAreLeftOut) {
  const std::vector<std::uint8_t> gsd = build_gsd();
  control_files both_ports;
  both_ports[control_slot::gsd_a] = control_file_bytes{"A.GSD", gsd};
  both_ports[control_slot::gsd_b] = control_file_bytes{"B.GSD", gsd};
  control_files port_a;
  port_a[control_slot::gsd_a] = both_ports[control_slot::gsd_a];
  const control_files none;
  // The chunks of an SMF as they follow one another, whatever MThd says.
  auto chunks_in = [](const std::vector<std::uint8_t>& smf) {
    std::size_t count = 0;
    for (std::size_t at = 14; at + 8 <= smf.size(); ++count) {
      at += 8 + (std::size_t{smf[at + 4]} << 24 | std::size_t{smf[at + 5]} << 16 | std::size_t{smf[at + 6]} << 8 |
                 smf[at + 7]);
    }
    return count;
  };
  struct chunk_case {
    const char* name;
    std::size_t tracks;  // each plays two notes on channel (index % 32) + 1; track 7 changes the tempo between
    std::size_t max_smf_tracks;
    const control_files* control;
    std::size_t chunks;
    std::string warning;  // the last one; empty: none
  };
  const chunk_case cases[] = {
      {"65534 tracks and a GSD for each port", 65534, SMF_MAX_TRACKS, &both_ports, 65535,
       "an SMF holds 65535 tracks; 2 that play, from track 65533 on, left out"},
      {"65534 tracks and a GSD for port A", 65534, SMF_MAX_TRACKS, &port_a, 65535,
       "an SMF holds 65535 tracks; 1 that play, from track 65534 on, left out"},
      {"65534 tracks alone", 65534, SMF_MAX_TRACKS, &none, 65535, ""},
      {"a tempo change in a track left out", 8, 6, &none, 6,
       "an SMF holds 6 tracks; 3 that play, from track 6 on, left out"},
      {"the setup's chunks first", 8, 6, &both_ports, 6, "an SMF holds 6 tracks; 5 that play, from track 4 on, left out"},
      {"every track within the chunks", 8, 9, &none, 9, ""},
      {"a limit above what MThd counts", 8, 1u << 20, &none, 9, ""},
  };
  for (const chunk_case& c : cases) {
    SCOPED_TRACE(c.name);
    rcp3_song_description described;
    described.track_count = static_cast<std::uint16_t>(c.tracks);
    described.fill_tracks = false;
    for (std::size_t i = 0; i < c.tracks; ++i) {
      std::vector<rcp3_event> events{rcp3_note(60, 10, 5, 100), rcp3_note(62, 10, 5, 100)};
      if (i == 6) events.insert(events.begin() + 1, rcp3_tempo(128));
      described.tracks.push_back(rcp3_track_of(static_cast<std::uint8_t>(i % 32), events));
    }
    std::vector<std::uint8_t> file = build_rcp3(described);
    play_options options;
    options.max_smf_tracks = c.max_smf_tracks;
    conversion out;
    ASSERT_TRUE(convert_rcp_to_smf(file, options, out, *c.control)) << out.diag.error;
    std::vector<std::uint8_t> smf = joined_smf(out);
    EXPECT_EQ(chunks_in(smf), c.chunks);
    EXPECT_EQ(std::size_t{smf[10]} << 8 | smf[11], c.chunks);
    if (c.warning.empty()) {
      EXPECT_EQ(out.diag.warnings, lines{});
    } else {
      EXPECT_EQ(out.diag.warnings.back(), c.warning);
      EXPECT_EQ(std::count(out.diag.warnings.begin(), out.diag.warnings.end(), c.warning), 1);
    }
    if (c.tracks > 8) continue;
    smf_file read;
    std::string error;
    ASSERT_TRUE(read_smf(smf, read, error)) << error;
    // The tempo of track 7 (240 BPM), kept or left out.
    lines conductor = timeline(read.tracks[0]);
    std::uint32_t shift = c.control == &none ? 0 : 192;
    EXPECT_NE(std::find(conductor.begin(), conductor.end(), std::to_string(10 + shift) + ": FF 51 03 03 D0 90"),
              conductor.end());
    // The tracks kept are the first: the last of them is on the channel
    // of its index.
    std::size_t last = c.chunks - 2 - (c.control == &both_ports ? 2 : 0);
    EXPECT_EQ(midi_timeline(read.tracks.back()).front(),
              std::to_string(shift) + ": 9" + "0123456789ABCDEF"[last % 16] + " 3C 64");
  }
}

}  // namespace
}  // namespace rcp2smf
