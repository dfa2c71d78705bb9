// The YM2608's rhythm unit (registers 0x10-0x1D): six sounds of the chip's
// ROM, each with its own level and panning under a total level. The sounds
// come decoded (rhythm_sounds, given by set_rhythm_sounds); reading them from a
// ROM image or WAV files is the program's (pmd2wav/rhythm_files.h).
//
// Registers: 0x10 keys the sounds whose bits 0-5 are set (bass drum, snare,
// top cymbal, hi-hat, tom, rim shot) on, from their start, or with bit 7
// (dump) set off; 0x11 bits 5-0 are the total level; 0x18-0x1D (one per
// sound) bit 7 sends the sound left, bit 6 right, bits 4-0 are its level.
// A sound's attenuation is (63 - total level) + (31 - its level) steps of
// 2^(-1/8) (the nominal 0.75 dB; eight steps halve the amplitude); at 63
// steps or more it is silent.
//
// The sounds play at the chip's output rate (YM2608_CLOCK / 144), each
// converted from its own rate by linear interpolation between its samples.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "opn_chip.h"

namespace chips {

// One sound at full scale (a 16-bit sample of -32768) and no attenuation
// gives -RHYTHM_FULL_SCALE in rhythm_left or rhythm_right; the six sounds
// add up to at most 6 * RHYTHM_FULL_SCALE.
inline constexpr std::int32_t RHYTHM_FULL_SCALE = 32768;

// Samples per second the rhythm unit renders at.
inline constexpr double RHYTHM_OUTPUT_RATE = YM2608_CLOCK / 144.0;

// The rates the chip plays its ROM's sounds at: one sample every three
// output samples, the tom and the rim shot every six.
inline constexpr double RHYTHM_ROM_RATE = YM2608_CLOCK / 432.0;
inline constexpr double RHYTHM_ROM_SLOW_RATE = YM2608_CLOCK / 864.0;

struct rhythm_voice {
  bool playing = false;
  std::uint64_t position = 0;  // in the sound's samples, 32 bits of fraction
};

struct rhythm_state {
  std::uint8_t total_level = 0;            // register 0x11, bits 5-0
  std::array<std::uint8_t, 6> controls{};  // registers 0x18-0x1D
  std::array<rhythm_voice, 6> voices{};
  std::uint8_t keyed_since_render = 0;  // bit per sound keyed on since the last render
  bool played_silent = false;           // a key-on found its sound missing
};

// The gain of `steps` attenuation steps, RHYTHM_FULL_SCALE standing for 1:
// RHYTHM_FULL_SCALE * 2^(-steps / 8) rounded, 0 from 63 steps on.
std::int32_t rhythm_gain(unsigned steps);

void reset_rhythm(rhythm_state& rhythm);

// Register 0x10-0x1D.
void write_rhythm(rhythm_state& rhythm, std::uint8_t address, std::uint8_t value);

// Adds out.size() output samples of the sounding rhythm into rhythm_left and
// rhythm_right. A sound keyed on but empty in `sounds` (or with no usable
// rate) stays silent and sets played_silent.
void render_rhythm(rhythm_state& rhythm, const rhythm_sounds& sounds, std::span<chip_sample> out);

}  // namespace chips
