// The FM unit's phase generator and its low-frequency oscillator: key codes,
// phase steps from F-number, block, detune and multiple, and the LFO's
// amplitude and pitch modulation (YM2608 only).
#pragma once

#include <cstdint>

namespace chips::fm {

// A channel's frequency as the chip keeps it: block in bits 11-13, F-number
// in bits 0-10.
using block_fnum = std::uint16_t;

// The 5-bit key code: block * 4, then the F-number's top bit, then a bit
// that is set for the upper part of each half of the F-number's range
// (F11 & (F10 | F9 | F8)) | (!F11 & F10 & F9 & F8).
std::uint32_t key_code(block_fnum frequency);

// The phase accumulator's step per output sample (20 bits of phase, the top
// 10 index the sine): ((F-number * 2 + pm_adjust) << block) >> 2, plus the
// detune offset, kept to 17 bits, then times the multiple (`multiple2` is
// 2 * MUL, or 1 for MUL 0: one half).
std::uint32_t phase_step(block_fnum frequency, std::int32_t pm_adjust, std::int32_t detune,
                         std::uint32_t multiple2);

// The LFO (register 22h): a 15-bit counter whose low byte divides the output
// rate, whose bits 8-14 are the wave's 128 steps.
struct lfo_state {
  std::uint32_t counter = 0;
};

// The divider of LFO rate 0-7: 109, 78, 72, 68, 63, 45, 9, 6, the figures
// behind the manual's 3.98 to 72.2 Hz (55,466.67 / (128 * divider)). The
// chip counts one short: each step lasts divider - 1 samples (the first
// after the LFO starts, divider + 1), so that the waves run at 4.01 to
// 86.7 Hz, as the YM3438's die (Nuked-OPN2) and ymfm's tests of the chips
// show.
std::uint32_t lfo_divider(std::uint32_t rate);

// Advances the LFO by one output sample.
void clock_lfo(lfo_state& lfo, bool enabled, std::uint32_t rate);

// The LFO's amplitude level, 0-63 (63 = most attenuation): a triangle that
// starts at 63. While the LFO is off the counter stays at 0, so the level
// stays 63.
std::uint32_t lfo_am_level(const lfo_state& lfo);

// The LFO's pitch position, -7 to 7: a triangle of 32 steps per wave.
std::int32_t lfo_pm_level(const lfo_state& lfo);

// The attenuation a channel with AM sensitivity `ams` (0-3: 0, 1.4, 5.9,
// 11.8 dB in the manual) adds to its AM-enabled operators.
inline std::uint32_t am_attenuation(std::uint32_t am_level, std::uint32_t ams) {
  constexpr std::uint8_t shifts[4] = {7, 3, 1, 0};
  return (am_level << 1) >> shifts[ams & 3];
}

// The F-number adjustment (in the units of F-number * 2) of pitch position
// `pm_level` under PM sensitivity `pms` (0-7) for a channel at `frequency`.
std::int32_t pm_adjustment(block_fnum frequency, std::uint32_t pms, std::int32_t pm_level);

}  // namespace chips::fm
