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

// From this attenuation on (78 dB) every product of sine and level rounds to
// 0: 832 * 4 shifts the 13-bit magnitude out.
constexpr std::uint32_t SILENT_LEVEL = 832;

// A channel whose operators all give 0 for the whole stretch: none in
// attack, none with SSG-EG, all attenuated at least SILENT_LEVEL (their
// attenuations only grow until the next key-on or register write).
bool stays_silent(const fm_channel& channel) {
  for (const fm_operator& op : channel.op)
    if (op.eg.phase == eg_phase::attack || (op.eg_params.ssg_eg & 8) != 0 ||
        envelope_level(op.eg, op.eg_params) < SILENT_LEVEL)
      return false;
  return true;
}

// The output of an operator at phase index `index` plus `modulation`, under
// attenuation `att4` (already shifted to the sine's 4.8 units).
inline std::int32_t slot_value(std::uint32_t index, std::int32_t modulation, std::uint32_t att4) {
  const std::uint32_t sine = FULL_SINE[(index + static_cast<std::uint32_t>(modulation)) & 1023];
  const std::uint32_t total = (sine & 0x7fff) + att4;
  const std::int32_t magnitude = LINEAR[total & 0xff] >> (total >> 8);
  return (sine & 0x8000) ? -magnitude : magnitude;
}

