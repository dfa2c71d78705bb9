/*
 * Runs small songs through the whole converter and compares what comes out as text. A test
 * describes its track as a list of events, which `play` builds into RCP bytes, converts to an SMF
 * and reads back into a `played`: one line for a MIDI or text event, others for tempo and key
 * changes, plus the diagnostics. `check_cases` does this for tables of tracks, while tests that
 * look at warnings, errors or header fields call `play` themselves. RCP 3.0 tracks go to the
 * converter directly. Nothing is kept between songs, so cases may stand in any order, but within a
 * track the order of the expected lines counts, even at one tick.
 */
#include "execute.h"

#include <gtest/gtest.h>

#include "convert.h"
#include "rcp_builder.h"
#include "smf_reader.h"

namespace rcp2smf {
namespace {

using namespace rcp2smf::testing;
using lines = std::vector<std::string>;

// What converting a song whose first track is the one under test (the
// others send nothing) shows of that track.
struct played {
  // When this is false, `play` has filled in just `warnings` and `error`; the other fields keep
  // their defaults, so an empty `events` alone does not tell a silent track from a failed one.
  bool ok = false;
  lines events;  // "tick: bytes", "B " before bytes sent to port B
  std::uint32_t end_tick = 0;  // of the track's MTrk; 0 when it has none
  bool plays = false;          // it has an MTrk
  lines conductor;  // its tempo and key changes: "tick: tempo N" / "tick: key S M"
  lines warnings;
  std::string error;
};

// The track's events, read back from its MTrk, with the port each goes to
// (named only when the song uses both ports).
void read_track(const std::vector<smf_event>& track, played& out) {
  // Events before the first port prefix count as port A. A song that sends to port B alone gets no
  // prefix, so its lines carry no "B " either.
  int port = 0;
  for (const smf_event& event : track) {
    std::span<const std::uint8_t> bytes = event.bytes;
    // The prefix holds for all events after it until the next one, so it is remembered here and
    // makes no line of its own. The port number is the fourth byte, after FF 21 and the length.
    if (bytes[0] == 0xFF && bytes[1] == 0x21) {
      port = bytes[3];
      continue;
    }
    // The end of the track goes into `end_tick` instead of the events, so a test can tell the last
    // note-off from the end: a note with step 10 and gate 5 is off at 5 while the track ends at
    // 10.
    if (bytes[0] == 0xFF && bytes[1] == 0x2F) {
      out.end_tick = event.tick;
      continue;
    }
    if (bytes[0] == 0xFF && bytes[1] == 0x03) continue;  // the track's name
    std::string text = std::to_string(event.tick) + ": ";
    if (bytes[0] == 0xFF) {
      // Three bytes are skipped: FF, the type and a length of one byte. This holds for texts below
      // 128 bytes, as a longer one has a longer length field. The type is not shown, so any other
      // meta event would appear as text too.
      text += "text " + std::string(bytes.begin() + 3, bytes.end());
    } else {
      if (port == 1) text += "B ";
      // In an SMF the length of an exclusive message stands between F0 and its data. Dropping two
      // bytes and putting F0 back gives the message as it goes over the wire, provided the length
      // fits one byte, so the message must stay below 128 bytes.
      text += bytes[0] == 0xF0 ? "F0 " + hex_bytes(bytes.subspan(2)) : hex_bytes(bytes);
    }
    out.events.push_back(text);
  }
}

// The tempo (the one in force at tick 0 among them) and key changes after
// the header's key, which is the last of what the header puts into the
// conductor.
void read_conductor(const std::vector<smf_event>& conductor, played& out) {
  // What the header puts first is skipped up to and including the first key signature (59). The
  // starting tempo is written after that, and even after the track's key changes at tick 0, which
  // is why the key signature test expects "0: tempo 500000" last.
  bool header_done = false;
  for (const smf_event& event : conductor) {
    const std::vector<std::uint8_t>& bytes = event.bytes;
    bool tempo = bytes[1] == 0x51;
    if (!header_done) {
      header_done = bytes[1] == 0x59;
      continue;
    }
    if (tempo) {
      // The tempo is three bytes, highest first, after FF 51 03. For example 07 A1 20 is 458752 +
      // 41248 = 500000 microseconds per quarter note, or 120 BPM.
      std::uint32_t value = std::uint32_t{bytes[3]} << 16 | std::uint32_t{bytes[4]} << 8 | bytes[5];
      out.conductor.push_back(std::to_string(event.tick) + ": tempo " + std::to_string(value));
    } else if (bytes[1] == 0x59) {
      // Flats are stored as a negative number in one byte, so two flats are FE. Without the signed
      // cast the line would read 254 instead of -2.
      out.conductor.push_back(std::to_string(event.tick) + ": key " +
                              std::to_string(static_cast<std::int8_t>(bytes[3])) + " " + std::to_string(bytes[4]));
    }
  }
}

// Builds, converts and reads back one song. A failed conversion is an ordinary result here, since
// several tests expect one: it returns early with the error and records no test failure.
played play(const song_description& song, const play_options& options = {}) {
  std::vector<std::uint8_t> bytes = build_rcp(song);
  conversion result;
  played out;
  out.ok = convert_rcp_to_smf(bytes, options, result);
  out.warnings = result.diag.warnings;
  out.error = result.diag.error;
  if (!out.ok) return out;
  smf_file smf;
  std::string error;
  // An SMF that cannot be read back fails the test at once, but `play` still returns what it has,
  // because a helper with a return value cannot use the ASSERT macros.
  if (!read_smf(joined_smf(result), smf, error)) {
    ADD_FAILURE() << error;
    return out;
  }
  // The first chunk is the conductor, and a track that sends no MIDI gets no chunk. So one chunk
  // means a silent track, which leaves `plays` false and `end_tick` 0, and a second one is the
  // track under test.
  EXPECT_LE(smf.tracks.size(), 2u) << "only the track under test plays";
  read_conductor(smf.tracks[0], out);
  if (smf.tracks.size() > 1) {
    out.plays = true;
    read_track(smf.tracks[1], out);
  }
  return out;
}

// `track` supplies the header fields, such as channel, mode or step shift. Any events already in
// it are replaced by `events`, so callers set just the fields their test is about.
song_description one_track(std::vector<rcp_event> events, track_description track = {}) {
  song_description song;
  track.events = std::move(events);
  song.tracks.push_back(track);
  return song;
}

// A track with a default header, and what it has to play. Warnings and conductor changes are not
// part of a case, so a track that also warns can stand in a table; its warnings need a test of
// their own.
struct track_case {
  const char* name;
  std::vector<rcp_event> events;
  lines expected;
  std::uint32_t end_tick;
};

// The trace names the case in a failure message. EXPECT is used rather than ASSERT so that one
// failing case does not hide those after it.
void check_cases(const std::vector<track_case>& cases, const play_options& options = {}) {
  for (const track_case& c : cases) {
    SCOPED_TRACE(c.name);
    played p = play(one_track(c.events), options);
    EXPECT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.events, c.expected);
    EXPECT_EQ(p.end_tick, c.end_tick);
  }
}

// A note is given as pitch, step, gate and velocity. The step moves the track on to the next
// event, the gate sets the note-off, and the two are independent. In the first case the notes
// start at 24 and 48. The first would sound until 24 + 48 = 72, so the second finds it sounding,
// sends no note-on and moves its end to 48 + 12 = 60. The track still ends at 72, after both
// steps.
TEST(ExecuteNotes, GatesTiesAndReattacks) {
  check_cases({
      {"a note sounding when the same pitch comes again is tied and takes the new gate",
       {rest(24), note(60, 24, 48, 100), note(60, 24, 12, 100), end_of_track()},
       {"24: 90 3C 64", "60: 80 3C 00"}, 72},
      {"a tie can shorten the note",
       {note(60, 10, 100, 100), note(60, 10, 5, 100), end_of_track()},
       {"0: 90 3C 64", "15: 80 3C 00"}, 20},
      {"gate equal to step ends the note before the next one: re-attack",
       {note(60, 24, 24, 100), note(60, 24, 48, 90), end_of_track()},
       {"0: 90 3C 64", "24: 80 3C 00", "24: 90 3C 5A", "72: 80 3C 00"}, 72},
      {"at one tick the due note-offs come before that tick's events",
       {note(60, 10, 10, 100), note(62, 0, 5, 100), note(64, 10, 5, 100), end_of_track()},
       {"0: 90 3C 64", "10: 80 3C 00", "10: 90 3E 64", "10: 90 40 64", "15: 80 3E 00",
        "15: 80 40 00"}, 20},
      {"gate 0 is a rest and leaves a sounding note alone",
       {note(60, 10, 48, 100), note(60, 10, 0, 100), note(62, 10, 0, 100), end_of_track()},
       {"0: 90 3C 64", "48: 80 3C 00"}, 48},
      {"velocity 0 is a rest, never a tie",
       {note(60, 10, 20, 100), note(60, 10, 48, 0), note(62, 10, 30, 0), end_of_track()},
       {"0: 90 3C 64", "20: 80 3C 00"}, 30},
      {"notes sounding at the end play their full gate; the track ends after them",
       {note(60, 10, 200, 100), note(64, 0, 30, 100), end_of_track()},
       {"0: 90 3C 64", "10: 90 40 64", "40: 80 40 00", "200: 80 3C 00"}, 200},
      {"a track without an end event ends with its data",
       {note(60, 10, 5, 100)},
       {"0: 90 3C 64", "5: 80 3C 00"}, 10},
      {"events after the end are not played",
       {note(60, 10, 5, 100), end_of_track(), note(62, 10, 5, 100)},
       {"0: 90 3C 64", "5: 80 3C 00"}, 10},
  });
}

// A tie has to take the pending note-off out of its place and queue it again, and these cases
// would show one left behind or misplaced. In the second case the pitch comes at 0, 5, 10 and 15,
// so its end moves from 100 to 15, 210 and 55. A leftover would add a note-off at 100, 15 or 210,
// while the expected lines have a single one at 55.
TEST(ExecuteNotes, TiesMoveTheNoteOff) {
  check_cases({
      {"a tie to the same end tick puts the note after the others ending then",
       {note(60, 0, 20, 100), note(62, 10, 20, 100), note(60, 10, 10, 100), end_of_track()},
       {"0: 90 3C 64", "0: 90 3E 64", "20: 80 3E 00", "20: 80 3C 00"}, 20},
      {"a note tied later, earlier and later again ends once, at its last gate",
       {note(60, 5, 100, 100), note(60, 5, 10, 100), note(60, 5, 200, 100), note(60, 5, 40, 100),
        note(64, 50, 10, 100), end_of_track()},
       {"0: 90 3C 64", "20: 90 40 64", "30: 80 40 00", "55: 80 3C 00"}, 70},
      {"a tie takes the middle one of three notes ending together; the others keep their order",
       {note(60, 0, 30, 100), note(62, 0, 30, 100), note(64, 10, 30, 100), note(62, 10, 30, 100),
        end_of_track()},
       {"0: 90 3C 64", "0: 90 3E 64", "0: 90 40 64", "30: 80 3C 00", "30: 80 40 00", "40: 80 3E 00"},
       40},
      {"a tie moves the note-off past a whole turn of the wheel",
       {note(60, 200, 255, 100), note(60, 100, 255, 100), end_of_track()},
       {"0: 90 3C 64", "455: 80 3C 00"}, 455},
  });
}

// RCP 3.0 gates of thousands of ticks make a wheel of many words, whose
// next note-off is found through the bitmap of its words: far apart, past
// a turn of the wheel, and beside short notes whose words empty again.
TEST(ExecuteNotes, LongGatesEndInTimeBesideShortNotes) {
  struct long_case {
    const char* name;
    std::vector<rcp3_event> events;
    lines expected;
  };
  // One pass lasts 30 steps of 100, or 3000 ticks, less than the gate of 5000. Pitch 70 therefore
  // still sounds when the loop brings it again at 3000, 6000 and 9000, and is tied each time. It
  // has one note-on at 0 and one note-off at 9000 + 5000 = 14000.
  std::vector<rcp3_event> tied_again{rcp3_loop_start(), rcp3_note(70, 0, 5000, 100)};
  for (int i = 0; i < 30; ++i) tied_again.push_back(rcp3_note(72, 100, 1, 100));
  tied_again.push_back(rcp3_loop_end(4));
  lines tied_again_expected{"0: 90 46 64"};
  // Four passes of 3000 ticks give 12000 ticks with a short note every 100, each off one tick
  // later. The long note adds nothing here, as its ties are silent.
  for (int tick = 0; tick < 12000; tick += 100) {
    tied_again_expected.push_back(std::to_string(tick) + ": 90 48 64");
    tied_again_expected.push_back(std::to_string(tick + 1) + ": 80 48 00");
  }
  tied_again_expected.push_back("14000: 80 46 00");
  // In the first case pitch 60 would end at 5000 but is tied at 2010 with a gate of 100, so it
  // ends at 2110, ahead of pitch 64 at 3010. The last note starts at 2010 too and ends at 6100,
  // long after the others.
  const long_case cases[] = {
      {"far apart, one tied shorter",
       {rcp3_note(60, 0, 5000, 100), rcp3_note(62, 10, 1, 100), rcp3_note(64, 2000, 3000, 100),
        rcp3_note(60, 0, 100, 100), rcp3_note(65, 4000, 4090, 100)},
       {"0: 90 3C 64", "0: 90 3E 64", "1: 80 3E 00", "10: 90 40 64", "2010: 90 41 64", "2110: 80 3C 00",
        "3010: 80 40 00", "6100: 80 41 00"}},
      {"tied again every 3000 ticks past turns of the wheel, beside notes of a tick", tied_again,
       tied_again_expected},
  };
  for (const long_case& c : cases) {
    SCOPED_TRACE(c.name);
    conversion out;
    // `play` takes songs of the older event type, so these are built and converted here. ASSERT is
    // needed in these steps because the next ones use their results, down to the second chunk.
    ASSERT_TRUE(convert_rcp_to_smf(build_rcp3(c.events), play_options{}, out)) << out.diag.error;
    smf_file smf;
    std::string error;
    ASSERT_TRUE(read_smf(joined_smf(out), smf, error)) << error;
    ASSERT_EQ(smf.tracks.size(), 2u);
    EXPECT_EQ(midi_timeline(smf.tracks[1]), c.expected);
  }
}

// The second note, at tick 10, is dropped as well but adds no warning, since this kind is reported
// once per track. The limit is tested from its first value, 128, to the highest a byte holds.
TEST(ExecuteNotes, VelocityAbove127IsDroppedWithAWarning) {
  played p = play(one_track({note(60, 10, 5, 0x80), note(61, 10, 5, 0xFF), end_of_track()}));
  EXPECT_TRUE(p.events.empty());
  EXPECT_EQ(p.warnings, lines{"track 1, tick 0: note velocity 128 above 127 dropped"});
}

// Bits 0-6 of the key shift are a signed number, so 0x42 is 66 - 128 = -62. A pitch that leaves
// 0-127 is taken modulo 128 with a warning: 10 - 62 = -52 becomes 76, and 100 + 63 = 163 becomes
// 35. Shift and bias add up before that, as in 60 + 12 - 2 = 70.
TEST(ExecuteNotes, KeyShiftPlayBiasAndRhythmTracks) {
  struct shift_case {
    const char* name;
    std::uint8_t key_shift;
    std::int8_t bias;
    std::uint8_t pitch;
    std::uint8_t expected;
    bool wraps;
  };
  const shift_case cases[] = {
      {"+12", 0x0C, 0, 60, 72, false},
      {"0x40 is -64", 0x40, 0, 100, 36, false},
      {"0x74 is -12", 0x74, 0, 60, 48, false},
      {"bit 7 marks a rhythm track: no shift", 0x8C, 0, 60, 60, false},
      {"play bias is added", 0x00, 2, 60, 62, false},
      {"play bias is negative", 0x0C, -2, 60, 70, false},
      {"rhythm tracks get no play bias", 0x80, 5, 36, 36, false},
      {"below 0 wraps", 0x42, 0, 10, 76, true},
      {"above 127 wraps", 0x3F, 0, 100, 35, true},
  };
  for (const shift_case& c : cases) {
    SCOPED_TRACE(c.name);
    track_description track;
    track.key_shift = c.key_shift;
    song_description song = one_track({note(c.pitch, 10, 5, 100), end_of_track()}, track);
    song.play_bias = c.bias;
    played p = play(song);
    // The count must be right before the first event is looked at, so this check stops the test
    // instead of letting it index an empty list.
    ASSERT_EQ(p.events.size(), 2u);
    EXPECT_EQ(p.events[0], "0: 90 " + hex_bytes(std::vector<std::uint8_t>{c.expected}) + " 64");
    EXPECT_EQ(p.warnings.size(), c.wraps ? 1u : 0u);
  }
}

TEST(ExecuteNotes, TiesAreKeptApartByChannel) {
  // A note started before a channel change ends on its own channel, and a
  // same-pitch note on the new channel is a new note, not a tie.
  played p = play(one_track({note(60, 10, 30, 100), command(0xE6, 0, 3), note(60, 10, 30, 100),
                             command(0xE6, 0, 0), note(62, 10, 5, 100), command(0xE6, 0, 1),
                             note(60, 10, 5, 100), end_of_track()}));
  // Channel 0 switches the output off: the note at 20 is missing, yet its step still passes. Back
  // on channel 1 at tick 30, the first note's end is due at that very tick and comes first, so
  // pitch 60 is struck again instead of tied. The note on channel 3 goes on until 10 + 30 = 40.
  EXPECT_EQ(p.events, (lines{"0: 90 3C 64", "10: 92 3C 64", "30: 80 3C 00", "30: 90 3C 64",
                             "35: 80 3C 00", "40: 82 3C 00"}));
  EXPECT_EQ(p.end_tick, 40u);
}

// The header counts channels from 0 with port B at 0x10, so 0x12 gives status 92. E6 counts from
// 1: 17 is the first channel of port B (C0) and 16 the last of port A (CF). The note-off keeps the
// port its note started on.
TEST(ExecuteNotes, PortBChannels) {
  track_description track;
  track.channel = 0x12;  // port B, channel 3
  played p = play(one_track({note(60, 10, 5, 100), command(0xE6, 0, 17), command(0xEC, 0, 5),
                             command(0xE6, 0, 16), command(0xEC, 0, 6), end_of_track()},
                            track));
  EXPECT_EQ(p.events, (lines{"0: B 92 3C 64", "5: B 82 3C 00", "10: B C0 05", "10: CF 06"}));
}

// Notes and channel messages mixed with what warns, changes the port or
// makes a long delta keep their order and their ports, and note-offs due
// on another port name it first.
TEST(ExecuteNotes, CommonEventsAndTheRestInterleave) {
  // The dropped EB still takes its step of 5, so the next one falls on tick 5. Channel 18 is the
  // second channel of port B. The note-off at 30 belongs to port A although the track has been on
  // B since tick 10, so the port has to be named for it and again for the note at 220.
  played p = play(one_track({note(60, 0, 30, 100), note(61, 0, 5, 200), command(0xEB, 5, 7, 0x90),
                             command(0xEB, 5, 7, 100), command(0xE6, 0, 18), note(62, 10, 5, 90),
                             rest(200), note(64, 10, 5, 100), end_of_track()}));
  EXPECT_EQ(p.events, (lines{"0: 90 3C 64", "5: B0 07 64", "10: B 91 3E 5A", "15: B 81 3E 00",
                             "30: 80 3C 00", "220: B 91 40 64", "225: B 81 40 00"}));
  EXPECT_EQ(p.end_tick, 230u);
  EXPECT_EQ(p.warnings, (lines{"track 1, tick 0: note velocity 200 above 127 dropped",
                               "track 1, tick 0: command EB with a data byte above 7F dropped"}));

  // A loop plays far more notes than the room made for the track's events.
  p = play(one_track({loop_start(), command(0xEE, 0, 0, 64), note(60, 1, 1, 100), loop_end(200), end_of_track()}));
  lines expected;
  // Gate and step are both 1, so a pass begins on the tick where the note before ends. The
  // note-off comes first, then the pitch bend, then the note-on, and the last note-off falls on
  // 200, after the final pass.
  for (int tick = 0; tick < 200; ++tick) {
    if (tick > 0) expected.push_back(std::to_string(tick) + ": 80 3C 00");
    expected.push_back(std::to_string(tick) + ": E0 00 40");
    expected.push_back(std::to_string(tick) + ": 90 3C 64");
  }
  expected.push_back("200: 80 3C 00");
  EXPECT_EQ(p.events, expected);
  EXPECT_EQ(p.end_tick, 200u);
}

// The shift moves the end of the track along with its notes: 10 becomes 15.
TEST(ExecuteNotes, StepShiftMovesTheTrack) {
  track_description late;
  late.step_shift = 5;
  played p = play(one_track({note(60, 10, 5, 100), end_of_track()}, late));
  EXPECT_EQ(p.events, (lines{"5: 90 3C 64", "10: 80 3C 00"}));
  EXPECT_EQ(p.end_tick, 15u);

  // Events before tick 0 move to 0; their note-offs stay where they were.
  track_description early;
  // The first note moves from 0 to -3 and is held at 0, but its end is reckoned from the unheld
  // tick: -3 + 5 = 2. It therefore sounds for 2 ticks instead of 5, and everything after it keeps
  // its place, with the second note at 10 - 3 = 7.
  early.step_shift = -3;
  p = play(one_track({note(60, 10, 5, 100), note(62, 10, 5, 100), end_of_track()}, early));
  EXPECT_EQ(p.events, (lines{"0: 90 3C 64", "2: 80 3C 00", "7: 90 3E 64", "12: 80 3E 00"}));
  EXPECT_EQ(p.warnings, lines{"track 1, tick 0: events before tick 0 moved to tick 0"});
}

// Channels FF and 80 are off, and mode 1 mutes a track that has a channel. The events still run
// and take their steps, so the tempo change falls on tick 10 after the note and the key change on
// 20, just as in a track that is heard. The tempo at tick 0 is the header's.
TEST(ExecuteChannel, OffAndMutedTracksSendNothingButKeepTempo) {
  for (auto [channel, mode] : {std::pair<std::uint8_t, std::uint8_t>{0xFF, 0}, {0x80, 0}, {0x00, 1}}) {
    SCOPED_TRACE(::testing::Message() << "channel " << int(channel) << " mode " << int(mode));
    track_description track;
    track.channel = channel;
    track.mode = mode;
    played p = play(one_track({note(60, 10, 5, 100), command(0xEB, 0, 7, 100),
                               command(0x98, 0, 0, 0), continuation(0x41, 0xF7),
                               command(0xDE, 0, 0, 0), tempo(128, 0, 10), command(0xF5, 0x01),
                               end_of_track()},
                              track));
    EXPECT_TRUE(p.ok);
    EXPECT_TRUE(p.events.empty());
    EXPECT_FALSE(p.plays);
    EXPECT_EQ(p.conductor, (lines{"0: tempo 500000", "10: tempo 250000", "20: key 1 0"}));
  }
}

// E2 and E1 turn into two messages, and the bank (controller 00 or 20) must come before the
// program change, because a bank select takes effect with the program change after it. E5 sends
// nothing but takes its step of 5, which puts the last message at tick 5.
TEST(ExecuteChannel, ChannelCommandsKeepTheirOrder) {
  played p = play(one_track({command(0xEB, 0, 7, 100), command(0xEC, 0, 5), command(0xE2, 0, 6, 1),
                             command(0xE1, 0, 7, 2), command(0xEE, 0, 0, 64), command(0xEA, 0, 30),
                             command(0xED, 0, 60, 20), command(0xE5, 5, 12), command(0xEB, 0, 10, 64),
                             end_of_track()}));
  EXPECT_EQ(p.events, (lines{"0: B0 07 64", "0: C0 05", "0: B0 00 01", "0: C0 06", "0: B0 20 02",
                             "0: C0 07", "0: E0 00 40", "0: D0 1E", "0: A0 3C 14", "5: B0 0A 40"}));
}

// The three dropped commands take their steps of 1, so the good one is at tick 3. E2 is dropped as
// a whole: its program 1 is valid, but with a bank of 80 neither message is sent. One warning
// stands for all three commands.
TEST(ExecuteChannel, DataBytesAbove7FAreDropped) {
  played p = play(one_track({command(0xEC, 1, 0x80), command(0xEB, 1, 7, 0x90), command(0xE2, 1, 1, 0x80),
                             command(0xEC, 1, 3), end_of_track()}));
  EXPECT_EQ(p.events, lines{"3: C0 03"});
  EXPECT_EQ(p.warnings, lines{"track 1, tick 0: command EC with a data byte above 7F dropped"});
}

// The channel in force stays, so the note goes out on channel 1 rather than being silenced as it
// would be after a change to 0.
TEST(ExecuteChannel, ChannelChangeAbove32IsIgnored) {
  played p = play(one_track({command(0xE6, 0, 33), note(60, 10, 5, 100), end_of_track()}));
  EXPECT_EQ(p.events, (lines{"0: 90 3C 64", "5: 80 3C 00"}));
  EXPECT_EQ(p.warnings, lines{"track 1, tick 0: channel change to 33 ignored"});
}

// In an event written in braces the second number is the byte where other events have their step.
// F5 reads its key code there, and the other codes listed as timeless carry values such as 9 or 7
// to show up at once: a step taken by mistake would move the note after them.
TEST(ExecuteSteps, WhichEventsTakeTime) {
  // Commands that carry a step advance by it; F5-FE, continuation events
  // and undefined codes take no time.
  check_cases({
      {"98 takes its own step, not its continuations'",
       {command(0x98, 10, 0, 0), continuation(0x41, 0x10), {0xF7, 7, 0x42, 0xF7}, note(60, 1, 1, 100),
        end_of_track()},
       {"0: F0 41 10 42 F7", "10: 90 3C 64", "11: 80 3C 00"}, 11},
      {"99 takes its step and swallows its text",
       {command(0x99, 10, 0, 0), {0xF7, 7, 'A', 'B'}, note(60, 1, 1, 100), end_of_track()},
       {"10: 90 3C 64", "11: 80 3C 00"}, 11},
      {"F5, F6, F7, F9/F8, FD take no time",
       {{0xF5, 1, 0, 0}, {0xF6, 9, 'h', 'i'}, {0xF7, 9, 0, 0}, {0xF9, 9, 0, 0}, {0xF8, 1, 0, 0},
        {0xFD, 9, 0, 0}, note(60, 1, 1, 100), end_of_track()},
       {"0: text hi", "0: 90 3C 64", "1: 80 3C 00"}, 1},
      {"undefined codes take no time",
       {{0x80, 9, 0, 0}, {0xC4, 9, 0, 0}, {0xD4, 9, 0, 0}, {0xE0, 9, 0, 0}, {0xFF, 9, 0, 0},
        note(60, 1, 1, 100), end_of_track()},
       {"0: 90 3C 64", "1: 80 3C 00"}, 1},
      {"E5, D0, D1, DD, DF take their step",
       {command(0xE5, 1), command(0xD0, 1), command(0xD1, 1, 0x10, 0x4C), command(0xDD, 1),
        command(0xDF, 1, 0x10, 0x42), note(60, 1, 1, 100), end_of_track()},
       {"5: 90 3C 64", "6: 80 3C 00"}, 6},
  });
}

// The warning names the first code met, 80. E0 is undefined too but stays silent, as the warning
// is given once for the track and not once per code.
TEST(ExecuteSteps, UndefinedCommandsWarnOncePerTrack) {
  played p = play(one_track({{0x80, 9, 0, 0}, {0xE0, 9, 0, 0}, note(60, 1, 1, 100), end_of_track()}));
  EXPECT_EQ(p.warnings, lines{"track 1, tick 0: undefined command 80 ignored"});
}

// The argument of `same_measure` is the index of the event to jump to, counted from 0. Loops and
// replays combine: a loop in a replayed measure starts with a fresh count, so two passes of 10
// ticks played twice end at 40. A replay in a loop comes back to the loop in each pass, giving 10
// + 2 x (10 + 10) = 50.
TEST(ExecuteLoops, CountedEndlessNestedAndReplayed) {
  check_cases({
      {"a count of 3 plays the body three times",
       {loop_start(), note(60, 10, 5, 100), loop_end(3), end_of_track()},
       {"0: 90 3C 64", "5: 80 3C 00", "10: 90 3C 64", "15: 80 3C 00", "20: 90 3C 64", "25: 80 3C 00"}, 30},
      {"a count of 1 plays it once",
       {loop_start(), note(60, 10, 5, 100), loop_end(1), end_of_track()},
       {"0: 90 3C 64", "5: 80 3C 00"}, 10},
      {"count 0 is endless: two passes",
       {loop_start(), note(60, 10, 5, 100), loop_end(0), end_of_track()},
       {"0: 90 3C 64", "5: 80 3C 00", "10: 90 3C 64", "15: 80 3C 00"}, 20},
      {"count 255 is endless too",
       {loop_start(), note(60, 10, 5, 100), loop_end(255), end_of_track()},
       {"0: 90 3C 64", "5: 80 3C 00", "10: 90 3C 64", "15: 80 3C 00"}, 20},
      {"nested 2 x 2",
       {loop_start(), loop_start(), note(60, 10, 5, 100), loop_end(2), note(62, 10, 5, 100), loop_end(2),
        end_of_track()},
       {"0: 90 3C 64", "5: 80 3C 00", "10: 90 3C 64", "15: 80 3C 00", "20: 90 3E 64", "25: 80 3E 00",
        "30: 90 3C 64", "35: 80 3C 00", "40: 90 3C 64", "45: 80 3C 00", "50: 90 3E 64", "55: 80 3E 00"},
       60},
      {"a loop inside a replayed measure",
       {loop_start(), note(60, 10, 5, 100), loop_end(2), measure_end(), same_measure(0), end_of_track()},
       {"0: 90 3C 64", "5: 80 3C 00", "10: 90 3C 64", "15: 80 3C 00", "20: 90 3C 64", "25: 80 3C 00",
        "30: 90 3C 64", "35: 80 3C 00"}, 40},
      {"a replay inside a loop",
       {note(60, 10, 5, 100), measure_end(), loop_start(), same_measure(0), note(62, 10, 5, 100), loop_end(2),
        end_of_track()},
       {"0: 90 3C 64", "5: 80 3C 00", "10: 90 3C 64", "15: 80 3C 00", "20: 90 3E 64", "25: 80 3E 00",
        "30: 90 3C 64", "35: 80 3C 00", "40: 90 3E 64", "45: 80 3E 00"}, 50},
      {"a loop end without a start is ignored",
       {note(60, 10, 5, 100), loop_end(3), end_of_track()},
       {"0: 90 3C 64", "5: 80 3C 00"}, 10},
  });
}

// Three differs from the default of two passes, so the case fails if the option is not passed on.
TEST(ExecuteLoops, EndlessPassesFollowTheOption) {
  play_options options;
  options.endless_loop_passes = 3;
  check_cases({{"count 0, three passes",
                {loop_start(), note(60, 10, 5, 100), loop_end(0), end_of_track()},
                {"0: 90 3C 64", "5: 80 3C 00", "10: 90 3C 64", "15: 80 3C 00", "20: 90 3C 64", "25: 80 3C 00"},
                30}},
              options);
}

TEST(ExecuteLoops, CountIsReadOnFirstArrival) {
  // The pass count of an F8 is taken when it is first reached; a nested
  // loop's counter starts afresh on every pass of the outer loop.
  played p = play(one_track({loop_start(), loop_start(), rest(1), loop_end(3), loop_end(2), note(60, 1, 1, 100),
                             end_of_track()}));
  // The rest runs 2 x 3 = 6 times before the note. A counter left used up by the first outer pass
  // would bring the note earlier.
  EXPECT_EQ(p.events, (lines{"6: 90 3C 64", "7: 80 3C 00"}));
}

// Each level doubles the one rest inside, so 16 levels take 2 to the 16th = 65536 ticks, still
// well below the default event and tick limits.
TEST(ExecuteLoops, SixteenLevelsPlaySeventeenFail) {
  std::vector<rcp_event> events(16, loop_start());
  events.push_back(rest(1));
  for (int i = 0; i < 16; ++i) events.push_back(loop_end(2));
  events.push_back(note(60, 1, 1, 100));
  events.push_back(end_of_track());
  played p = play(one_track(events));
  EXPECT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.events, (lines{"65536: 90 3C 64", "65537: 80 3C 00"}));

