// TiMidity++ reading an SMF that starts with a setup measure: it must take
// the file whole, find no exclusive message with a bad checksum, make of
// the messages it knows what they say, and play the song's notes as it
// plays them without the setup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_builder.h"
#include "process.h"
#include "rcp_builder.h"
#include "timidity.h"

namespace {

using namespace rcp2smf::testing;
using testsupport::have_timidity;
using testsupport::midi_trace;
using testsupport::temp_dir;
using testsupport::timidity_midi_events;
using bytes = std::vector<std::uint8_t>;

std::string program() { return testsupport::program_path("RCP2SMF_EXE", RCP2SMF_DEFAULT_EXE); }

struct timed_event {
  long time;
  std::string text;
};

// The trace's note events, each with its time in samples.
std::vector<timed_event> notes_of(const midi_trace& trace) {
  std::vector<timed_event> notes;
  for (const std::string& line : trace.events) {
    std::size_t colon = line.find(':');
    std::string text = line.substr(colon + 2);
    if (text.rfind("ME_NOTE", 0) != 0) continue;
    notes.push_back({std::stol(line.substr(0, colon)), text});
  }
  return notes;
}

TEST(TimidityControlFiles, ReadsTheSetupAndPlaysTheSongAfterIt) {
  if (!have_timidity()) GTEST_SKIP() << "timidity is not installed; comparison skipped";
  song_description song;
  track_description melody =
      track_of(0, {note(60, 48, 40, 100), note(62, 48, 40, 100), tempo(128), note(64, 96, 90, 100)});
  song.tracks = {melody, track_of(9, {note(36, 24, 20, 100), note(38, 24, 20, 100)})};
  bytes file = build_rcp(song);
  std::fill(file.begin() + 0x1C6, file.begin() + 0x1E6, 0);
  const std::string cm6 = "SONG.CM6", gsd = "SONG.GSD";
  std::copy(cm6.begin(), cm6.end(), file.begin() + 0x1C6);
  std::copy(gsd.begin(), gsd.end(), file.begin() + 0x1D6);

  temp_dir dir;
  testsupport::write_file(dir.path / "song.rcp", file);
  testsupport::write_file(dir.path / "song.cm6", build_cm6());
  testsupport::write_file(dir.path / "song.gsd", build_gsd());
  auto converted = testsupport::run_program(program(), {"song.rcp"}, dir.path);
  ASSERT_EQ(converted.status, 0) << converted.err;
  ASSERT_EQ(converted.err, "");
  converted = testsupport::run_program(program(), {"--no-control", "song.rcp", "plain.mid"}, dir.path);
  ASSERT_EQ(converted.status, 0) << converted.err;

  midi_trace setup = timidity_midi_events(dir.path, "song.mid");
  midi_trace plain = timidity_midi_events(dir.path, "plain.mid");
  ASSERT_EQ(setup.status, 0) << setup.log;
  ASSERT_EQ(plain.status, 0) << plain.log;
  EXPECT_EQ(setup.log.find("Checksum Error"), std::string::npos) << setup.log;

  // TiMidity drops the silence before the first note, the setup measure
  // with it: the notes come as they come without it.
  std::vector<timed_event> late = notes_of(setup);
  std::vector<timed_event> on_time = notes_of(plain);
  ASSERT_EQ(late.size(), on_time.size());
  ASSERT_FALSE(late.empty());
  long delay = late.front().time - on_time.front().time;
  for (std::size_t i = 0; i < late.size(); ++i) {
    EXPECT_EQ(late[i].text, on_time[i].text) << i;
    // TiMidity counts samples from ticks and tempos: a sample either way.
    EXPECT_NEAR(late[i].time - on_time[i].time, delay, 1) << late[i].text;
  }
  // What it knows of the setup: the GS reset, the GSD's system part, the
  // setup's slow tempo and the song's after it.
  auto has = [&](const std::string& text) {
    for (const std::string& line : setup.events) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("ME_RESET"));
  EXPECT_TRUE(has("ME_MASTER_TUNING"));
  EXPECT_TRUE(has("ME_SYSEX_GS_LSB"));
  EXPECT_TRUE(has("ME_TEMPO 0 89 76"));   // 59 4C 00
  EXPECT_TRUE(has("ME_TEMPO 32 7 161"));  // 07 A1 20
}

}  // namespace
