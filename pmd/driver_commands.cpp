// The parts' commands. Every part reads a command's parameters by its
// length (pmd_commands.h); each kind of part acts on some of the commands,
// in groups that the kinds share and a group of its own, and steps over
// the rest.
#include "driver_internal.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "pmd_commands.h"

namespace pmd::driver_internal {

namespace {

command_result undefined_command(const command_at& c) { return {c.at - 1, true}; }

// A group of commands: nullopt when the command is none of the group's.
using command_group = std::optional<command_result> (*)(driver& d, part_state& p,
                                                          const command_at& c);

}  // namespace

// ---------------------------------------------------------------------------
// Tempo and loops. [ points at its ]'s parameters (times, the count, where
// [ is), and so does :; ] points at ['s parameters.

namespace {

void tempo_command(driver& d, std::size_t at) {
  const int first = byte_at(d, at);
  if (first < TEMPO_FIRST_PREFIX) {
    d.tempo_b = d.tempo_b_saved = first;
    tempo_from_timer_b(d);
  } else if (first == TEMPO_BEATS) {
    d.tempo_48 = d.tempo_48_saved = std::max(18, static_cast<int>(byte_at(d, at + 1)));
    timer_b_from_tempo(d);
  } else if (first == TEMPO_TIMER_B_RELATIVE) {
    const int value = clamp(signed_at(d, at + 1) + d.tempo_b_saved, 0, 250);
    d.tempo_b = d.tempo_b_saved = value;
    tempo_from_timer_b(d);
  } else {  // TEMPO_BEATS_RELATIVE, and FCh and FBh as it
    int value = signed_at(d, at + 1) + d.tempo_48_saved;
    value = signed_at(d, at + 1) >= 0 ? std::min(value, 255) : (value < 0 ? 18 : value);
    d.tempo_48 = d.tempo_48_saved = value;
    timer_b_from_tempo(d);
  }
}

void loop_start(driver& d, std::size_t at) {
  const std::size_t counter = word_at(d, at) + 1u;
  if (counter < d.loop_counters.size()) {
    d.loop_counters[counter] = 0;
  }
}

std::size_t loop_end(driver& d, part_state& p, const command_at& c) {
  const std::uint8_t times = byte_at(d, c.at);
  const std::size_t counter = c.at + 1;
  if (times != 0) {
    if (counter < d.loop_counters.size()) {
      ++d.loop_counters[counter];
      if (d.loop_counters[counter] == times) {
        return c.next;
      }
    }
  } else {
    p.loop_flag = 1;
  }
  return word_at(d, c.at + 2) + COMMAND_LENGTHS[CMD_LOOP_START];
}

std::size_t loop_exit(driver& d, const command_at& c) {
  const std::size_t end = word_at(d, c.at);
  const int times = byte_at(d, end);
  const int count = end + 1 < d.loop_counters.size() ? d.loop_counters[end + 1] : 0;
  if (((times - 1) & 0xff) != count) {
    return c.next;
  }
  return end + COMMAND_LENGTHS[CMD_LOOP_END];
}

}  // namespace

// ---------------------------------------------------------------------------
// The groups of commands, and the reading of one

namespace {

// The commands every part acts on alike.
std::optional<command_result> shared_command(driver& d, part_state& p, const command_at& c) {
  switch (c.code) {
    case CMD_TEMPO: tempo_command(d, c.at); break;
    case CMD_TIE: d.tie_pending = true; break;
    case CMD_DETUNE: p.detune = static_cast<std::int16_t>(word_at(d, c.at)); break;
    case CMD_DETUNE_RELATIVE: p.detune = static_cast<std::int16_t>(p.detune + word_at(d, c.at)); break;
    case CMD_LOOP_START: loop_start(d, c.at); break;
    case CMD_LOOP_END: return command_result{loop_end(d, p, c)};
    case CMD_LOOP_EXIT: return command_result{loop_exit(d, c)};
    case CMD_LOOP_POINT: p.loop_point = c.next; break;
    case CMD_MEASURE_LENGTH: d.measure_length = byte_at(d, c.at); break;
    case CMD_STATUS: d.status1 = byte_at(d, c.at); break;
    case CMD_STATUS_ADD: d.status1 += byte_at(d, c.at); break;
    case CMD_FADE: d.fade_speed = byte_at(d, c.at); break;
    default: return std::nullopt;
  }
  return command_result{c.next};
}

// The YM2608 rhythm's commands, the same on every part.
std::optional<command_result> rhythm_command(driver& d, part_state&, const command_at& c) {
  const std::uint8_t value = byte_at(d, c.at);
  switch (c.code) {
    case CMD_RHYTHM_KEY: rhythm_key(d, value); break;
    case CMD_RHYTHM_LEVEL: rhythm_level(d, value); break;
    case CMD_RHYTHM_PAN: rhythm_pan(d, value); break;
    case CMD_RHYTHM_MASTER: rhythm_master(d, value, true); break;
    case CMD_RHYTHM_MASTER_RELATIVE: rhythm_master_relative(d, static_cast<std::int8_t>(value)); break;
    case CMD_RHYTHM_LEVEL_RELATIVE: rhythm_level_relative(d, c.at); break;
    default: return std::nullopt;
  }
  return command_result{c.next};
}

// A relative volume-down of 0 returns to the driver's own.
void change_volume_down(int& down, std::int8_t change, int own) {
  down = change == 0 ? own : clamp(down + change, 0, 255);
}

// C0 x: x = 1 masks the part, 0 unmasks it; x of 2 and more sets a
// volume-down with one parameter. An unknown x ends the part.
command_result mask_or_volume_down(driver& d, part_state& p, const command_at& c) {
  const std::uint8_t x = byte_at(d, c.at);
  if (x >= MASK_FIRST_VOLUME_DOWN) {
    const std::uint8_t v = byte_at(d, c.at + 1);
    const auto change = static_cast<std::int8_t>(v);
    switch (x) {
      case VOLUME_DOWN_FM: d.fm_volume_down = v; break;
      case VOLUME_DOWN_FM_RELATIVE: change_volume_down(d.fm_volume_down, change, d.fm_volume_down_default); break;
      case VOLUME_DOWN_SSG: d.ssg_volume_down = v; break;
      case VOLUME_DOWN_SSG_RELATIVE: change_volume_down(d.ssg_volume_down, change, 0); break;
      case VOLUME_DOWN_PCM: d.pcm_volume_down = v; break;
      case VOLUME_DOWN_PCM_RELATIVE: change_volume_down(d.pcm_volume_down, change, 0); break;
      case VOLUME_DOWN_RHYTHM: d.rhythm_volume_down = v; break;
      case VOLUME_DOWN_RHYTHM_RELATIVE: change_volume_down(d.rhythm_volume_down, change, 0); break;
      case PCM86_VOLUME_MODE:
      case VOLUME_DOWN_PPZ:
      case VOLUME_DOWN_PPZ_RELATIVE:
        break;  // no part here plays them
      default: return undefined_command(c);
    }
    return {c.next};
  }
  if (x == MASK_ON) {
    p.mask |= 0x40;
  } else {
    p.mask &= static_cast<std::uint8_t>(~0x40);
  }
  return {c.next};
}

// The volumes a kind of part keeps to (0 to `most`), and the step of )
// and (.
struct volume_range {
  int most;
  int step;
};

constexpr volume_range FM_VOLUMES{127, 4};

constexpr volume_range SSG_VOLUMES{15, 1};  // the K part's too

const volume_range& volumes_of(const part_state& p) {
  return p.kind == part_kind::fm ? FM_VOLUMES : SSG_VOLUMES;
}

// V, ) and (: FM, SSG and the K part.
std::optional<command_result> volume_command(driver& d, part_state& p, const command_at& c) {
  const volume_range& range = volumes_of(p);
  switch (c.code) {
    case CMD_VOLUME: p.volume = byte_at(d, c.at); break;
    case CMD_VOLUME_UP: p.volume = std::min(p.volume + range.step, range.most); break;
    case CMD_VOLUME_DOWN: p.volume = std::max(p.volume - range.step, 0); break;
    default: return std::nullopt;
  }
  return command_result{c.next};
}

// How a note is read: its transpose and gate (FM, SSG and part J).
std::optional<command_result> note_command(driver& d, part_state& p, const command_at& c) {
  const std::uint8_t value = byte_at(d, c.at);
  switch (c.code) {
    case CMD_TRANSPOSE: p.transpose = static_cast<std::int8_t>(value); break;
    case CMD_GATE_FRACTION: p.gate_fraction = value; break;
    case CMD_GATE_MINIMUM: p.gate_minimum = value; break;
    case CMD_GATE_RANDOM: p.gate_random = value; break;
    default: return std::nullopt;
  }
  return command_result{c.next};
}

// The next note's volume alone, level 0 and up.
void volume_once(driver& d, part_state& p, int level) {
  p.volume_once = static_cast<std::uint8_t>(level + 1);
  d.volume_once_pending = 1;
}

// The commands FM and SSG parts both act on, each kind within its volumes.
std::optional<command_result> tone_command(driver& d, part_state& p, const command_at& c) {
  const volume_range& range = volumes_of(p);
  const std::uint8_t value = byte_at(d, c.at);
  switch (c.code) {
    case CMD_GATE: p.gate_q = value; p.gate_random = 0; break;
    case CMD_TRANSPOSE_RELATIVE: p.transpose = static_cast<std::int8_t>(p.transpose + signed_at(d, c.at)); break;
    case CMD_MASTER_TRANSPOSE: p.master_transpose = static_cast<std::int8_t>(value); break;
    case CMD_VOLUME_UP_BY: p.volume = std::min(p.volume + value, range.most); break;
    case CMD_VOLUME_DOWN_BY: p.volume = std::max(p.volume - value, 0); break;
    case CMD_VOLUME_ONCE_UP: volume_once(d, p, std::min(p.volume + value, range.most)); break;
    case CMD_VOLUME_ONCE_DOWN: volume_once(d, p, std::clamp(p.volume - value, 0, 254)); break;
    case CMD_REGISTER_WRITE: write(d, p.port, value, byte_at(d, c.at + 1)); break;
    default: return std::nullopt;
  }
  return command_result{c.next};
}

// The software LFOs' commands, the same on FM and SSG parts.
std::optional<command_result> lfo_command(driver& d, part_state& p, const command_at& c) {
  const std::uint8_t value = byte_at(d, c.at);
  switch (c.code) {
    case CMD_LFO: lfo_parameters(d, p, 0, c.at); break;
    case CMD_LFO_2: lfo_parameters(d, p, 1, c.at); break;
    case CMD_LFO_SWITCH: lfo_switch(d, p, 0, (value & 0xf8) ? 1 : value); break;
    case CMD_LFO_2_SWITCH: lfo_switch(d, p, 1, value & 7); break;
    case CMD_LFO_DEPTH: lfo_depth(d, p.lfo[0], c.at); break;
    case CMD_LFO_2_DEPTH: lfo_depth(d, p.lfo[1], c.at); break;
    case CMD_LFO_WAVEFORM: p.lfo[0].waveform = value; break;
    case CMD_LFO_2_WAVEFORM: p.lfo[1].waveform = value; break;
    case CMD_LFO_TIMER_A: p.lfo[0].timer_a = value & 1; break;
    case CMD_LFO_2_TIMER_A: p.lfo[1].timer_a = value & 1; break;
    case CMD_LFO_DELAY: lfo_delay(p, 0, value); break;
    case CMD_LFO_2_DELAY: lfo_delay(p, 1, value); break;
    case CMD_LFO_DEPTH_COUNT: lfo_depth_count(p, value); break;
    default: return std::nullopt;
  }
  return command_result{c.next};
}

// Reads the command at `at`: those every part shares, then the part kind's
// groups; a command none of them acts on is stepped over.
command_result read_command(driver& d, part_state& p, std::size_t at,
                            std::initializer_list<command_group> groups) {
  const std::uint8_t code = byte_at(d, at);
  if (!is_command(code)) {
    return {at, true};
  }
  const command_at c{code, at + 1, at + 1 + parameter_length(code, byte_at(d, at + 1))};
  for (command_group group : {shared_command, rhythm_command}) {
    if (auto r = group(d, p, c)) {
      return *r;
    }
  }
  for (command_group group : groups) {
    if (auto r = group(d, p, c)) {
      return *r;
    }
  }
  return {c.next};
}

}  // namespace

// ---------------------------------------------------------------------------
// Each kind of part's own commands

namespace {

void fm_voice_command(driver& d, part_state& p, std::uint8_t number) {
  p.voice_number = number;
  if (p.mask == 0) {
    fm_set_voice(d, p, number);
    return;
  }
  const auto regs = voice_registers(d, number);
  p.alg_fb = regs[24];
  std::copy_n(regs.begin() + 4, 4, p.tl.begin());
}

// px: above 0 left, 0 both, below 0 right.
int extended_pan(const part_state& p, std::int8_t pan) {
  const int lr = pan > 0 ? 2 : (pan == 0 ? 3 : 1);
  return (p.pan & 0x3f) | (lr << 6);
}

void fm3_extend(driver& d, std::size_t at) {
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint16_t offset = word_at(d, at + 2 * i);
    if (offset != 0) start_extension_part(d, i, offset);
  }
}

// MM and MMB: the slots the LFO's volume moves, 0 for the carriers.
void lfo_volume_slots(driver& d, part_state& p, int which, std::uint8_t value) {
  const int slots = value & 0x0f;
  p.lfo[static_cast<std::size_t>(which)].volume_slots =
      slots ? static_cast<std::uint8_t>(slots << 4 | 0x0f) : p.carriers;
  fm3_check_mode(d, p);
}

command_result fm_mask_command(driver& d, part_state& p, const command_at& c) {
  const bool was_masked = p.mask != 0;
  const command_result r = mask_or_volume_down(d, p, c);
  if (!r.undefined && byte_at(d, c.at) == MASK_ON && p.mask == 0x40 && !was_masked) {
    fm_silence_voice_slots(d, p);
  } else if (!r.undefined && byte_at(d, c.at) == MASK_OFF && was_masked && p.mask == 0 && p.voice_mask) {
    fm_unmask(d, p);
  }
  return r;
}

// FM parts alone. (SSG effects, n, play from SSG parts only.)
std::optional<command_result> fm_only_command(driver& d, part_state& p, const command_at& c) {
  const std::uint8_t value = byte_at(d, c.at);
  switch (c.code) {
    case CMD_VOICE: fm_voice_command(d, p, value); break;
    case CMD_PAN: set_pan(d, p, (p.pan & 0x3f) | ((value << 6) & 0xc0)); break;
    case CMD_PAN_EXTENDED: set_pan(d, p, extended_pan(p, static_cast<std::int8_t>(value))); break;
    case CMD_HARDWARE_LFO: set_pan(d, p, (p.pan & 0xc0) | value); break;
    case CMD_HARDWARE_LFO_DELAY: p.hlfo_delay = value; break;
    case CMD_HARDWARE_LFO_SWITCH: write(d, 0, 0x22, value); break;
    case CMD_SLOT_MASK: fm_slot_mask(d, p, value); break;
    case CMD_SLOT_DETUNE:
    case CMD_SLOT_DETUNE_RELATIVE:
      if (is_fm3(p)) slot_detune_command(d, p, c.at, c.code == CMD_SLOT_DETUNE_RELATIVE);
      break;
    case CMD_FM3_EXTEND: fm3_extend(d, c.at); break;
    case CMD_LFO_VOLUME_SLOTS: lfo_volume_slots(d, p, 0, value); break;
    case CMD_LFO_2_VOLUME_SLOTS: lfo_volume_slots(d, p, 1, value); break;
    case CMD_TOTAL_LEVEL: fm_tl_command(d, p, c.at); break;
    case CMD_FEEDBACK: fm_feedback_command(d, p, static_cast<std::int8_t>(value)); break;
    case CMD_SLOT_KEY_DELAY:
      p.slot_delay_mask = static_cast<std::uint8_t>((~value << 4) & 0xf0);
      p.slot_delay = p.slot_delay_count = byte_at(d, c.at + 1);
      break;
    case CMD_MASK: return fm_mask_command(d, p, c);
    default: return std::nullopt;
  }
  return command_result{c.next};
}

}  // namespace

