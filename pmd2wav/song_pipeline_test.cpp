#include "song_pipeline.h"

#include <gtest/gtest.h>

#include "pmd_builder.h"

namespace pmd2wav {
namespace {

namespace n = pmd::testing;

// Two parts, a loop in each.
std::vector<std::uint8_t> looping_song(const std::string& title) {
  n::song_builder b;
  b.title = title;
  n::voice_description v;
  v.algorithm = 7;
  b.voices.push_back(v);
  b.part('A').voice(0).note(4, n::C, 24).loop_point().note(4, n::D, 24);
  b.part('H').note(4, n::E, 12).rest(12).loop_point().note(4, n::F, 24);
  return b.build();
}

// One part that ends.
std::vector<std::uint8_t> ending_song() {
  n::song_builder b;
  b.title = "";
  b.part('G').note(4, n::C, 24).note(4, n::G, 48);
  return b.build();
}

// A note a tick at the fastest tempo, far longer than the time limits here.
std::vector<std::uint8_t> long_song() {
  n::song_builder b;
  b.part('G').tempo(255).loop_begin().loop_begin().note(4, n::C, 1).loop_end(255).loop_end(255);
  return b.build();
}

// The timing as measure_vgm reads it from the file.
vgm_timing measured(const std::vector<std::uint8_t>& vgm) {
  vgm_header header;
  vgm_timing timing;
  diagnostics diag;
  EXPECT_TRUE(read_vgm_header(vgm, header, diag)) << diag.error;
  EXPECT_TRUE(measure_vgm(vgm, header, timing, diag)) << diag.error;
  EXPECT_TRUE(diag.warnings.empty());
  return timing;
}

// The song made in one call is the song made step by step: its log, its
// VGM, the timing the VGM is measured to have, and the plan of that.
TEST(SongPipeline, EveryStepAsTheProgramTookThemOneByOne) {
  struct song_case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int max_seconds;
    bool loops;
  };
  const song_case cases[] = {
      {"a loop", looping_song("Song"), 1800, true},
      {"an end", ending_song(), 1800, false},
      {"the time limit", long_song(), 3, false},
  };
  for (const song_case& c : cases) {
    for (const pmd::board board : {pmd::board::pc98_86, pmd::board::pc98_26k}) {
      SCOPED_TRACE(std::string(c.what) + (board == pmd::board::pc98_86 ? " on 86" : " on 26k"));
      song_settings settings;
      settings.board = board;
      settings.render.max_seconds = c.max_seconds;
      settings.render.loops = 3;
      song_conversion out;
      ASSERT_TRUE(convert_song_bytes(c.bytes, "songs/NAME.M", settings, out)) << out.diag.error;

      pmd::song song;
      std::string error;
      ASSERT_TRUE(pmd::read_song(c.bytes, song, error)) << error;
      song_log log;
      log.title = "NAME.M";
      diagnostics diag;
      ASSERT_TRUE(log_song(song, board, c.max_seconds, log, diag));
      EXPECT_EQ(out.diag.warnings, diag.warnings);
      EXPECT_EQ(out.log.writes.size(), log.writes.size());
      EXPECT_EQ(out.log.end_clock, log.end_clock);
      EXPECT_EQ(out.log.title, log.title);
      EXPECT_EQ(out.log.parts.size(), log.parts.size());
      EXPECT_EQ(out.vgm, song_vgm(log));

      const vgm_timing timing = measured(out.vgm);
      EXPECT_EQ(out.timing.total_samples, timing.total_samples);
      EXPECT_EQ(out.timing.loop_at, timing.loop_at);
      EXPECT_EQ(out.timing.loop_samples, timing.loop_samples);
      EXPECT_EQ(out.timing.commands_end, timing.commands_end);
      EXPECT_EQ(out.timing.loop_at.has_value(), c.loops);
      EXPECT_EQ(out.log.capped, c.max_seconds < 10);
      const render_plan plan = plan_render(timing, settings.render);
      EXPECT_EQ(out.plan.total_samples, plan.total_samples);
      EXPECT_EQ(out.plan.frames, plan.frames);
      EXPECT_EQ(out.plan.capped, plan.capped);
      EXPECT_EQ(loop_start_sample(out.log), timing.loop_at);
      EXPECT_EQ(end_sample(out.log), timing.total_samples);
    }
  }
}

// The song's own title apart from the one its VGM takes, which falls back
// on the input's file name.
TEST(SongPipeline, TitlesAndNames) {
  struct title_case {
    std::string title;  // the #Title
    std::string name;
    std::string own, logged;
  };
  const title_case cases[] = {
      {"\x93\x8c\x95\xfb", "a/NAME.M", "\u6771\u65b9", "\u6771\u65b9"},
      {"", "a/NAME.M", "", "NAME.M"},
      {"  ", "NAME.M2", "", "NAME.M2"},
      {"", "", "", ""},
  };
  for (const title_case& c : cases) {
    song_conversion out;
    ASSERT_TRUE(convert_song_bytes(looping_song(c.title), c.name, {}, out)) << out.diag.error;
    EXPECT_EQ(out.title, c.own) << c.name;
    EXPECT_EQ(out.log.title, c.logged) << c.name;
  }
}

TEST(SongPipeline, BytesThatAreNoSong) {
  const std::vector<std::uint8_t> bytes{0x00, 0x18, 0x00};
  pmd::song song;
  std::string error;
  ASSERT_FALSE(pmd::read_song(bytes, song, error));
  song_conversion out;
  out.diag.warnings.push_back("from before");
  EXPECT_FALSE(convert_song_bytes(bytes, "x.M", {}, out));
  EXPECT_EQ(out.diag.error, error);
  EXPECT_TRUE(out.diag.warnings.empty());
  EXPECT_TRUE(out.vgm.empty());
}

}  // namespace
}  // namespace pmd2wav
