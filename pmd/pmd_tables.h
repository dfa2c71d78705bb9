// The driver's fixed data: the pitch tables (made by their formulas), the
// carriers of each algorithm, and the SSG drum sounds (figures).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace pmd {

// The F-number of note 0-11 (C to B) that PMD writes with the octave
// nibble as block: 144·f·2^20 / 7,987,200 / 8 for the octave-4 pitch f
// (A = 440 Hz), rounded.
std::uint16_t fm_fnumber(int note);

// The SSG tone period of note 0-11 at octave nibble 0: 124,800 / f for the
// octave-1 pitch f (C = 32.70 Hz), rounded. Octave n halves it n times,
// rounding halves up.
std::uint16_t ssg_period(int note);
std::uint16_t ssg_period(int note, int octave);

// Slots (10h slot 1 … 80h slot 4) that carry the output in algorithm 0-7.
std::uint8_t carrier_slots(int algorithm);

// One step of an SSG drum: held `ticks` Timer A ticks, with SSG channel 3's
// tone period, the noise period, the mixer bits (bit 0 tone off, bit 3
// noise off, as register 07h's bits for channel 1), register 0Ah's volume
// (10h = envelope), the envelope's period and shape, and the sweeps added
// each Timer A tick (noise: high nibble signed step, low nibble interval).
struct drum_frame {
  std::uint8_t ticks;
  std::uint16_t tone;
  std::uint8_t noise;
  std::uint8_t mixer;
  std::uint8_t volume;
  std::uint16_t envelope_period;
  std::uint8_t envelope_shape;
  std::int8_t tone_sweep;
  std::int8_t noise_sweep;
};

inline constexpr std::size_t SSG_DRUM_COUNT = 11;

// Drum 0-10: bass drum, snare 1, low/middle/high tom, rim shot, snare 2,
// hi-hat closed/open, crash and ride cymbal.
std::span<const drum_frame> ssg_drum(std::size_t drum);

// The YM2608 rhythm sound that PMD86 keys with SSG drum n (without /N):
// the level register (18h-1Dh) and its value (pan and level), and the key
// bits of 10h (80h set: dump TOP, then key HH).
struct rhythm_sound {
  std::uint8_t level_register;
  std::uint8_t level;
  std::uint8_t key;
};
rhythm_sound rhythm_sound_for_drum(std::size_t drum);

}  // namespace pmd