  // One more start in front makes 17 levels. The depth is checked as loops open, so the error
  // comes at tick 0, before the rest is reached.
  events.insert(events.begin(), loop_start());
  p = play(one_track(events));
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, "track 1, tick 0: loops nested deeper than 16 levels");
}

// In the second case the last FC points at an FC, which leads on to event 0; the measure's FD then
// returns to after the FC first met, not to the one in the chain. In the last case the replay
// starts behind the note of pitch 62 and runs into FE. That ends the track for good, without a
// return, so 62 is never heard.
TEST(ExecuteSameMeasure, ReplaysChainsAndEnds) {
  check_cases({
      {"FC replays the measure up to its FD and goes on after the FC",
       {note(60, 10, 5, 100), note(62, 10, 5, 100), measure_end(), same_measure(0), note(64, 10, 5, 100),
        end_of_track()},
       {"0: 90 3C 64", "5: 80 3C 00", "10: 90 3E 64", "15: 80 3E 00", "20: 90 3C 64", "25: 80 3C 00",
        "30: 90 3E 64", "35: 80 3E 00", "40: 90 40 64", "45: 80 40 00"}, 50},
      {"a jump to an FC follows it",
       {note(60, 10, 5, 100), measure_end(), same_measure(0), measure_end(), same_measure(2), end_of_track()},
       {"0: 90 3C 64", "5: 80 3C 00", "10: 90 3C 64", "15: 80 3C 00", "20: 90 3C 64", "25: 80 3C 00"}, 30},
      {"an FC met inside a replay ends the replay",
       {note(60, 10, 5, 100), same_measure(3), measure_end(), note(62, 10, 5, 100), measure_end(),
        same_measure(0), end_of_track()},
       // 60, then FC->62 replay, FD returns; FD; 62; FD; FC->0: 60, then the FC inside returns.
       {"0: 90 3C 64", "5: 80 3C 00", "10: 90 3E 64", "15: 80 3E 00", "20: 90 3E 64", "25: 80 3E 00",
        "30: 90 3C 64", "35: 80 3C 00"}, 40},
      {"FE inside a replay ends the track",
       {same_measure(2), note(62, 10, 5, 100), note(60, 10, 5, 100), end_of_track()},
       {"0: 90 3C 64", "5: 80 3C 00"}, 10},
  });
}

