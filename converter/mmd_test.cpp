/*
 * Checks the header readers against images laid out by build_mmd, with raw track offsets in place
 * of stream indices so that a case can give offsets that match no stream. The plausibility cases
 * turn on the step from the title's zero byte to track 0's stream. The layout cases also use plain
 * byte vectors, which fix positions by hand.
 */
#include "mmd.h"

#include <gtest/gtest.h>

#include "mmd_song.h"

namespace rcpconv {
namespace {

using mmd_testing::build_mmd;
using mmd_testing::mmd_song;

// A song whose track i begins at offsets[i].
mmd_testing::bytes with_offsets(std::string title, std::array<std::uint16_t, 18> offsets) {
  // The song keeps its single empty stream, so "Hello" gives 80 + 5 + 1 + 1 = 87 bytes whatever
  // the offsets say.
  mmd_song song;
  song.title = std::move(title);
  for (std::size_t t = 0; t < 18; ++t) song.tracks[t].offset = offsets[t];
  return build_mmd(song);
}

std::array<std::uint16_t, 18> all(std::uint16_t offset) {
  std::array<std::uint16_t, 18> offsets;
  offsets.fill(offset);
  return offsets;
}

TEST(LooksLikeMmd, FirstStreamRightAfterTitleAndOffsetsNeverFalling) {
  auto rising = all(100);
  for (std::size_t t = 0; t < 18; ++t) rising[t] = static_cast<std::uint16_t>(86 + 3 * t);
  auto falling = all(90);
  falling[0] = 86;
  // Gives 86, 90, 90, 89, 95 and so on: the one drop is from track 2 to track 3.
  falling[3] = 89;
  for (std::size_t t = 4; t < 18; ++t) falling[t] = 95;
  auto past_end = all(60000);
  past_end[0] = 86;

  const struct {
    const char* what;
    mmd_testing::bytes mmd;
    bool expected;
  } cases[] = {
      {"empty title, first stream at 81", with_offsets("", all(81)), true},
      {"empty title, first stream at 82", with_offsets("", all(82)), false},
      {"5-byte title, 86", with_offsets("Hello", all(86)), true},
      {"5-byte title, 85", with_offsets("Hello", all(85)), false},
      {"5-byte title, 87", with_offsets("Hello", all(87)), false},
      {"rising offsets", with_offsets("Hello", rising), true},
      {"86, 90, 90, 89: falls at the fourth", with_offsets("Hello", falling), false},
      {"offsets past the end", with_offsets("Hello", past_end), true},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_mmd(c.mmd), c.expected) << c.what;
}

TEST(LooksLikeMmd, IgnoresBytesItDoesNotRead) {
  mmd_song song;
  song.title = "Hi";
  song.tempo = 0xFF;
  song.play_bias = 0xFF;
  song.unused = {1, 2, 3, 4, 5, 6};
  for (auto& track : song.tracks) {
    track.channel = 0xFF;
    track.key_shift = 0xFF;
  }
  EXPECT_TRUE(looks_like_mmd(build_mmd(song)));
}

TEST(LooksLikeMmd, FailsForImagesCutShort) {
  // The title's zero byte sits at 85. Cuts to 85 and 81 bytes pass the size test but find no title
  // end; 80, 74 and 0 fail the size test.
  const auto mmd = with_offsets("Hello", all(86));
  // Without the title's zero byte, and shorter than the header.
  for (std::size_t size : {85, 81, 80, 74, 0}) {
    EXPECT_FALSE(looks_like_mmd(std::span(mmd).first(size))) << size;
  }
  // 86 bytes keep the zero byte but no stream byte, which the rule does not need.
  EXPECT_TRUE(looks_like_mmd(std::span(mmd).first(86)));
}

TEST(MmdLayout, TrackEntryHoldsOffsetKeyShiftThenChannel) {
  mmd_testing::bytes mmd(81, 0);
  const std::uint8_t entry5[] = {0x56, 0x01, 0x0C, 0x03};
  // Entry 5 begins at 2 + 4 * 5 = 22.
  std::copy(std::begin(entry5), std::end(entry5), mmd.begin() + 22);
  const mmd_track_entry entry = read_track_entry(mmd, 5);
  EXPECT_EQ(entry.stream_offset, 0x0156);
  EXPECT_EQ(entry.key_shift, 0x0C);
  EXPECT_EQ(entry.channel, 0x03);
}

TEST(MmdLayout, TitleEndsAtItsZeroByte) {
  std::size_t end = 0;
  ASSERT_TRUE(find_title_end(with_offsets("", all(81)), end));
  EXPECT_EQ(end, 80u);
  ASSERT_TRUE(find_title_end(with_offsets("Hello", all(86)), end));
  EXPECT_EQ(end, 85u);
  mmd_testing::bytes no_zero(90, 'x');
  EXPECT_FALSE(find_title_end(no_zero, end));
  EXPECT_FALSE(find_title_end(std::span(no_zero).first(80), end));
}

}  // namespace
}  // namespace rcpconv
