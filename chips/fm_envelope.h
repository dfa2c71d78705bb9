// The FM unit's envelope generator, one per operator: attack, decay,
// sustain and release over a 10-bit attenuation (0 loudest, 3FFh silent, one
// unit 96/1024 dB), clocked once every three output samples, with the
// YM2203/YM2608's SSG-EG repeating shapes.
#pragma once

#include <cstdint>

#include "fm_tables.h"

namespace chips::fm {

enum class eg_phase : std::uint8_t { attack, decay, sustain, release };

inline constexpr std::uint32_t MAX_ATTENUATION = 0x3ff;

// What the operator's registers make of its envelope.
struct envelope_params {
  std::uint8_t rate[4] = {0, 0, 0, 0};  // effective rates 0-63, by eg_phase (set by set_rate)
  // Of each rate: the envelope clocks whose number has none of `update_mask`'s
  // bits set move the attenuation, by the increment at step
  // (count >> update_shift) & 7.
  std::uint32_t update_mask[4] = {~0u, ~0u, ~0u, ~0u};
  std::uint8_t update_shift[4] = {0, 0, 0, 0};
  std::uint16_t sustain = 0;            // the attenuation where decay ends
  std::uint16_t total_level = 0;        // TL * 8
  std::uint8_t ssg_eg = 0;              // register 90h: bit 3 on, bits 0-2 shape
};

struct envelope_state {
  std::uint16_t attenuation = MAX_ATTENUATION;
  eg_phase phase = eg_phase::release;
  bool inverted = false;  // SSG-EG output inverted
};

// Sets the effective rate of one phase of the envelope.
void set_rate(envelope_params& params, eg_phase phase, std::uint8_t rate);

// The effective rate of a register rate (0 stays 0): min(63, 2 * rate +
// key scale), the key scale being the key code >> (3 - KS).
std::uint8_t effective_rate(std::uint32_t rate2, std::uint32_t key_scale);

// Key on: the attack from the present attenuation (at once to 0 for rates
// 62 and 63); the phase accumulator returns to 0.
void start_attack(envelope_state& env, const envelope_params& params, std::uint32_t& phase);

// Key off: the release from the present (SSG-EG: the output) attenuation.
void start_release(envelope_state& env);

// One envelope clock; `count` is the number of the clock since reset.
inline void clock_envelope(envelope_state& env, const envelope_params& params, std::uint32_t count);

// The SSG-EG's work at each output sample while it is on: at or past
// attenuation 200h it repeats, holds or turns the shape over.
void clock_ssg_eg(envelope_state& env, const envelope_params& params, std::uint32_t& phase);

// The operator's attenuation before amplitude modulation: the envelope
// (inverted by SSG-EG) plus the total level (not yet limited to 3FFh).
inline std::uint32_t envelope_level(const envelope_state& env, const envelope_params& params);

// Once per output sample for each operator: defined here to be inlined.

void clock_envelope(envelope_state& env, const envelope_params& params, std::uint32_t count) {
  // The phase changes are seen at every clock, whatever the rate; with SL 0
  // an attack goes straight on to sustain.
  if (env.phase == eg_phase::attack && env.attenuation == 0)
    env.phase = eg_phase::decay;
  if (env.phase == eg_phase::decay && env.attenuation >= params.sustain)
    env.phase = eg_phase::sustain;

  const int phase = static_cast<int>(env.phase);
  if ((count & params.update_mask[phase]) != 0)
    return;
  const std::uint32_t rate = params.rate[phase];
  const std::uint32_t increment = INCREMENTS[rate][(count >> params.update_shift[phase]) & 7];

  if (env.phase == eg_phase::attack) {
    // An exponential approach to 0; rates 62 and 63 move only at key-on.
    if (rate < 62)
      env.attenuation = static_cast<std::uint16_t>(env.attenuation - (((env.attenuation + 1u) * increment + 15) >> 4));
    return;
  }
  std::uint32_t attenuation = env.attenuation;
  if ((params.ssg_eg & 8) == 0)
    attenuation += increment;
  else if (attenuation < 0x200)
    attenuation += 4 * increment;
  env.attenuation = static_cast<std::uint16_t>(attenuation > MAX_ATTENUATION ? MAX_ATTENUATION : attenuation);
}

std::uint32_t envelope_level(const envelope_state& env, const envelope_params& params) {
  std::uint32_t level = env.attenuation;
  if (env.inverted)
    level = (0x200 - level) & 0x3ff;
  return level + params.total_level;
}

}  // namespace chips::fm
