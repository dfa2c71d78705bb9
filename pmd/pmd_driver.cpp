#include "pmd_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "common/little_endian.h"
#include "pmd_commands.h"
#include "pmd_tables.h"

namespace pmd {

namespace {

// Part slots in the driver's table.
constexpr std::size_t fm_a = 0, ssg_g = 6, extension_1 = 11;

// A part that reads this many commands in one tick without a note or rest
// is taken to loop without time passing, and is stopped.
constexpr std::size_t max_commands_per_tick = 1024;

constexpr std::uint16_t fnumber_c = 0x26a;  // octave span of the F-numbers

bool on_opna(const driver& d) { return d.chip == board::pc98_86; }

// ---------------------------------------------------------------------------
// Register writes and timers

void update_timer_b_reload(driver& d);
std::uint64_t timer_a_period(const driver& d);
std::uint64_t timer_b_period(const driver& d);

constexpr std::uint64_t never = ~std::uint64_t{0};

void write(driver& d, int port, int address, int value) {
  const auto a = static_cast<std::uint8_t>(address);
  const auto v = static_cast<std::uint8_t>(value);
  const auto p = static_cast<std::uint8_t>(port);
  if (!on_opna(d) && (p != 0 || (a >= 0x10 && a <= 0x1f) || a == 0x22 || a == 0x29 ||
                      (a >= 0xb4 && a <= 0xb6))) {
    return;  // the YM2203 has no second bank, rhythm, LFO or panning
  }
  d.registers[p][a] = v;
  bool timer_only = false;
  if (p == 0 && a >= 0x24 && a <= 0x26) {
    timer_only = true;
    if (a == 0x26) {
      d.timer_b_value = v;
    } else if (a == 0x24) {
      d.timer_a_value = v;
    }
  } else if (p == 0 && a == 0x27) {
    timer_only = (v & 0xc0) == (d.last_27 & 0xc0);
    // A load bit that rises starts its timer from its register's value;
    // one that falls stops it.
    const int rising = v & ~d.last_27, falling = d.last_27 & ~v;
    d.last_27 = v;
    if (rising & 2) {
      update_timer_b_reload(d);
      d.next_timer_b = d.now + timer_b_period(d);
    } else if (falling & 2) {
      d.next_timer_b = never;
    }
    if (rising & 1) {
      d.next_timer_a = d.now + timer_a_period(d);
    } else if (falling & 1) {
      d.next_timer_a = never;
    }
  }
  d.pending.push_back({d.now, p, a, v, timer_only});
}

void write_fm(driver& d, const part_state& p, int address, int value) {
  write(d, p.port, address, value);
}

std::uint64_t timer_b_period(const driver& d) {
  const std::uint64_t unit = on_opna(d) ? 2304 : 1152;
  return unit * (256u - d.timer_b_reload);
}

std::uint64_t timer_a_period(const driver& d) {
  const std::uint64_t unit = on_opna(d) ? 144 : 72;
  const unsigned value = static_cast<unsigned>(d.timer_a_value) << 2 | (d.registers[0][0x25] & 3);
  return unit * (1024u - value);
}

void update_timer_b_reload(driver& d) { d.timer_b_reload = d.timer_b_value; }

// ---------------------------------------------------------------------------
// Song bytes

std::uint8_t byte_at(const driver& d, std::size_t offset) {
  const auto& data = d.music->data;
  return offset < data.size() ? data[offset] : PART_END;
}

std::int8_t signed_at(const driver& d, std::size_t offset) {
  return static_cast<std::int8_t>(byte_at(d, offset));
}

std::uint16_t word_at(const driver& d, std::size_t offset) {
  return static_cast<std::uint16_t>(byte_at(d, offset) | byte_at(d, offset + 1) << 8);
}

void warn(driver& d, const part_state& p, std::size_t offset, std::string message) {
  for (const auto& w : d.warnings) {
    if (w.part == p.name && w.offset == offset) {
      return;
    }
  }
  d.warnings.push_back({p.name, offset, std::move(message)});
}

// The part stops for good (a bad offset, or no time passing).
void stop_part(driver& d, part_state& p, std::size_t offset, std::string message) {
  warn(d, p, offset, std::move(message));
  p.active = false;
  p.loop_flag = 3;
}

// The byte at the part's position as the driver sees it: past the end of
// the song, or where an undefined command was met, it is the end of part.
std::uint8_t code_at(driver& d, part_state& p, std::size_t offset) {
  if (offset >= d.music->data.size()) {
    warn(d, p, offset, "reads past the end of the song");
    return PART_END;
  }
  if (d.ended_here[offset]) {
    return PART_END;
  }
  return d.music->data[offset];
}

void end_at_undefined(driver& d, part_state& p, std::size_t offset) {
  char text[64];
  std::snprintf(text, sizeof text, "undefined command %02Xh ends the part", byte_at(d, offset));
  warn(d, p, offset, text);
  d.ended_here[offset] = true;
}

// ---------------------------------------------------------------------------
// Shared helpers

int clamp(int value, int low, int high) { return std::min(std::max(value, low), high); }

int random_below(driver& d, int range) {
  d.random_seed = static_cast<std::uint16_t>((259u * d.random_seed + 3u) & 0x7fff);
  return static_cast<int>(d.random_seed) * range / 32767;
}

// A note byte's low nibble: a rest, else a pitch (or NOTE_AGAIN).
bool is_rest(std::uint8_t note) { return (note & 0x0f) == NOTE_REST; }

bool is_fm3(const part_state& p) { return p.kind == part_kind::fm && p.port == 0 && p.channel == 2; }

part_state& fm3_part(driver& d, int index) {
  return index == 0 ? d.parts[fm_a + 2] : d.parts[extension_1 + static_cast<std::size_t>(index - 1)];
}

const voice* find_voice(const driver& d, std::uint8_t number) {
  const auto& voices = d.music->voices;
  for (const auto& v : voices) {
    if (v.number == number) {
      return &v;
    }
  }
  return voices.empty() ? nullptr : &voices.front();
}

std::array<std::uint8_t, 25> voice_registers(const driver& d, std::uint8_t number) {
  const voice* v = find_voice(d, number);
  return v ? v->registers : std::array<std::uint8_t, 25>{};
}

// ---------------------------------------------------------------------------
// Tempo

void tempo_from_timer_b(driver& d) {
  const int span = 256 - d.tempo_b;
  d.tempo_48 = span == 0 ? 255 : std::min(255, (0x112c * 2 / span + 1) / 2);
  d.tempo_48_saved = d.tempo_48;
}

void timer_b_from_tempo(driver& d) {
  int value = 0;
  if (d.tempo_48 >= 18) {
    value = 256 - 0x112c / d.tempo_48;
    if (0x112c % d.tempo_48 >= 128) {
      --value;
    }
  }
  d.tempo_b = value;
  d.tempo_b_saved = value;
}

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

void send_tempo(driver& d) {
  if (d.tempo_b != d.timer_b_value) {
    write(d, 0, 0x26, d.tempo_b);
  }
}

// ---------------------------------------------------------------------------
// Commands as read

// A command as a part reads it: its code, where its parameters begin, and
// where the part reads on after them.
struct command_at {
  std::uint8_t code;
  std::size_t at;
  std::size_t next;
};

struct command_result {
  std::size_t next;
  bool undefined = false;
};

command_result undefined_command(const command_at& c) { return {c.at - 1, true}; }

// ---------------------------------------------------------------------------
// Loops: [ points at its ]'s parameters (times, count, where [ is), which
// : points at too; ] points at ['s parameters.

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

// ---------------------------------------------------------------------------
// LFO

void lfo_reset(part_state& p, int which) {
  auto& l = p.lfo[static_cast<std::size_t>(which)];
  l.value = 0;
  l.delay = l.delay_set;
  l.speed = l.speed_set;
  l.step = l.step_set;
  l.time = l.time_set;
  l.depth_count = l.depth_count_set;
  if (l.waveform == 2 || l.waveform == 3) {
    l.speed = 1;
  } else {
    ++l.speed;
  }
}

void depth_change(lfo_state& l) {
  if (--l.depth_speed != 0) {
    return;
  }
  l.depth_speed = l.depth_speed_set;
  if (l.depth_count == 0) {
    return;
  }
  if (l.depth_count <= 127) {
    --l.depth_count;
  }
  // The step grows in size by the change, keeping its sign, up to 127.
  if (l.step < 0) {
    const int grown = l.depth_change - l.step;
    l.step = static_cast<std::int8_t>(grown < 128 ? -grown : (l.depth_change < 0 ? 0 : -127));
  } else {
    const int grown = l.step + l.depth_change;
    l.step = static_cast<std::int8_t>(grown < 128 ? grown : (l.depth_change < 0 ? 0 : 127));
  }
}

void lfo_step(driver& d, lfo_state& l) {
  if (l.speed != 1) {
    if (l.speed != 255) {
      --l.speed;
    }
    return;
  }
  l.speed = l.speed_set;
  switch (l.waveform) {
    case 2:  // square
      l.value = static_cast<std::int16_t>(l.step * l.time);
      depth_change(l);
      l.step = static_cast<std::int8_t>(-l.step);
      break;
    case 6:  // one shot
      if (l.time != 0) {
        if (l.time != 255) {
          --l.time;
        }
        l.value = static_cast<std::int16_t>(l.value + l.step);
      }
      break;
    case 1: {  // sawtooth
      l.value = static_cast<std::int16_t>(l.value + l.step);
      if (l.time != 255) {
        if (--l.time == 0) {
          l.value = static_cast<std::int16_t>(-l.value);
          depth_change(l);
          l.time = static_cast<std::uint8_t>(l.time_set * 2);
        }
      }
      break;
    }
    case 0:
    case 4:
    case 5: {  // triangles
      const int add = l.waveform == 5 ? std::abs(l.step) * l.step : l.step;
      l.value = static_cast<std::int16_t>(l.value + add);
      if (l.value == 0) {
        depth_change(l);
      }
      if (l.time != 255) {
        if (--l.time == 0) {
          l.time = static_cast<std::uint8_t>(l.waveform != 4 ? l.time_set * 2 : l.time_set);
          l.step = static_cast<std::int8_t>(-l.step);
        }
      }
      break;
    }
    default: {  // random
      const int range = std::abs(l.step) * l.time;
      l.value = static_cast<std::int16_t>(range - random_below(d, range * 2));
      depth_change(l);
      break;
    }
  }
}

// One tick of an LFO; true when its value changed.
bool lfo_tick(driver& d, part_state& p, int which) {
  auto& l = p.lfo[static_cast<std::size_t>(which)];
  if (l.delay != 0) {
    --l.delay;
    return false;
  }
  const std::int16_t before = l.value;
  if (l.timer_a) {
    const std::uint32_t elapsed = d.timer_a_ticks - d.timer_a_at_last_tick;
    if (elapsed == 0) {
      return false;
    }
    for (std::uint32_t i = 0; i < elapsed && i < 256; ++i) {
      lfo_step(d, l);
    }
  } else {
    lfo_step(d, l);
  }
  return before != l.value;
}

bool lfo_used(const part_state& p, int which) {
  const auto& l = p.lfo[static_cast<std::size_t>(which)];
  return l.pitch || l.volume;
}

// ---------------------------------------------------------------------------
// SSG software envelope

bool envelope_step_old(part_state& p) {
  const int before = p.env_volume;
  if (p.env_state == 0) {
    if (--p.env_ar == 0) {
      p.env_state = 1;
      p.env_volume = p.env_dr;
    }
  } else if (p.env_state != 2) {
    if (p.env_sr != 0 && --p.env_sr == 0) {
      p.env_sr = p.env_src;
      p.env_volume = std::max(-15, p.env_volume - 1);
    }
  } else if (p.env_rr == 0) {
    p.env_volume = -15;
  } else if (--p.env_rr == 0) {
    p.env_rr = p.env_rrc;
    p.env_volume = std::max(-15, p.env_volume - 1);
  }
  return before != p.env_volume;
}

int rate_count(int rate) { return rate < 16 ? (rate - 16) * 2 : rate - 16; }

void envelope_step_new_phase(part_state& p) {
  switch (p.env_phase) {
    case 1:  // attack
      if (p.env_arc > 0) {
        p.env_volume += p.env_arc;
        if (p.env_volume < 15) {
          p.env_arc = p.env_ar - 16;
          return;
        }
        p.env_volume = 15;
        ++p.env_phase;
        if (p.env_sl == 15) {
          ++p.env_phase;
        }
      } else if (p.env_ar != 0) {
        ++p.env_arc;
      }
      return;
    case 2:  // decay
      if (p.env_drc > 0) {
        p.env_volume -= p.env_drc;
        if (p.env_volume < 0 || p.env_volume < p.env_sl) {
          p.env_volume = p.env_sl;
          ++p.env_phase;
          return;
        }
        p.env_drc = rate_count(p.env_dr);
      } else if (p.env_dr != 0) {
        ++p.env_drc;
      }
      return;
    case 3:  // sustain
      if (p.env_src > 0) {
        p.env_volume = std::max(0, p.env_volume - p.env_src);
        p.env_src = rate_count(p.env_sr);
      } else if (p.env_sr != 0) {
        ++p.env_src;
      }
      return;
    default:  // release
      if (p.env_rrc > 0) {
        p.env_volume = std::max(0, p.env_volume - p.env_rrc);
        p.env_rrc = p.env_rr * 2 - 16;
      } else if (p.env_rr != 0) {
        ++p.env_rrc;
      }
      return;
  }
}

bool envelope_step(part_state& p) {
  if (p.env_state == -1) {
    if (p.env_phase == 0) {
      return false;
    }
    const int before = p.env_volume;
    envelope_step_new_phase(p);
    return before != p.env_volume;
  }
  return envelope_step_old(p);
}

bool envelope_tick(driver& d, part_state& p) {
  if (!p.env_timer_a) {
    return envelope_step(p);
  }
  bool changed = false;
  const std::uint32_t elapsed = d.timer_a_ticks - d.timer_a_at_last_tick;
  for (std::uint32_t i = 0; i < elapsed && i < 256; ++i) {
    changed = envelope_step(p) || changed;
  }
  return changed;
}

// ---------------------------------------------------------------------------
// FM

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

// Brings an F-number with detune, portamento and LFO back into the range
// of one block, raising or lowering the block.
void normalise_block(int& block, int& fnumber) {
  while (fnumber >= fnumber_c) {
    if (fnumber < fnumber_c * 2) {
      return;
    }
    block += 0x800;
    if (block != 0x4000) {
      fnumber -= fnumber_c;
    } else {
      block = 0x3800;
      fnumber = std::min(fnumber, 0x7ff);
      return;
    }
  }
  while (fnumber < fnumber_c) {
    block -= 0x800;
    if (block >= 0) {
      fnumber += fnumber_c;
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

void lfo_restart_at_note(driver& d, part_state& p) {
  p.hlfo_delay_count = p.hlfo_delay;
  if (p.kind == part_kind::fm && p.hlfo_delay) {
    write_fm(d, p, 0xb4 + p.channel, p.pan & 0xc0);
  }
  p.slot_delay_count = p.slot_delay;
  for (int which = 0; which < 2; ++which) {
    if (lfo_used(p, which)) {
      if (!p.lfo[static_cast<std::size_t>(which)].free_running) {
        lfo_reset(p, which);
      }
      lfo_tick(d, p, which);
    }
  }
}

void lfo_tick_at_tie(driver& d, part_state& p) {
  for (int which = 0; which < 2; ++which) {
    if (lfo_used(p, which)) {
      lfo_tick(d, p, which);
    }
  }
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

std::uint8_t transpose(const part_state& p, std::uint8_t note) {
  if (note == NOTE_REST) {
    return note;
  }
  const int shift = p.transpose + p.master_transpose;
  if (shift == 0) {
    return note;
  }
  int n = note & 0x0f;
  int octave = note >> 4;
  n += shift;
  while (n < 0) {
    --octave;
    n += 12;
  }
  while (n >= 12) {
    ++octave;
    n -= 12;
  }
  octave = clamp(octave, 0, 7);
  return static_cast<std::uint8_t>(octave << 4 | n);
}

// The gate of the note just read (q, Q, random q, minimum length, &&).
std::size_t compute_gate(driver& d, part_state& p, std::size_t at) {
  if (byte_at(d, at) == CMD_SLUR) {
    p.gate = 0;
    return at + 1 + COMMAND_LENGTHS[CMD_SLUR];
  }
  int gate = p.gate_q;
  if (p.gate_fraction) {
    gate += (p.length * p.gate_fraction) >> 8;
  }
  if (p.gate_random) {
    const int r = random_below(d, (p.gate_random & 0x7f) + 1);
    gate = (p.gate_random & 0x80) ? std::max(0, gate - r) : gate + r;
  }
  if (p.gate_minimum) {
    const int most = p.length - p.gate_minimum;
    if (most < 0) {
      p.gate = 0;
      return at;
    }
    gate = std::min(gate, most);
  }
  p.gate = static_cast<std::uint8_t>(std::min(gate, 255));
  return at;
}

void finish_volume_once(driver& d, part_state& p) {
  if (p.volume_once && p.note != 255) {
    if (--d.volume_once_pending) {
      d.volume_once_pending = 0;
      p.volume_once = 0;
    }
  }
}

// ---------------------------------------------------------------------------
// FM channel 3's mode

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
      fm_send_pitch(d, other);
    }
  }
}

void fm3_check_mode(driver& d, part_state& p) {
  if (is_fm3(p) && p.fm3_index >= 0) {
    fm3_mode_update(d, p);
  }
}

// ---------------------------------------------------------------------------
// FM voices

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

// ---------------------------------------------------------------------------
// What the FM commands do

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

void lfo_parameters(driver& d, part_state& p, int which, std::size_t at) {
  auto& l = p.lfo[static_cast<std::size_t>(which)];
  l.delay = l.delay_set = byte_at(d, at);
  l.speed = l.speed_set = byte_at(d, at + 1);
  l.step = l.step_set = signed_at(d, at + 2);
  l.time = l.time_set = byte_at(d, at + 3);
  lfo_reset(p, which);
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
  part_state& p = d.parts[extension_1 + index];
  p.active = true;
  p.address = offset;
  p.length = 1;
  p.keyoff_flag = -1;
  p.note = p.last_note = 255;
  p.volume = 108;
  p.pan = d.parts[fm_a + 2].pan;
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
// SSG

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

void ssg_effect_end(driver& d) {
  write(d, 0, 0x0a, 0);
  write(d, 0, 0x07, (d.registers[0][0x07] & 0xdb) | 0x24);
  d.effect.priority = 0;
}

void ssg_effect_frame(driver& d) {
  const auto frames = ssg_drum(d.effect.effect);
  if (d.effect.frame >= frames.size()) {
    ssg_effect_end(d);
    return;
  }
  const drum_frame& f = frames[d.effect.frame++];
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

void ssg_effect_start(driver& d, std::size_t drum) {
  if (drum >= ssg_drum_count) {
    return;
  }
  if (d.effect.priority <= 1) {
    d.parts[ssg_g + 2].mask |= 2;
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

// F0h: AL, DD, SR, RR.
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

// CDh: AR, DR, SR, SL<<4 | RR, AL.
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
// Commands. Every part reads a command's parameters by its length
// (pmd_commands.h); each kind of part acts on some of the commands and
// steps over the rest.

// A group of commands: nullopt when the command is none of the group's.
using command_group = std::optional<command_result> (*)(driver& d, part_state& p,
                                                          const command_at& c);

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

void rhythm_key(driver& d, std::uint8_t keys) {
  if (keys == 0) {
    return;
  }
  if (d.fade_volume) {
    write(d, 0, 0x11, ((256 - d.fade_volume) * d.rhythm_volume) >> 8);
  }
  if (keys < 0x80) {
    for (int i = 0; i < 6; ++i) {
      if (keys & (1 << i)) {
        write(d, 0, 0x18 + i, d.rhythm_levels[static_cast<std::size_t>(i)]);
      }
    }
  }
  write(d, 0, 0x10, keys);
}

void rhythm_level(driver& d, std::uint8_t value) {
  const int instrument = value >> 5;
  if (instrument >= 1) {
    auto& level = d.rhythm_levels[static_cast<std::size_t>(instrument - 1)];
    level = static_cast<std::uint8_t>((value & 0x1f) | (level & 0xc0));
    write(d, 0, 0x18 + instrument - 1, level);
  }
}

void rhythm_level_relative(driver& d, std::size_t at) {
  const int instrument = byte_at(d, at);
  if (instrument >= 1 && instrument <= 6) {
    auto& level = d.rhythm_levels[static_cast<std::size_t>(instrument - 1)];
    const int value = clamp((level & 0x1f) + signed_at(d, at + 1), 0, 31);
    level = static_cast<std::uint8_t>((level & 0xe0) | value);
    write(d, 0, 0x18 + instrument - 1, level);
  }
}

void rhythm_pan(driver& d, std::uint8_t value) {
  const int instrument = (value >> 5) & 7;
  if (instrument >= 1 && instrument <= 6) {
    auto& level = d.rhythm_levels[static_cast<std::size_t>(instrument - 1)];
    level = static_cast<std::uint8_t>(((value & 3) << 6) | (level & 0x1f));
    write(d, 0, 0x18 + instrument - 1, level);
  }
}

void rhythm_master(driver& d, int value, bool scaled) {
  if (scaled && d.rhythm_volume_down) {
    value = ((256 - d.rhythm_volume_down) * value) >> 8;
  }
  d.rhythm_volume = value;
  if (d.fade_volume) {
    value = ((256 - d.fade_volume) * value) >> 8;
  }
  write(d, 0, 0x11, value);
}

void rhythm_master_relative(driver& d, std::int8_t change) {
  int value = d.rhythm_volume + change;
  if (value >= 64) {
    value = (value & 0x80) ? 0 : 63;
  }
  rhythm_master(d, std::max(value, 0), false);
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

// * and *B: bit 0 pitch, bit 1 volume, bit 2 free-running.
void lfo_switch(driver& d, part_state& p, int which, std::uint8_t value) {
  auto& l = p.lfo[static_cast<std::size_t>(which)];
  l.pitch = value & 1;
  l.volume = value & 2;
  l.free_running = value & 4;
  lfo_reset(p, which);
  fm3_check_mode(d, p);
}

void lfo_delay(part_state& p, int which, std::uint8_t delay) {
  auto& l = p.lfo[static_cast<std::size_t>(which)];
  l.delay = l.delay_set = delay;
  lfo_reset(p, which);
}

void lfo_depth(driver& d, lfo_state& l, std::size_t at) {
  l.depth_speed = l.depth_speed_set = byte_at(d, at);
  l.depth_change = signed_at(d, at + 1);
}

// The count of MD's steps: bit 7 picks LFO2, 0 is for ever.
void lfo_depth_count(part_state& p, std::uint8_t n) {
  auto& l = p.lfo[n >= 0x80 ? 1 : 0];
  n &= 0x7f;
  l.depth_count = l.depth_count_set = n == 0 ? 255 : n;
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

// ---------------------------------------------------------------------------
// Each kind of part's own commands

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

// A new pan on an FM part; channel 3's parts all keep the one pan.
void set_pan(driver& d, part_state& p, int pan) {
  p.pan = static_cast<std::uint8_t>(pan);
  if (is_fm3(p)) {
    for (int i = 0; i < 4; ++i) fm3_part(d, i).pan = p.pan;
  }
  if (p.mask == 0) send_pan(d, p);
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

// Unmasked: the voice again, its modulators' TL as they were.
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

command_result fm_command(driver& d, part_state& p, std::size_t at) {
  return read_command(d, p, at, {fm_only_command, tone_command, lfo_command, volume_command, note_command});
}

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

command_result ssg_command(driver& d, part_state& p, std::size_t at) {
  return read_command(d, p, at, {ssg_only_command, tone_command, lfo_command, volume_command, note_command});
}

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

command_result rhythm_part_command(driver& d, part_state& p, std::size_t at) {
  return read_command(d, p, at, {rhythm_part_only_command, volume_command});
}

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

command_result pcm_command(driver& d, part_state& p, std::size_t at) {
  return read_command(d, p, at, {pcm_only_command, note_command});
}

// ---------------------------------------------------------------------------
// Part ticks

// Reaching the part's end: back to L, or the part rests there for good.
// False when the part has stopped.
bool part_end(part_state& p, std::size_t& at) {
  p.address = at;
  p.loop_flag = 3;
  p.note = 255;
  if (!p.loop_point) {
    return false;
  }
  at = *p.loop_point;
  p.loop_flag = 1;
  return true;
}

bool too_many_commands(driver& d, part_state& p, std::size_t at) {
  if (++p.commands_this_tick <= max_commands_per_tick) {
    return false;
  }
  stop_part(d, p, at, "no time passes: the part loops without a note or rest");
  return true;
}

void rest_here(driver& d, part_state& p, std::size_t at) {
  p.pitch = 0;
  p.note = 255;
  p.last_note = 255;
  p.length = byte_at(d, at + 1);
  p.address = at + 2;
  if (--d.volume_once_pending) {
    p.volume_once = 0;
  }
  d.tie_pending = false;
  d.volume_once_pending = 0;
}

void portamento_tick(part_state& p) {
  p.portamento = static_cast<std::int16_t>(p.portamento + p.portamento_step);
  if (p.portamento_rest > 0) {
    --p.portamento_rest;
    ++p.portamento;
  } else if (p.portamento_rest < 0) {
    ++p.portamento_rest;
    --p.portamento;
  }
}

// The part's LFOs and portamento for this tick: bit 0 pitch, bit 1 volume.
int modulation_tick(driver& d, part_state& p) {
  int changed = p.portamento_on ? 1 : 0;
  for (int which = 0; which < 2; ++which) {
    if (lfo_used(p, which) && lfo_tick(d, p, which)) {
      const auto& l = p.lfo[static_cast<std::size_t>(which)];
      changed |= (l.pitch ? 1 : 0) | (l.volume ? 2 : 0);
    }
  }
  if (p.portamento_on) {
    portamento_tick(p);
  }
  return changed;
}

// What reading a part's notes does on its own kind of channel: an FM
// channel (or channel 3's slots) or an SSG channel.
struct part_voice {
  command_result (*command)(driver& d, part_state& p, std::size_t at);
  std::uint8_t (*begin_note)(driver& d, part_state& p, std::uint8_t note);
  void (*set_note)(part_state& p, std::uint8_t note);
  // How far the pitch moves from one note's to another's, in the steps
  // that portamento adds.
  int (*pitch_distance)(std::uint16_t from, std::uint16_t to);
  void (*send_volume)(driver& d, part_state& p);
  void (*send_pitch)(driver& d, part_state& p);
  void (*key_on)(driver& d, part_state& p);
  // A masked part's note that ends an SSG drum sounding on its channel.
  bool (*note_cuts_drum)(driver& d, part_state& p, std::uint8_t note);
};

int fm_pitch_distance(std::uint16_t from, std::uint16_t to) {
  const int octaves = ((to >> 8) & 0x38) - ((from >> 8) & 0x38);
  return (octaves / 8) * fnumber_c + (to & 0x7ff) - (from & 0x7ff);
}

int ssg_pitch_distance(std::uint16_t from, std::uint16_t to) { return to - from; }

bool no_drum_to_cut(driver&, part_state&, std::uint8_t) { return false; }

constexpr part_voice FM_VOICE{fm_command,    fm_begin_note,  fm_set_note, fm_pitch_distance,
                              fm_send_volume, fm_send_pitch, fm_key_on,   no_drum_to_cut};
constexpr part_voice SSG_VOICE{ssg_command,    ssg_begin_note,  ssg_set_note, ssg_pitch_distance,
                               ssg_send_volume, ssg_send_pitch, ssg_key_on,   ssg_note_cuts_drum};

// A note's sound once its pitch, length and gate are set; the part reads
// on from `next`.
void sound_note(driver& d, part_state& p, const part_voice& voice, std::size_t next) {
  finish_volume_once(d, p);
  voice.send_volume(d, p);
  voice.send_pitch(d, p);
  voice.key_on(d, p);
  p.address = next;
  d.tie_pending = false;
  d.volume_once_pending = 0;
  p.keyoff_flag = byte_at(d, next) == CMD_TIE ? 2 : 0;
}

// DA note1 note2 length: a note gliding from one pitch to the other.
void portamento(driver& d, part_state& p, const part_voice& voice, std::size_t at) {
  if (p.mask) {
    p.pitch = 0;
    p.note = 255;
    p.length = byte_at(d, at + 2);
    p.address = at + COMMAND_LENGTHS[CMD_PORTAMENTO];
    if (--d.volume_once_pending) p.volume_once = 0;
    d.tie_pending = false;
    d.volume_once_pending = 0;
    return;
  }
  voice.set_note(p, transpose(p, voice.begin_note(d, p, byte_at(d, at))));
  const std::uint16_t from = p.pitch;
  const std::uint8_t from_note = p.note;
  voice.set_note(p, transpose(p, byte_at(d, at + 1)));
  const int distance = voice.pitch_distance(from, p.pitch);
  p.note = from_note;
  p.pitch = from;
  p.length = byte_at(d, at + 2);
  const std::size_t next = compute_gate(d, p, at + COMMAND_LENGTHS[CMD_PORTAMENTO]);
  const int length = p.length == 0 ? 256 : p.length;
  p.portamento_step = static_cast<std::int16_t>(distance / length);
  p.portamento_rest = static_cast<std::int16_t>(distance % length);
  p.portamento_on = true;
  sound_note(d, p, voice, next);
}

// What reading a part's next event left to do in this tick.
enum class read_result { done, modulate, stopped };

// Reads the part's commands up to its next note or rest.
read_result read_part(driver& d, part_state& p, const part_voice& voice) {
  std::size_t at = p.address;
  for (;;) {
    if (too_many_commands(d, p, at)) {
      return read_result::stopped;
    }
    const std::uint8_t code = code_at(d, p, at);
    if (code == PART_END) {
      if (!part_end(p, at)) {
        if (p.mask) {
          d.tie_pending = false;
          d.volume_once_pending = 0;
          return read_result::done;
        }
        return read_result::modulate;
      }
      continue;
    }
    if (code == CMD_PORTAMENTO) {
      if (p.mask && voice.note_cuts_drum(d, p, code)) {
        ++at;  // PMD's check reads the command byte as a note here
        continue;
      }
      portamento(d, p, voice, at + 1);
      return read_result::done;
    }
    if (code > PART_END) {
      const command_result r = voice.command(d, p, at);
      if (r.undefined) {
        end_at_undefined(d, p, at);
        continue;
      }
      at = r.next;
      continue;
    }
    if (p.mask && !voice.note_cuts_drum(d, p, code)) {
      rest_here(d, p, at);
      return read_result::modulate;
    }
    voice.set_note(p, transpose(p, voice.begin_note(d, p, code)));
    p.length = byte_at(d, at + 1);
    sound_note(d, p, voice, compute_gate(d, p, at + 2));
    return read_result::done;
  }
}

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

bool drum_holds_channel(const driver& d, const part_state& p) {
  return p.channel == 2 && p.note == 255 && d.drum_hits != 0;
}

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

// An R pattern's hit: every drum bit keys its YM2608 sound (86), the
// lowest sounds as an SSG drum.
void rhythm_hit(driver& d, std::uint16_t hits) {
  d.drum_hits = hits;
  if (hits == 0) {
    return;
  }
  if (d.rhythm_sounds) {
    for (std::size_t i = 0; i < ssg_drum_count; ++i) {
      if ((hits & (1u << i)) == 0) {
        continue;
      }
      const rhythm_sound s = rhythm_sound_for_drum(i);
      write(d, 0, s.level_register, s.level);
      if (s.key < 0x80) {
        write(d, 0, 0x10, s.key);
      } else {
        write(d, 0, 0x10, 0x84);
        write(d, 0, 0x10, 0x08);
      }
    }
  }
  if (d.fade_volume) {
    if (d.rhythm_sounds) {
      write(d, 0, 0x11, ((256 - d.fade_volume) * d.rhythm_volume) >> 8);
    }
    return;
  }
  std::size_t drum = 0;
  while ((hits & (1u << drum)) == 0) {
    ++drum;
  }
  ssg_effect_start(d, drum);
}

// Plays the current R pattern until its next length; false at its end.
bool rhythm_pattern_step(driver& d, part_state& p) {
  if (d.rhythm_dummy) {
    return false;
  }
  for (;;) {
    if (too_many_commands(d, p, d.rhythm_pattern)) {
      return true;
    }
    const std::size_t at = d.rhythm_pattern;
    if (at >= d.music->data.size()) {
      warn(d, p, at, "an R pattern reads past the end of the song");
      d.rhythm_dummy = true;
      return false;
    }
    const std::uint8_t code = byte_at(d, at);
    if (code == PATTERN_END) {
      return false;
    }
    if (code >= PATTERN_FIRST_COMMAND) {
      const command_result r = rhythm_part_command(d, p, at);
      if (r.undefined) {
        warn(d, p, at, "undefined command in an R pattern ends it");
        d.rhythm_dummy = true;
        return false;
      }
      d.rhythm_pattern = r.next;
      continue;
    }
    std::size_t next = at + 1;
    if (code & PATTERN_HIT) {
      const auto hits = static_cast<std::uint16_t>(((code << 8) | byte_at(d, at + 1)) & 0x3fff);
      next = at + 2;
      if (p.mask) {
        d.drum_hits = 0;
      } else {
        rhythm_hit(d, hits);
      }
    } else {
      d.drum_hits = 0;
    }
    p.length = byte_at(d, next);
    d.rhythm_pattern = next + 1;
    d.tie_pending = false;
    d.volume_once_pending = 0;
    return true;
  }
}

void rhythm_tick(driver& d, part_state& p) {
  if (!p.active) {
    return;
  }
  p.commands_this_tick = 0;
  if (--p.length != 0) {
    d.loop_work &= p.loop_flag;
    return;
  }
  std::size_t at = p.address;
  while (p.active) {
    if (rhythm_pattern_step(d, p)) {
      break;
    }
    // The K stream: pattern numbers and commands until the next pattern.
    bool started = false;
    while (!started && p.active) {
      if (too_many_commands(d, p, at)) {
        break;
      }
      const std::uint8_t code = code_at(d, p, at);
      if (code == PART_END) {
        p.address = at;
        p.loop_flag = 3;
        if (!p.loop_point) {
          d.rhythm_dummy = true;
          d.tie_pending = false;
          d.volume_once_pending = 0;
          d.loop_work &= p.loop_flag;
          return;
        }
        at = *p.loop_point;
        p.loop_flag = 1;
        continue;
      }
      if (code < PART_END) {
        const std::size_t entry = d.music->rhythm_table_offset + 2u * code;
        if (entry + 1 >= d.music->data.size()) {
          stop_part(d, p, at, "R pattern number outside the pattern table");
          break;
        }
        d.rhythm_pattern = word_at(d, entry);
        d.rhythm_dummy = false;
        p.address = at + 1;
        at = p.address;
        started = true;
        continue;
      }
      const command_result r = rhythm_part_command(d, p, at);
      if (r.undefined) {
        end_at_undefined(d, p, at);
        continue;
      }
      at = r.next;
    }
  }
  d.loop_work &= p.loop_flag;
}

// Part J: PMD86 plays it on the board's own PCM, which TH02 leaves without
// samples; it is read for its timing and loop only.
void pcm_tick(driver& d, part_state& p) {
  if (!p.active) {
    return;
  }
  p.commands_this_tick = 0;
  --p.length;
  if (p.length == 0) {
    std::size_t at = p.address;
    for (;;) {
      if (too_many_commands(d, p, at)) {
        break;
      }
      const std::uint8_t code = code_at(d, p, at);
      if (code == PART_END) {
        if (!part_end(p, at)) break;
        continue;
      }
      if (code > PART_END) {
        const command_result r = pcm_command(d, p, at);
        if (r.undefined) {
          end_at_undefined(d, p, at);
          continue;
        }
        at = r.next;
        continue;
      }
      p.note = is_rest(code) ? 255 : code;
      p.length = byte_at(d, at + 1);
      p.address = compute_gate(d, p, at + 2);
      d.tie_pending = false;
      d.volume_once_pending = 0;
      break;
    }
  }
  d.loop_work &= p.loop_flag;
}

// ---------------------------------------------------------------------------
// The driver's two interrupts

void update_loop_count(driver& d) {
  if (d.loop_work == 0) {
    return;
  }
  for (auto& p : d.parts) {
    if (p.loop_flag != 3) {
      p.loop_flag = 0;
    }
  }
  if (d.loop_work != 3) {
    ++d.loop_count;
    if (d.loop_count == 255) {
      d.loop_count = 1;
    }
    if (d.loop_count == 1 && !d.loop1_tick) {
      d.loop1_tick = d.ticks;
      d.loop1_clock = d.now;
    } else if (d.loop_count == 2 && !d.loop2_tick) {
      d.loop2_tick = d.ticks;
      d.loop2_clock = d.now;
    }
  } else {
    d.loop_count = -1;
  }
}

void silence_chip(driver& d);

// The end of a fade-out stops the music at the next tick.
void stop_playing(driver& d) {
  d.stop_after_fade = false;
  d.playing = false;
  d.loop_count = -1;
  for (auto& p : d.parts) {
    p.active = false;
  }
  silence_chip(d);
}

void timer_b_tick(driver& d) {
  ++d.ticks;
  if (d.stop_after_fade) {
    stop_playing(d);
  }
  if (!d.playing) {
    return;
  }
  d.loop_work = 3;
  for (std::size_t i = 0; i < 3; ++i) {
    ssg_tick(d, d.parts[ssg_g + i]);
  }
  if (on_opna(d)) {
    for (std::size_t i = 3; i < 6; ++i) fm_tick(d, d.parts[fm_a + i]);
  }
  for (std::size_t i = 0; i < 3; ++i) fm_tick(d, d.parts[fm_a + i]);
  for (std::size_t i = 0; i < 3; ++i) fm_tick(d, d.parts[extension_1 + i]);
  rhythm_tick(d, d.parts[part_k]);
  if (on_opna(d)) {
    pcm_tick(d, d.parts[part_j]);
  }
  update_loop_count(d);
  send_tempo(d);
  d.timer_a_at_last_tick = d.timer_a_ticks;
}

void fade_step(driver& d) {
  if (d.fade_speed == 0) {
    return;
  }
  if (d.fade_speed + d.fade_volume < 256) {
    d.fade_volume += d.fade_speed;
  } else {
    d.fade_volume = 255;
    d.fade_speed = 0;
    d.stop_after_fade = true;  // PMD stops at a fade's end (without /F)
  }
}

void timer_a_tick(driver& d) {
  ++d.timer_a_ticks;
  if ((d.timer_a_ticks & 7) == 0) {
    fade_step(d);
  }
  ssg_effect_timer_a(d);
}

// ---------------------------------------------------------------------------
// Start

void init_part(part_state& p, part_kind kind, std::string name, int port, int channel) {
  p = part_state{};
  p.kind = kind;
  p.name = std::move(name);
  p.port = static_cast<std::uint8_t>(port);
  p.channel = static_cast<std::uint8_t>(channel);
}

void begin_part(driver& d, part_state& p, std::size_t offset) {
  p.active = byte_at(d, offset) != PART_END && offset < d.music->data.size();
  p.address = offset;
  if (!p.active) {
    p.loop_flag = 3;
  }
}

// PMD's stop: every FM slot released and keyed off, SSG and rhythm off.
void silence_chip(driver& d) {
  static constexpr int release_regs[] = {0x80, 0x81, 0x82, 0x84, 0x85, 0x86,
                                         0x88, 0x89, 0x8a, 0x8c, 0x8d, 0x8e};
  for (int r : release_regs) write(d, 0, r, 0xff);
  if (on_opna(d)) {
    for (int r : release_regs) write(d, 1, r, 0xff);
  }
  for (int ch = 0; ch < 3; ++ch) write(d, 0, 0x28, ch);
  if (on_opna(d)) {
    for (int ch = 4; ch < 7; ++ch) write(d, 0, 0x28, ch);
  }
  write(d, 0, 0x07, 0xbf);
  write(d, 0, 0x08, 0);
  write(d, 0, 0x09, 0);
  write(d, 0, 0x0a, 0);
  if (on_opna(d)) {
    write(d, 0, 0x10, 0xff);
    write(d, 1, 0x01, 0x02);
    write(d, 1, 0x00, 0x01);
    write(d, 1, 0x10, 0x80);
    write(d, 1, 0x10, 0x18);
  }
}

void reset_chip(driver& d) {
  // Start of play: Timer B to 0 and both timers stopped, all parts silent.
  write(d, 0, 0x26, 0);
  write(d, 0, 0x27, 0);
  silence_chip(d);
}

void init_chip(driver& d) {
  write(d, 0, 0x29, 0x83);
  write(d, 0, 0x06, 0);
  for (int port = 0; port < (on_opna(d) ? 2 : 1); ++port) {
    for (int r = 0x90; r < 0x9f; ++r) {
      if (r % 4 != 3) write(d, port, r, 0);
    }
  }
  if (on_opna(d)) {
    for (int port = 0; port < 2; ++port) {
      for (int r = 0xb4; r < 0xb7; ++r) write(d, port, r, 0xc0);
    }
    write(d, 0, 0x22, 0);
    d.rhythm_levels.fill(0xcf);
    write(d, 0, 0x10, 0xff);
    d.rhythm_volume = 48 * 4 * 256 / 1024;
    write(d, 0, 0x11, d.rhythm_volume);
    write(d, 1, 0x0c, 0xff);
    write(d, 1, 0x0d, 0xff);
  }
}

void start_timers(driver& d) {
  d.tempo_b = d.tempo_b_saved = 200;
  tempo_from_timer_b(d);
  send_tempo(d);
  write(d, 0, 0x25, 0);
  write(d, 0, 0x24, 0);
  write(d, 0, 0x27, 0x3f);
}

// PMD.COM plays D, E and F on FM channel 3 ("FM3b-3d" in its work area,
// which lists them where PMD86 lists FM 4-6, each part's record the same
// with its own slot mask). They start as A-F all do, with all four slots:
// the manual warns that C-F must be given slots (s) that do not overlap,
// and a song written for the 86 board, as TH02's are, gives none, so each
// of D-F keys channel 3 with its notes as C does. The extension parts that
// #FM3Extend starts (C6h) begin with no slot, silent until s.
void init_parts(driver& d) {
  static constexpr const char* names[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"};
  const auto& offsets = d.music->part_offsets;
  for (std::size_t i = 0; i < 6; ++i) {
    const bool fm3_part_26k = !on_opna(d) && i >= 3;
    const std::size_t slot = fm3_part_26k ? extension_1 + (i - 3) : fm_a + i;
    part_state& p = d.parts[slot];
    init_part(p, part_kind::fm, names[i], i >= 3 && !fm3_part_26k ? 1 : 0,
              fm3_part_26k ? 2 : static_cast<int>(i % 3));
    p.fm3_index = i == 2 ? 0 : (fm3_part_26k ? static_cast<int>(i - 2) : -1);
    p.volume = 108;
    begin_part(d, p, offsets[i]);
  }
  if (on_opna(d)) {
    for (std::size_t i = 0; i < 3; ++i) {
      part_state& p = d.parts[extension_1 + i];
      init_part(p, part_kind::fm, "FM3 extension " + std::to_string(i + 1), 0, 2);
      p.fm3_index = static_cast<int>(i + 1);
      p.slot_mask = 0;
      p.voice_mask = 0;
      p.loop_flag = 0;
    }
  }
  for (std::size_t i = 0; i < 3; ++i) {
    part_state& p = d.parts[ssg_g + i];
    init_part(p, part_kind::ssg, names[ssg_g + i], 0, static_cast<int>(i));
    p.volume = 8;
    begin_part(d, p, offsets[ssg_g + i]);
  }
  init_part(d.parts[part_j], part_kind::pcm, "J", 0, 0);
  d.parts[part_j].volume = 128;
  if (on_opna(d)) {
    begin_part(d, d.parts[part_j], offsets[part_j]);
  } else {
    d.parts[part_j].loop_flag = 3;
  }
  init_part(d.parts[part_k], part_kind::rhythm, "K", 0, 0);
  d.parts[part_k].volume = 15;
  begin_part(d, d.parts[part_k], offsets[part_k]);
  for (auto& p : d.parts) {
    if (p.kind == part_kind::none) {
      p.loop_flag = 3;
    }
  }
}

void step_to(driver& d, std::uint64_t until) {
  for (;;) {
    const std::uint64_t next = std::min(d.next_timer_a, d.next_timer_b);
    if (next == never || next > until) {
      return;
    }
    d.now = next;
    if (d.next_timer_a == next) {
      timer_a_tick(d);
      d.next_timer_a += timer_a_period(d);
    }
    if (d.next_timer_b == next) {
      // The overflow reloads the counter with the register's value; what
      // the tick writes there counts from the next overflow on.
      update_timer_b_reload(d);
      d.next_timer_b = next + timer_b_period(d);
      timer_b_tick(d);
    }
  }
}

}  // namespace

std::uint32_t master_clock(board b) { return b == board::pc98_86 ? 7987200u : 3993600u; }

board_names names_of(board b) {
  if (b == board::pc98_86) return {"86", "PC-9801-86", "PMD86", "YM2608"};
  return {"26k", "PC-9801-26K", "PMD.COM", "YM2203"};
}

void start_driver(driver& d, const song& s, board b, const driver_options& options) {
  d = driver{};
  d.chip = b;
  d.options = options;
  d.music = &s;
  d.loop_counters.assign(s.data.begin(), s.data.end());
  d.ended_here.assign(s.data.size(), false);
  d.rhythm_sounds = b == board::pc98_86;
  d.fm_volume_down_default = b == board::pc98_26k ? 16 : 0;
  d.fm_volume_down = d.fm_volume_down_default;
  reset_chip(d);
  init_parts(d);
  init_chip(d);
  start_timers(d);
}

void run_driver(driver& d, std::uint64_t until_clock, std::vector<register_write>& out) {
  if (d.music != nullptr) {
    step_to(d, until_clock);
  }
  out.insert(out.end(), d.pending.begin(), d.pending.end());
  d.pending.clear();
}

bool run_until_loop(driver& d, int target, std::uint64_t max_ticks, std::vector<register_write>& out) {
  const std::uint64_t last = d.ticks + max_ticks;
  while (d.music != nullptr && d.ticks < last) {
    if (d.loop_count < 0 || d.loop_count >= target ||
        std::min(d.next_timer_a, d.next_timer_b) == never) {
      break;
    }
    step_to(d, std::min(d.next_timer_a, d.next_timer_b));
    out.insert(out.end(), d.pending.begin(), d.pending.end());
    d.pending.clear();
  }
  out.insert(out.end(), d.pending.begin(), d.pending.end());
  d.pending.clear();
  return d.loop_count >= target;
}

bool all_parts_ended(const driver& d) { return d.loop_count < 0; }

}  // namespace pmd
