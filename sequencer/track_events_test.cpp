/*
 * Checks what read_track_events makes of stored tracks, from raw bytes to decoded fields. Helpers
 * build a song in memory, parse it with read_rcp and decode its first track; the tests then
 * compare the events with tables written out by hand. The 4-byte and the 6-byte encoding go
 * through the same steps and share the same expectations on loops, carried bytes and jumps.
 * Decoded tracks hold a view of the stored bytes, not a copy, so file, song and events have to
 * stay alive together.
 */
#include "track_events.h"

#include <gtest/gtest.h>

#include "rcp_builder.h"

namespace rcp2smf {
namespace {

using namespace rcp2smf::testing;

// The events of the first track of a song holding `events`.
struct decoded {
  // Kept beside the events because track_events::bytes is only a view: were the file or the song a
  // local of decode, carried_bytes could read freed memory once decode had returned.
  std::vector<std::uint8_t> file;
  rcp_song song;
  track_events events;
};

// The result goes to an out parameter because ASSERT_TRUE returns from the function it stands in
// and so needs one returning void. A failed parse ends this helper, not the test that called it.
void decode(const std::vector<rcp_event>& events, decoded& out) {
  out.file = build_rcp(events);
  diagnostics diag;
  ASSERT_TRUE(read_rcp(out.file, out.song, diag)) << diag.error;
  read_track_events(out.song.tracks[0], out.events);
}

TEST(TrackEvents, FieldsOfTheFourByteEvents) {
  decoded d;
  // The tempo builder takes its step last: tempo(70, 3, 12) has to decode to step 12, p1 70 and p2
  // 3.
  decode({note(60, 24, 200, 100), command(0xEB, 5, 7, 99), tempo(70, 3, 12), {0xF5, 0x11, 0, 0}, loop_start(),
          loop_end(3), loop_end(0), loop_end(255), end_of_track()},
         d);
  struct expected_event {
    std::uint8_t code;
    std::uint16_t step;
    std::uint16_t p1;
    std::uint8_t p2;
  };
  const expected_event expected[] = {
      {60, 24, 200, 100}, {0xEB, 5, 7, 99}, {0xE7, 12, 70, 3}, {0xF5, 0x11, 0, 0}, {0xF9, 0, 0, 0},
      {0xF8, 3, 0, 0},    // three passes
      {0xF8, 0, 0, 0},    // endless
      {0xF8, 0, 0, 0},    // 255 passes are endless too
      {0xFE, 0xFE, 0xFE, 0xFE},
  };
  // The count must stop the test when it differs, since the loop below indexes both lists and
  // would read past the shorter one.
  ASSERT_EQ(d.events.events.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const track_event& event = d.events.events[i];
    EXPECT_EQ(event.code, expected[i].code);
    EXPECT_EQ(event.step, expected[i].step);
    EXPECT_EQ(event.p1, expected[i].p1);
    EXPECT_EQ(event.p2, expected[i].p2);
  }
  // The end event's p1 is 0xFE, or 254, which is more than 200, so this also shows that commands
  // do not count towards the longest gate.
  EXPECT_EQ(d.events.longest_gate, 200);
}

TEST(TrackEvents, CommentsAndContinuationsCarryTheirLastTwoBytes) {
  decoded d;
  // The 9 in the comment's second byte is no part of its text. The last continuation carries 0xF7,
  // its own event code, which must come through as plain data.
  decode({{0xF6, 9, 'h', 'i'}, continuation('t', 'h'), continuation('e', 'r'), command(0x98, 1, 0x11, 0x22),
          continuation(0x41, 0xF7), end_of_track()},
         d);
  auto carried = [&](std::size_t i) {
    std::span<const std::uint8_t> bytes = carried_bytes(d.events, d.events.events[i]);
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(carried(0), "hi");
  EXPECT_EQ(carried(1), "th");
  EXPECT_EQ(carried(2), "er");
  EXPECT_EQ(carried(4), "\x41\xF7");
}

TEST(TrackEvents, SameMeasureTargetsBecomeEventIndexes) {
  struct jump_case {
    const char* name;
    rcp_event jump;
    std::uint16_t target;
    std::uint16_t measure;
    std::uint32_t written;
  };
  // Targets are byte offsets, with the first event at 44: 56 gives (56 - 44) / 4 = 3. Offsets of
  // events are multiples of four, so two low bits are free for a measure number above 255, and
  // `written` is expected without them.
  const jump_case cases[] = {
      {"the first event", same_measure(0), 0, 0, 44},
      {"the jump itself", same_measure(3), 3, 0, 56},
      {"the last event", same_measure(4), 4, 0, 60},
      {"a measure number above 255 in the low bits of byte 2", same_measure(1, 0x2FF), 1, 0x2FF, 48},
      {"just past the last event", same_measure(5), NO_JUMP_TARGET, 0, 64},
      {"inside the track header", {0xFC, 0, 40, 0}, NO_JUMP_TARGET, 0, 40},
      {"far past the track", {0xFC, 0, 0, 0x10}, NO_JUMP_TARGET, 0, 0x1000},
  };
  for (const jump_case& c : cases) {
    SCOPED_TRACE(c.name);
    decoded d;
    // Five events, so indexes 0 to 4 are valid targets and 5 is the first one outside.
    decode({note(60, 10, 5, 100), measure_end(), rest(1), c.jump, end_of_track()}, d);
    const track_event& jump = d.events.events[3];
    EXPECT_EQ(jump.code, CMD_SAME_MEASURE);
    EXPECT_EQ(jump.p1, c.target);
    EXPECT_EQ(jump.step, c.measure);
    EXPECT_EQ(jump.data, c.written);
  }
}

TEST(TrackEvents, APartialLastEventIsLeftOut) {
  song_description song;
  song.tracks = {track_of(0, {note(60, 10, 5, 100), same_measure(2)})};
  // The cut below relies on the end event closing the file; with another track written after it,
  // the lost byte would be that track's.
  song.fill_tracks = false;
  std::vector<std::uint8_t> file = build_rcp(song);
  file.resize(file.size() - 1);  // the end event loses its last byte
  rcp_song read;
  diagnostics diag;
  ASSERT_TRUE(read_rcp(file, read, diag)) << diag.error;
  track_events events;
  events.events.resize(40);  // room from another track is reused, not kept
  read_track_events(read.tracks[0], events);
  ASSERT_EQ(events.events.size(), 2u);
  // The jump's target, the end event, is no longer in the track.
  EXPECT_EQ(events.events[1].p1, NO_JUMP_TARGET);
}

void decode_rcp3(const std::vector<rcp3_event>& events, decoded& out) {
  out.file = build_rcp3(events);
  diagnostics diag;
  ASSERT_TRUE(read_rcp(out.file, out.song, diag)) << diag.error;
  read_track_events(out.song.tracks[0], out.events);
}

// RCP 3.0 events: 16-bit steps, gates and first parameters, the second
// parameter in byte 1; F8 counts in the step field, F5's key in its low byte.
TEST(TrackEvents, FieldsOfTheSixByteEvents) {
  decoded d;
  // Values such as 300 (0x012C) need both bytes of a field in the right order; swapped, they would
  // read as 0x2C01.
  decode_rcp3({rcp3_note(60, 300, 400, 100), rcp3_command(0xEB, 5, 7, 0x55), rcp3_tempo(0x0100, 3, 12),
               rcp3_command(0xE6, 0, 17), rcp3_command(0xF5, 0x0309), rcp3_loop_start(), rcp3_loop_end(0x0102),
               rcp3_loop_end(0), rcp3_loop_end(0xFFFF), rcp3_measure_end(), rcp3_end_of_track()},
              d);
  struct expected_event {
    std::uint8_t code;
    std::uint16_t step;
    std::uint16_t p1;
    std::uint8_t p2;
  };
  const expected_event expected[] = {
      {60, 300, 400, 100}, {0xEB, 5, 7, 0x55}, {0xE7, 12, 0x0100, 3}, {0xE6, 0, 17, 0},
      {0xF5, 0x09, 0, 0},        // the key code is the step's low byte
      {0xF9, 0, 0, 0},
      {0xF8, 0x0102, 0, 0},      // 258 passes
      {0xF8, 0, 0, 0},           // endless
      {0xF8, 0xFFFF, 0, 0},      // 65535 passes, not endless
      {0xFD, 0xFD, 0xFD, 0xFD},  // filler
      {0xFE, 0xFE, 0xFE, 0xFE},
  };
  EXPECT_EQ(d.events.carried, 5u);
  ASSERT_EQ(d.events.events.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const track_event& event = d.events.events[i];
    EXPECT_EQ(event.code, expected[i].code);
    EXPECT_EQ(event.step, expected[i].step);
    EXPECT_EQ(event.p1, expected[i].p1);
    EXPECT_EQ(event.p2, expected[i].p2);
  }
  EXPECT_EQ(d.events.longest_gate, 400);  // the 0xFD "gate" of the measure end is no note's
}

TEST(TrackEvents, RcpThreeCommentsAndContinuationsCarryFiveBytes) {
  decoded d;
  decode_rcp3({rcp3_carrying(0xF6, {'H', 'e', 'l', 'l', 'o'}), rcp3_carrying(0xF7, {' ', 'G', '3', '6', ' '}),
               rcp3_end_of_track()},
              d);
  auto carried = [&](std::size_t i) {
    std::span<const std::uint8_t> bytes = carried_bytes(d.events, d.events.events[i]);
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(carried(0), "Hello");
  EXPECT_EQ(carried(1), " G36 ");
}

// RCP 3.0 jump targets count events from the track's first, biased by 0x30.
TEST(TrackEvents, RcpThreeSameMeasureTargetsAreEventIndexes) {
  struct jump_case {
    const char* name;
    std::uint16_t written;
    std::uint16_t target;
  };
  // The index is the written value less 0x30, so 0x34 gives 4. Values below 0x30 have no index and
  // must not wrap round to a large one.
  const jump_case cases[] = {
      {"the first event", 0x30, 0},
      {"the last event", 0x34, 4},
      {"just past the last event", 0x35, NO_JUMP_TARGET},
      {"below the bias", 0x2F, NO_JUMP_TARGET},
      {"zero", 0, NO_JUMP_TARGET},
      {"far past the track", 0xFFFF, NO_JUMP_TARGET},
  };
  for (const jump_case& c : cases) {
    SCOPED_TRACE(c.name);
    decoded d;
    // The event of pitch 0 and step 1 fills index 2, which puts the jump at 3 and the end event at
    // 4.
    decode_rcp3({rcp3_note(60, 10, 5, 100), rcp3_measure_end(), rcp3_command(0, 1),
                 rcp3_command(0xFC, 0x0123, c.written), rcp3_end_of_track()},
                d);
    const track_event& jump = d.events.events[3];
    EXPECT_EQ(jump.code, CMD_SAME_MEASURE);
    EXPECT_EQ(jump.p1, c.target);
    EXPECT_EQ(jump.step, 0x0123);
    EXPECT_EQ(jump.data, c.written);
  }
}

}  // namespace
}  // namespace rcp2smf
