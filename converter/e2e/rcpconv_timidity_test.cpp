// The RCP files that rcpconv writes, read back by TiMidity++, a player that
// reads RCP files on its own terms. Its event trace (timidity -idvvvv) lists
// for every track its size, number and channel and every event as
// "[offset] tick Kind: ch=C step=S a=B2 b=B3 sp=0"; the test expects,
// track by track, exactly the events of the song description at their
// offsets and ticks. Continuation events of an exclusive message are not
// listed; the message shows as one ChannelExclusive event.
//
// Skipped with a message when timidity is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mmd_encode.h"
#include "mmd_song.h"
#include "process.h"
#include "timidity.h"

namespace {

using mmd_testing::command;
using mmd_testing::event4;
using mmd_testing::exclusive;
using mmd_testing::mmd_item;
using mmd_testing::mmd_song;
using mmd_testing::note;
using testsupport::temp_dir;

struct track_trace {
  int size = -1;
  int number = -1;
  int channel = -1;
  std::vector<std::string> events;
};

struct song_trace {
  int tempo = -1;
  std::vector<track_trace> tracks;
};

// Runs the trace on `file` in `dir` and returns everything it printed.
std::string timidity_trace(const temp_dir& dir, const std::string& file) {
  const testsupport::run_result result =
      testsupport::run_timidity(dir.path, {"-Or", "-o", "/dev/null", "-idvvvv", file});
  return result.out + result.err;
}

// An event line: "[offset] tick Kind...".
bool is_event_line(const std::string& line) {
  unsigned offset = 0, tick = 0;
  char kind = 0;
  return std::sscanf(line.c_str(), "[%u] %u %c", &offset, &tick, &kind) == 3;
}

song_trace parse_trace(const std::string& text) {
  song_trace song;
  std::istringstream in(text);
  std::string line;
  int value = 0;
  while (std::getline(in, line)) {
    if (std::sscanf(line.c_str(), "Tempo %d", &value) == 1 && song.tracks.empty()) {
      song.tempo = value;
    } else if (line.rfind("Track top:", 0) == 0) {
      song.tracks.emplace_back();
    } else if (song.tracks.empty()) {
      continue;
    } else if (std::sscanf(line.c_str(), "Track size %d", &value) == 1) {
      song.tracks.back().size = value;
    } else if (std::sscanf(line.c_str(), "Track number %d", &value) == 1) {
      song.tracks.back().number = value;
    } else if (std::sscanf(line.c_str(), "Track channel %d", &value) == 1) {
      song.tracks.back().channel = value;
    } else if (is_event_line(line)) {
      song.tracks.back().events.push_back(line);
    }
  }
  return song;
}

std::string event_line(std::size_t offset, unsigned tick, const std::string& kind, int channel,
                       const event4& e) {
  std::ostringstream line;
  line << '[' << offset << "] " << tick << ' ' << kind << ": ch=" << channel
       << " step=" << int{e[1]} << " a=" << int{e[2]} << " b=" << int{e[3]} << " sp=0";
  return line.str();
}

// The trace lines of a track of `events` on `channel`, closed by the
// measure end and end of track that every converted track carries.
std::vector<std::string> expected_lines(const std::vector<event4>& events, int channel) {
  std::vector<std::string> lines;
  std::size_t offset = 44;
  unsigned tick = 0;
  bool in_message = false;
  for (const event4& e : events) {
    if (in_message && e[0] == 0xF7) {
      offset += 4;
      continue;
    }
    in_message = false;
    std::string kind;
    if (e[0] < 0x80) {
      kind = "NoteOn " + std::to_string(e[0]);
    } else if (e[0] == 0x98) {
      kind = "ChannelExclusive";
      in_message = true;
    } else if (e[0] == 0xEB) {
      kind = "ControlChange";
    } else if (e[0] == 0xEC) {
      kind = "ProgChange";
    } else {
      ADD_FAILURE() << "no trace name known for event code " << int{e[0]};
    }
    lines.push_back(event_line(offset, tick, kind, channel, e));
    tick += e[1];
    offset += 4;
  }
  lines.push_back(event_line(offset, tick, "MeasureEnd", channel, {0xFD, 0xFD, 0xFD, 0xFD}));
  lines.push_back(event_line(offset + 4, tick, "EndOfTrack", channel, {0xFE, 0xFE, 0xFE, 0xFE}));
  return lines;
}

struct expected_track {
  int channel = 0;
  std::vector<event4> events;
};

// Converts `song`, traces the RCP file and compares it with `tracks`.
void expect_trace(const mmd_song& song, const std::vector<expected_track>& tracks) {
  ASSERT_EQ(tracks.size(), 18u);
  temp_dir dir;
  testsupport::write_file(dir.path / "SONG.MMD", mmd_testing::build_mmd(song));
  const testsupport::run_result result = testsupport::run_program(
      testsupport::program_path("RCPCONV_EXE", RCPCONV_DEFAULT_EXE), {"SONG.MMD"}, dir.path,
      {"LC_ALL=C"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  ASSERT_TRUE(std::filesystem::exists(dir.path / "SONG.RCP"));

  const song_trace trace = parse_trace(timidity_trace(dir, "SONG.RCP"));
  EXPECT_EQ(trace.tempo, song.tempo);
  ASSERT_EQ(trace.tracks.size(), 18u);
  for (std::size_t t = 0; t < 18; ++t) {
    SCOPED_TRACE("track " + std::to_string(t));
    EXPECT_EQ(trace.tracks[t].number, static_cast<int>(t));
    EXPECT_EQ(trace.tracks[t].channel, tracks[t].channel);
    EXPECT_EQ(trace.tracks[t].size, static_cast<int>(52 + 4 * tracks[t].events.size()));
    EXPECT_EQ(trace.tracks[t].events, expected_lines(tracks[t].events, tracks[t].channel));
  }
}

class Timidity : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::have_timidity()) GTEST_SKIP() << "timidity is not installed; RCP read-back not checked";
  }
};

