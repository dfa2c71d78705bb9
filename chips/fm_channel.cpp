#include "fm_channel.h"

#include "fm_tables.h"

namespace chips::fm {

namespace {

constexpr int SLOT1 = 0;
constexpr int SLOT2 = 1;
constexpr int SLOT3 = 2;
constexpr int SLOT4 = 3;

bool silent(const fm_channel& channel) {
  for (const fm_operator& op : channel.op)
    if (op.eg.phase != eg_phase::release || op.eg.attenuation != MAX_ATTENUATION)
      return false;
  return true;
}

std::uint32_t limited(std::uint32_t level) { return level > MAX_ATTENUATION ? MAX_ATTENUATION : level; }

// The channel's sample from its four operators' phase indices and
// attenuations, slot 1's output `slot1` already computed. Modulators feed
// their output / 2 into the phase index of the operators they drive.
template <int ALGORITHM>
std::int32_t combine(std::int32_t slot1, const std::uint32_t* index, const std::uint32_t* att, std::uint32_t shift) {
  auto value = [&](int slot, std::int32_t modulation) {
    return operator_value(index[slot] + static_cast<std::uint32_t>(modulation >> 1), att[slot]);
  };
  std::int32_t s2 = 0;
  std::int32_t s3 = 0;
  std::int32_t s4 = 0;
  switch (ALGORITHM) {
    case 0:  // 1 -> 2 -> 3 -> 4
      s2 = value(SLOT2, slot1);
      s3 = value(SLOT3, s2);
      s4 = value(SLOT4, s3);
      return s4 >> shift;
    case 1:  // (1 + 2) -> 3 -> 4
      s2 = value(SLOT2, 0);
      s3 = value(SLOT3, slot1 + s2);
      s4 = value(SLOT4, s3);
      return s4 >> shift;
    case 2:  // (1 + (2 -> 3)) -> 4
      s2 = value(SLOT2, 0);
      s3 = value(SLOT3, s2);
      s4 = value(SLOT4, slot1 + s3);
      return s4 >> shift;
    case 3:  // ((1 -> 2) + 3) -> 4
      s2 = value(SLOT2, slot1);
      s3 = value(SLOT3, 0);
      s4 = value(SLOT4, s2 + s3);
      return s4 >> shift;
    case 4:  // (1 -> 2) + (3 -> 4)
      s2 = value(SLOT2, slot1);
      s3 = value(SLOT3, 0);
      s4 = value(SLOT4, s3);
      return (s4 >> shift) + (s2 >> shift);
    case 5:  // 1 -> each of 2, 3, 4
      s2 = value(SLOT2, slot1);
      s3 = value(SLOT3, slot1);
      s4 = value(SLOT4, slot1);
      return (s4 >> shift) + (s2 >> shift) + (s3 >> shift);
    case 6:  // (1 -> 2) + 3 + 4
      s2 = value(SLOT2, slot1);
      s3 = value(SLOT3, 0);
      s4 = value(SLOT4, 0);
      return (s4 >> shift) + (s2 >> shift) + (s3 >> shift);
    default:  // 1 + 2 + 3 + 4
      s2 = value(SLOT2, 0);
      s3 = value(SLOT3, 0);
      s4 = value(SLOT4, 0);
      return (s4 >> shift) + (slot1 >> shift) + (s2 >> shift) + (s3 >> shift);
  }
}

template <int ALGORITHM>
void run(fm_channel& channel, const render_context& context, std::int32_t* left, std::int32_t* right,
         std::size_t samples, bool mute) {
  std::array<fm_operator, 4>& ops = channel.op;
  bool ssg = false;
  for (const fm_operator& op : ops)
    ssg = ssg || (op.eg_params.ssg_eg & 8) != 0;
  const bool pm = context.lfo_on && channel.pms != 0;
  const std::uint32_t shift = context.carrier_shift;
  const std::uint32_t feedback_shift = 10u - channel.feedback_level;
  const bool to_left = channel.left && !mute;
  const bool to_right = channel.right && !mute;

  std::uint32_t phase[4];
  std::uint32_t step[4];
  std::uint32_t level[4];
  std::uint32_t am_mask[4];
  for (int i = 0; i < 4; ++i) {
    phase[i] = ops[i].phase;
    step[i] = ops[i].step;
    level[i] = envelope_level(ops[i].eg, ops[i].eg_params);
    am_mask[i] = ops[i].am_on ? ~0u : 0u;
  }
  std::int32_t previous1 = channel.feedback[1];
  std::int32_t previous2 = channel.feedback[0];
  std::int32_t last_pm = 0;
  if (pm) {
    // The steps under modulation are computed afresh below.
    last_pm = 99;
  }
  std::uint32_t next_clock = context.first_eg_clock;
  std::uint32_t eg_count = context.eg_count;

  for (std::size_t s = 0; s < samples; ++s) {
    if (ssg) {
      for (int i = 0; i < 4; ++i)
        if (ops[i].eg_params.ssg_eg & 8) {
          clock_ssg_eg(ops[i].eg, ops[i].eg_params, phase[i]);
          level[i] = envelope_level(ops[i].eg, ops[i].eg_params);
        }
    }
    if (s == next_clock) {
      next_clock += 3;
      ++eg_count;
      for (int i = 0; i < 4; ++i) {
        clock_envelope(ops[i].eg, ops[i].eg_params, eg_count);
        level[i] = envelope_level(ops[i].eg, ops[i].eg_params);
      }
    }
    if (pm && context.pm_level[s] != last_pm) {
      last_pm = context.pm_level[s];
      for (int i = 0; i < 4; ++i)
        step[i] = phase_step(ops[i].frequency, pm_adjustment(ops[i].frequency, channel.pms, last_pm), ops[i].detune,
                             ops[i].multiple2);
    }
    const std::uint32_t am = am_attenuation(context.am_level[s], channel.ams);

    std::uint32_t index[4];
    std::uint32_t att[4];
    for (int i = 0; i < 4; ++i) {
      phase[i] += step[i];
      index[i] = phase[i] >> 10;
      att[i] = limited(level[i] + (am & am_mask[i]));
    }
    std::int32_t modulation = 0;
    if (channel.feedback_level != 0)
      modulation = (previous1 + previous2) >> feedback_shift;
    const std::int32_t slot1 = operator_value(index[SLOT1] + static_cast<std::uint32_t>(modulation), att[SLOT1]);
    previous2 = previous1;
    previous1 = slot1;
    const std::int32_t out = combine<ALGORITHM>(slot1, index, att, shift);
    if (to_left)
      left[s] += out;
    if (to_right)
      right[s] += out;
  }

  for (int i = 0; i < 4; ++i)
    ops[i].phase = phase[i];
  channel.feedback[0] = previous2;
  channel.feedback[1] = previous1;
}

}  // namespace

void configure_operator(fm_operator& op, const operator_registers& regs, block_fnum frequency, bool has_am) {
  const std::uint32_t keycode = key_code(frequency);
  op.frequency = frequency;
  op.detune = DETUNES[keycode][(regs.dt_mul >> 4) & 7];
  op.multiple2 = (regs.dt_mul & 15) * 2u;
  if (op.multiple2 == 0)
    op.multiple2 = 1;
  op.step = phase_step(frequency, 0, op.detune, op.multiple2);
  op.am_on = has_am && (regs.am_dr & 0x80) != 0;

  envelope_params& eg = op.eg_params;
  const std::uint32_t key_scale = keycode >> ((regs.ks_ar >> 6) ^ 3);
  eg.rate[static_cast<int>(eg_phase::attack)] = effective_rate((regs.ks_ar & 31) * 2u, key_scale);
  eg.rate[static_cast<int>(eg_phase::decay)] = effective_rate((regs.am_dr & 31) * 2u, key_scale);
  eg.rate[static_cast<int>(eg_phase::sustain)] = effective_rate((regs.sr & 31) * 2u, key_scale);
  eg.rate[static_cast<int>(eg_phase::release)] = effective_rate((regs.sl_rr & 15) * 4u + 2, key_scale);
  std::uint32_t sustain = (regs.sl_rr >> 4) & 15;
  if (sustain == 15)
    sustain = 31;
  eg.sustain = static_cast<std::uint16_t>(sustain << 5);
  eg.total_level = static_cast<std::uint16_t>((regs.tl & 0x7f) << 3);
  eg.ssg_eg = regs.ssg_eg & 15;
  if ((eg.ssg_eg & 8) == 0)
    op.eg.inverted = false;
}

void set_key(fm_operator& op, bool key, bool csm_key) {
  const bool was_on = op.key || op.csm_key;
  const bool now_on = key || csm_key;
  op.key = key;
  op.csm_key = csm_key;
  if (now_on && !was_on)
    start_attack(op.eg, op.eg_params, op.phase);
  else if (was_on && !now_on)
    start_release(op.eg);
}

void render_channel(fm_channel& channel, const render_context& context, std::int32_t* left,
                    std::int32_t* right, std::size_t samples, bool mute) {
  if (silent(channel)) {
    // Nothing sounds, and nothing changes but phases that the next key-on
    // resets: slot 1's feedback history is 0.
    channel.feedback[0] = channel.feedback[1] = 0;
    return;
  }
  switch (channel.algorithm & 7) {
    case 0: run<0>(channel, context, left, right, samples, mute); break;
    case 1: run<1>(channel, context, left, right, samples, mute); break;
    case 2: run<2>(channel, context, left, right, samples, mute); break;
    case 3: run<3>(channel, context, left, right, samples, mute); break;
    case 4: run<4>(channel, context, left, right, samples, mute); break;
    case 5: run<5>(channel, context, left, right, samples, mute); break;
    case 6: run<6>(channel, context, left, right, samples, mute); break;
    default: run<7>(channel, context, left, right, samples, mute); break;
  }
}

}  // namespace chips::fm
