#include "fm_phase.h"

#include <gtest/gtest.h>

#include <vector>

namespace chips::fm {
namespace {

block_fnum frequency(int block, int fnum) { return static_cast<block_fnum>((block << 11) | fnum); }

TEST(FmPhase, KeyCodeFromBlockAndTopFNumberBits) {
  struct key_case {
    int block;
    int fnum;
    std::uint32_t keycode;
  };
  const key_case cases[] = {
      {0, 0x000, 0},      {0, 0x380, 1},       // F11 clear: low bit only with F10-F8 all set
      {0, 0x37f, 0},      {0, 0x400, 2},       // F11 set, F10-F8 clear
      {0, 0x480, 3},      {0, 0x7ff, 3},       // F11 and any of F10-F8
      {4, 0x26a, 16},     {4, 0x4d4, 19},      // A4 and an octave up in block 4
      {7, 0x7ff, 31},
  };
  for (const key_case& c : cases)
    EXPECT_EQ(key_code(frequency(c.block, c.fnum)), c.keycode) << c.block << " " << c.fnum;
}

TEST(FmPhase, StepIsFNumberTimesTwoToTheBlockMinusOne) {
  EXPECT_EQ(phase_step(frequency(4, 0x26a), 0, 0, 2), 0x26au * 8);
  EXPECT_EQ(phase_step(frequency(1, 0x26a), 0, 0, 2), 0x26au);
  EXPECT_EQ(phase_step(frequency(0, 0x26a), 0, 0, 2), 0x26au / 2);
  // Multiple 0 is one half, 3 three times.
  EXPECT_EQ(phase_step(frequency(4, 0x26a), 0, 0, 1), 0x26au * 4);
  EXPECT_EQ(phase_step(frequency(4, 0x26a), 0, 0, 6), 0x26au * 24);
  // Detune is added before the multiple.
  EXPECT_EQ(phase_step(frequency(4, 0x26a), 0, 5, 6), (0x26au * 8 + 5) * 3);
  EXPECT_EQ(phase_step(frequency(4, 0x26a), 0, -5, 2), 0x26au * 8 - 5);
  // The step before the multiple keeps 17 bits.
  EXPECT_EQ(phase_step(frequency(7, 0x7ff), 0, 22, 2), (0x7ffu * 64 + 22) & 0x1ffff);
}

// Each step of the 128 of a wave lasts divider - 1 samples, the first
// divider + 1: the manual's frequencies (3.98 ... 72.2 Hz) were figured from
// the dividers; the chip runs a little faster.
TEST(FmLfo, StepsLastOneSampleLessThanTheDivider) {
  struct rate_case {
    std::uint32_t rate;
    double manual_hz;
    double chip_hz;
  };
  const rate_case cases[] = {
      {0, 3.98, 4.012}, {1, 5.56, 5.627}, {2, 6.02, 6.103}, {3, 6.37, 6.468},
      {4, 6.88, 6.990}, {5, 9.63, 9.848}, {6, 48.1, 54.17}, {7, 72.2, 86.67},
  };
  for (const rate_case& c : cases) {
    const double rate = 7'987'200.0 / 144;
    EXPECT_NEAR(rate / (128 * lfo_divider(c.rate)), c.manual_hz, c.manual_hz * 0.005) << "rate " << c.rate;
    lfo_state lfo;
    std::vector<std::uint32_t> lengths;
    std::uint32_t length = 0;
    std::uint32_t last = lfo.counter >> 8;
    while (lengths.size() < 129) {
      clock_lfo(lfo, true, c.rate);
      ++length;
      if ((lfo.counter >> 8) != last) {
        last = lfo.counter >> 8;
        lengths.push_back(length);
        length = 0;
      }
    }
    EXPECT_EQ(lengths[0], lfo_divider(c.rate) + 1) << "rate " << c.rate;
    for (std::size_t i = 1; i < lengths.size(); ++i)
      ASSERT_EQ(lengths[i], lfo_divider(c.rate) - 1) << "rate " << c.rate << " step " << i;
    // After the first step, whole waves of 128 steps.
    EXPECT_NEAR(rate / (128.0 * lengths[1]), c.chip_hz, c.chip_hz * 0.001) << "rate " << c.rate;
  }
}

TEST(FmLfo, AmIsATriangleFrom63AndPmASignedTriangle) {
  lfo_state lfo;
  EXPECT_EQ(lfo_am_level(lfo), 63u);
  EXPECT_EQ(lfo_pm_level(lfo), 0);
  std::uint32_t am_min = 63;
  std::int32_t pm_min = 0;
  std::int32_t pm_max = 0;
  std::uint32_t position = 0;
  for (int step = 0; step < 256; ++step) {
    const std::uint32_t before = lfo.counter >> 8;
    while ((lfo.counter >> 8) == before)
      clock_lfo(lfo, true, 7);
    position = (position + 1) & 127;
    const std::uint32_t expected_am = position < 64 ? 63 - position : position - 64;
    ASSERT_EQ(lfo_am_level(lfo), expected_am) << "step " << step;
    // PM: a triangle of 32 steps (four AM steps each), 0 up to 7, down to
    // -7 and back.
    const std::uint32_t pm_position = (position >> 2) & 31;
    const std::int32_t rise = static_cast<std::int32_t>((pm_position & 8) ? 7 - (pm_position & 7) : pm_position & 7);
    ASSERT_EQ(lfo_pm_level(lfo), (pm_position & 16) ? -rise : rise) << "step " << step;
    am_min = std::min(am_min, lfo_am_level(lfo));
    pm_min = std::min(pm_min, lfo_pm_level(lfo));
    pm_max = std::max(pm_max, lfo_pm_level(lfo));
  }
  EXPECT_EQ(am_min, 0u);
  EXPECT_EQ(pm_min, -7);
  EXPECT_EQ(pm_max, 7);
  // Off: the counter stays at 0.
  clock_lfo(lfo, false, 7);
  EXPECT_EQ(lfo.counter, 0u);
}

TEST(FmLfo, AmSensitivityScalesTheLevel) {
  EXPECT_EQ(am_attenuation(63, 0), 0u);
  EXPECT_EQ(am_attenuation(63, 1), 15u);   // 1.4 dB
  EXPECT_EQ(am_attenuation(63, 2), 63u);   // 5.9 dB
  EXPECT_EQ(am_attenuation(63, 3), 126u);  // 11.8 dB
}

TEST(FmLfo, PmAdjustmentGrowsWithSensitivityAndPosition) {
  const block_fnum a4 = frequency(4, 0x7f0);  // top 7 F-number bits 127
  EXPECT_EQ(pm_adjustment(a4, 0, 7), 0);
  EXPECT_EQ(pm_adjustment(a4, 1, 3), 0);
  EXPECT_EQ(pm_adjustment(a4, 1, 4), 127 >> 2 >> 2);
  EXPECT_EQ(pm_adjustment(a4, 5, 7), (127 + (127 >> 1)) >> 2);
  EXPECT_EQ(pm_adjustment(a4, 6, 7), ((127 + (127 >> 1)) << 1) >> 2);
  EXPECT_EQ(pm_adjustment(a4, 7, 7), ((127 + (127 >> 1)) << 2) >> 2);
  EXPECT_EQ(pm_adjustment(a4, 7, -7), -pm_adjustment(a4, 7, 7));
  for (std::uint32_t pms = 1; pms < 8; ++pms)
    for (std::int32_t level = 1; level < 8; ++level) {
      EXPECT_GE(pm_adjustment(a4, pms, level), pm_adjustment(a4, pms, level - 1));
      EXPECT_GE(pm_adjustment(a4, pms, level), pm_adjustment(a4, pms - 1, level));
    }
}

}  // namespace
}  // namespace chips::fm