command_result fm_command(driver& d, part_state& p, std::size_t at) {
  return read_command(d, p, at, {fm_only_command, tone_command, lfo_command, volume_command, note_command});
}

namespace {

// n: an SSG drum (0 stops the one playing), from an unmasked part.
void ssg_effect_command(driver& d, const part_state& p, std::uint8_t n) {
  if (p.mask != 0) {
    return;
  }
  if (n != 0) {
    ssg_effect_start(d, n);
  } else {
    ssg_effect_end(d);
  }
}

command_result ssg_mask_command(driver& d, part_state& p, const command_at& c) {
  const bool was_masked = p.mask != 0;
  const command_result r = mask_or_volume_down(d, p, c);
  if (!r.undefined && byte_at(d, c.at) == MASK_ON && !was_masked) {
    const int bits = (1 << p.channel) | (8 << p.channel);
    write(d, 0, 0x07, d.registers[0][0x07] | bits);  // the channel off
  }
  return r;
}

// SSG parts alone.
std::optional<command_result> ssg_only_command(driver& d, part_state& p, const command_at& c) {
  const std::uint8_t value = byte_at(d, c.at);
  switch (c.code) {
    case CMD_SSG_ENVELOPE: ssg_envelope_old(d, p, c.at); break;
    case CMD_SSG_ENVELOPE_2: ssg_envelope_new(d, p, c.at); break;
    case CMD_NOISE_PERIOD: d.noise_period = value; break;
    case CMD_NOISE_PERIOD_RELATIVE:
      d.noise_period = clamp(d.noise_period + static_cast<std::int8_t>(value), 0, 31);
      break;
    case CMD_TONE_MIX: p.tone_mix = value; break;
    case CMD_SSG_EFFECT: ssg_effect_command(d, p, value); break;
    case CMD_DETUNE_EXTEND: p.detune_extended = value & 1; break;
    case CMD_ENVELOPE_TIMER_A: p.env_timer_a = value & 1; break;
    case CMD_MASK: return ssg_mask_command(d, p, c);
    default: return std::nullopt;
  }
  return command_result{c.next};
}

}  // namespace

