#include "rcp_file.h"

#include <gtest/gtest.h>

#include <string>

#include "rcp_builder.h"

namespace rcp2smf {
namespace {

using namespace rcp2smf::testing;

std::string text(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(RcpFile, ReadsTheHeaderFields) {
  song_description described;
  described.title = "Title  ";
  described.memo = {"first line", "", "third"};
  described.timebase = 480;
  described.tempo = 150;
  described.beat_numerator = 3;
  described.beat_denominator = 8;
  described.key = 0x0A;
  described.play_bias = -3;
  described.user_exclusives[2] = {0x41, 0x10};
  track_description track;
  track.channel = 0x13;
  track.key_shift = 0x74;
  track.step_shift = -5;
  track.mode = 1;
  track.comment = "Piano";
  track.events = {note(60, 48, 40, 100), end_of_track()};
  described.tracks.push_back(track);
  std::vector<std::uint8_t> file = build_rcp(described);

  rcp_song song;
  diagnostics diag;
  ASSERT_TRUE(read_rcp(file, song, diag)) << diag.error;
  EXPECT_TRUE(diag.warnings.empty());
  EXPECT_EQ(song.timebase, 480);
  EXPECT_EQ(song.tempo, 150);
  EXPECT_EQ(song.beat_numerator, 3);
  EXPECT_EQ(song.beat_denominator, 8);
  EXPECT_EQ(song.key, 0x0A);
  EXPECT_EQ(song.play_bias, -3);
  EXPECT_EQ(text(trimmed_text(song.title)), "Title");
  EXPECT_EQ(text(trimmed_text(song.memo[0])), "first line");
  EXPECT_EQ(text(trimmed_text(song.memo[2])), "third");
  EXPECT_EQ(song.user_exclusive[2][0], 0x41);
  EXPECT_EQ(song.user_exclusive[2][2], 0xF7);
  ASSERT_EQ(song.tracks.size(), 18u);
  const rcp_track& first = song.tracks[0];
  EXPECT_EQ(first.channel, 0x13);
  EXPECT_EQ(first.key_shift, 0x74);
  EXPECT_EQ(first.step_shift, -5);
  EXPECT_EQ(first.mode, 1);
  EXPECT_EQ(text(trimmed_text(first.comment)), "Piano");
  EXPECT_EQ(event_count(first), 2u);
  EXPECT_FALSE(first.cut_short);
  EXPECT_EQ(song.tracks[17].index, 17u);
}

TEST(RcpFile, RefusesWhatIsNotAnRcpSong) {
  std::vector<std::uint8_t> good = build_rcp({end_of_track()});
  struct refusal {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* error;
  };
  auto with = [&](std::size_t at, std::uint8_t value) {
    std::vector<std::uint8_t> file = good;
    file[at] = value;
    return file;
  };
  std::string rcp3 = "COME ON MUSIC RECOMPOSER RCP3.0";
  std::vector<refusal> cases = {
      {"empty file", {}, "not an RCP file (no RCM-PC98V2.0 signature)"},
      {"wrong signature", with(4, 'X'), "not an RCP file (no RCM-PC98V2.0 signature)"},
      {"RCP 3.0 cut inside its header", std::vector<std::uint8_t>(rcp3.begin(), rcp3.end()),
       "file ends inside the RCP 3.0 header (31 of 3224 bytes)"},
      {"cut inside the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 0x585),
       "file ends inside the RCP header (1413 of 1414 bytes)"},
      {"timebase 0", with(0x1C0, 0), "timebase 0 is not supported (1 to 32767)"},
      {"timebase above 0x7FFF", with(0x1E7, 0x80), "timebase 32816 is not supported (1 to 32767)"},
      {"track count 17", with(0x1E6, 17), "track count 17 is not supported (18 or 36)"},
      {"track count 255", with(0x1E6, 255), "track count 255 is not supported (18 or 36)"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    rcp_song song;
    diagnostics diag;
    EXPECT_FALSE(read_rcp(c.file, song, diag));
    EXPECT_EQ(diag.error, c.error);
  }
}

TEST(RcpFile, TrackCounts) {
  for (auto [byte, expected] : {std::pair<std::uint8_t, std::size_t>{0, 18}, {18, 18}, {36, 36}}) {
    song_description described;
    described.track_count = byte;
    std::vector<std::uint8_t> file = build_rcp(described);
    rcp_song song;
    diagnostics diag;
    ASSERT_TRUE(read_rcp(file, song, diag)) << diag.error;
    EXPECT_EQ(song.tracks.size(), expected);
    EXPECT_TRUE(diag.warnings.empty());
  }
}

TEST(RcpFile, TracksCutShortOrMissing) {
  song_description described;
  track_description track;
  track.events = {note(60, 10, 5, 100), note(62, 10, 5, 100), end_of_track()};
  described.tracks = {track, track};
  described.fill_tracks = false;
  std::vector<std::uint8_t> file = build_rcp(described);

  {
    // The file ends after two of 18 tracks.
    rcp_song song;
    diagnostics diag;
    ASSERT_TRUE(read_rcp(file, song, diag));
    EXPECT_EQ(song.tracks.size(), 2u);
    EXPECT_EQ(diag.warnings, std::vector<std::string>{"file holds 2 of 18 tracks"});
  }
  {
    // The second track's size runs past the end: read up to the end (the
    // last event is cut in the middle and left out).
    std::vector<std::uint8_t> cut(file.begin(), file.end() - 2);
    rcp_song song;
    diagnostics diag;
    ASSERT_TRUE(read_rcp(cut, song, diag));
    ASSERT_EQ(song.tracks.size(), 2u);
    EXPECT_TRUE(song.tracks[1].cut_short);
    EXPECT_EQ(event_count(song.tracks[1]), 2u);
    EXPECT_TRUE(diag.warnings.empty());
  }
  {
    // A file cut inside a track header.
    std::vector<std::uint8_t> cut(file.begin(), file.begin() + 0x586 + 56 + 20);
    rcp_song song;
    diagnostics diag;
    ASSERT_TRUE(read_rcp(cut, song, diag));
    EXPECT_EQ(song.tracks.size(), 1u);
    EXPECT_EQ(diag.warnings, std::vector<std::string>{"file holds 1 of 18 tracks"});
  }
  {
    // A size field smaller than a track header ends the track list.
    std::vector<std::uint8_t> bad = file;
    bad[0x586 + 56] = 10;
    bad[0x586 + 57] = 0;
    rcp_song song;
    diagnostics diag;
    ASSERT_TRUE(read_rcp(bad, song, diag));
    EXPECT_EQ(song.tracks.size(), 1u);
    EXPECT_EQ(diag.warnings, std::vector<std::string>{
                                 "track 2: size 10 is smaller than a track header; it and later tracks are ignored"});
  }
}

TEST(RcpFile, HeaderTempoZeroFallsBackTo120) {
  song_description described;
  described.tempo = 0;
  std::vector<std::uint8_t> file = build_rcp(described);
  rcp_song song;
  diagnostics diag;
  ASSERT_TRUE(read_rcp(file, song, diag));
  EXPECT_EQ(song.tempo, 120);
  EXPECT_EQ(diag.warnings, std::vector<std::string>{"header tempo 0; 120 used"});
}

TEST(RcpFile, TrimmedText) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc   ", "abc"}, {std::string("ab\0\0 ", 5), "ab"}, {"   ", ""}, {" a b ", " a b"}, {"", ""}};
  for (const auto& [field, expected] : cases) {
    std::vector<std::uint8_t> bytes(field.begin(), field.end());
    EXPECT_EQ(text(trimmed_text(bytes)), expected);
  }
}

}  // namespace
}  // namespace rcp2smf