// Three instruments and a copy of the first track on another channel:
// plain, compressed and repeated events, notes at one tick (step 0), an
// exclusive message with a step of its own, a control and a program change.
TEST_F(Timidity, ReadsEveryEventOfAnEnsemble) {
  const std::vector<mmd_item> lead = {
      exclusive({0x98, 12, 0, 0}, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}),
      command(0xEB, 0, 7, 100),  command(0xEC, 0, 73, 0),
      note(60, 48, 40, 100),     note(60, 48, 40, 100),  // repeat
      note(62, 48, 40, 100),                              // one byte differs
      note(64, 24, 20, 100),                              // three bytes differ
      note(65, 24, 20, 90),      note(67, 96, 90, 90),
      exclusive({0x98, 0, 0, 0}, {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x02, 0x0D, 0xF7}),
      note(72, 48, 44, 110),
  };
  const std::vector<mmd_item> bass = {
      command(0xEC, 0, 33, 0), note(36, 48, 40, 90), note(36, 48, 40, 90),
      note(36, 48, 40, 90),    note(43, 48, 40, 90), note(41, 96, 90, 80),
  };
  const std::vector<mmd_item> drums = {
      note(36, 0, 6, 110), note(42, 24, 6, 70), note(42, 24, 6, 70),
      note(38, 0, 6, 100), note(42, 24, 6, 70), note(42, 24, 6, 70),
  };
  mmd_song song;
  song.tempo = 140;
  song.title = "Trace test";
  song.streams = {mmd_testing::encode_stream(lead), mmd_testing::encode_stream(bass),
                  mmd_testing::encode_stream(drums), {}};
  std::vector<expected_track> expected(18);
  for (std::size_t t = 0; t < 18; ++t) {
    song.tracks[t] = {.channel = static_cast<std::uint8_t>(t % 16), .key_shift = 0, .stream = 3,
                      .offset = {}};
    expected[t].channel = static_cast<int>(t % 16);
  }
  song.tracks[0].stream = 0;
  song.tracks[1].stream = 1;
  song.tracks[2] = {.channel = 9, .key_shift = 0, .stream = 2, .offset = {}};
  song.tracks[5].stream = 0;
  expected[0].events = mmd_testing::rcp_events(lead);
  expected[1].events = mmd_testing::rcp_events(bass);
  expected[2] = {9, mmd_testing::rcp_events(drums)};
  expected[5].events = mmd_testing::rcp_events(lead);
  expect_trace(song, expected);
}

// Exclusive messages in each of their endings, written as raw streams: an
// 0xF7 closing a pair, an 0xF7 opening one, a repeat that begins a second
// message, and a message that the stream's end cuts short.
TEST_F(Timidity, ReadsExclusiveMessagesInEveryForm) {
  mmd_song song;
  song.tempo = 96;
  song.title = "Exclusive";
  song.streams = {
      // 98 0C 00 00, pairs 41 10 / 42 12 / 40 F7, then 8A 3C 30 on the 98 event
      {.events = {{0x98, 0x0C, 0x00, 0x00}, {0x41, 0x10}, {0x42, 0x12}, {0x40, 0xF7},
                  {0x8A, 0x3C, 0x30}}},
      // 98 05 06 07, F7 alone, a repeat (a new message), pair 41 F7, a note
      {.events = {{0x98, 0x05, 0x06, 0x07}, {0xF7}, {0x80}, {0x41, 0xF7}, {0x3C, 0x18, 0x10, 0x50}}},
      // a note, then a message that the end of the stream cuts short
      {.events = {{0x40, 0x30, 0x20, 0x40}, {0x98, 0x00, 0x00, 0x00}, {0x01, 0x02}}},
      {},
  };
  std::vector<expected_track> expected(18);
  for (std::size_t t = 0; t < 18; ++t) {
    song.tracks[t] = {.channel = 0, .key_shift = 0, .stream = 3, .offset = {}};
  }
  song.tracks[0].stream = 0;
  song.tracks[1] = {.channel = 2, .key_shift = 0, .stream = 1, .offset = {}};
  song.tracks[2] = {.channel = 4, .key_shift = 0, .stream = 2, .offset = {}};
  expected[0].events = {{0x98, 0x0C, 0x00, 0x00}, {0xF7, 0x00, 0x41, 0x10}, {0xF7, 0x00, 0x42, 0x12},
                        {0xF7, 0x00, 0x40, 0xF7}, {0x3C, 0x0C, 0x30, 0x00}};
  expected[1] = {2, {{0x98, 0x05, 0x06, 0x07}, {0xF7, 0x00, 0xF7, 0xF7}, {0x98, 0x05, 0x06, 0x07},
                     {0xF7, 0x00, 0x41, 0xF7}, {0x3C, 0x18, 0x10, 0x50}}};
  expected[2] = {4, {{0x40, 0x30, 0x20, 0x40}, {0x98, 0x00, 0x00, 0x00}, {0xF7, 0x00, 0x01, 0x02}}};
  expect_trace(song, expected);
}

}  // namespace