// An FC pointing at itself and two pointing at each other would be followed forever without a step
// being taken, so the track fails. A target outside the track is milder: that one event is skipped
// with a warning and the rest plays.
TEST(ExecuteSameMeasure, CyclesFailAndBadTargetsAreSkipped) {
  played self = play(one_track({note(60, 10, 5, 100), same_measure(1), end_of_track()}));
  EXPECT_FALSE(self.ok);
  EXPECT_EQ(self.error, "track 1, tick 10: same-measure jumps form a cycle");

  played cycle = play(one_track({same_measure(1), same_measure(0), end_of_track()}));
  EXPECT_FALSE(cycle.ok);
  EXPECT_EQ(cycle.error, "track 1, tick 0: same-measure jumps form a cycle");

  rcp_event outside = same_measure(50);
  played skipped = play(one_track({outside, note(60, 10, 5, 100), end_of_track()}));
  EXPECT_TRUE(skipped.ok);
  EXPECT_EQ(skipped.events, (lines{"0: 90 3C 64", "5: 80 3C 00"}));
  // The warning gives the byte offset the event carries, 244, and not the event index 50 the test
  // asked for.
  EXPECT_EQ(skipped.warnings, lines{"track 1, tick 0: same-measure jump to offset 244 outside the track ignored"});
}

