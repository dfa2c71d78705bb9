// The FM parts: keys, pitches (each of channel 3's slots its own in the
// channel's special mode), volumes, pans and voices, what the FM commands
// change, and an FM part's tick.
#include "driver_internal.h"

#include <algorithm>
#include <array>

#include "pmd_commands.h"
#include "pmd_tables.h"

namespace pmd::driver_internal {

namespace {

constexpr std::uint16_t FNUMBER_C = 0x26a;  // octave span of the F-numbers

const voice* find_voice(const driver& d, std::uint8_t number) {
  const auto& voices = d.music->voices;
  for (const auto& v : voices) {
    if (v.number == number) {
      return &v;
    }
  }
  return voices.empty() ? nullptr : &voices.front();
}

part_state& fm3_part(driver& d, int index) { return d.parts[fm3_part_index(d, index)]; }

}  // namespace

bool is_fm3(const part_state& p) { return p.kind == part_kind::fm && p.port == 0 && p.channel == 2; }

std::array<std::uint8_t, 25> voice_registers(const driver& d, std::uint8_t number) {
  const voice* v = find_voice(d, number);
  return v ? v->registers : std::array<std::uint8_t, 25>{};
}

// ---------------------------------------------------------------------------
// Keys

namespace {

int fm_channel_index(const part_state& p) { return p.channel + (p.port ? 4 : 0); }

std::uint8_t& keyed(driver& d, const part_state& p) { return d.keyed_slots[p.port][p.channel]; }

void fm_key_off(driver& d, part_state& p) {
  if (p.note == 255) {
    return;
  }
  keyed(d, p) = static_cast<std::uint8_t>(keyed(d, p) & ~p.slot_mask);
  write(d, 0, 0x28, fm_channel_index(p) | keyed(d, p));
}

void fm_key_off_now(driver& d, part_state& p) {
  keyed(d, p) = static_cast<std::uint8_t>(keyed(d, p) & ~p.slot_mask);
  write(d, 0, 0x28, fm_channel_index(p) | keyed(d, p));
}

void fm_key_on(driver& d, part_state& p) {
  if (p.note == 255) {
    return;
  }
  std::uint8_t slots = static_cast<std::uint8_t>(keyed(d, p) | p.slot_mask);
  if (p.slot_delay_count != 0) {
    slots &= p.slot_delay_mask;
  }
  keyed(d, p) = slots;
  write(d, 0, 0x28, fm_channel_index(p) | slots);
  if (p.slot_mask != 0) {
    ++p.notes_keyed;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Pitches

namespace {

// Brings an F-number with detune, portamento and LFO back into the range
// of one block, raising or lowering the block.
void normalise_block(int& block, int& fnumber) {
  while (fnumber >= FNUMBER_C) {
    if (fnumber < FNUMBER_C * 2) {
      return;
    }
    block += 0x800;
    if (block != 0x4000) {
      fnumber -= FNUMBER_C;
    } else {
      block = 0x3800;
      fnumber = std::min(fnumber, 0x7ff);
      return;
    }
  }
  while (fnumber < FNUMBER_C) {
    block -= 0x800;
    if (block >= 0) {
      fnumber += FNUMBER_C;
    } else {
      block = 0;
      fnumber = std::max(fnumber, 8);
      return;
    }
  }
}

void write_pitch(driver& d, const part_state& p, int high_register, int low_register, int block,
                 int fnumber) {
  normalise_block(block, fnumber);
  const int value = (fnumber | block) & 0xffff;
  write_fm(d, p, high_register, value >> 8);
  write_fm(d, p, low_register, value & 0xff);
}

// Channel 3 in its special mode: each of the part's slots its own pitch.
void fm3_slot_pitches(driver& d, const part_state& p, int fnumber, int block) {
  const std::uint8_t mask1 = (p.lfo[0].volume_slots & 0x0f) == 0 ? 0xf0 : p.lfo[0].volume_slots;
  const std::uint8_t mask2 = (p.lfo[1].volume_slots & 0x0f) == 0 ? 0xf0 : p.lfo[1].volume_slots;
  struct slot {
    std::uint8_t bit;
    std::size_t detune;
    int high, low;
  };
  static constexpr slot slots[] = {
      {0x80, 3, 0xa6, 0xa2}, {0x40, 2, 0xac, 0xa8}, {0x20, 1, 0xae, 0xaa}, {0x10, 0, 0xad, 0xa9}};
  for (const slot& s : slots) {
    if ((p.slot_mask & s.bit) == 0) {
      continue;
    }
    int value = fnumber + d.slot_detune[s.detune];
    if ((mask1 & s.bit) && p.lfo[0].pitch) {
      value += p.lfo[0].value;
    }
    if ((mask2 & s.bit) && p.lfo[1].pitch) {
      value += p.lfo[1].value;
    }
    write_pitch(d, p, s.high, s.low, block, value);
  }
}

void fm_send_pitch(driver& d, part_state& p) {
  if (p.pitch == 0 || p.slot_mask == 0) {
    return;
  }
  const int block = p.pitch & 0x3800;
  int fnumber = (p.pitch & 0x7ff) + p.portamento + p.detune;
  if (is_fm3(p) && d.ch3_mode != 0x3f) {
    fm3_slot_pitches(d, p, fnumber, block);
    return;
  }
  if (p.lfo[0].pitch) {
    fnumber += p.lfo[0].value;
  }
  if (p.lfo[1].pitch) {
    fnumber += p.lfo[1].value;
  }
  write_pitch(d, p, 0xa4 + p.channel, 0xa0 + p.channel, block, fnumber);
}

void fm_set_note(part_state& p, std::uint8_t note) {
  if (is_rest(note)) {
    p.note = 255;
    if (!p.lfo[0].pitch && !p.lfo[1].pitch) {
      p.pitch = 0;
    }
    return;
  }
  p.note = note;
  const int n = note & 0x0f;
  // Nibbles 0Dh and 0Eh are no notes; PMD's table lookup runs on into the
  // SSG table there.
  const std::uint16_t fnumber = n < 12 ? fm_fnumber(n) : ssg_period(n - 12);
  p.pitch = static_cast<std::uint16_t>(fnumber | ((note >> 1) & 0x38) << 8);
}

std::uint8_t fm_begin_note(driver& d, part_state& p, std::uint8_t note) {
  if ((note & 0x0f) == NOTE_AGAIN) {
    note = p.last_note;
  }
  p.last_note = note;
  if (is_rest(note)) {
    lfo_tick_at_tie(d, p);
    return note;
  }
  p.portamento = 0;
  if (!d.tie_pending) {
    lfo_restart_at_note(d, p);
  } else {
    lfo_tick_at_tie(d, p);
  }
  return note;
}

}  // namespace

// ---------------------------------------------------------------------------
// Volumes and pans

namespace {

void fm_volume_slot(driver& d, const part_state& p, int address, int tl, int level) {
  level = std::min(level + tl, 255);
  level = std::max(level - 0x80, 0);
  write_fm(d, p, address, level);
}

void fm_send_volume(driver& d, part_state& p) {
  if (p.slot_mask == 0) {
    return;
  }
  int volume = p.volume_once ? p.volume_once - 1 : p.volume;
  if (d.fm_volume_down) {
    volume = ((256 - d.fm_volume_down) * volume) >> 8;
  }
  if (d.fade_volume >= 2) {
    volume = ((256 - (d.fade_volume >> 1)) * volume) >> 8;
  }
  std::array<int, 4> level = {0x80, 0x80, 0x80, 0x80};  // slots 4, 3, 2, 1
  const int carrier_level = 255 - volume;
  std::uint8_t slots = static_cast<std::uint8_t>(p.slot_mask & p.carriers);
  std::uint8_t touched = slots;
  for (int i = 0; i < 4; ++i) {
    if (slots & (0x80 >> i)) {
      level[static_cast<std::size_t>(i)] = carrier_level;
    }
  }
  if (carrier_level != 255) {
    for (int which = 0; which < 2; ++which) {
      const auto& l = p.lfo[static_cast<std::size_t>(which)];
      if (!l.volume) {
        continue;
      }
      const std::uint8_t lfo_slots = static_cast<std::uint8_t>(l.volume_slots & p.slot_mask);
      touched |= lfo_slots;
      for (int i = 0; i < 4; ++i) {
        if (lfo_slots & (0x80 >> i)) {
          auto& v = level[static_cast<std::size_t>(i)];
          v = clamp(v - l.value, 0, 255);
        }
      }
    }
  }
  const int base = 0x40 + p.channel;
  // Slot 4 at +0Ch, slot 3 at +04h, slot 2 at +08h, slot 1 at +00h.
  if (touched & 0x80) fm_volume_slot(d, p, base + 0x0c, p.tl[3], level[0]);
  if (touched & 0x40) fm_volume_slot(d, p, base + 0x04, p.tl[1], level[1]);
  if (touched & 0x20) fm_volume_slot(d, p, base + 0x08, p.tl[2], level[2]);
  if (touched & 0x10) fm_volume_slot(d, p, base + 0x00, p.tl[0], level[3]);
}

void send_pan(driver& d, const part_state& p) {
  const int value = p.hlfo_delay_count ? (p.pan & 0xc0) : p.pan;
  write_fm(d, p, 0xb4 + p.channel, value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Channel 3's mode

namespace {

void fm3_mode_update(driver& d, part_state& p) {
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << p.fm3_index);
  auto any_special = [&](bool special) {
    if (special) {
      d.fm3_special_parts |= bit;
      return 0x7f;
    }
    d.fm3_special_parts &= static_cast<std::uint8_t>(~bit);
    return (d.fm3_special_parts == 0 && !d.slot_detune_on) ? 0x3f : 0x7f;
  };
  bool special;
  if ((p.slot_mask & 0xf0) == 0) {
    special = false;
  } else if (p.slot_mask != 0xf0) {
    special = true;
  } else if ((p.lfo[0].volume_slots & 0x0f) != 0 && p.lfo[0].pitch) {
    special = true;
  } else if ((p.lfo[0].volume_slots & 0x0f) == 0) {
    special = false;
  } else if ((p.lfo[1].volume_slots & 0x0f) != 0 && p.lfo[1].pitch) {
    special = true;
  } else {
    special = false;
  }
  const int mode = any_special(special);
  if (mode == d.ch3_mode) {
    return;
  }
  d.ch3_mode = static_cast<std::uint8_t>(mode);
  write(d, 0, 0x27, mode & 0xcf);
  if (mode == 0x3f || p.fm3_index == 0) {
    return;
  }
  // Into the special mode: the FM3 parts before this one send their
  // pitches again, now per slot.
  for (int i = 0; i < p.fm3_index; ++i) {
    part_state& other = fm3_part(d, i);
    if (other.mask == 0 && other.active) {
      const writes_of others(d, {static_cast<std::uint8_t>(fm3_part_index(d, i))});
      fm_send_pitch(d, other);
    }
  }
}

}  // namespace

void fm3_check_mode(driver& d, part_state& p) {
  if (is_fm3(p) && p.fm3_index >= 0) {
    fm3_mode_update(d, p);
  }
}

// ---------------------------------------------------------------------------
// Voices

void fm_silence_voice_slots(driver& d, part_state& p) {
  static constexpr int offsets[] = {0x00, 0x04, 0x08, 0x0c};  // slots 1, 3, 2, 4
  static constexpr std::uint8_t bits[] = {0x80, 0x40, 0x20, 0x10};
  for (int i = 0; i < 4; ++i) {
    if (p.voice_mask & bits[i]) {
      write_fm(d, p, 0x40 + p.channel + offsets[i], 127);
      write_fm(d, p, 0x80 + p.channel + offsets[i], 127);
    }
  }
  fm_key_off_now(d, p);
}

void fm_set_voice(driver& d, part_state& p, std::uint8_t number) {
  const auto regs = voice_registers(d, number);
  if (p.voice_mask == 0) {
    std::copy_n(regs.begin() + 4, 4, p.tl.begin());
    return;
  }
  fm_silence_voice_slots(d, p);
  int alg_fb = regs[24];
  if (is_fm3(p)) {
    if ((p.slot_mask & 0x10) == 0) {
      alg_fb = (d.fm3_alg_fb & 0x38) | (alg_fb & 7);
    }
    d.fm3_alg_fb = static_cast<std::uint8_t>(alg_fb);
  }
  write_fm(d, p, 0xb0 + p.channel, alg_fb);
  p.alg_fb = static_cast<std::uint8_t>(alg_fb);
  const std::uint8_t carriers = carrier_slots(alg_fb & 7);
  for (auto& l : p.lfo) {
    if ((l.volume_slots & 0x0f) == 0) {
      l.volume_slots = carriers;
    }
  }
  p.carriers = carriers;
  // Modulators' TL only: carriers' TL comes with the volume.
  const std::uint8_t tl_mask = static_cast<std::uint8_t>(~carriers & 0xf0);
  static constexpr std::uint8_t slot_bits[] = {0x10, 0x40, 0x20, 0x80};  // +0, +4, +8, +C
  const std::uint8_t other_mask = p.voice_mask;
  for (int group = 0; group < 6; ++group) {
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t value = regs[static_cast<std::size_t>(group * 4 + i)];
      const int address = 0x30 + group * 0x10 + p.channel + i * 4;
      bool send;
      if (group == 1) {
        send = (tl_mask & slot_bits[i]) && (other_mask & (0x80 >> i));
      } else if (group == 2 || group == 4) {
        send = other_mask & (0x08 >> i);
      } else {
        send = other_mask & (0x80 >> i);
      }
      if (send) {
        write_fm(d, p, address, value);
      }
    }
  }
  std::copy_n(regs.begin() + 4, 4, p.tl.begin());
}

void fm_unmask(driver& d, part_state& p) {
  const std::uint8_t alg_fb = p.alg_fb;
  const auto tl = p.tl;
  fm_set_voice(d, p, p.voice_number);
  p.tl = tl;
  write_fm(d, p, 0xb0 + p.channel, alg_fb);
  p.alg_fb = alg_fb;
  static constexpr int offsets[] = {0x00, 0x04, 0x08, 0x0c};
  static constexpr std::uint8_t bits[] = {0x10, 0x40, 0x20, 0x80};
  for (int i = 0; i < 4; ++i) {
    if (bits[i] & p.slot_mask & ~p.carriers) {
      write_fm(d, p, 0x40 + p.channel + offsets[i], p.tl[static_cast<std::size_t>(i)]);
    }
  }
  send_pan(d, p);
}

// ---------------------------------------------------------------------------
// What the FM commands change

void set_pan(driver& d, part_state& p, int pan) {
  p.pan = static_cast<std::uint8_t>(pan);
  if (is_fm3(p)) {
    for (int i = 0; i < 4; ++i) fm3_part(d, i).pan = p.pan;
  }
  if (p.mask == 0) send_pan(d, p);
}

void fm_slot_mask(driver& d, part_state& p, std::uint8_t value) {
  if (value & 0x0f) {
    p.carriers = static_cast<std::uint8_t>((value & 0x0f) << 4);
  } else {
    const int alg = is_fm3(p) ? d.fm3_alg_fb : voice_registers(d, p.voice_number)[24];
    p.carriers = carrier_slots(alg & 7);
  }
  const std::uint8_t slots = value & 0xf0;
  if (p.slot_mask != slots) {
    p.slot_mask = slots;
    if (slots == 0) {
      p.mask |= 0x20;
    } else {
      p.mask &= static_cast<std::uint8_t>(~0x20);
    }
    if (is_fm3(p) && p.fm3_index >= 0) {
      fm3_mode_update(d, p);
      for (int i = 0; i < p.fm3_index; ++i) {
        part_state& other = fm3_part(d, i);
        if (other.mask == 0 && other.active && (other.keyoff_flag & 1) == 0) {
          const writes_of others(d, {static_cast<std::uint8_t>(fm3_part_index(d, i))});
          fm_key_on(d, other);
        }
      }
    }
    std::uint8_t voice_mask = 0;
    if (slots & 0x80) voice_mask |= 0x11;
    if (slots & 0x40) voice_mask |= 0x44;
    if (slots & 0x20) voice_mask |= 0x22;
    if (slots & 0x10) voice_mask |= 0x88;
    p.voice_mask = voice_mask;
  }
}

void fm_tl_command(driver& d, part_state& p, std::size_t at) {
  const std::int8_t select = signed_at(d, at);
  const std::int8_t amount = signed_at(d, at + 1);
  const int owned = (p.slot_mask >> 4) | ((p.slot_mask << 4) & 0xf0);
  const int slots = select & 0x0f & owned;
  // Bits 1, 2, 4, 8 = slots 1-4 at register offsets 0, 8, 4, C.
  static constexpr int offsets[] = {0x00, 0x08, 0x04, 0x0c};
  static constexpr std::size_t tl_index[] = {0, 2, 1, 3};
  for (int i = 0; i < 4; ++i) {
    if ((slots & (1 << i)) == 0) {
      continue;
    }
    auto& tl = p.tl[tl_index[i]];
    int value;
    if (select >= 0) {
      value = amount & 127;
    } else {
      value = tl + amount;
      if (value < 0) {
        value = amount >= 0 ? 127 : 0;
      }
      value = std::min(value, 255);
    }
    tl = static_cast<std::uint8_t>(value);
    if (p.mask == 0) {
      write_fm(d, p, 0x40 + p.channel + offsets[i], value);
    }
  }
}

void fm_feedback_command(driver& d, part_state& p, std::int8_t value) {
  int feedback;
  if (value >= 0) {
    feedback = value & 7;
  } else {
    int change = (value & 0x40) ? value : (value & 7);
    const int current = ((is_fm3(p) ? d.fm3_alg_fb : p.alg_fb) >> 3) & 7;
    feedback = clamp(current + change, 0, 7);
  }
  int alg_fb;
  if (is_fm3(p)) {
    if ((p.slot_mask & 0x10) == 0) {
      return;
    }
    alg_fb = (d.fm3_alg_fb & 7) | feedback << 3;
    d.fm3_alg_fb = static_cast<std::uint8_t>(alg_fb);
  } else {
    alg_fb = (p.alg_fb & 7) | feedback << 3;
  }
  write_fm(d, p, 0xb0 + p.channel, alg_fb);
  p.alg_fb = static_cast<std::uint8_t>(alg_fb);
}

void start_extension_part(driver& d, std::size_t index, std::size_t offset) {
  part_state& p = fm3_part(d, static_cast<int>(index + 1));
  p.active = true;
  p.address = offset;
  p.length = 1;
  p.keyoff_flag = -1;
  p.note = p.last_note = 255;
  p.volume = 108;
  p.pan = d.parts[FM_A + 2].pan;
  p.slot_mask = 0;
  p.voice_mask = 0;
  p.mask |= 0x20;
  for (auto& l : p.lfo) {
    l.depth_count = l.depth_count_set = 255;
  }
}

void slot_detune_command(driver& d, part_state& p, std::size_t at, bool relative) {
  const std::uint8_t slots = byte_at(d, at);
  const auto amount = static_cast<std::int16_t>(word_at(d, at + 1));
  for (std::size_t i = 0; i < 4; ++i) {
    if (slots & (1u << i)) {
      d.slot_detune[i] = static_cast<std::int16_t>(relative ? d.slot_detune[i] + amount : amount);
    }
  }
  d.slot_detune_on = std::any_of(d.slot_detune.begin(), d.slot_detune.end(),
                                 [](std::int16_t v) { return v != 0; });
  fm3_mode_update(d, p);
}

// ---------------------------------------------------------------------------
// An FM part's tick

namespace {

int fm_pitch_distance(std::uint16_t from, std::uint16_t to) {
  const int octaves = ((to >> 8) & 0x38) - ((from >> 8) & 0x38);
  return (octaves / 8) * FNUMBER_C + (to & 0x7ff) - (from & 0x7ff);
}

bool no_drum_to_cut(driver&, part_state&, std::uint8_t) { return false; }

constexpr part_voice FM_VOICE{fm_command,    fm_begin_note,  fm_set_note, fm_pitch_distance,
                              fm_send_volume, fm_send_pitch, fm_key_on,   no_drum_to_cut};

}  // namespace

void fm_tick(driver& d, part_state& p) {
  if (!p.active) {
    return;
  }
  p.commands_this_tick = 0;
  --p.length;
  if (p.mask) {
    p.keyoff_flag = -1;
  } else if ((p.keyoff_flag & 3) == 0 && p.length <= p.gate) {
    fm_key_off(d, p);
    p.keyoff_flag = -1;
  }
  if (p.length == 0) {
    if (p.mask == 0) {
      p.portamento_on = false;
    }
    if (read_part(d, p, FM_VOICE) != read_result::modulate) {
      d.loop_work &= p.loop_flag;
      return;
    }
  }
  if (p.mask == 0 && p.active) {
    if (p.hlfo_delay_count && --p.hlfo_delay_count == 0) {
      write_fm(d, p, 0xb4 + p.channel, p.pan);
    }
    if (p.slot_delay_count && --p.slot_delay_count == 0 && (p.keyoff_flag & 1) == 0) {
      fm_key_on(d, p);
    }
    const int changed = modulation_tick(d, p);
    if (changed & 1) {
      fm_send_pitch(d, p);
    }
    if ((changed & 2) || d.fade_speed) {
      fm_send_volume(d, p);
    }
  }
  d.loop_work &= p.loop_flag;
}

}  // namespace pmd::driver_internal
