#include "driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mmd.h"
#include "mmd_song.h"
#include "options.h"
#include "rcp_image.h"

namespace rcpconv {
namespace {

using bytes = std::vector<std::uint8_t>;

bytes convert_with_flags(const bytes& mmd, unsigned option_flags) {
  bytes rcp;
  message failure{};
  EXPECT_TRUE(convert_mmd_to_rcp(mmd, option_flags, rcp, failure));
  return rcp;
}

// The letters choose the options as one option group on the command line
// does, from the options a run starts with.
TEST(ConvertMmdBytes, LettersAsAnOptionGroupTakesThem) {
  mmd_testing::mmd_song song;
  song.title = "Hello";
  const bytes mmd = mmd_testing::build_mmd(song);
  const struct {
    const char* letters;
    unsigned flags;
  } cases[] = {
      {"", OPT_TITLE},          {"N", 0},       {"NM", OPT_MEMO}, {"nm", OPT_MEMO},
      {"M", OPT_TITLE | OPT_MEMO}, {"NMT", OPT_TITLE | OPT_MEMO}, {"C", OPT_TITLE},
      {"NXM", 0},  // any other letter ends them
      {"-NM", OPT_TITLE},  // no dash before them
  };
  for (const auto& c : cases) {
    bytes rcp = {1, 2, 3};
    message failure{};
    ASSERT_TRUE(convert_mmd_bytes(mmd, c.letters, rcp, failure)) << c.letters;
    EXPECT_EQ(rcp, convert_with_flags(mmd, c.flags)) << c.letters;
  }
}

TEST(ConvertMmdBytes, FailuresSayWhatTheProgramSays) {
  mmd_testing::mmd_song implausible;
  implausible.title = "Hello";
  implausible.tracks[0].offset = 40;  // inside the header, not after the title
  const bytes mmd = mmd_testing::build_mmd(implausible);
  ASSERT_FALSE(looks_like_mmd(mmd));
  const struct {
    bytes song;
    const char* letters;
    message failure;
  } cases[] = {
      {mmd, "C", message::not_mmd},
      {mmd, "nc", message::not_mmd},
      {bytes(10, 0), "", message::conversion_failed},  // cut off inside the header
      {bytes(10, 0), "C", message::not_mmd},
  };
  for (const auto& c : cases) {
    bytes rcp;
    message failure{};
    EXPECT_FALSE(convert_mmd_bytes(c.song, c.letters, rcp, failure)) << c.letters;
    EXPECT_EQ(failure, c.failure) << c.letters;
  }
}

// A run reads no more of a song than MMD_READ_BOUND bytes: a title that
// does not end within them is cut off, however long the song.
TEST(ConvertMmdBytes, ConvertsNoMoreThanARunReads) {
  mmd_testing::mmd_song song;
  // Every track's stream is the end byte inside the long title.
  song.title = std::string(100, 'T') + "\xFE" + std::string(MMD_READ_BOUND, 'T');
  for (auto& track : song.tracks) track.offset = 180;
  const bytes mmd = mmd_testing::build_mmd(song);
  bytes rcp;
  message failure{};
  ASSERT_TRUE(convert_mmd_to_rcp(mmd, OPT_TITLE, rcp, failure));  // whole, it converts
  EXPECT_FALSE(convert_mmd_bytes(mmd, "", rcp, failure));
  EXPECT_EQ(failure, message::conversion_failed);

  mmd_testing::mmd_song padded;
  padded.trailer = bytes(2 * MMD_READ_BOUND, 0x55);
  const bytes long_song = mmd_testing::build_mmd(padded);
  ASSERT_TRUE(convert_mmd_bytes(long_song, "", rcp, failure));
  EXPECT_EQ(rcp, convert_with_flags(bytes(long_song.begin(), long_song.begin() + MMD_READ_BOUND), OPT_TITLE));
}

}  // namespace
}  // namespace rcpconv
