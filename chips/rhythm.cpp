#include "rhythm.h"

#include <cmath>
#include <cstddef>

#include "integer_math.h"

namespace chips {

namespace {

constexpr std::uint8_t KEY = 0x10;
constexpr std::uint8_t TOTAL_LEVEL = 0x11;
constexpr std::uint8_t CONTROL_0 = 0x18;
constexpr std::uint8_t DUMP = 0x80;
constexpr std::uint8_t PAN_LEFT = 0x80;
constexpr std::uint8_t PAN_RIGHT = 0x40;
constexpr std::uint8_t LEVEL_BITS = 0x1F;
constexpr std::uint8_t TOTAL_LEVEL_BITS = 0x3F;

// Attenuation from which a sound is silent.
constexpr unsigned SILENT_STEPS = 63;

// 2^(-k/8) for k = 0-7 in 32-bit fixed point, by integer square roots and
// products alone (the same integers on every platform).
constexpr std::array<std::uint64_t, 8> eighth_octaves() {
  std::array<std::uint64_t, 8> f{};
  f[0] = std::uint64_t{1} << 32;
  f[4] = integer_square_root(std::uint64_t{1} << 63);
  f[2] = integer_square_root(f[4] << 32);
  f[1] = integer_square_root(f[2] << 32);
  f[3] = (f[1] * f[2]) >> 32;
  f[5] = (f[1] * f[4]) >> 32;
  f[6] = (f[2] * f[4]) >> 32;
  f[7] = (f[3] * f[4]) >> 32;
  return f;
}

constexpr std::array<std::int32_t, SILENT_STEPS> attenuation_gains() {
  const auto fractions = eighth_octaves();
  std::array<std::int32_t, SILENT_STEPS> gains{};
  for (unsigned steps = 0; steps < SILENT_STEPS; ++steps) {
    const unsigned shift = 32 + steps / 8;
    const std::uint64_t scaled = static_cast<std::uint64_t>(RHYTHM_FULL_SCALE) * fractions[steps % 8];
    gains[steps] = static_cast<std::int32_t>((scaled + (std::uint64_t{1} << (shift - 1))) >> shift);
  }
  return gains;
}

constexpr std::array<std::int32_t, SILENT_STEPS> ATTENUATION_GAINS = attenuation_gains();

// The step of a sound's position per output sample, 32 bits of fraction; 0
// when the rate is of no use.
std::uint64_t position_step(double rate) {
  if (!std::isfinite(rate) || rate <= 0) return 0;
  const double step = std::ldexp(rate / RHYTHM_OUTPUT_RATE, 32);
  return step >= 0x1p48 ? std::uint64_t{1} << 48 : static_cast<std::uint64_t>(std::llround(step));
}

// Adds one sound into `out` from where it stands; stops it at its end.
void render_voice(rhythm_voice& voice, std::span<const std::int16_t> pcm, std::uint64_t step, std::int32_t gain,
                  bool left, bool right, std::span<chip_sample> out) {
  const std::uint64_t length = pcm.size();
  for (chip_sample& sample : out) {
    const std::uint64_t index = voice.position >> 32;
    if (index >= length) {
      voice.playing = false;
      return;
    }
    // Between the last sample and the silence after it.
    const std::int32_t from = pcm[index];
    const std::int32_t to = index + 1 < length ? pcm[index + 1] : 0;
    const std::int64_t fraction = static_cast<std::int64_t>(voice.position >> 16 & 0xFFFF);
    const std::int32_t value = from + static_cast<std::int32_t>(((to - from) * fraction) >> 16);
    const std::int32_t scaled = static_cast<std::int32_t>((static_cast<std::int64_t>(value) * gain) >> 15);
    if (left) sample.rhythm_left += scaled;
    if (right) sample.rhythm_right += scaled;
    voice.position += step;
  }
}

}  // namespace

std::int32_t rhythm_gain(unsigned steps) { return steps < SILENT_STEPS ? ATTENUATION_GAINS[steps] : 0; }

void reset_rhythm(rhythm_state& rhythm) {
  rhythm = rhythm_state{};
  // Both sides and the loudest level for every sound, as ymfm starts its
  // ADPCM-A unit; the total level of 0 keeps them silent until it is set.
  rhythm.controls.fill(PAN_LEFT | PAN_RIGHT | LEVEL_BITS);
}

void write_rhythm(rhythm_state& rhythm, std::uint8_t address, std::uint8_t value) {
  if (address == KEY) {
    for (unsigned sound = 0; sound < rhythm.voices.size(); ++sound) {
      if ((value >> sound & 1) == 0) continue;
      rhythm_voice& voice = rhythm.voices[sound];
      if ((value & DUMP) != 0) {
        voice.playing = false;
      } else {
        voice = rhythm_voice{true, 0};
        rhythm.keyed_since_render |= static_cast<std::uint8_t>(1u << sound);
      }
    }
  } else if (address == TOTAL_LEVEL) {
    rhythm.total_level = value & TOTAL_LEVEL_BITS;
  } else if (address >= CONTROL_0 && address < CONTROL_0 + rhythm.controls.size()) {
    rhythm.controls[address - CONTROL_0] = value;
  }
}

void render_rhythm(rhythm_state& rhythm, const rhythm_sounds& sounds, std::span<chip_sample> out) {
  for (unsigned sound = 0; sound < rhythm.voices.size(); ++sound) {
    rhythm_voice& voice = rhythm.voices[sound];
    const std::uint64_t step = position_step(sounds.rate[sound]);
    const bool missing = sounds.pcm[sound].empty() || step == 0;
    if (missing && (rhythm.keyed_since_render >> sound & 1) != 0) rhythm.played_silent = true;
    if (missing) voice.playing = false;
    if (!voice.playing) continue;
    const std::uint8_t control = rhythm.controls[sound];
    const unsigned steps = (TOTAL_LEVEL_BITS - rhythm.total_level) + (LEVEL_BITS - (control & LEVEL_BITS));
    render_voice(voice, sounds.pcm[sound], step, rhythm_gain(steps), (control & PAN_LEFT) != 0,
                 (control & PAN_RIGHT) != 0, out);
  }
  rhythm.keyed_since_render = 0;
}

}  // namespace chips