// The nested loops would run the rest 100 x 100 times without moving on in time. No tick limit
// could stop that, which is why events are counted as well.
TEST(ExecuteBudget, RunawayTracksFail) {
  play_options options;
  options.max_events = 1000;
  played p = play(one_track({loop_start(), loop_start(), rest(0), loop_end(100), loop_end(100), end_of_track()}),
                  options);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, "track 1, tick 0: execution exceeds 1000 events");

  // Resetting the options restores the default event limit, so that only the tick limit can end
  // the next two tracks. Four rests of 255 reach 1020, the first multiple above 1000, and the
  // error names that tick.
  options = {};
  options.max_tick = 1000;
  p = play(one_track({loop_start(), rest(255), loop_end(10), end_of_track()}), options);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, "track 1, tick 1020: the track runs past tick 1000");

  // Tick 1000 itself is still allowed, so the four rests pass and the note starts there. Its
  // note-off at 1001 is what fails, with an error of its own.
  p = play(one_track({rest(250), rest(250), rest(250), rest(250), note(60, 10, 1, 100), end_of_track()}),
           options);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, "track 1, tick 1000: a note ends past tick 1000");
}

// DD, DF, D0 and D1 send nothing and set the device, model or address that later messages use. A
// Roland checksum brings the sum of address and data to a multiple of 128: 40 + 01 + 30 + 05 is
// hex 76, or 118, which leaves 10, sent as 0A. In the first case the sum is exactly 128, where
// plain subtraction would give 128, not a valid data byte, so 00 is sent.
TEST(ExecuteExclusive, DevicesAndChecksums) {
  // In the track exclusive, 80 and 81 stand for the two data bytes of the 98 event, 82 for the
  // channel, 83 starts the sum and 84 sends the checksum; 83 itself sends nothing. The sum 40 + 11
  // + 22 + 00 is hex 73, or 115, which leaves 13, sent as 0D. The FB-01 value AB goes out low half
  // first, as 0B 0A. A DX parameter of 85 sends 05 and adds 1 to the group byte.
  check_cases({
      {"Roland DT1 with the default device, checksum of a sum that is a multiple of 128 is 00",
       {command(0xDD, 0, 0x40, 0x00), command(0xDE, 0, 0x3F, 0x01), end_of_track()},
       {"0: F0 41 10 16 12 40 00 3F 01 00 F7"}, 0},
      {"Roland DT1 after DF",
       {command(0xDF, 0, 0x10, 0x42), command(0xDD, 0, 0x40, 0x01), command(0xDE, 0, 0x30, 0x05),
        end_of_track()},
       {"0: F0 41 10 42 12 40 01 30 05 0A F7"}, 0},
      {"Yamaha D2 uses D1's device and model, no checksum; D3 is XG",
       {command(0xD1, 0, 0x10, 0x4C), command(0xD0, 0, 0x08, 0x00), command(0xD2, 0, 0x07, 0x40),
        command(0xD3, 0, 0x01, 0x02), end_of_track()},
       {"0: F0 43 10 4C 08 00 07 40 F7", "0: F0 43 10 4C 08 00 01 02 F7"}, 0},
      {"Roland MKS-7",
       {command(0xDC, 0, 0x05, 0x06), end_of_track()},
       {"0: F0 41 32 00 05 06 F7"}, 0},
      {"DX voice parameter above 127 moves into the group byte",
       {command(0xC1, 0, 0x85, 0x63), command(0xC0, 0, 0x02, 0xFF), end_of_track()},
       {"0: F0 43 10 01 05 63 F7", "0: F0 43 10 08 02 7F F7"}, 0},
      {"FB-01 splits the value into nibbles; system and TX81Z forms",
       {command(0xC5, 0, 0x10, 0xAB), command(0xC6, 0, 0x20, 0x01), command(0xCA, 0, 0x01, 0x02),
        command(0xCB, 0, 0x03, 0x04), command(0xC9, 0, 0x05, 0x06), end_of_track()},
       {"0: F0 43 10 15 10 0B 0A F7", "0: F0 43 75 00 10 20 01 F7", "0: F0 43 10 10 7B 01 02 F7",
        "0: F0 43 10 10 7C 03 04 F7", "0: F0 43 10 10 05 06 F7"}, 0},
      {"a device message with a byte above 7F is dropped",
       {command(0xDE, 0, 0x80, 0x00), command(0xD2, 0, 0x00, 0x90), end_of_track()},
       {}, 0},
      {"track exclusive with gate, velocity, channel and sums",
       {command(0x98, 0, 0x11, 0x22), continuation(0x41, 0x10), continuation(0x42, 0x12),
        continuation(0x83, 0x40), continuation(0x80, 0x81), continuation(0x82, 0x84), continuation(0xF7, 0xF7),
        end_of_track()},
       {"0: F0 41 10 42 12 40 11 22 00 0D F7"}, 0},
      {"track exclusive without continuation is skipped",
       {command(0x98, 0, 0, 0), note(60, 1, 1, 100), end_of_track()},
       {"0: 90 3C 64", "1: 80 3C 00"}, 1},
  });
}

