// The SSG parts: tone periods, volumes through the software envelope, keys
// on the mixer, the SSG drums that Timer A steps, what the SSG commands
// change, and each SSG part's tick.
#include "driver_internal.h"

#include <algorithm>

#include "pmd_commands.h"
#include "pmd_tables.h"

namespace pmd::driver_internal {

namespace {

void ssg_send_volume(driver& d, part_state& p) {
  if (p.env_state == 3 || (p.env_state == -1 && p.env_phase == 0)) {
    return;
  }
  const int reg = 0x08 + p.channel;
  int volume = p.volume_once ? p.volume_once - 1 : p.volume;
  volume = ((256 - d.ssg_volume_down) * volume) >> 8;
  volume = ((256 - d.fade_volume) * volume) >> 8;
  if (volume <= 0) {
    write(d, 0, reg, 0);
    return;
  }
  if (p.env_state == -1) {
    if (p.env_volume == 0) {
      write(d, 0, reg, 0);
      return;
    }
    volume = (((volume * (p.env_volume + 1)) >> 3) + 1) >> 1;
  } else {
    volume += p.env_volume;
    if (volume <= 0) {
      write(d, 0, reg, 0);
      return;
    }
    volume = std::min(volume, 15);
  }
  if (!p.lfo[0].volume && !p.lfo[1].volume) {
    write(d, 0, reg, volume);
    return;
  }
  int change = 0;
  if (p.lfo[0].volume) change += p.lfo[0].value;
  if (p.lfo[1].volume) change += p.lfo[1].value;
  volume += change;
  write(d, 0, reg, volume < 0 ? 0 : std::min(volume, 15));
}

void ssg_send_pitch(driver& d, part_state& p) {
  if (p.pitch == 0) {
    return;
  }
  int period = p.pitch + p.portamento;
  if (!p.detune_extended) {
    period -= p.detune;
    if (p.lfo[0].pitch) period -= p.lfo[0].value;
    if (p.lfo[1].pitch) period -= p.lfo[1].value;
  } else {
    auto scaled = [&](int amount) {
      int change = (period * amount) >> 12;
      return change >= 0 ? change + 1 : change - 1;
    };
    if (p.detune) {
      period -= scaled(p.detune);
    }
    if (p.lfo[0].pitch || p.lfo[1].pitch) {
      int amount = 0;
      if (p.lfo[0].pitch) amount += p.lfo[0].value;
      if (p.lfo[1].pitch) amount += p.lfo[1].value;
      period -= amount ? scaled(amount) : 0;
    }
  }
  if (period < 0 || period >= 0x1000) {
    period = period < 0 ? 0 : 0xfff;
  }
  write(d, 0, p.channel * 2, period & 0xff);
  write(d, 0, p.channel * 2 + 1, period >> 8);
}

void ssg_key_on(driver& d, part_state& p) {
  if (p.note == 255) {
    return;
  }
  const int bits = (1 << p.channel) | (1 << (p.channel + 3));
  int mixer = d.registers[0][0x07] | bits;
  // P's bits: 1 = tone, 2 = noise; a bit set turns that source on.
  mixer &= ~(bits & p.tone_mix);
  write(d, 0, 0x07, mixer);
  ++p.notes_keyed;
  if (d.noise_period != d.noise_last && d.effect.priority == 0) {
    write(d, 0, 0x06, d.noise_period);
    d.noise_last = d.noise_period;
  }
}

void ssg_key_off(part_state& p) {
  if (p.note == 255) {
    return;
  }
  if (p.env_state != -1) {
    p.env_state = 2;
  } else {
    p.env_phase = 4;
  }
}

void ssg_set_note(part_state& p, std::uint8_t note) {
  if (is_rest(note)) {
    p.note = 255;
    if (!p.lfo[0].pitch && !p.lfo[1].pitch) {
      p.pitch = 0;
    }
    return;
  }
  p.note = note;
  const int n = note & 0x0f;
  // Nibbles 0Dh-0Eh are no notes; PMD's lookup reads on past its table.
  p.pitch = n < 12 ? ssg_period(n, note >> 4) : static_cast<std::uint16_t>(0x80);
}

std::uint8_t ssg_begin_note(driver& d, part_state& p, std::uint8_t note) {
  if ((note & 0x0f) == NOTE_AGAIN) {
    note = p.last_note;
  }
  p.last_note = note;
  if (is_rest(note) || d.tie_pending) {
    if (!is_rest(note)) {
      p.portamento = 0;
    }
    if (d.options.envelope_step_at_rest) {
      envelope_tick(d, p);
    }
    lfo_tick_at_tie(d, p);
    return note;
  }
  p.portamento = 0;
  if (p.env_state != -1) {
    p.env_state = 0;
    p.env_volume = 0;
    p.env_ar = p.env_arc;
    if (p.env_ar == 0) {
      p.env_state = 1;
      p.env_volume = p.env_dr;
    }
    p.env_sr = p.env_src;
    p.env_rr = p.env_rrc;
  } else {
    p.env_arc = p.env_ar - 16;
    p.env_drc = rate_count(p.env_dr);
    p.env_src = rate_count(p.env_sr);
    p.env_rrc = p.env_rr * 2 - 16;
    p.env_volume = p.env_al;
    p.env_phase = 1;
    envelope_step(p);
  }
  lfo_restart_at_note(d, p);
  return note;
}

}  // namespace

// ---------------------------------------------------------------------------
// SSG drums

namespace {

void ssg_effect_frame(driver& d) {
  const auto frames = ssg_drum(d.effect.effect);
  if (d.effect.frame >= frames.size()) {
    ssg_effect_end(d);
    return;
  }
  const drum_frame& f = frames[d.effect.frame++];
  const writes_of drum(d, drum_maker(d));
  d.effect.count = f.ticks;
  write(d, 0, 0x04, f.tone & 0xff);
  write(d, 0, 0x05, f.tone >> 8);
  d.effect.tone = f.tone;
  d.effect.noise = f.noise;
  d.noise_last = f.noise;
  write(d, 0, 0x06, f.noise);
  write(d, 0, 0x07, ((f.mixer << 2) & 0x24) | (d.registers[0][0x07] & 0xdb));
  write(d, 0, 0x0a, f.volume);
  write(d, 0, 0x0b, f.envelope_period & 0xff);
  write(d, 0, 0x0c, f.envelope_period >> 8);
  write(d, 0, 0x0d, f.envelope_shape);
  d.effect.tone_sweep = f.tone_sweep;
  d.effect.noise_sweep = f.noise_sweep;
  d.effect.noise_count = f.noise_sweep & 15;
}

void ssg_effect_sweep(driver& d) {
  const writes_of drum(d, drum_maker(d));
  d.effect.tone += d.effect.tone_sweep;
  write(d, 0, 0x04, d.effect.tone & 0xff);
  write(d, 0, 0x05, (d.effect.tone >> 8) & 0xff);
  if (d.effect.noise_sweep == 0 || --d.effect.noise_count != 0) {
    return;
  }
  d.effect.noise_count = d.effect.noise_sweep & 15;
  d.effect.noise += d.effect.noise_sweep >> 4;
  write(d, 0, 0x06, d.effect.noise);
  d.noise_last = d.effect.noise & 0xff;
}

}  // namespace

void ssg_effect_end(driver& d) {
  const writes_of drum(d, drum_maker(d));
  write(d, 0, 0x0a, 0);
  write(d, 0, 0x07, (d.registers[0][0x07] & 0xdb) | 0x24);
  d.effect.priority = 0;
}

void ssg_effect_start(driver& d, std::size_t drum) {
  if (drum >= SSG_DRUM_COUNT) {
    return;
  }
  if (d.effect.priority <= 1) {
    d.parts[SSG_G + 2].mask |= 2;
    d.effect.effect = drum;
    d.effect.frame = 0;
    ssg_effect_frame(d);
    d.effect.priority = 1;
  }
}

void ssg_effect_timer_a(driver& d) {
  if (d.effect.priority == 0) {
    return;
  }
  if (--d.effect.count != 0) {
    ssg_effect_sweep(d);
  } else {
    ssg_effect_frame(d);
  }
}

namespace {

// A note on SSG 3 while a drum sounds: the drum stops and the note plays.
bool ssg_note_cuts_drum(driver& d, part_state& p, std::uint8_t note) {
  if ((p.mask & 1) || (p.mask & 2) == 0 || d.effect.priority >= 2 || is_rest(note)) {
    return false;
  }
  if (d.effect.priority == 1) {
    ssg_effect_end(d);
  }
  p.mask &= static_cast<std::uint8_t>(~2);
  return p.mask == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// What the SSG commands change

void ssg_envelope_old(driver& d, part_state& p, std::size_t at) {
  p.env_ar = p.env_arc = byte_at(d, at);
  p.env_dr = signed_at(d, at + 1);
  p.env_sr = p.env_src = byte_at(d, at + 2);
  p.env_rr = p.env_rrc = byte_at(d, at + 3);
  if (p.env_state == -1) {
    p.env_state = 2;
    p.env_volume = -15;
  }
}

void ssg_envelope_new(driver& d, part_state& p, std::size_t at) {
  p.env_ar = byte_at(d, at) & 0x1f;
  p.env_dr = byte_at(d, at + 1) & 0x1f;
  p.env_sr = byte_at(d, at + 2) & 0x1f;
  p.env_rr = byte_at(d, at + 3) & 0x0f;
  p.env_sl = ((byte_at(d, at + 3) >> 4) & 0x0f) ^ 0x0f;
  p.env_al = byte_at(d, at + 4) & 0x0f;
  if (p.env_state != -1) {
    p.env_state = -1;
    p.env_phase = 4;
    p.env_volume = 0;
  }
}

// ---------------------------------------------------------------------------
// An SSG part's tick

namespace {

int ssg_pitch_distance(std::uint16_t from, std::uint16_t to) { return to - from; }

constexpr part_voice SSG_VOICE{ssg_command,    ssg_begin_note,  ssg_set_note, ssg_pitch_distance,
                               ssg_send_volume, ssg_send_pitch, ssg_key_on,   ssg_note_cuts_drum};

bool drum_holds_channel(const driver& d, const part_state& p) {
  return p.channel == 2 && p.note == 255 && d.drum_hits != 0;
}

}  // namespace

void ssg_tick(driver& d, part_state& p) {
  if (!p.active) {
    return;
  }
  p.commands_this_tick = 0;
  --p.length;
  if (p.mask) {
    p.keyoff_flag = -1;
  } else if ((p.keyoff_flag & 3) == 0 && p.length <= p.gate) {
    ssg_key_off(p);
    p.keyoff_flag = -1;
  }
  if (p.length == 0) {
    p.portamento_on = false;
    if (read_part(d, p, SSG_VOICE) != read_result::modulate) {
      d.loop_work &= p.loop_flag;
      return;
    }
  }
  const int changed = modulation_tick(d, p);
  if ((changed & 1) && !drum_holds_channel(d, p)) {
    ssg_send_pitch(d, p);
  }
  const bool envelope_changed = envelope_tick(d, p);
  if ((envelope_changed || (changed & 2) || d.fade_speed) && !drum_holds_channel(d, p)) {
    ssg_send_volume(d, p);
  }
  d.loop_work &= p.loop_flag;
}

}  // namespace pmd::driver_internal
