#include "fm_envelope.h"

namespace chips::fm {

namespace {

bool ssg_on(const envelope_params& params) { return (params.ssg_eg & 8) != 0; }

void begin_attack(envelope_state& env, const envelope_params& params) {
  env.phase = eg_phase::attack;
  if (params.rate[0] >= 62)
    env.attenuation = 0;
}

}  // namespace

void set_rate(envelope_params& params, eg_phase phase, std::uint8_t rate) {
  const int index = static_cast<int>(phase);
  const std::uint32_t quarter = rate >> 2;
  const std::uint32_t shift = quarter < 11 ? 11 - quarter : 0;
  params.rate[index] = rate;
  params.update_shift[index] = static_cast<std::uint8_t>(shift);
  // Rates 0 and 1 never move: no clock updates them.
  params.update_mask[index] = rate < 2 ? ~0u : (1u << shift) - 1;
}

std::uint8_t effective_rate(std::uint32_t rate2, std::uint32_t key_scale) {
  if (rate2 == 0)
    return 0;
  const std::uint32_t rate = rate2 + key_scale;
  return static_cast<std::uint8_t>(rate > 63 ? 63 : rate);
}

void start_attack(envelope_state& env, const envelope_params& params, std::uint32_t& phase) {
  if (env.phase == eg_phase::attack)
    return;
  // The inverting shapes (4-7) start inverted.
  env.inverted = ssg_on(params) && (params.ssg_eg & 4) != 0;
  phase = 0;
  begin_attack(env, params);
}

void start_release(envelope_state& env) {
  if (env.phase == eg_phase::release)
    return;
  env.phase = eg_phase::release;
  if (env.inverted) {
    env.attenuation = static_cast<std::uint16_t>((0x200 - env.attenuation) & 0x3ff);
    env.inverted = false;
  }
}

void clock_ssg_eg(envelope_state& env, const envelope_params& params, std::uint32_t& phase) {
  if ((env.attenuation & 0x200) == 0)
    return;
  const std::uint32_t shape = params.ssg_eg & 7;
  if (shape & 1) {
    // Hold: shapes 1 and 7 end silent, 3 and 5 end loud (inverted).
    env.inverted = ((shape >> 2) ^ (shape >> 1)) & 1;
    if (env.phase != eg_phase::attack)
      env.attenuation = env.inverted ? 0x200 : MAX_ATTENUATION;
  } else {
    // Repeat: the alternating shapes turn over each time, the others start
    // their wave again from phase 0.
    if (shape & 2)
      env.inverted = !env.inverted;
    if (env.phase == eg_phase::decay || env.phase == eg_phase::sustain)
      begin_attack(env, params);
    if ((shape & 2) == 0)
      phase = 0;
  }
  // Released, the shape ends silent; the chip inverts only while keyed.
  if (env.phase == eg_phase::release) {
    env.attenuation = MAX_ATTENUATION;
    env.inverted = false;
  }
}

}  // namespace chips::fm
