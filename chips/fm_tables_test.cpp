// The FM unit's tables against their formulas, evaluated here with the
// standard library's functions, and against figures of the chip's manual.
#include "fm_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace chips::fm {
namespace {

// Distance of v from the nearest rounding boundary (x.5).
double rounding_margin(double v) { return std::fabs(v - std::floor(v) - 0.5); }

TEST(FmTables, QuarterSineIsTheLogOfTheSineAtEachHalfStep) {
  for (int i = 0; i < 256; ++i) {
    const double v = -std::log2(std::sin((2 * i + 1) * std::numbers::pi / 1024)) * 256;
    ASSERT_EQ(QUARTER_SINE[i], std::lround(v)) << "entry " << i;
    // No entry lies so near x.5 that the arithmetic of a platform could
    // round it the other way.
    ASSERT_GT(rounding_margin(v), 1e-6) << "entry " << i;
  }
  EXPECT_EQ(QUARTER_SINE[0], 2137);  // the die's first entry, 859h
  EXPECT_EQ(QUARTER_SINE[255], 0);
}

TEST(FmTables, ExponentIsTheFractionalPowerOfTwo) {
  for (int j = 0; j < 256; ++j) {
    const double v = (std::exp2(j / 256.0) - 1) * 1024;
    ASSERT_EQ(EXPONENT[j], std::lround(v)) << "entry " << j;
    ASSERT_GT(rounding_margin(v), 1e-6) << "entry " << j;
  }
  EXPECT_EQ(EXPONENT[0], 0);
  EXPECT_EQ(EXPONENT[255], 1018);  // the die's 3FAh
}

TEST(FmTables, FullSineMirrorsTheQuarterAndCarriesTheSign) {
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(FULL_SINE[i], QUARTER_SINE[i]);
    EXPECT_EQ(FULL_SINE[511 - i], QUARTER_SINE[i]);
    EXPECT_EQ(FULL_SINE[512 + i], QUARTER_SINE[i] | 0x8000);
    EXPECT_EQ(FULL_SINE[1023 - i], QUARTER_SINE[i] | 0x8000);
  }
}

TEST(FmTables, OperatorValueFollowsSineAndAttenuation) {
  // Peak: the quarter's last entry (attenuation 0) at phase 255 and 256.
  EXPECT_EQ(operator_value(255, 0), 8168);
  EXPECT_EQ(operator_value(256, 0), 8168);
  EXPECT_EQ(operator_value(767, 0), -8168);
  // 6.02 dB (64 units of 96/1024 dB) halves the value, give or take the
  // table's rounding.
  EXPECT_EQ(operator_value(255, 64), 4084);
  EXPECT_EQ(operator_value(255, 128), 2042);
  // Full attenuation leaves nothing.
  EXPECT_EQ(operator_value(255, 0x3ff), 0);
  // Against the continuous curve: 8168 * |sin| * 10^(-att * 0.09375 / 20).
  for (int phase = 0; phase < 1024; phase += 37)
    for (int att : {0, 40, 200, 500}) {
      const double expected = 8192 * std::sin((2 * (phase & 511) + 1) * std::numbers::pi / 1024) *
                              std::pow(10.0, -att * (96.0 / 1024) / 20) * ((phase & 512) ? -1 : 1);
      EXPECT_NEAR(operator_value(phase, att), expected, std::fabs(expected) * 0.01 + 2)
          << "phase " << phase << " attenuation " << att;
    }
}

// The eight-step increment patterns, written out from the rate table's
// description: rates 2-47 by rate mod 4 (rates 2-5 as 4k, 6-7 as 4k + 2),
// 48-59 a base step 2^(rate / 4 - 12) doubled on some steps, 60-63 all 8.
TEST(FmTables, EnvelopeIncrementsRateByRate) {
  using row = std::array<std::uint8_t, 8>;
  const row p0 = {0, 1, 0, 1, 0, 1, 0, 1};
  const row p1 = {0, 1, 0, 1, 1, 1, 0, 1};
  const row p2 = {0, 1, 1, 1, 0, 1, 1, 1};
  const row p3 = {0, 1, 1, 1, 1, 1, 1, 1};
  const row none = {0, 0, 0, 0, 0, 0, 0, 0};
  struct rate_case {
    int rate;
    row steps;
  };
  const rate_case cases[] = {
      {0, none},
      {1, none},
      {2, p0},
      {3, p0},
      {4, p0},
      {5, p0},
      {6, p2},
      {7, p2},
      {8, p0},
      {9, p1},
      {10, p2},
      {11, p3},
      {47, p3},
      {48, {1, 1, 1, 1, 1, 1, 1, 1}},
      {49, {1, 1, 1, 2, 1, 1, 1, 2}},
      {50, {1, 2, 1, 2, 1, 2, 1, 2}},
      {51, {1, 2, 2, 2, 1, 2, 2, 2}},
      {52, {2, 2, 2, 2, 2, 2, 2, 2}},
      {53, {2, 2, 2, 4, 2, 2, 2, 4}},
      {56, {4, 4, 4, 4, 4, 4, 4, 4}},
      {59, {4, 8, 8, 8, 4, 8, 8, 8}},
      {60, {8, 8, 8, 8, 8, 8, 8, 8}},
      {63, {8, 8, 8, 8, 8, 8, 8, 8}},
  };
  for (const rate_case& c : cases)
    EXPECT_EQ(INCREMENTS[c.rate], c.steps) << "rate " << c.rate;
  // Every rate of 8-47 repeats the row four rates below.
  for (int rate = 12; rate < 48; ++rate)
    EXPECT_EQ(INCREMENTS[rate], INCREMENTS[rate - 4]) << "rate " << rate;
}

// The detune offsets (phase step units) of the chip's manual, by key code,
// for DT 0-3; DT 4-7 the same, negative.
TEST(FmTables, DetuneByKeyCode) {
  struct detune_case {
    int keycode;
    std::array<int, 4> offsets;
  };
  const detune_case cases[] = {
      {0, {0, 0, 1, 2}},    {4, {0, 1, 2, 2}},     {5, {0, 1, 2, 3}},     {8, {0, 1, 2, 4}},
      {11, {0, 1, 3, 5}},   {15, {0, 2, 5, 7}},    {16, {0, 2, 5, 8}},    {19, {0, 3, 7, 10}},
      {20, {0, 4, 8, 11}},  {23, {0, 5, 10, 14}},  {24, {0, 5, 11, 16}},  {26, {0, 6, 13, 19}},
      {27, {0, 7, 14, 20}}, {28, {0, 8, 16, 22}},  {31, {0, 8, 16, 22}},
  };
  for (const detune_case& c : cases)
    for (int dt = 0; dt < 4; ++dt) {
      EXPECT_EQ(DETUNES[c.keycode][dt], c.offsets[dt]) << "key code " << c.keycode << " DT " << dt;
      EXPECT_EQ(DETUNES[c.keycode][dt + 4], -c.offsets[dt]) << "key code " << c.keycode << " DT " << dt + 4;
    }
  // Never smaller at a higher key code.
  for (int keycode = 1; keycode < 32; ++keycode)
    for (int dt = 0; dt < 4; ++dt)
      EXPECT_GE(DETUNES[keycode][dt], DETUNES[keycode - 1][dt]);
}

}  // namespace
}  // namespace chips::fm
