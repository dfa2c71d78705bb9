#include "ssg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace chips {
namespace {

constexpr std::uint8_t MIXER = 0x07;
constexpr std::uint8_t ALL_OFF = 0x3F;  // every tone and noise disabled

ssg_state fresh_ssg() {
  ssg_state ssg;
  reset_ssg(ssg);
  return ssg;
}

std::vector<std::int32_t> render(ssg_state& ssg, std::size_t samples) {
  std::vector<std::int32_t> out(samples);
  render_ssg(ssg, out);
  return out;
}

// The generator steps that output sample j covers: 4 for even samples, 5
// for odd ones, 9 per pair.
struct step_span {
  std::uint64_t first;
  std::uint64_t count;
};
step_span steps_of_sample(std::uint64_t sample) { return {sample / 2 * 9 + (sample % 2) * 4, 4 + sample % 2}; }

// The mean of `high(step) ? amplitude : 0` over sample j's steps, as the
// chip's output gives it.
template <typename High>
std::int32_t mean_of_steps(std::uint64_t sample, std::int32_t amplitude, High high) {
  const step_span span = steps_of_sample(sample);
  std::int64_t sum = 0;
  for (std::uint64_t step = span.first; step < span.first + span.count; ++step) sum += high(step) ? amplitude : 0;
  return static_cast<std::int32_t>(sum / static_cast<std::int64_t>(span.count));
}

// The noise generator's output bits from its reset state (bit 0 set): with
// bit j of the register at shift k being bit k + j of the sequence, the new
// bit 16 (bit0 XOR bit3) makes b[k + 17] = b[k] ^ b[k + 3].
std::vector<int> noise_sequence(std::size_t length) {
  std::vector<int> bits(std::max<std::size_t>(length, 17), 0);
  bits[0] = 1;
  for (std::size_t k = 17; k < bits.size(); ++k) bits[k] = bits[k - 17] ^ bits[k - 14];
  bits.resize(length);
  return bits;
}

// The envelope step that an amplitude belongs to, or -1.
int step_of_amplitude(std::int32_t amplitude) {
  for (unsigned step = 0; step < 32; ++step) {
    if (ssg_step_amplitude(step) == amplitude) return static_cast<int>(step);
  }
  return -1;
}

void set_tone_period(ssg_state& ssg, unsigned channel, unsigned period) {
  write_ssg(ssg, static_cast<std::uint8_t>(2 * channel), static_cast<std::uint8_t>(period & 0xFF));
  // The upper four bits of the high register are not part of the period.
  write_ssg(ssg, static_cast<std::uint8_t>(2 * channel + 1), static_cast<std::uint8_t>(period >> 8 | 0xF0));
}

TEST(SsgVolume, StepsFollowTheQuarterOctaveFormula) {
  EXPECT_EQ(ssg_step_amplitude(0), 0);
  for (unsigned step = 1; step < 32; ++step) {
    const double exact = SSG_CHANNEL_MAX * std::exp2((static_cast<double>(step) - 31.0) / 4.0);
    EXPECT_EQ(ssg_step_amplitude(step), static_cast<std::int32_t>(std::llround(exact))) << "step " << step;
  }
  // Every fourth step halves the amplitude; 2^-1/2 of 16384 is 11585.2,
  // 2^-7.5 of it 90.5.
  const std::vector<std::pair<unsigned, std::int32_t>> anchors = {{31, 16384}, {29, 11585}, {27, 8192}, {23, 4096},
                                                                  {19, 2048},  {3, 128},    {1, 91}};
  for (const auto& [step, amplitude] : anchors) EXPECT_EQ(ssg_step_amplitude(step), amplitude) << "step " << step;
  EXPECT_EQ(ssg_step_amplitude(32), 0);
}

TEST(SsgVolume, FixedLevelIsEnvelopeStepTwiceVPlusOne) {
  for (unsigned level = 0; level < 16; ++level) {
    ssg_state ssg = fresh_ssg();
    write_ssg(ssg, MIXER, ALL_OFF);
    write_ssg(ssg, 0x08, static_cast<std::uint8_t>(level | 0xE0));  // bits 7-5 are not the level's
    const std::int32_t expected = level == 0 ? 0 : ssg_step_amplitude(2 * level + 1);
    for (std::int32_t sample : render(ssg, 16)) ASSERT_EQ(sample, expected) << "level " << level;
  }
}

TEST(SsgMixer, BothDisabledHoldsEveryChannelHigh) {
  ssg_state ssg = fresh_ssg();
  write_ssg(ssg, MIXER, ALL_OFF | 0xC0);
  for (std::uint8_t level = 0x08; level <= 0x0A; ++level) write_ssg(ssg, level, 0x0F);
  for (std::int32_t sample : render(ssg, 100)) ASSERT_EQ(sample, SSG_FULL_SCALE);
  EXPECT_EQ(SSG_FULL_SCALE, 3 * ssg_step_amplitude(31));
}

// Tone period 9 flips the square wave every two samples and noise period 9
// shifts every four, so that each sample shows one tone bit and one noise
// bit: the mixer's AND can be read off sample by sample.
TEST(SsgMixer, ChannelSoundsWhenToneAndNoiseAgree) {
  struct mixer_case {
    bool tone_on;
    bool noise_on;
  };
  const std::vector<mixer_case> cases = {{true, true}, {true, false}, {false, true}, {false, false}};
  const std::vector<int> noise = noise_sequence(64);
  for (unsigned channel = 0; channel < 3; ++channel) {
    for (const mixer_case& mix : cases) {
      ssg_state ssg = fresh_ssg();
      set_tone_period(ssg, channel, 9);
      write_ssg(ssg, 0x06, 9);
      std::uint8_t mixer = 0xC0 | ALL_OFF;
      if (mix.tone_on) mixer &= static_cast<std::uint8_t>(~(1u << channel));
      if (mix.noise_on) mixer &= static_cast<std::uint8_t>(~(8u << channel));
      write_ssg(ssg, MIXER, mixer);
      write_ssg(ssg, static_cast<std::uint8_t>(0x08 + channel), 0x0F);
      const std::vector<std::int32_t> out = render(ssg, 256);
      for (std::size_t j = 0; j < out.size(); ++j) {
        const int tone_bit = (j / 2) % 2;
        const int noise_bit = noise[j / 4];
        const bool on = (tone_bit != 0 || !mix.tone_on) && (noise_bit != 0 || !mix.noise_on);
        ASSERT_EQ(out[j], on ? SSG_CHANNEL_MAX : 0)
            << "channel " << channel << " tone " << mix.tone_on << " noise " << mix.noise_on << " sample " << j;
      }
    }
  }
}

TEST(SsgTone, FrequencyIs124800OverThePeriod) {
  const double sample_rate = 7'987'200.0 / 144.0;
  const std::size_t one_second = 55'467;
  for (unsigned period : {10u, 57u, 284u, 1000u, 4095u}) {
    for (unsigned channel = 0; channel < 3; ++channel) {
      ssg_state ssg = fresh_ssg();
      set_tone_period(ssg, channel, period);
      write_ssg(ssg, MIXER, static_cast<std::uint8_t>(ALL_OFF & ~(1u << channel)));
      write_ssg(ssg, static_cast<std::uint8_t>(0x08 + channel), 0x0F);
      const std::vector<std::int32_t> out = render(ssg, one_second);
      int rising = 0;
      for (std::size_t j = 1; j < out.size(); ++j) {
        rising += out[j - 1] < SSG_CHANNEL_MAX / 2 && out[j] >= SSG_CHANNEL_MAX / 2;
      }
      const double expected = 124'800.0 / period * (static_cast<double>(one_second) / sample_rate);
      EXPECT_NEAR(rising, expected, 1.0) << "period " << period << " channel " << channel;
    }
  }
}

// Periods shorter than a sample: each sample is the mean of its 4 or 5
// steps, the wave flipping every `period` steps from low.
TEST(SsgTone, SamplesAreTheMeanOfTheirSteps) {
  for (unsigned period : {1u, 2u, 3u, 5u, 7u}) {
    ssg_state ssg = fresh_ssg();
    set_tone_period(ssg, 0, period);
    write_ssg(ssg, MIXER, ALL_OFF & ~1);
    write_ssg(ssg, 0x08, 0x0F);
    const std::vector<std::int32_t> out = render(ssg, 200);
    for (std::size_t j = 0; j < out.size(); ++j) {
      const std::int32_t expected =
          mean_of_steps(j, SSG_CHANNEL_MAX, [&](std::uint64_t step) { return (step / period) % 2 == 1; });
      ASSERT_EQ(out[j], expected) << "period " << period << " sample " << j;
    }
  }
}

TEST(SsgTone, PeriodZeroActsAsOne) {
  ssg_state zero = fresh_ssg();
  ssg_state one = fresh_ssg();
  set_tone_period(one, 0, 1);
  for (ssg_state* ssg : {&zero, &one}) {
    write_ssg(*ssg, MIXER, ALL_OFF & ~1);
    write_ssg(*ssg, 0x08, 0x0F);
  }
  EXPECT_EQ(render(zero, 100), render(one, 100));
}

// A new period keeps the steps counted so far: 45 steps into a period of
// 100 (ten samples), the wave flips at the new period, or on the next step
// when 45 steps already reach it.
TEST(SsgTone, NewPeriodKeepsTheStepsCounted) {
  struct period_change {
    unsigned new_period;
    std::uint64_t first_high_step;
  };
  const std::vector<period_change> cases = {{50, 50}, {46, 46}, {45, 46}, {20, 46}, {200, 200}};
  for (const period_change& change : cases) {
    ssg_state ssg = fresh_ssg();
    set_tone_period(ssg, 0, 100);
    write_ssg(ssg, MIXER, ALL_OFF & ~1);
    write_ssg(ssg, 0x08, 0x0F);
    for (std::int32_t sample : render(ssg, 10)) ASSERT_EQ(sample, 0);
    set_tone_period(ssg, 0, change.new_period);
    const std::vector<std::int32_t> out = render(ssg, 30);
    for (std::size_t j = 0; j < out.size(); ++j) {
      const std::int32_t expected = mean_of_steps(10 + j, SSG_CHANNEL_MAX, [&](std::uint64_t step) {
        return step >= change.first_high_step && (step - change.first_high_step) / change.new_period % 2 == 0;
      });
      ASSERT_EQ(out[j], expected) << "new period " << change.new_period << " sample " << 10 + j;
    }
  }
}

// Noise period N shifts every 2N steps: N = 9, 18, 27 give a new bit every
// 4, 8, 12 samples.
TEST(SsgNoise, SequenceAndRateFollowTheShiftRegister) {
  const std::vector<int> expected = noise_sequence(3000);
  for (unsigned period : {9u, 18u, 27u}) {
    const std::size_t samples_per_bit = 4 * period / 9;
    ssg_state ssg = fresh_ssg();
    write_ssg(ssg, 0x06, static_cast<std::uint8_t>(period | 0xE0));  // five bits
    write_ssg(ssg, MIXER, ALL_OFF & ~8);
    write_ssg(ssg, 0x08, 0x0F);
    const std::vector<std::int32_t> out = render(ssg, expected.size() * samples_per_bit);
    for (std::size_t j = 0; j < out.size(); ++j) {
      ASSERT_EQ(out[j], expected[j / samples_per_bit] != 0 ? SSG_CHANNEL_MAX : 0)
          << "period " << period << " sample " << j;
    }
  }
}

TEST(SsgNoise, SequenceRepeatsAfter131071Bits) {
  ssg_state ssg = fresh_ssg();
  write_ssg(ssg, 0x06, 9);
  write_ssg(ssg, MIXER, ALL_OFF & ~8);
  write_ssg(ssg, 0x08, 0x0F);
  const std::size_t period = (1u << 17) - 1;  // a prime: no shorter period is possible
  const std::vector<std::int32_t> out = render(ssg, 4 * (period + 200));
  std::vector<int> bits;
  for (std::size_t j = 0; j < out.size(); j += 4) bits.push_back(out[j] != 0);
  int ones = 0;
  for (std::size_t k = 0; k < period; ++k) ones += bits[k];
  EXPECT_EQ(ones, 1 << 16);  // a maximal sequence has 2^16 ones
  for (std::size_t k = 0; k < 200; ++k) ASSERT_EQ(bits[period + k], bits[k]) << "bit " << k;
}

TEST(SsgNoise, PeriodZeroActsAsOne) {
  ssg_state zero = fresh_ssg();
  ssg_state one = fresh_ssg();
  write_ssg(one, 0x06, 1);
  for (ssg_state* ssg : {&zero, &one}) {
    write_ssg(*ssg, MIXER, ALL_OFF & ~8);
    write_ssg(*ssg, 0x08, 0x0F);
  }
  EXPECT_EQ(render(zero, 2000), render(one, 2000));
}

// Each shape as four 32-step stretches: '\' falls 31 to 0, '/' rises 0 to
// 31, '_' stays at 0, '^' stays at 31.
TEST(SsgEnvelope, EachShapeStepsThroughItsRamps) {
  const std::vector<std::pair<std::uint8_t, std::string>> shapes = {
      {0, "\\___"}, {1, "\\___"}, {2, "\\___"},    {3, "\\___"}, {4, "/___"},    {5, "/___"},
      {6, "/___"},  {7, "/___"},  {8, "\\\\\\\\"}, {9, "\\___"}, {10, "\\/\\/"}, {11, "\\^^^"},
      {12, "////"}, {13, "/^^^"}, {14, "/\\/\\"},  {15, "/___"}};
  for (const auto& [shape, ramps] : shapes) {
    ssg_state ssg = fresh_ssg();
    write_ssg(ssg, MIXER, ALL_OFF);
    write_ssg(ssg, 0x08, 0x10);  // envelope mode; the fixed level is not used
    write_ssg(ssg, 0x0B, 9);     // one step every 9 generator steps: every two samples
    write_ssg(ssg, 0x0C, 0);
    write_ssg(ssg, 0x0D, static_cast<std::uint8_t>(shape | 0xF0));
    const std::vector<std::int32_t> out = render(ssg, 2 * 32 * ramps.size());
    for (std::size_t position = 0; position < 32 * ramps.size(); ++position) {
      const int within = static_cast<int>(position % 32);
      int expected = 0;
      switch (ramps[position / 32]) {
        case '\\':
          expected = 31 - within;
          break;
        case '/':
          expected = within;
          break;
        case '^':
          expected = 31;
          break;
        default:
          expected = 0;
          break;
      }
      ASSERT_EQ(out[2 * position], out[2 * position + 1]);
      ASSERT_EQ(step_of_amplitude(out[2 * position]), expected) << "shape " << int{shape} << " step " << position;
    }
  }
}

// Period 258 (both registers): the envelope moves every 258 generator
// steps; samples within one of its steps show that step, the samples that
// straddle two the mean. A write to 0x0D starts the shape again.
TEST(SsgEnvelope, PeriodAndRestart) {
  const unsigned period = 258;
  ssg_state ssg = fresh_ssg();
  write_ssg(ssg, MIXER, ALL_OFF);
  write_ssg(ssg, 0x09, 0x10);
  write_ssg(ssg, 0x0B, period & 0xFF);
  write_ssg(ssg, 0x0C, period >> 8);
  write_ssg(ssg, 0x0D, 8);
  const std::vector<std::int32_t> out = render(ssg, 2000);
  for (std::size_t j = 0; j < out.size(); ++j) {
    const step_span span = steps_of_sample(j);
    std::int64_t sum = 0;
    for (std::uint64_t step = span.first; step < span.first + span.count; ++step) {
      sum += ssg_step_amplitude(31 - (step / period) % 32);
    }
    ASSERT_EQ(out[j], sum / static_cast<std::int64_t>(span.count)) << "sample " << j;
  }
  write_ssg(ssg, 0x0D, 8);
  for (std::int32_t sample : render(ssg, 50)) ASSERT_EQ(sample, ssg_step_amplitude(31));
}

TEST(SsgEnvelope, PeriodZeroActsAsOne) {
  ssg_state zero = fresh_ssg();
  ssg_state one = fresh_ssg();
  write_ssg(one, 0x0B, 1);
  for (ssg_state* ssg : {&zero, &one}) {
    write_ssg(*ssg, MIXER, ALL_OFF);
    write_ssg(*ssg, 0x08, 0x10);
    write_ssg(*ssg, 0x0D, 14);
  }
  EXPECT_EQ(render(zero, 500), render(one, 500));
}

// A generator whose output cannot be heard keeps counting: sounding it later
// gives the output it would have given had it sounded all along, and the
// split of the rendering into calls does not matter.
TEST(SsgRender, SilentGeneratorsKeepTheirPhase) {
  const auto setup = [](ssg_state& ssg, bool heard) {
    set_tone_period(ssg, 0, 37);
    set_tone_period(ssg, 1, 301);
    write_ssg(ssg, 0x06, 5);
    write_ssg(ssg, 0x0B, 23);
    write_ssg(ssg, 0x0D, 10);
    // Heard: tones A and B, noise on A, the envelope on C. Unheard: A and C
    // silent, B held high with its tone and noise disabled.
    write_ssg(ssg, MIXER, heard ? 0x34 : 0x36);
    write_ssg(ssg, 0x08, heard ? 0x0F : 0x00);
    write_ssg(ssg, 0x09, 0x0C);
    write_ssg(ssg, 0x0A, heard ? 0x10 : 0x00);
  };
  ssg_state always = fresh_ssg();
  setup(always, true);
  ssg_state later = fresh_ssg();
  setup(later, false);
  const std::vector<std::int32_t> reference = render(always, 3000);
  std::vector<std::int32_t> silent(1000);
  render_ssg(later, std::span(silent).first(333));
  render_ssg(later, std::span(silent).subspan(333));
  write_ssg(later, MIXER, 0x34);
  write_ssg(later, 0x08, 0x0F);
  write_ssg(later, 0x0A, 0x10);
  std::vector<std::int32_t> heard;
  for (int call = 0; call < 2000; ++call) heard.push_back(render(later, 1)[0]);
  EXPECT_EQ(std::vector<std::int32_t>(reference.begin() + 1000, reference.end()), heard);
}

}  // namespace
}  // namespace chips
