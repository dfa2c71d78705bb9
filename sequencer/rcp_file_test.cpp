/*
 * Exercises read_rcp, event_count and trimmed_text on song files that the rcp_builder helpers
 * assemble in memory. A description is turned into bytes, at times patched or cut at a fixed
 * offset, then read into a fresh rcp_song and diagnostics, whose fields and message texts are
 * compared exactly. Damage to the header makes the read fail with an error, while damage to the
 * track list still succeeds, with fewer or shorter tracks and mostly a warning. The byte vector
 * has to stay alive while the song is inspected, because the song's spans point into it.
 */
#include "rcp_file.h"

#include <gtest/gtest.h>

#include <string>

#include "rcp_builder.h"

namespace rcp2smf {
namespace {

using namespace rcp2smf::testing;

// Copies the whole span, zero bytes included, so that a failed comparison shows text and an
// embedded zero still counts as a difference.
std::string text(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Gives the header fields values that differ from the defaults of rcp_song, so a field left unread
// shows up. The negative play bias and step shift also check that those bytes are read as signed.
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

  // The song refers to the bytes of `file`, which is why the file is a named vector and not a
  // temporary passed to read_rcp.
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
  // The two trailing spaces given in the description are gone: the raw field is padded, and
  // trimming is left to the caller.
  EXPECT_EQ(text(trimmed_text(song.title)), "Title");
  EXPECT_EQ(text(trimmed_text(song.memo[0])), "first line");
  EXPECT_EQ(text(trimmed_text(song.memo[2])), "third");
  EXPECT_EQ(song.user_exclusive[2][0], 0x41);
  // The description gave two data bytes, so index 2 is the first byte after them, the F7 that ends
  // the message.
  EXPECT_EQ(song.user_exclusive[2][2], 0xF7);
  // One track was described; the builder fills the file up to 18, so the chain of size fields is
  // followed over the filler tracks too.
  ASSERT_EQ(song.tracks.size(), 18u);
  const rcp_track& first = song.tracks[0];
  EXPECT_EQ(first.channel, 0x13);
  EXPECT_EQ(first.key_shift, 0x74);
  EXPECT_EQ(first.step_shift, -5);
  EXPECT_EQ(first.mode, 1);
  EXPECT_EQ(text(trimmed_text(first.comment)), "Piano");
  // The note and the end of track, both counted as events: (44 + 2 * 4 - 44) / 4 = 2.
  EXPECT_EQ(event_count(first), 2u);
  EXPECT_FALSE(first.cut_short);
  EXPECT_EQ(song.tracks[17].index, 17u);
}

// Pins the exact error of each refusal, since the text tells the user which format was recognised
// and what stopped the read.
TEST(RcpFile, RefusesWhatIsNotAnRcpSong) {
  std::vector<std::uint8_t> good = build_rcp({end_of_track()});
  struct refusal {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string error;
  };
  // Patches one byte in a copy, so `good` stays valid for the cases after it.
  auto with = [&](std::size_t at, std::uint8_t value) {
    std::vector<std::uint8_t> file = good;
    file[at] = value;
    return file;
  };
  std::string rcp3 = "COME ON MUSIC RECOMPOSER RCP3.0";
  // 300 bytes get past the 256-byte MCP header, so the zero timebase is what stops the read; the
  // case cut to 255 bytes stops at the length check instead.
  std::vector<std::uint8_t> mcp(300, 0);
  mcp[0] = 'M';
  mcp[1] = 'C';
  // This text also begins the RCP 3.0 signature above, so the reader has to tell a control file
  // from a song by what follows it.
  std::string control = "COME ON MUSIC";
  const std::string not_a_song = "not an RCP file (no RCM-PC98V2.0, RCP3.0 or MCP signature)";
  // The v2 timebase is split: low byte at 0x1C0, high byte at 0x1E7. Setting the high byte to 0x80
  // over a low byte of 48 gives 0x8030 = 32816. The header is 0x586 = 1414 bytes, so a cut at
  // 0x585 leaves it one byte short.
  std::vector<refusal> cases = {
      {"empty file", {}, not_a_song},
      {"wrong signature", with(4, 'X'), not_a_song},
      {"two zero bytes, not named MCP", std::vector<std::uint8_t>(300, 0),
       not_a_song + "; an MCP song without one is read from a name ending in .MCP"},
      {"control file", std::vector<std::uint8_t>(control.begin(), control.end()),
       "a control file of the sequencer (CM6, GSD or MTD), not a song"},
      {"RCP 3.0 cut inside its header", std::vector<std::uint8_t>(rcp3.begin(), rcp3.end()),
       "file ends inside the RCP 3.0 header (31 of 3224 bytes)"},
      {"MCP of timebase 0", mcp, "timebase 0 is not supported (1 to 32767)"},
      {"MCP cut inside its header", std::vector<std::uint8_t>(mcp.begin(), mcp.begin() + 255),
       "file ends inside the MCP header (255 of 256 bytes)"},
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
  // A count byte of 0 stands for 18 tracks and must do so without a warning.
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
  // Without filler the file really ends after two tracks, though its header still announces 18.
  // Each track takes 44 + 3 * 4 = 56 bytes, the figure the offsets below rely on.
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
    // 54 of the 56 bytes remain: (54 - 44) / 4 = 2 whole events, and the half event is dropped by
    // the integer division.
    EXPECT_EQ(event_count(song.tracks[1]), 2u);
    // A shortened track is reported through cut_short alone; the reader adds no warning here, not
    // even for the 16 absent tracks.
    EXPECT_TRUE(diag.warnings.empty());
  }
  {
    // A file cut inside a track header.
    std::vector<std::uint8_t> cut(file.begin(), file.begin() + 0x586 + 56 + 20);
    rcp_song song;
    diagnostics diag;
    ASSERT_TRUE(read_rcp(cut, song, diag));
    // Only 20 of the 44 header bytes are left, so no track can be made of them and it counts as
    // absent rather than cut short.
    EXPECT_EQ(song.tracks.size(), 1u);
    EXPECT_EQ(diag.warnings, std::vector<std::string>{"file holds 1 of 18 tracks"});
  }
  {
    // A size field smaller than a track header ends the track list.
    std::vector<std::uint8_t> bad = file;
    // 0x586 is where the first track starts and 56 its length, so these two bytes are the second
    // track's size field, low byte first.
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

// A tempo of 0 is corrected instead of refused, unlike a timebase of 0, so later code can divide
// by the tempo.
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
  // Strings with zero bytes are given with a length, as a plain literal would end at the first
  // zero. The two ends differ: zeros are stripped at the back but kept at the front, so " \0a\0"
  // becomes "\0a".
  const std::pair<std::string, std::string> cases[] = {
      {"abc   ", "abc"}, {std::string("ab\0\0 ", 5), "ab"}, {"   ", ""}, {" a b ", "a b"}, {std::string(" \0a\0", 4), std::string("\0a", 2)}, {"", ""}};
  for (const auto& [field, expected] : cases) {
    std::vector<std::uint8_t> bytes(field.begin(), field.end());
    EXPECT_EQ(text(trimmed_text(bytes)), expected);
  }
}

// RCP 3.0: 16-bit count, timebase and tempo, a 128-byte title, 30-byte memo
// lines, and user exclusives whose message data begins at byte 23.
TEST(RcpFile, ReadsTheRcp3HeaderFields) {
  rcp3_song_description described;
  // 119 characters, more than the 64 bytes of a v2 title, so reading with the v2 width would lose
  // the end.
  described.title = std::string(100, 'a') + "end of a long title";
  // Exactly 30 characters: the "z" sits in the last byte of the memo line and vanishes if the
  // 28-byte v2 width is used.
  described.memo = {std::string(29, 'm') + "z", "", "third"};
  described.timebase = 480;
  // Above 255, so both bytes of the tempo must be read.
  described.tempo = 300;
  described.beat_numerator = 6;
  described.beat_denominator = 8;
  described.key = 0x09;
  described.play_bias = -7;
  described.user_exclusives[1] = {0x41, 0x10, 0x42};
  rcp3_track_description track = rcp3_track_of(0x13, {rcp3_note(60, 300, 400, 100)});
  // Bit 7 is set, and the value is expected back unchanged: the reader stores the raw byte and
  // leaves its meaning to later code.
  track.key_shift = 0x8C;
  track.step_shift = -5;
  track.mode = 1;
  track.comment = "Strings";
  described.tracks.push_back(track);
  std::vector<std::uint8_t> file = build_rcp3(described);

  rcp_song song;
  diagnostics diag;
  ASSERT_TRUE(read_rcp(file, song, diag)) << diag.error;
  EXPECT_TRUE(diag.warnings.empty());
  EXPECT_EQ(song.format, rcp_format::rcp3);
  EXPECT_EQ(song.timebase, 480);
  EXPECT_EQ(song.tempo, 300);
  EXPECT_EQ(song.beat_numerator, 6);
  EXPECT_EQ(song.beat_denominator, 8);
  EXPECT_EQ(song.key, 0x09);
  EXPECT_EQ(song.play_bias, -7);
  EXPECT_EQ(text(trimmed_text(song.title)), described.title);
  EXPECT_EQ(text(trimmed_text(song.memo[0])), described.memo[0]);
  EXPECT_EQ(text(trimmed_text(song.memo[2])), "third");
  ASSERT_EQ(song.user_exclusive[1].size(), 25u);
  EXPECT_EQ(song.user_exclusive[1][0], 0x41);  // the byte after the 23-byte name
  EXPECT_EQ(song.user_exclusive[1][3], 0xF7);
  ASSERT_EQ(song.tracks.size(), 36u);
  const rcp_track& first = song.tracks[0];
  EXPECT_EQ(first.format, rcp_format::rcp3);
  EXPECT_EQ(first.channel, 0x13);
  EXPECT_EQ(first.key_shift, 0x8C);
  EXPECT_EQ(first.step_shift, -5);
  EXPECT_EQ(first.mode, 1);
  EXPECT_EQ(text(trimmed_text(first.comment)), "Strings");
  // The one note passed in plus the end of track that rcp3_track_of adds.
  EXPECT_EQ(event_count(first), 2u);
  // A filler track, whose channel 0xFF means off.
  EXPECT_EQ(song.tracks[20].channel, 0xFF);
}

// The RCP 3.0 track chain, and where it stops: at the count, at a footer, at
// a size too small for a track header or past the end of the file, at the
// end of the file.
TEST(RcpFile, FollowsTheRcp3TrackChain) {
  // The announced count and the number of tracks written are separate, so a header can claim more
  // or fewer than the file holds. Each track is 46 + 2 * 6 = 58 bytes.
  auto with_tracks = [](std::uint16_t count, std::size_t tracks, bool footer) {
    rcp3_song_description described;
    described.track_count = count;
    described.fill_tracks = false;
    for (std::size_t i = 0; i < tracks; ++i) described.tracks.push_back(rcp3_track_of(0, {rcp3_note(60, 1, 1, 1)}));
    described.footer = footer;
    return described;
  };
  // Overrides the size field of one of four tracks while its bytes stay as they were, so the
  // reader looks for the next track at the wrong place or stops.
  auto sized = [&](std::size_t which, std::uint32_t size) {
    rcp3_song_description described = with_tracks(4, 4, false);
    described.tracks[which].size = size;
    return build_rcp3(described);
  };
  // A track of more than 64 KiB: the 32-bit size carries it.
  rcp3_song_description big = with_tracks(2, 2, false);
  // 46 + 12000 * 6 = 72046 bytes, beyond what 16 bits can hold. assign also replaces the end of
  // track, hence 12000 events and not 12001.
  big.tracks[0].events.assign(12000, rcp3_note(60, 1, 1, 1));
  std::vector<std::uint8_t> big_file = build_rcp3(big);
  std::vector<std::uint8_t> cut = build_rcp3(with_tracks(3, 3, false));
  // Leaves 48 of the last track's 58 bytes. Unlike a v2 track in the same state, it is expected to
  // be dropped whole, with a warning.
  cut.resize(cut.size() - 10);

  struct chain_case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::vector<std::size_t> events;  // of each track read
    std::vector<std::string> warnings;
  };
  // In the header-only case the third track is sought 46 bytes into the second, where 4 * 58 - 58
  // - 46 = 128 bytes are left. The note there begins 3C 01 01 00, which as a little-endian size is
  // 0x1013C = 65852.
  const chain_case cases[] = {
      {"stops at the count", build_rcp3(with_tracks(2, 3, false)), {2, 2}, {}},
      {"count 0 is 18", build_rcp3(with_tracks(0, 18, false)), std::vector<std::size_t>(18, 2), {}},
      {"99 tracks", build_rcp3(with_tracks(99, 99, false)), std::vector<std::size_t>(99, 2), {}},
      {"more tracks than an SMF holds", build_rcp3(with_tracks(0xFFFF, 0xFFFF, false)),
       std::vector<std::size_t>(0xFFFE, 2), {"track count 65535; the first 65534 read"}},
      {"a footer ends the list", build_rcp3(with_tracks(36, 3, true)), {2, 2, 2}, {}},
      {"footer after the last track", build_rcp3(with_tracks(3, 3, true)), {2, 2, 2}, {}},
      {"the file ends between tracks", build_rcp3(with_tracks(5, 3, false)), {2, 2, 2}, {"file holds 3 of 5 tracks"}},
      {"a track of more than 64 KiB", big_file, {12000, 2}, {}},
      {"size below a track header", sized(1, 45), {2},
       {"track 2: size 45 is smaller than a track header; it and later tracks are ignored"}},
      // The next track is looked for inside this one's events, which read as
      // a size far past the end.
      {"size of just the header", sized(1, 46), {2, 0},
       {"track 3: size 65852 runs past the end of the file (128 bytes left); it and later tracks are ignored"}},
      {"size past the end", sized(2, 0xFFFFFFFF), {2, 2},
       {"track 3: size 4294967295 runs past the end of the file (116 bytes left); it and later tracks are ignored"}},
      {"cut inside the last track", cut, {2, 2},
       {"track 3: size 58 runs past the end of the file (48 bytes left); it and later tracks are ignored"}},
  };
  for (const chain_case& c : cases) {
    SCOPED_TRACE(c.name);
    rcp_song song;
    diagnostics diag;
    ASSERT_TRUE(read_rcp(c.file, song, diag)) << diag.error;
    std::vector<std::size_t> events;
    for (const rcp_track& track : song.tracks) events.push_back(event_count(track));
    // Comparing the list checks the number of tracks and the length of each at once.
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(diag.warnings, c.warnings);
  }
}

TEST(RcpFile, RefusesBrokenRcp3Headers) {
  struct refusal {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* error;
  };
  std::vector<std::uint8_t> good = build_rcp3(rcp3_song_description{});
  auto with = [&](std::size_t at, std::uint8_t value) {
    std::vector<std::uint8_t> file = good;
    file[at] = value;
    return file;
  };
  // Here the timebase bytes are adjacent, at 0x20A and 0x20B, so a high byte of 0x80 over 48 again
  // gives 32816. The header is 0xC98 = 3224 bytes.
  const refusal cases[] = {
      {"cut inside the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 0xC97),
       "file ends inside the RCP 3.0 header (3223 of 3224 bytes)"},
      {"timebase 0", with(0x20A, 0), "timebase 0 is not supported (1 to 32767)"},
      {"timebase above 0x7FFF", with(0x20B, 0x80), "timebase 32816 is not supported (1 to 32767)"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    rcp_song song;
    diagnostics diag;
    EXPECT_FALSE(read_rcp(c.file, song, diag));
    EXPECT_EQ(diag.error, c.error);
  }
  // Clearing the low byte is enough to make the 16-bit tempo 0, because the default tempo has a
  // high byte of 0.
  std::vector<std::uint8_t> no_tempo = with(0x20C, 0);
  rcp_song song;
  diagnostics diag;
  ASSERT_TRUE(read_rcp(no_tempo, song, diag));
  EXPECT_EQ(song.tempo, 120);
  EXPECT_EQ(diag.warnings, std::vector<std::string>{"header tempo 0; 120 used"});
}

}  // namespace
}  // namespace rcp2smf
