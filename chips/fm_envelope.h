// The FM unit's envelope generator, one per operator: attack, decay,
// sustain and release over a 10-bit attenuation (0 loudest, 3FFh silent, one
// unit 96/1024 dB), clocked once every three output samples, with the
// YM2203/YM2608's SSG-EG repeating shapes.
#pragma once

#include <cstdint>

namespace chips::fm {

enum class eg_phase : std::uint8_t { attack, decay, sustain, release };

inline constexpr std::uint32_t MAX_ATTENUATION = 0x3ff;

// What the operator's registers make of its envelope.
struct envelope_params {
  std::uint8_t rate[4] = {0, 0, 0, 0};  // effective rates 0-63, by eg_phase
  std::uint16_t sustain = 0;            // the attenuation where decay ends
  std::uint16_t total_level = 0;        // TL * 8
  std::uint8_t ssg_eg = 0;              // register 90h: bit 3 on, bits 0-2 shape
};

struct envelope_state {
  std::uint16_t attenuation = MAX_ATTENUATION;
  eg_phase phase = eg_phase::release;
  bool inverted = false;  // SSG-EG output inverted
};

// The effective rate of a register rate (0 stays 0): min(63, 2 * rate +
// key scale), the key scale being the key code >> (3 - KS).
std::uint8_t effective_rate(std::uint32_t rate2, std::uint32_t key_scale);

// Key on: the attack from the present attenuation (at once to 0 for rates
// 62 and 63); the phase accumulator returns to 0.
void start_attack(envelope_state& env, const envelope_params& params, std::uint32_t& phase);

// Key off: the release from the present (SSG-EG: the output) attenuation.
void start_release(envelope_state& env);

// One envelope clock; `count` is the number of the clock since reset.
void clock_envelope(envelope_state& env, const envelope_params& params, std::uint32_t count);

// The SSG-EG's work at each output sample while it is on: at or past
// attenuation 200h it repeats, holds or turns the shape over.
void clock_ssg_eg(envelope_state& env, const envelope_params& params, std::uint32_t& phase);

// The operator's attenuation before amplitude modulation: the envelope
// (inverted by SSG-EG) plus the total level (not yet limited to 3FFh).
std::uint32_t envelope_level(const envelope_state& env, const envelope_params& params);

}  // namespace chips::fm
