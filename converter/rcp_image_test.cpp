/*
 * Runs whole songs through convert_mmd_to_rcp and compares the result byte for byte with an image
 * that build_rcp lays out separately from an expected song. Literal offsets and sizes back this
 * up, so that a mistake shared by both sides of the comparison can still show. The convert helper
 * turns a refusal into an empty optional and checks its failure code on the way, which lets the
 * refusal cases compare with nullopt alone. The limits tested are the title field sizes, the
 * 16-bit track size and the end of the song.
 */
#include "rcp_image.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "mmd_song.h"
#include "options.h"
#include "rcp_song.h"

namespace rcpconv {
namespace {

using mmd_testing::build_mmd;
using mmd_testing::mmd_song;
using rcp_testing::build_rcp;
using rcp_testing::rcp_song;
using bytes = std::vector<std::uint8_t>;

// Leaves the raw offset unset, so build_mmd works out where the stream begins from its index.
mmd_testing::mmd_track on_stream(std::size_t stream, std::uint8_t channel, std::uint8_t key_shift) {
  mmd_testing::mmd_track track;
  track.stream = stream;
  track.channel = channel;
  track.key_shift = key_shift;
  return track;
}

// The image as the driver would write it, or nothing when the conversion
// fails; then it must say so as a failed conversion. `image` holds what the
// conversion is handed.
std::optional<bytes> convert(const bytes& mmd, unsigned options = OPT_TITLE, bytes image = {}) {
  // Starts as a code the conversion does not set, so a refusal that left `failure` untouched would
  // fail the check below.
  message failure = message::file_not_found;
  if (!convert_mmd_to_rcp(mmd, options, image, failure)) {
    EXPECT_EQ(failure, message::conversion_failed);
    return std::nullopt;
  }
  return image;
}

std::uint16_t u16_at(const bytes& image, std::size_t pos) {
  return th02::read_u16le(std::span(image).subspan(pos).first<2>());
}

TEST(ConvertMmdToRcp, EmptyTracksGiveTheFixedImage) {
  mmd_song song;
  song.tempo = 0x78;
  song.play_bias = 0xFB;
  // Channel and key shift differ from each other and from track to track, so swapped fields or a
  // wrong entry would show.
  for (std::size_t t = 0; t < 18; ++t) {
    song.tracks[t].channel = static_cast<std::uint8_t>(t);
    song.tracks[t].key_shift = static_cast<std::uint8_t>(0x40 + t);
  }
  const auto image = convert(build_mmd(song));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->size(), RCP_EMPTY_IMAGE_SIZE);
  // 1414 header bytes + 18 * (44 + 8) = 2350.
  EXPECT_EQ(image->size(), 2350u);