TEST(ExecuteExclusive, UserExclusivesFromTheHeader) {
  song_description song;
  // Here 80 takes the first data byte of the 90 event, which is 00. The sum 40 + 00 + 7F + 00 is
  // 191, or 63 modulo 128, so 84 sends 65, hex 41.
  song.user_exclusives[0] = {0x41, 0x10, 0x42, 0x12, 0x83, 0x40, 0x00, 0x7F, 0x80, 0x84, 0xF7};
  song.user_exclusives[1] = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00};  // no F7 of its own... padded
  song.user_exclusives[2] = {};                                           // empty: all F7
  song.user_exclusives[3] = {0x41, 0x90, 0x01};                           // invalid byte
  track_description track;
  track.channel = 0x05;
  // The four commands take one tick each, whether their message is sent, empty or invalid, so the
  // tick in a warning tells which one it is about and the track ends at 4.
  track.events = {command(0x90, 1, 0x00, 0x00), command(0x91, 1), command(0x92, 1), command(0x93, 1),
                  end_of_track()};
  song.tracks.push_back(track);
  played p = play(song);
  // The second message has no F7 in its own bytes and still ends with exactly one. The two skipped
  // messages leave no partial bytes behind.
  EXPECT_EQ(p.events, (lines{"0: F0 41 10 42 12 40 00 7F 00 41 F7", "1: F0 43 10 4C 00 00 7E 00 F7"}));
  EXPECT_EQ(p.warnings, (lines{"track 1, tick 2: empty exclusive message skipped",
                               "track 1, tick 3: exclusive message with an invalid byte (80 or above) dropped"}));
  EXPECT_EQ(p.end_tick, 4u);
}

