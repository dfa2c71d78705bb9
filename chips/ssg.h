// The SSG (AY-3-8910 compatible) part of the YM2203 and YM2608: three square
// wave channels, a noise generator, the mixer and the envelope generator.
//
// The generator steps at master clock / 16 (YM2203) or / 32 (YM2608), 249,600
// times a second on both boards. In one step each tone counter, the noise
// counter and the envelope counter advance by one:
//   - a tone channel's square wave flips every TP steps (TP = its 12-bit
//     period, 0 counting as 1): 124,800 / TP Hz;
//   - the noise generator's 17-bit shift register shifts every 2 * NP steps
//     (NP = the 5-bit period, 0 counting as 1); its new bit 16 is bit 0 XOR
//     bit 3, its output bit 0;
//   - the envelope moves one of its 32 steps every EP steps (EP = the 16-bit
//     period, 0 counting as 1).
// A channel sounds while (its tone is high or its tone is disabled) and (the
// noise bit is 1 or its noise is disabled): with both disabled it is held
// high, a constant level. Its level is the envelope's step (level register
// bit 4) or the fixed level v (bits 3-0) as envelope step 2v + 1 (v = 0:
// step 0, silent).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace chips {

// The amplitude of one channel at envelope step 31, the loudest. A step s
// below it is SSG_CHANNEL_MAX * 2^((s - 31) / 4), rounded, about 1.5 dB a
// step; step 0 is silence.
inline constexpr std::int32_t SSG_CHANNEL_MAX = 16384;

// The largest value render_ssg gives: the three channels held at step 31.
// The SSG's output is unipolar, 0 to SSG_FULL_SCALE (a square wave swings
// between 0 and its amplitude), as the chip's analogue output is.
inline constexpr std::int32_t SSG_FULL_SCALE = 3 * SSG_CHANNEL_MAX;

// Generator steps per two chip output samples (4.5 per sample).
inline constexpr int SSG_STEPS_PER_TWO_SAMPLES = 9;

struct ssg_state {
  std::array<std::uint8_t, 16> registers{};  // as written, unused bits cleared
  // Steps left until each counter's next event, 1 up to its period.
  std::array<std::uint32_t, 3> tone_countdown{};
  std::uint32_t noise_countdown = 0;
  std::uint32_t envelope_countdown = 0;
  std::array<std::uint32_t, 3> tone_high{};  // 0 or 1
  std::uint32_t noise_shift = 1;             // 17 bits, never 0
  // Steps taken since the envelope's (re)start: 0-31 the first ramp, 32-63
  // the second (repeating shapes go round these 64; holding shapes stop at
  // 32).
  std::uint32_t envelope_position = 0;
  std::int32_t envelope_amplitude = 0;  // the amplitude of its current step
  std::uint32_t odd_sample = 0;         // 0: the next sample takes 4 steps, 1: 5
};

// The amplitude of envelope step `step` (0-31), as described at
// SSG_CHANNEL_MAX; 0 for any other step.
std::int32_t ssg_step_amplitude(unsigned step);

void reset_ssg(ssg_state& ssg);

// Register 0x00-0x0F (others are ignored). A write to 0x0D restarts the
// envelope at its first step.
void write_ssg(ssg_state& ssg, std::uint8_t address, std::uint8_t value);

// The SSG's generator steps 4.5 times per chip output sample on both chips
// (master clock / 16 on the YM2203, / 32 on the YM2608, against / 72 and
// / 144): gives out.size() output samples, the three channels summed. Each
// sample is the mean of the generator's steps within it, alternately 4 and 5
// steps, and lies in 0 to SSG_FULL_SCALE.
void render_ssg(ssg_state& ssg, std::span<std::int32_t> out);

}  // namespace chips
