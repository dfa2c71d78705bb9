#include "rhythm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace chips {
namespace {

constexpr std::uint8_t KEY = 0x10;
constexpr std::uint8_t TOTAL_LEVEL = 0x11;
constexpr std::uint8_t CONTROL_0 = 0x18;
constexpr std::uint8_t LEFT = 0x80;
constexpr std::uint8_t RIGHT = 0x40;

rhythm_state fresh_rhythm() {
  rhythm_state rhythm;
  reset_rhythm(rhythm);
  return rhythm;
}

std::vector<chip_sample> render(rhythm_state& rhythm, const rhythm_sounds& sounds, std::size_t samples) {
  std::vector<chip_sample> out(samples);
  render_rhythm(rhythm, sounds, out);
  return out;
}

// A ramp of `length` samples from `first` by `step`.
std::vector<std::int16_t> ramp(int length, int first, int step) {
  std::vector<std::int16_t> pcm;
  for (int k = 0; k < length; ++k) pcm.push_back(static_cast<std::int16_t>(first + k * step));
  return pcm;
}

// Sounds played one sample per output sample unless told otherwise.
rhythm_sounds sounds_with(unsigned sound, std::vector<std::int16_t> pcm, double rate = RHYTHM_OUTPUT_RATE) {
  rhythm_sounds sounds;
  sounds.pcm[sound] = std::move(pcm);
  sounds.rate[sound] = rate;
  return sounds;
}

TEST(RhythmLevel, GainIsThreeQuarterDecibelSteps) {
  for (unsigned steps = 0; steps < 63; ++steps) {
    const double exact = RHYTHM_FULL_SCALE * std::exp2(-static_cast<double>(steps) / 8.0);
    EXPECT_EQ(rhythm_gain(steps), static_cast<std::int32_t>(std::llround(exact))) << "steps " << steps;
  }
  EXPECT_EQ(rhythm_gain(0), 32768);
  EXPECT_EQ(rhythm_gain(8), 16384);  // 6 dB
  EXPECT_EQ(rhythm_gain(4), 23170);  // 3 dB: 32768 / sqrt(2) = 23170.5 less a little
  EXPECT_EQ(rhythm_gain(63), 0);
  EXPECT_EQ(rhythm_gain(200), 0);
}

// Each case: total level, the sound's level and pan, and the attenuation
// steps that these make: one for each step below 63 and below 31, eight of
// them halving the amplitude (6.02 dB, the nominal 0.75 dB a step).
TEST(RhythmLevel, KeyOnPlaysAtItsLevelAndPan) {
  struct level_case {
    unsigned sound;
    std::uint8_t total_level;
    std::uint8_t control;
    std::optional<int> steps;  // none: silent
  };
  const std::vector<level_case> cases = {
      {0, 63, LEFT | RIGHT | 31, 0},  {1, 63, LEFT | 23, 8},          {2, 55, RIGHT | 31, 8},
      {3, 47, LEFT | RIGHT | 15, 32}, {4, 0xFF, LEFT | 0x20 | 30, 1}, {5, 32, LEFT | RIGHT | 0, 62},
      {0, 31, LEFT | RIGHT | 0, {}},  {1, 0, LEFT | RIGHT | 31, {}},  {2, 63, 31, 0},
      {3, 60, LEFT | RIGHT | 26, 8},
  };
  const std::vector<std::int16_t> pcm = ramp(100, -32768, 655);
  for (const level_case& test : cases) {
    const rhythm_sounds sounds = sounds_with(test.sound, pcm);
    rhythm_state rhythm = fresh_rhythm();
    write_rhythm(rhythm, TOTAL_LEVEL, test.total_level);
    write_rhythm(rhythm, static_cast<std::uint8_t>(CONTROL_0 + test.sound), test.control);
    write_rhythm(rhythm, KEY, static_cast<std::uint8_t>(1u << test.sound));
    const std::vector<chip_sample> out = render(rhythm, sounds, 150);
    const double gain = test.steps ? std::exp2(-*test.steps / 8.0) : 0.0;
    for (std::size_t k = 0; k < out.size(); ++k) {
      const double expected = k < pcm.size() ? pcm[k] * gain : 0.0;
      const double left = (test.control & LEFT) != 0 ? expected : 0.0;
      const double right = (test.control & RIGHT) != 0 ? expected : 0.0;
      ASSERT_NEAR(out[k].rhythm_left, left, 1.5) << "sound " << test.sound << " sample " << k;
      ASSERT_NEAR(out[k].rhythm_right, right, 1.5) << "sound " << test.sound << " sample " << k;
      ASSERT_EQ(out[k].fm_left + out[k].fm_right + out[k].ssg, 0);
    }
    EXPECT_FALSE(rhythm.voices[test.sound].playing) << "sound " << test.sound;
  }
}

TEST(RhythmLevel, FullScaleSoundGivesFullScale) {
  const rhythm_sounds sounds = sounds_with(0, {-32768, 32767});
  rhythm_state rhythm = fresh_rhythm();
  write_rhythm(rhythm, TOTAL_LEVEL, 63);
  write_rhythm(rhythm, KEY, 0x01);
  const std::vector<chip_sample> out = render(rhythm, sounds, 2);
  EXPECT_EQ(out[0].rhythm_left, -RHYTHM_FULL_SCALE);
  EXPECT_EQ(out[0].rhythm_right, -RHYTHM_FULL_SCALE);
  EXPECT_EQ(out[1].rhythm_left, RHYTHM_FULL_SCALE - 1);
}

TEST(RhythmKeys, DumpStopsOnlyTheSoundsNamed) {
  rhythm_sounds sounds;
  for (unsigned sound = 0; sound < 6; ++sound) {
    sounds.pcm[sound] = std::vector<std::int16_t>(1000, static_cast<std::int16_t>(1 << sound));
    sounds.rate[sound] = RHYTHM_OUTPUT_RATE;
  }
  rhythm_state rhythm = fresh_rhythm();
  write_rhythm(rhythm, TOTAL_LEVEL, 63);
  write_rhythm(rhythm, KEY, 0x3F);
  EXPECT_EQ(render(rhythm, sounds, 10)[9].rhythm_left, 63);
  write_rhythm(rhythm, KEY, 0x80);  // a dump of no sound
  EXPECT_EQ(render(rhythm, sounds, 1)[0].rhythm_left, 63);
  write_rhythm(rhythm, KEY, 0x80 | 0x01 | 0x08);
  EXPECT_EQ(render(rhythm, sounds, 1)[0].rhythm_left, 63 - 1 - 8);
  write_rhythm(rhythm, KEY, 0x80 | 0x3F);
  EXPECT_EQ(render(rhythm, sounds, 1)[0].rhythm_left, 0);
}

TEST(RhythmKeys, KeyOnAgainStartsTheSoundOver) {
  const rhythm_sounds sounds = sounds_with(2, ramp(100, 0, 10));
  rhythm_state rhythm = fresh_rhythm();
  write_rhythm(rhythm, TOTAL_LEVEL, 63);
  write_rhythm(rhythm, KEY, 0x04);
  EXPECT_EQ(render(rhythm, sounds, 40)[39].rhythm_left, 390);
  write_rhythm(rhythm, KEY, 0x04);
  EXPECT_EQ(render(rhythm, sounds, 3)[2].rhythm_right, 20);
}

TEST(RhythmKeys, LevelRegistersOutsideTheUnitAreIgnored) {
  const rhythm_sounds sounds = sounds_with(0, std::vector<std::int16_t>(10, 1000));
  rhythm_state rhythm = fresh_rhythm();
  write_rhythm(rhythm, TOTAL_LEVEL, 63);
  for (std::uint8_t address = 0x12; address < 0x18; ++address) write_rhythm(rhythm, address, 0);
  write_rhythm(rhythm, 0x1E, 0);
  write_rhythm(rhythm, KEY, 0x01);
  EXPECT_EQ(render(rhythm, sounds, 1)[0].rhythm_left, 1000);
}

// Rates other than the output rate: the sound's samples fall on every
// third output sample, with straight lines between them.
TEST(RhythmRate, SoundsAreInterpolatedToTheOutputRate) {
  const std::vector<std::int16_t> pcm = {0, 300, -600, 900, 30000, -30000};
  const rhythm_sounds sounds = sounds_with(4, pcm, RHYTHM_ROM_RATE);
  rhythm_state rhythm = fresh_rhythm();
  write_rhythm(rhythm, TOTAL_LEVEL, 63);
  write_rhythm(rhythm, KEY, 0x10);
  const std::vector<chip_sample> out = render(rhythm, sounds, 3 * pcm.size() + 3);
  for (std::size_t k = 0; k < out.size(); ++k) {
    const std::size_t index = k / 3;
    const double from = index < pcm.size() ? pcm[index] : 0.0;
    const double to = index + 1 < pcm.size() ? pcm[index + 1] : 0.0;
    const double expected = from + (to - from) * static_cast<double>(k % 3) / 3.0;
    ASSERT_NEAR(out[k].rhythm_left, expected, 1.0) << "sample " << k;
  }
}

TEST(RhythmRate, LengthFollowsTheSoundsRate) {
  for (double rate : {44'100.0, 22'050.0, 96'000.0, RHYTHM_ROM_SLOW_RATE}) {
    const rhythm_sounds sounds = sounds_with(1, std::vector<std::int16_t>(4410, 1000), rate);
    rhythm_state rhythm = fresh_rhythm();
    write_rhythm(rhythm, TOTAL_LEVEL, 63);
    write_rhythm(rhythm, KEY, 0x02);
    const std::vector<chip_sample> out = render(rhythm, sounds, 30'000);
    std::size_t sounding = 0;
    while (sounding < out.size() && out[sounding].rhythm_left != 0) ++sounding;
    EXPECT_NEAR(static_cast<double>(sounding), 4410 * RHYTHM_OUTPUT_RATE / rate, 1.0) << "rate " << rate;
  }
}

TEST(RhythmSilent, KeyOnOfAMissingSoundIsRemembered) {
  struct silent_case {
    const char* name;
    rhythm_sounds sounds;
    std::uint8_t key;
    bool played_silent;
  };
  const std::vector<silent_case> cases = {
      {"no sounds", rhythm_sounds{}, 0x01, true},
      {"this sound missing", sounds_with(1, {100}), 0x01, true},
      {"this sound present", sounds_with(0, {100}), 0x01, false},
      {"a rate of 0", sounds_with(0, {100}, 0.0), 0x01, true},
      {"a dump", rhythm_sounds{}, 0xBF, false},
  };
  for (const silent_case& test : cases) {
    rhythm_state rhythm = fresh_rhythm();
    write_rhythm(rhythm, TOTAL_LEVEL, 63);
    EXPECT_FALSE(rhythm.played_silent);
    write_rhythm(rhythm, KEY, test.key);
    const std::vector<chip_sample> out = render(rhythm, test.sounds, 4);
    EXPECT_EQ(rhythm.played_silent, test.played_silent) << test.name;
    if (test.played_silent) {
      EXPECT_EQ(out[0].rhythm_left, 0) << test.name;
    }
  }
}

}  // namespace
}  // namespace chips