// The channel's sample from its four operators' phase indices and
// attenuations, slot 1's output `slot1` already computed. Modulators feed
// their output / 2 into the phase index of the operators they drive.
template <int ALGORITHM>
std::int32_t combine(std::int32_t slot1, const std::uint32_t* index, const std::uint32_t* att4, std::uint32_t shift) {
  auto value = [&](int slot, std::int32_t modulation) { return slot_value(index[slot], modulation >> 1, att4[slot]); };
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

// Envelope clock for every operator that can still change.
void clock_envelopes(fm_channel& channel, std::uint32_t count) {
  for (fm_operator& op : channel.op)
    if (op.eg.phase != eg_phase::release || op.eg.attenuation != MAX_ATTENUATION)
      clock_envelope(op.eg, op.eg_params, count);
}

// A stretch in which no operator sounds: the state runs on without the
// operators' outputs, all 0.
void run_silent(fm_channel& channel, const render_context& context, std::size_t samples) {
  for (fm_operator& op : channel.op)
    op.phase += op.step * static_cast<std::uint32_t>(samples);
  std::uint32_t count = context.eg_count;
  for (std::size_t s = context.first_eg_clock; s < samples; s += 3)
    clock_envelopes(channel, ++count);
  channel.feedback[0] = samples >= 2 ? 0 : channel.feedback[1];
  channel.feedback[1] = 0;
}

// Runs the channel over the stretch, sample by sample: envelopes at their
// clocks, phases, slot 1 with its feedback, then the algorithm. DYNAMIC: some
// operator's level or step changes from sample to sample (an SSG-EG shape,
// or the LFO's AM or PM on this channel); otherwise levels change only at
// envelope clocks.
template <int ALGORITHM, bool DYNAMIC>
void run(fm_channel& channel, const render_context& context, std::int32_t* left, std::int32_t* right,
         std::size_t samples, bool mute) {
  std::array<fm_operator, 4>& ops = channel.op;
  const bool ssg = DYNAMIC && ((ops[0].eg_params.ssg_eg | ops[1].eg_params.ssg_eg | ops[2].eg_params.ssg_eg |
                                ops[3].eg_params.ssg_eg) & 8) != 0;
  const bool pm = DYNAMIC && context.lfo_on && channel.pms != 0;
  const std::uint32_t shift = context.carrier_shift;
  const std::uint32_t feedback_shift = 10u - channel.feedback_level;
  const std::int32_t feedback_mask = channel.feedback_level != 0 ? ~0 : 0;
  const bool to_left = channel.left && !mute;
  const bool to_right = channel.right && !mute;

  std::uint32_t phase[4];
  std::uint32_t step[4];
  std::uint32_t level[4];
  std::uint32_t am_mask[4];
  std::uint32_t att4[4];
  const std::uint32_t fixed_am = am_attenuation(context.am_level[0], channel.ams);
  for (int i = 0; i < 4; ++i) {
    phase[i] = ops[i].phase;
    step[i] = ops[i].step;
    level[i] = envelope_level(ops[i].eg, ops[i].eg_params);
    am_mask[i] = ops[i].am_on ? ~0u : 0u;
    att4[i] = limited(level[i] + (fixed_am & am_mask[i])) << 2;
  }
  std::int32_t previous1 = channel.feedback[1];
  std::int32_t previous2 = channel.feedback[0];
  std::int32_t last_pm = 99;  // none yet: the steps under modulation are computed afresh
  std::size_t next_clock = context.first_eg_clock;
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
      clock_envelopes(channel, ++eg_count);
      for (int i = 0; i < 4; ++i) {
        level[i] = envelope_level(ops[i].eg, ops[i].eg_params);
        if (!DYNAMIC)
          att4[i] = limited(level[i] + (fixed_am & am_mask[i])) << 2;
      }
    }
    if (DYNAMIC) {
      if (pm && context.pm_level[s] != last_pm) {
        last_pm = context.pm_level[s];
        for (int i = 0; i < 4; ++i)
          step[i] = phase_step(ops[i].frequency, pm_adjustment(ops[i].frequency, channel.pms, last_pm),
                               ops[i].detune, ops[i].multiple2);
      }
      const std::uint32_t am = am_attenuation(context.am_level[s], channel.ams);
      for (int i = 0; i < 4; ++i)
        att4[i] = limited(level[i] + (am & am_mask[i])) << 2;
    }

    std::uint32_t index[4];
    for (int i = 0; i < 4; ++i) {
      phase[i] += step[i];
      index[i] = phase[i] >> 10;
    }
    const std::int32_t modulation = ((previous1 + previous2) >> feedback_shift) & feedback_mask;
    const std::int32_t slot1 = slot_value(index[SLOT1], modulation, att4[SLOT1]);
    previous2 = previous1;
    previous1 = slot1;
    const std::int32_t out = combine<ALGORITHM>(slot1, index, att4, shift);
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

template <int ALGORITHM>
void run_algorithm(fm_channel& channel, const render_context& context, std::int32_t* left, std::int32_t* right,
                   std::size_t samples, bool mute, bool dynamic) {
  if (dynamic)
    run<ALGORITHM, true>(channel, context, left, right, samples, mute);
  else
    run<ALGORITHM, false>(channel, context, left, right, samples, mute);
}

bool is_dynamic(const fm_channel& channel, const render_context& context) {
  bool dynamic = context.lfo_on && channel.pms != 0;
  for (const fm_operator& op : channel.op)
    dynamic = dynamic || (op.eg_params.ssg_eg & 8) != 0 || (context.lfo_on && op.am_on && channel.ams != 0);
  return dynamic;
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
  set_rate(eg, eg_phase::attack, effective_rate((regs.ks_ar & 31) * 2u, key_scale));
  set_rate(eg, eg_phase::decay, effective_rate((regs.am_dr & 31) * 2u, key_scale));
  set_rate(eg, eg_phase::sustain, effective_rate((regs.sr & 31) * 2u, key_scale));
  set_rate(eg, eg_phase::release, effective_rate((regs.sl_rr & 15) * 4u + 2, key_scale));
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

void render_channels(std::span<fm_channel> channels, unsigned muted, const render_context& context,
                     std::int32_t* left, std::int32_t* right, std::size_t samples) {
  for (std::size_t c = 0; c < channels.size(); ++c) {
    fm_channel& channel = channels[c];
    if (silent(channel)) {
      // Nothing sounds, and nothing changes but phases that the next key-on
      // resets: slot 1's feedback history is 0.
      channel.feedback[0] = channel.feedback[1] = 0;
      continue;
    }
    const bool dynamic = is_dynamic(channel, context);
    if (!dynamic && stays_silent(channel)) {
      run_silent(channel, context, samples);
      continue;
    }
    const bool mute = (muted >> c) & 1;
    switch (channel.algorithm & 7) {
      case 0: run_algorithm<0>(channel, context, left, right, samples, mute, dynamic); break;
      case 1: run_algorithm<1>(channel, context, left, right, samples, mute, dynamic); break;
      case 2: run_algorithm<2>(channel, context, left, right, samples, mute, dynamic); break;
      case 3: run_algorithm<3>(channel, context, left, right, samples, mute, dynamic); break;
      case 4: run_algorithm<4>(channel, context, left, right, samples, mute, dynamic); break;
      case 5: run_algorithm<5>(channel, context, left, right, samples, mute, dynamic); break;
      case 6: run_algorithm<6>(channel, context, left, right, samples, mute, dynamic); break;
      default: run_algorithm<7>(channel, context, left, right, samples, mute, dynamic); break;
    }
  }
}

}  // namespace chips::fm