  rcp_song expected;
  expected.tempo = 0x78;
  expected.play_bias = 0xFB;
  for (std::size_t t = 0; t < 18; ++t) {
    expected.tracks[t].channel = static_cast<std::uint8_t>(t);
    expected.tracks[t].key_shift = static_cast<std::uint8_t>(0x40 + t);
  }
  EXPECT_EQ(*image, build_rcp(expected));
  // Spot checks on the layout, apart from the expected-image builder.
  EXPECT_EQ(bytes(image->begin() + 0x1C0, image->begin() + 0x1C6),
            (bytes{0x30, 0x78, 0x04, 0x04, 0x00, 0xFB}));
  // Track 0 begins at 0x586 = 1414, right after the header, with its size of 52 (0x34), low byte
  // first.
  EXPECT_EQ((*image)[0x586], 0x34);
  EXPECT_EQ((*image)[0x587], 0x00);
  EXPECT_EQ((*image)[0x586 + 52 + 2], 1);  // track number of track 1
}

TEST(ConvertMmdToRcp, TitleGoesIntoTheFieldTheOptionsChoose) {
  const std::string hello = "Hello";
  const std::string title64(64, 'T');
  const std::string title100 = std::string(64, 'a') + std::string(36, 'b');
  std::string title400;
  // The running alphabet makes a cut at the wrong place or a shifted copy visible, which one
  // repeated letter would not.
  for (int i = 0; i < 400; ++i) title400 += static_cast<char>('A' + i % 26);
  const std::string sjis = "\x83\x74\x83\x40";  // two double-byte characters

  const struct {
    std::string title;
    unsigned options;
    std::string title_field;
    std::string memo_field;
  } cases[] = {
      {hello, 0x01, hello, ""},
      {hello, 0x02, "", hello},
      {hello, 0x03, hello, ""},
      {hello, 0x00, "", ""},
      {hello, 0x0F, hello, ""},
      {"", 0x01, "", ""},
      {title64, 0x01, title64, ""},
      {title100, 0x01, title100.substr(0, 64), ""},
      {title100, 0x02, "", title100},
      {title400, 0x02, "", title400.substr(0, 336)},
      {title400, 0x01, title400.substr(0, 64), ""},
      {std::string(63, 'x') + sjis, 0x01, std::string(63, 'x') + "\x83", ""},  // cut in a character
  };
  // With both option bits set the title field wins and the memo stays blank; bits above those two
  // change nothing here.
  for (const auto& c : cases) {
    mmd_song song;
    song.title = c.title;
    const auto image = convert(build_mmd(song), c.options);
    ASSERT_TRUE(image);
    EXPECT_EQ(*image, build_rcp({.title = c.title_field, .memo = c.memo_field}))
        << c.title.size() << " bytes, options " << c.options;
  }
}

TEST(ConvertMmdToRcp, TracksCarryTheirStreamsEventsAndSizes) {
  mmd_song song;
  // In stream 0, 0x80 repeats the note and 0x82 0x18 replaces its third byte, 0x28 by 0x18; four
  // more repeats make seven events from ten stream bytes.
  song.title = "Tracks";
  song.streams = {
      {.events = {{0x3C, 0x30, 0x28, 0x64}, {0x80}, {0x82, 0x18}, {0x80}, {0x80}, {0x80}, {0x80}}},
      {.events = {{0x98, 0x05, 0x06, 0x07}, {0x41, 0x10}}},  // ends inside the message
      {.events = {}},
  };
  // Tracks 0 and 17 share stream 0; track 1 follows a stream that ended
  // inside an exclusive message and starts afresh.
  song.tracks[0] = on_stream(0, 1, 2);
  song.tracks[1] = on_stream(1, 3, 4);
  // Reads stream 0 right after stream 1 ended mid-message. Were the message state carried over, 3C
  // 30 would be taken as exclusive data instead of the start of a note.
  song.tracks[2] = on_stream(0, 5, 6);
  for (std::size_t t = 3; t < 17; ++t) song.tracks[t].stream = 2;
  song.tracks[17] = on_stream(0, 9, 0xF4);

  const std::vector<rcp_testing::event> seven = {
      {0x3C, 0x30, 0x28, 0x64}, {0x3C, 0x30, 0x28, 0x64}, {0x3C, 0x30, 0x18, 0x64},
      {0x3C, 0x30, 0x18, 0x64}, {0x3C, 0x30, 0x18, 0x64}, {0x3C, 0x30, 0x18, 0x64},
      {0x3C, 0x30, 0x18, 0x64}};
  rcp_song expected;
  expected.title = "Tracks";
  expected.tracks[0] = {1, 2, seven};
  expected.tracks[1] = {3, 4, {{0x98, 0x05, 0x06, 0x07}, {0xF7, 0x00, 0x41, 0x10}}};
  expected.tracks[2] = {5, 6, seven};
  expected.tracks[17] = {9, 0xF4, seven};

  const auto image = convert(build_mmd(song));
  ASSERT_TRUE(image);
  EXPECT_EQ(*image, build_rcp(expected));

  // Track 0 of 7 events: 80 bytes, and track 1 begins right after it.
  EXPECT_EQ(u16_at(*image, 0x586), 80);
  // 44 + 4 * 7 + 8 = 80; byte 2 of the next track header is its track number.
  EXPECT_EQ((*image)[0x586 + 80 + 2], 1);

  // The length is the header plus the tracks' size fields, and the reserved
  // header areas stay zero.
  std::size_t pos = th02::rcp_layout::RCP_HEADER_SIZE;
  // Each size field leads to the next track, so one wrong size throws off the final position.
  for (int t = 0; t < 18; ++t) pos += u16_at(*image, pos);
  EXPECT_EQ(pos, image->size());
  for (std::size_t i = 0x1C6; i < 0x206; ++i) {
    // This byte holds the track count, 18, and so is not zero.
    if (i != 0x1E6) {
      EXPECT_EQ((*image)[i], 0) << i;
    }
  }
}

TEST(ConvertMmdToRcp, ImagesFarLargerThanTheSongAndWhateverTheBufferHeld) {
  // One stream of 2000 repeats shared by all 18 tracks: about 2 KB of MMD
  // become 144 KB of RCP.
  mmd_song song;
  song.title = "Big";
  // Tracks name stream 0 by default, so all 18 expand these same 2000 bytes.
  song.streams[0].events.assign(2000, {0x80});
  const bytes mmd = build_mmd(song);
  const auto image = convert(mmd);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), RCP_EMPTY_IMAGE_SIZE + 18 * 2000 * 4);
  // Every byte of the image is written, whatever the buffer held.
  for (const bytes& before : {bytes(10, 0xAA), bytes(300'000, 0xAA), *image}) {
    // The song is 2085 bytes and its streams start at 84, so the size bound allows 2001 events a
    // track, 146422 bytes in all, trimmed to 146350 at the end. The buffers handed in are shorter
    // and longer than that bound, and any 0xAA left in place would break the comparison.
    EXPECT_EQ(convert(mmd, OPT_TITLE, before), image) << before.size();
  }
}

TEST(ConvertMmdToRcp, ConvertsTheLargestSongThatFits) {
  mmd_song song;
  // 0x8F names all four bytes, the longest form an event takes. The stream is 81850 bytes long,
  // beyond what 16 bits can address, but only its start at 81 has to fit an offset.
  song.streams[0].events.assign(16370, {0x8F, 1, 2, 3, 4});
  const auto image = convert(build_mmd(song));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), 1414u + 18 * 65532);
  EXPECT_EQ(u16_at(*image, 0x586), 65532);
}

