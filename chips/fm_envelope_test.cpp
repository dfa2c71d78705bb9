#include "fm_envelope.h"

#include <gtest/gtest.h>

#include "fm_channel.h"
#include "fm_tables.h"

namespace chips::fm {
namespace {

// Envelope clocks (every three output samples) from the start of `env`'s
// present phase until `done` holds, at most `limit`.
template <typename Done>
std::uint32_t clocks_until(envelope_state& env, const envelope_params& params, Done done,
                           std::uint32_t limit = 1u << 24) {
  std::uint32_t count = 0;
  while (!done(env) && count < limit)
    clock_envelope(env, params, ++count);
  return count;
}

envelope_params rates(int attack, int decay, int sustain, int release, int sl = 0) {
  envelope_params params;
  set_rate(params, eg_phase::attack, static_cast<std::uint8_t>(attack));
  set_rate(params, eg_phase::decay, static_cast<std::uint8_t>(decay));
  set_rate(params, eg_phase::sustain, static_cast<std::uint8_t>(sustain));
  set_rate(params, eg_phase::release, static_cast<std::uint8_t>(release));
  params.sustain = static_cast<std::uint16_t>(sl);
  return params;
}

// Decay from 0 to 3FFh at rate 4k + m takes 1023 units at the mean step of
// the rate's pattern, one update every 2^(11 - k) envelope clocks.
TEST(FmEnvelope, DecayTimesFollowTheRateTable) {
  struct decay_case {
    int rate;
    double mean_step;  // units per update
  };
  const decay_case cases[] = {
      {8, 0.5},   {9, 0.625}, {10, 0.75}, {11, 0.875}, {12, 0.5}, {20, 0.5},  {27, 0.875}, {32, 0.5},
      {40, 0.5},  {44, 0.5},  {45, 0.625}, {47, 0.875}, {48, 1.0}, {49, 1.25}, {50, 1.5},   {51, 1.75},
      {52, 2.0},  {56, 4.0},  {60, 8.0},   {63, 8.0},
  };
  for (const decay_case& c : cases) {
    envelope_state env;
    env.attenuation = 0;
    env.phase = eg_phase::decay;
    const envelope_params params = rates(0, c.rate, 0, 0, MAX_ATTENUATION + 1);
    const std::uint32_t clocks =
        clocks_until(env, params, [](const envelope_state& e) { return e.attenuation == MAX_ATTENUATION; });
    const int quarter = c.rate / 4;
    const double period = quarter < 11 ? static_cast<double>(1 << (11 - quarter)) : 1.0;
    const double expected = 1023 / c.mean_step * period;
    EXPECT_NEAR(clocks, expected, expected * 0.01 + period * 8) << "rate " << c.rate;
  }
  // Rates 0 and 1 never move.
  envelope_state env;
  env.attenuation = 100;
  env.phase = eg_phase::decay;
  clocks_until(env, rates(0, 1, 0, 0, MAX_ATTENUATION + 1), [](const envelope_state&) { return false; }, 100000);
  EXPECT_EQ(env.attenuation, 100);
}

TEST(FmEnvelope, AttackIsExponentialAndHalvesEveryFourRates) {
  std::uint32_t previous = 0;
  for (int rate = 8; rate < 48; rate += 4) {
    envelope_state env;
    std::uint32_t phase = 123;
    const envelope_params params = rates(rate, 0, 0, 0, 0);
    start_attack(env, params, phase);
    EXPECT_EQ(phase, 0u);
    const std::uint32_t clocks = clocks_until(env, params, [](const envelope_state& e) { return e.attenuation == 0; });
    if (previous != 0) {
      EXPECT_NEAR(static_cast<double>(previous) / clocks, 2.0, 0.02) << "rate " << rate;
    }
    previous = clocks;
  }
  // The attack's curve: each update removes (a + 1) * step / 16, so it
  // falls fast at first, then slowly: half way (in dB) in well under half
  // the time.
  envelope_state env;
  std::uint32_t phase = 0;
  const envelope_params params = rates(40, 0, 0, 0, 0);
  start_attack(env, params, phase);
  const std::uint32_t half = clocks_until(env, params, [](const envelope_state& e) { return e.attenuation <= 0x200; });
  const std::uint32_t all = half + clocks_until(env, params, [](const envelope_state& e) { return e.attenuation == 0; });
  EXPECT_LT(half * 5, all);
}

TEST(FmEnvelope, FastAttackRatesJumpAtKeyOn) {
  for (int rate : {62, 63}) {
    envelope_state env;
    std::uint32_t phase = 0;
    start_attack(env, rates(rate, 0, 0, 0), phase);
    EXPECT_EQ(env.attenuation, 0) << rate;
  }
  envelope_state env;
  std::uint32_t phase = 0;
  start_attack(env, rates(61, 0, 0, 0), phase);
  EXPECT_EQ(env.attenuation, MAX_ATTENUATION);
}

TEST(FmEnvelope, PhasesRunAttackDecaySustainRelease) {
  envelope_state env;
  std::uint32_t phase = 0;
  const envelope_params params = rates(62, 60, 44, 60, 5 * 32);
  start_attack(env, params, phase);
  clock_envelope(env, params, 1);
  EXPECT_EQ(env.phase, eg_phase::decay);
  clocks_until(env, params, [](const envelope_state& e) { return e.phase == eg_phase::sustain; });
  EXPECT_GE(env.attenuation, 5 * 32);
  EXPECT_LT(env.attenuation, 5 * 32 + 8);
  // Sustain goes on down at its own rate.
  const std::uint16_t at_sustain = env.attenuation;
  for (std::uint32_t count = 1; count < 64; ++count)
    clock_envelope(env, params, count);
  EXPECT_GT(env.attenuation, at_sustain);
  start_release(env);
  EXPECT_EQ(env.phase, eg_phase::release);
  clocks_until(env, params, [](const envelope_state& e) { return e.attenuation == MAX_ATTENUATION; }, 1000);
  EXPECT_EQ(env.attenuation, MAX_ATTENUATION);
  // SL 15 means 31 * 32.
  fm_operator op;
  operator_registers regs;
  regs.sl_rr = 0xf0;
  configure_operator(op, regs, 0, false);
  EXPECT_EQ(op.eg_params.sustain, 31 * 32);
}

TEST(FmEnvelope, OutputLevelAddsTotalLevel) {
  envelope_state env;
  env.attenuation = 100;
  envelope_params params;
  params.total_level = 20 * 8;
  EXPECT_EQ(envelope_level(env, params), 260u);
}

// Effective rates: 2R + key code >> (3 - KS), the release 4RR + 2.
TEST(FmEnvelope, KeyScalingRaisesRatesWithTheKeyCode) {
  struct scale_case {
    int ks;
    int block;
    int fnum;
    int ar;
    int rr;
    int attack;
    int release;
  };
  const scale_case cases[] = {
      {0, 0, 0x100, 10, 5, 20, 22},  {0, 7, 0x7ff, 10, 5, 20 + 3, 22 + 3},
      {3, 7, 0x7ff, 10, 5, 20 + 31, 22 + 31}, {3, 4, 0x26a, 10, 5, 20 + 16, 22 + 16},
      {2, 4, 0x26a, 10, 5, 20 + 8, 22 + 8}, {1, 4, 0x26a, 10, 5, 20 + 4, 22 + 4},
      {3, 7, 0x7ff, 31, 15, 63, 63},        {3, 7, 0x7ff, 0, 0, 0, 2 + 31},
  };
  for (const scale_case& c : cases) {
    fm_operator op;
    operator_registers regs;
    regs.ks_ar = static_cast<std::uint8_t>((c.ks << 6) | c.ar);
    regs.sl_rr = static_cast<std::uint8_t>(c.rr);
    configure_operator(op, regs, static_cast<block_fnum>((c.block << 11) | c.fnum), false);
    EXPECT_EQ(op.eg_params.rate[0], c.attack) << "KS " << c.ks << " block " << c.block;
    EXPECT_EQ(op.eg_params.rate[3], c.release) << "KS " << c.ks << " block " << c.block;
  }
}

// SSG-EG shapes, seen through the output level over repeated cycles at a
// fast decay: 8 saw down, 10 triangle, 9 one decay then silent, 11 one decay
// then held loud, 12-15 the same inverted.
TEST(FmEnvelope, SsgEgShapes) {
  struct shape_case {
    int shape;
    bool repeats;       // the level keeps moving after the first cycle
    std::uint32_t end;  // the level it holds when it does not repeat
  };
  const shape_case cases[] = {
      {8, true, 0}, {9, false, MAX_ATTENUATION}, {10, true, 0}, {11, false, 0},
      {12, true, 0}, {13, false, 0}, {14, true, 0}, {15, false, MAX_ATTENUATION},
  };
  for (const shape_case& c : cases) {
    envelope_params params = rates(63, 56, 56, 56, 0);
    params.ssg_eg = static_cast<std::uint8_t>(c.shape);
    envelope_state env;
    std::uint32_t phase = 0;
    start_attack(env, params, phase);
    std::uint32_t low = 0xffff;
    std::uint32_t high = 0;
    for (std::uint32_t count = 1; count < 3000; ++count) {
      clock_ssg_eg(env, params, phase);
      clock_envelope(env, params, count);
      if (count > 2000) {
        const std::uint32_t level = envelope_level(env, params);
        low = std::min(low, level);
        high = std::max(high, level);
      }
    }
    if (c.repeats) {
      EXPECT_LT(low, 0x40u) << "shape " << c.shape;
      EXPECT_GT(high, 0x1c0u) << "shape " << c.shape;
    } else {
      EXPECT_EQ(low, high) << "shape " << c.shape;
      EXPECT_EQ(low == 0 || low == MAX_ATTENUATION, true) << "shape " << c.shape;
      EXPECT_EQ(low, c.end) << "shape " << c.shape;
    }
  }
}

}  // namespace
}  // namespace chips::fm