TEST(ExecuteTempo, RatiosRoundToWholeBeatsPerMinute) {
  struct tempo_case {
    std::uint8_t header;
    std::uint8_t ratio;
    std::uint32_t expected;
  };
  // The tempo is header x ratio / 64, cut to a whole number before it is turned into microseconds:
  // 125 x 70 / 64 = 136.7 gives 136, and 60000000 / 136 = 441176. For 30 x 4 / 64 the result is 1
  // BPM, whose 60000000 microseconds do not fit the three bytes of a tempo event, so the highest
  // value they hold is used.
  const tempo_case cases[] = {
      {120, 64, 500000},  {120, 128, 250000}, {120, 32, 1000000},
      {125, 70, 441176},  // 136.7 BPM is played as 136
      {255, 255, 59055}, {30, 4, 0xFFFFFF},  // 1 BPM: the slowest tempo an SMF holds
  };
  for (const tempo_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.header) << " x " << int(c.ratio));
    song_description song = one_track({tempo(c.ratio), end_of_track()});
    song.tempo = c.header;
    played p = play(song);
    // There is one line, not two: a tempo change at tick 0 takes the place of the header's tempo.
    EXPECT_EQ(p.conductor, lines{"0: tempo " + std::to_string(c.expected)});
  }
}

// Ratios apply to the header's tempo of 120, not to the one in force. After 128 has doubled it to
// 240, a ratio of 64 returns to 120 (500000) rather than keeping 240. Ratio 0 would mean a tempo
// of zero, so the one before stays.
TEST(ExecuteTempo, GradationChangesAtOnceAndRatioZeroIsIgnored) {
  played p = play(one_track({tempo(128, 0, 10), tempo(64, 20, 10), tempo(0, 0, 10), end_of_track()}));
  EXPECT_EQ(p.conductor, (lines{"0: tempo 250000", "10: tempo 500000"}));
  EXPECT_EQ(p.warnings, (lines{"track 1, tick 10: tempo gradation not reproduced; tempo changed at once",
                               "track 1, tick 20: tempo ratio 0 ignored"}));
}

// Code 0A is 2 accidentals with the flat bit, so -2; 11 is one sharp with the minor bit. All three
// changes are kept although they share a tick, in the order they came, and 20 is the first code
// that is refused.
TEST(ExecuteTempo, KeySignatures) {
  played p = play(one_track({{0xF5, 0x03, 0, 0}, {0xF5, 0x0A, 0, 0}, {0xF5, 0x11, 0, 0}, {0xF5, 0x20, 0, 0},
                             end_of_track()}));
  EXPECT_EQ(p.conductor, (lines{"0: key 3 0", "0: key -2 0", "0: key 1 1", "0: tempo 500000"}));
  EXPECT_EQ(p.warnings, lines{"track 1, tick 0: key signature code 20 ignored"});
}

}  // namespace
}  // namespace rcp2smf