TEST(ConvertMmdToRcp, RefusesSongsThatCannotBeConvertedWhole) {
  mmd_song good;
  good.title = "Hello";
  good.streams[0].events = {{0x3C, 0x30, 0x28, 0x64}, {0x82, 0x18}};
  const bytes good_mmd = build_mmd(good);
  // Shows that the base song converts, so that a refusal of its altered copies comes from the
  // alteration.
  ASSERT_TRUE(convert(good_mmd));

  mmd_song too_long;
  too_long.streams = {{}, {}};
  // One event over the limit: 44 + 4 * 16371 + 8 = 65536, which no longer fits the 16-bit size
  // field. Only track 5 uses this stream.
  too_long.streams[1].events.assign(16371, {0x80});
  too_long.tracks[5].stream = 1;

  mmd_song offset_at_end = good;
  // The song is 86 + 6 + 1 = 93 bytes long, so offset 93 is the first position outside it.
  offset_at_end.tracks[3].offset = static_cast<std::uint16_t>(good_mmd.size());
  mmd_song offset_past_end = good;
  offset_past_end.tracks[17].offset = 0xFFFF;

  mmd_song unended = good;
  unended.streams[0].ended = false;

  bytes no_title_zero = good_mmd;
  no_title_zero.resize(85);  // "Hello" without its zero byte

  const struct {
    const char* what;
    bytes mmd;
  } cases[] = {
      {"shorter than the header", bytes(good_mmd.begin(), good_mmd.begin() + 80)},
      {"empty", {}},
      {"title without its zero byte", no_title_zero},
      {"stream offset at the end", build_mmd(offset_at_end)},
      {"stream offset past the end", build_mmd(offset_past_end)},
      {"stream without its end byte", build_mmd(unended)},
      {"last event cut off", bytes(good_mmd.begin(), good_mmd.end() - 2)},
      {"a track of 16371 events", build_mmd(too_long)},
  };
  // Cutting two bytes off the good song removes the end byte and the 0x18 that 0x82 calls for, so
  // that case stops inside an event, while the unended stream stops between events.
  for (const auto& c : cases) EXPECT_EQ(convert(c.mmd), std::nullopt) << c.what;
}

TEST(ConvertMmdToRcp, IgnoresTheUnusedHeaderBytes) {
  mmd_song song;
  song.title = "x";
  const auto plain = convert(build_mmd(song));
  // The values include codes that mean something in a stream, such as 0xFE and 0x98, so reading
  // these bytes as events would change the image.
  song.unused = {0xFF, 0xFE, 0x98, 0x80, 0x01, 0x02};
  EXPECT_EQ(convert(build_mmd(song)), plain);
}

}  // namespace
}  // namespace rcpconv
