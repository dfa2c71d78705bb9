#include "pmd_tables.h"

#include <gtest/gtest.h>

namespace pmd {
namespace {

// PMD's own tables (its F-numbers from C, and SSG periods at octave 0).
TEST(PmdTables, PitchTablesAreThoseOfTheDriver) {
  constexpr std::uint16_t fnumbers[] = {0x26a, 0x28f, 0x2b6, 0x2df, 0x30b, 0x339,
                                        0x36a, 0x39e, 0x3d5, 0x410, 0x44e, 0x48f};
  constexpr std::uint16_t periods[] = {0xee8, 0xe12, 0xd48, 0xc89, 0xbd5, 0xb2b,
                                       0xa8a, 0x9f3, 0x964, 0x8dd, 0x85e, 0x7e6};
  for (int n = 0; n < 12; ++n) {
    EXPECT_EQ(fm_fnumber(n), fnumbers[n]) << n;
    EXPECT_EQ(ssg_period(n), periods[n]) << n;
  }
}

TEST(PmdTables, SsgOctavesHalveThePeriodRoundingUp) {
  EXPECT_EQ(ssg_period(0, 0), 0xee8);
  EXPECT_EQ(ssg_period(0, 1), 0x774);
  EXPECT_EQ(ssg_period(9, 3), 284);  // A at nibble 3: 439.4 Hz
  EXPECT_EQ(ssg_period(1, 1), 0x709);  // 0xe12 / 2
  EXPECT_EQ(ssg_period(11, 7), (0x7e6 / 64 + 1) / 2 + 0);  // 2022/128 = 15.8 -> 16
  EXPECT_EQ(ssg_period(11, 7), 16);
}

TEST(PmdTables, CarriersPerAlgorithm) {
  constexpr std::uint8_t expected[] = {0x80, 0x80, 0x80, 0x80, 0xa0, 0xe0, 0xe0, 0xf0};
  for (int alg = 0; alg < 8; ++alg) {
    EXPECT_EQ(carrier_slots(alg), expected[alg]);
  }
}

TEST(PmdTables, DrumsEndAndSweepAsListed) {
  for (std::size_t i = 0; i < SSG_DRUM_COUNT; ++i) {
    EXPECT_FALSE(ssg_drum(i).empty());
    EXPECT_LT(rhythm_sound_for_drum(i).level_register, 0x1e);
  }
  EXPECT_EQ(ssg_drum(0).size(), 2u);
  EXPECT_EQ(ssg_drum(0)[0].tone, 1500);
  EXPECT_EQ(ssg_drum(1)[0].noise_sweep, -14);
  EXPECT_EQ(rhythm_sound_for_drum(7).key, 0x88);  // closed hi-hat: TOP dumped, HH keyed
}

}  // namespace
}  // namespace pmd
