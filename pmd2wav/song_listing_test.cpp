#include "song_listing.h"

#include <gtest/gtest.h>

namespace pmd2wav {
namespace {

// A song's conversion as the listing reads it: two parts, its times in
// VGM samples.
song_conversion listed_song(std::optional<std::uint64_t> loop_at, std::uint64_t total, bool log_capped) {
  song_conversion song;
  song.log.title = "\u6771\u65b9";
  song.log.parts = {{0, "A"}, {11, "C1"}, {6, "G"}};
  song.log.capped = log_capped;
  if (loop_at) {
    song.log.loop1_tick = 48;
    song.log.loop2_tick = 144;
    song.timing.loop_at = loop_at;
    song.timing.loop_samples = total - *loop_at;
  }
  song.timing.total_samples = total;
  return song;
}

TEST(SongListing, TitleBoardPartsLoopAndLength) {
  struct listing_case {
    song_conversion song;
    pmd::board board;
    int loops, fade, max_seconds;
    std::uint64_t played;  // plan.total_samples
    bool plan_capped;
    const char* loop_line;
    const char* length_line;
  };
  const listing_case cases[] = {
      {listed_song(44'100, 132'300, false), pmd::board::pc98_86, 2, 8, 1800, 573'300, false,
       "loop: from 1.000 s, 2.000 s long (ticks 48 to 144)", "length: 13.000 s (2 loops, 8 s fade)"},
      {listed_song(44'100, 132'300, false), pmd::board::pc98_26k, 1, 0, 1800, 132'300, false,
       "loop: from 1.000 s, 2.000 s long (ticks 48 to 144)", "length: 3.000 s (1 loop, 0 s fade)"},
      {listed_song(44'100, 132'300, false), pmd::board::pc98_86, 3, 8, 5, 220'500, true,
       "loop: from 1.000 s, 2.000 s long (ticks 48 to 144)", "length: 5.000 s (3 loops, 8 s fade), cut at 5 s"},
      {listed_song(std::nullopt, 22'071, false), pmd::board::pc98_86, 2, 8, 1800, 22'071, false,
       "loop: none; the song ends at 0.500 s", "length: 0.500 s"},
      {listed_song(std::nullopt, 441'000, true), pmd::board::pc98_26k, 2, 8, 10, 441'000, false,
       "loop: none; the song is cut at the time limit at 10.000 s", "length: 10.000 s"},
  };
  for (const listing_case& c : cases) {
    song_conversion song = c.song;
    song.plan.total_samples = c.played;
    song.plan.capped = c.plan_capped;
    song_settings settings;
    settings.board = c.board;
    settings.render.loops = c.loops;
    settings.render.fade_seconds = c.fade;
    settings.render.max_seconds = c.max_seconds;
    const std::string board = c.board == pmd::board::pc98_86 ? "86 (PMD86, YM2608 at 7987200 Hz)"
                                                              : "26k (PMD.COM, YM2203 at 3993600 Hz)";
    EXPECT_EQ(song_listing(song, settings), "title: \u6771\u65b9\nboard: " + board + "\nparts: A C1 G\n" +
                                                c.loop_line + "\n" + c.length_line + "\n");
  }
}

}  // namespace
}  // namespace pmd2wav