command_result ssg_command(driver& d, part_state& p, std::size_t at) {
  return read_command(d, p, at, {ssg_only_command, tone_command, lfo_command, volume_command, note_command});
}

namespace {

// K and R patterns: most commands only skip their parameters.
std::optional<command_result> rhythm_part_only_command(driver& d, part_state& p, const command_at& c) {
  const std::uint8_t value = byte_at(d, c.at);
  switch (c.code) {
    case CMD_VOLUME_UP_BY:
      if (p.volume + value < 16) p.volume += value;
      break;
    case CMD_VOLUME_DOWN_BY:
      if (p.volume - value >= 0) p.volume -= value;
      break;
    case CMD_PORTAMENTO: return command_result{c.at + PORTAMENTO_SKIP_WITHOUT_PITCH};
    case CMD_MASK: return mask_or_volume_down(d, p, c);
    default: return std::nullopt;
  }
  return command_result{c.next};
}

}  // namespace

command_result rhythm_part_command(driver& d, part_state& p, std::size_t at) {
  return read_command(d, p, at, {rhythm_part_only_command, volume_command});
}

namespace {

// Part J under PMD86: the commands as its PCM part reads them. Only their
// lengths matter here (the PCM sounds outside the YM2608); y writes the
// YM2608's second bank as PMD86 does.
std::optional<command_result> pcm_only_command(driver& d, part_state& p, const command_at& c) {
  switch (c.code) {
    case CMD_GATE: p.gate_q = byte_at(d, c.at); break;
    case CMD_REGISTER_WRITE: write(d, 1, byte_at(d, c.at), byte_at(d, c.at + 1)); break;
    case CMD_PORTAMENTO: return command_result{c.at + PORTAMENTO_SKIP_WITHOUT_PITCH};
    case CMD_MASK: return mask_or_volume_down(d, p, c);
    default: return std::nullopt;
  }
  return command_result{c.next};
}

}  // namespace

command_result pcm_command(driver& d, part_state& p, std::size_t at) {
  return read_command(d, p, at, {pcm_only_command, note_command});
}

}  // namespace pmd::driver_internal
