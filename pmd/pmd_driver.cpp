#include "pmd_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/little_endian.h"
#include "pmd_tables.h"

namespace pmd {

namespace {

// Part slots in the driver's table.
constexpr std::size_t fm_a = part_a, ssg_g = part_g, extension_1 = part_extension_1;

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

std::array<std::uint8_t, 4> channel3_slots(const driver& d);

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
  register_write made{d.now, p, a, v, timer_only, d.maker};
  if (p == 0 && a == 0x28 && (v & 7) == 2) {
    made.channel3_slots = channel3_slots(d);
  }
  d.pending.push_back(made);
}

// While one lives, the writes made are another maker's: those a part makes
// for another part, or the SSG drum's.
class writes_of {
 public:
  writes_of(driver& d, write_maker maker) : d_(d), saved_(d.maker) { d.maker = maker; }
  ~writes_of() { d_.maker = saved_; }
  writes_of(const writes_of&) = delete;
  writes_of& operator=(const writes_of&) = delete;

 private:
  driver& d_;
  write_maker saved_;
};

write_maker drum_maker(const driver& d) { return {d.maker.part, true}; }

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
  return offset < data.size() ? data[offset] : 0x80;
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
    return 0x80;
  }
  if (d.ended_here[offset]) {
    return 0x80;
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

bool is_fm3(const part_state& p) { return p.kind == part_kind::fm && p.port == 0 && p.channel == 2; }

// Channel 3's part `index` (0 = C): an extension part on the 86 board,
// D-F on the 26K.
std::size_t fm3_part_index(const driver& d, int index) {
  return channel3_parts(d.chip)[static_cast<std::size_t>(index)];
}

part_state& fm3_part(driver& d, int index) { return d.parts[fm3_part_index(d, index)]; }

std::array<std::uint8_t, 4> channel3_slots(const driver& d) {
  std::array<std::uint8_t, 4> slots{};
  for (int i = 0; i < 4; ++i) {
    slots[static_cast<std::size_t>(i)] = d.parts[fm3_part_index(d, i)].slot_mask;
  }
  return slots;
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

std::size_t tempo_command(driver& d, std::size_t at) {
  const int first = byte_at(d, at++);
  if (first < 251) {
    d.tempo_b = d.tempo_b_saved = first;
    tempo_from_timer_b(d);
  } else if (first == 0xff) {
    d.tempo_48 = d.tempo_48_saved = std::max(18, static_cast<int>(byte_at(d, at++)));
    timer_b_from_tempo(d);
  } else if (first == 0xfe) {
    const int value = clamp(signed_at(d, at++) + d.tempo_b_saved, 0, 250);
    d.tempo_b = d.tempo_b_saved = value;
    tempo_from_timer_b(d);
  } else {
    int value = signed_at(d, at) + d.tempo_48_saved;
    value = signed_at(d, at) >= 0 ? std::min(value, 255) : (value < 0 ? 18 : value);
    ++at;
    d.tempo_48 = d.tempo_48_saved = value;
    timer_b_from_tempo(d);
  }
  return at;
}

void send_tempo(driver& d) {
  if (d.tempo_b != d.timer_b_value) {
    write(d, 0, 0x26, d.tempo_b);
  }
}

// ---------------------------------------------------------------------------
// Loops

std::size_t loop_start(driver& d, std::size_t at) {
  const std::size_t counter = word_at(d, at) + 1u;
  if (counter < d.loop_counters.size()) {
    d.loop_counters[counter] = 0;
  }
  return at + 2;
}

std::size_t loop_end(driver& d, part_state& p, std::size_t at) {
  const std::uint8_t times = byte_at(d, at);
  const std::size_t counter = at + 1;
  if (times != 0) {
    if (counter < d.loop_counters.size()) {
      ++d.loop_counters[counter];
      if (d.loop_counters[counter] == times) {
        return at + 4;
      }
    }
  } else {
    p.loop_flag = 1;
  }
  return word_at(d, at + 2) + 2u;
}

std::size_t loop_exit(driver& d, std::size_t at) {
  const std::size_t end = word_at(d, at);
  const int times = byte_at(d, end);
  const int count = end + 1 < d.loop_counters.size() ? d.loop_counters[end + 1] : 0;
  if (((times - 1) & 0xff) != count) {
    return at + 2;
  }
  return end + 4;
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
  if ((note & 0x0f) == 0x0f) {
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
  if ((note & 0x0f) == 0x0c) {
    note = p.last_note;
  }
  p.last_note = note;
  if ((note & 0x0f) == 0x0f) {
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
  if (note == 0x0f) {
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
  if (byte_at(d, at) == 0xc1) {
    p.gate = 0;
    return at + 1;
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
      const writes_of others(d, {static_cast<std::uint8_t>(fm3_part_index(d, i))});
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
// Commands

struct command_result {
  std::size_t next;
  bool undefined = false;
};

std::size_t fm_slot_mask(driver& d, part_state& p, std::size_t at) {
  const std::uint8_t value = byte_at(d, at);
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
  return at + 1;
}

std::size_t lfo_parameters(driver& d, part_state& p, int which, std::size_t at) {
  auto& l = p.lfo[static_cast<std::size_t>(which)];
  l.delay = l.delay_set = byte_at(d, at);
  l.speed = l.speed_set = byte_at(d, at + 1);
  l.step = l.step_set = signed_at(d, at + 2);
  l.time = l.time_set = byte_at(d, at + 3);
  lfo_reset(p, which);
  return at + 4;
}

void lfo_switch(part_state& p, int which, std::uint8_t value) {
  auto& l = p.lfo[static_cast<std::size_t>(which)];
  l.pitch = value & 1;
  l.volume = value & 2;
  l.free_running = value & 4;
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

// Commands every part kind shares, or the same with a parameter skipped.
// Returns the next offset, or nullopt when the byte is not one of them.
std::optional<std::size_t> shared_command(driver& d, part_state& p, std::uint8_t code,
                                          std::size_t at) {
  switch (code) {
    case 0xfc: return tempo_command(d, at);
    case 0xfb: d.tie_pending = true; return at;
    case 0xfa: p.detune = static_cast<std::int16_t>(word_at(d, at)); return at + 2;
    case 0xf9: return loop_start(d, at);
    case 0xf8: return loop_end(d, p, at);
    case 0xf7: return loop_exit(d, at);
    case 0xf6: p.loop_point = at; return at;
    case 0xdf: d.measure_length = byte_at(d, at); return at + 1;
    case 0xdc: d.status1 = byte_at(d, at); return at + 1;
    case 0xdb: d.status1 += byte_at(d, at); return at + 1;
    case 0xd9: case 0xd8: case 0xd7: case 0xd1: return at + 1;
    case 0xd5: p.detune = static_cast<std::int16_t>(p.detune + word_at(d, at)); return at + 2;
    case 0xd3: return at + 1;
    case 0xd2: d.fade_speed = byte_at(d, at); return at + 1;
    case 0xce: return at + 6;
    case 0xc1: return at;
    case 0xb4: return at + 16;
    default: return std::nullopt;
  }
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

std::size_t rhythm_level(driver& d, std::size_t at) {
  const std::uint8_t value = byte_at(d, at);
  const int instrument = value >> 5;
  if (instrument >= 1) {
    auto& level = d.rhythm_levels[static_cast<std::size_t>(instrument - 1)];
    level = static_cast<std::uint8_t>((value & 0x1f) | (level & 0xc0));
    write(d, 0, 0x18 + instrument - 1, level);
  }
  return at + 1;
}

std::size_t rhythm_level_relative(driver& d, std::size_t at) {
  const int instrument = byte_at(d, at);
  if (instrument >= 1 && instrument <= 6) {
    auto& level = d.rhythm_levels[static_cast<std::size_t>(instrument - 1)];
    const int value = clamp((level & 0x1f) + signed_at(d, at + 1), 0, 31);
    level = static_cast<std::uint8_t>((level & 0xe0) | value);
    write(d, 0, 0x18 + instrument - 1, level);
  }
  return at + 2;
}

std::size_t rhythm_pan(driver& d, std::size_t at) {
  const std::uint8_t value = byte_at(d, at);
  const int instrument = (value >> 5) & 7;
  if (instrument >= 1 && instrument <= 6) {
    auto& level = d.rhythm_levels[static_cast<std::size_t>(instrument - 1)];
    level = static_cast<std::uint8_t>(((value & 3) << 6) | (level & 0x1f));
    write(d, 0, 0x18 + instrument - 1, level);
  }
  return at + 1;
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

// The YM2608 rhythm commands, the same on every part.
std::optional<std::size_t> rhythm_command(driver& d, std::uint8_t code, std::size_t at) {
  switch (code) {
    case 0xeb: rhythm_key(d, byte_at(d, at)); return at + 1;
    case 0xea: return rhythm_level(d, at);
    case 0xe9: return rhythm_pan(d, at);
    case 0xe8: rhythm_master(d, byte_at(d, at), true); return at + 1;
    case 0xe6: {
      int value = d.rhythm_volume + signed_at(d, at);
      if (value >= 64) {
        value = (value & 0x80) ? 0 : 63;
      }
      value = std::max(value, 0);
      rhythm_master(d, value, false);
      return at + 1;
    }
    case 0xe5: return rhythm_level_relative(d, at);
    default: return std::nullopt;
  }
}

int volume_down_change(int current, std::int8_t change, int default_value) {
  return change == 0 ? default_value : clamp(current + change, 0, 255);
}

// C0 x: x = 1 masks the part, 0 unmasks it; x of 2 and more sets a
// volume-down with one parameter. An unknown x ends the part.
command_result mask_or_volume_down(driver& d, part_state& p, std::size_t at) {
  const std::uint8_t x = byte_at(d, at);
  if (x >= 2) {
    const std::uint8_t v = byte_at(d, at + 1);
    const auto change = static_cast<std::int8_t>(v);
    switch (x) {
      case 0xff: d.fm_volume_down = v; break;
      case 0xfe: d.fm_volume_down = volume_down_change(d.fm_volume_down, change, d.fm_volume_down_default); break;
      case 0xfd: d.ssg_volume_down = v; break;
      case 0xfc: d.ssg_volume_down = volume_down_change(d.ssg_volume_down, change, 0); break;
      case 0xfb: d.pcm_volume_down = v; break;
      case 0xfa: d.pcm_volume_down = volume_down_change(d.pcm_volume_down, change, 0); break;
      case 0xf9: d.rhythm_volume_down = v; break;
      case 0xf8: d.rhythm_volume_down = volume_down_change(d.rhythm_volume_down, change, 0); break;
      case 0xf7: case 0xf6: case 0xf5: break;  // PCM86 mode, PPZ: no part here
      default: return {at - 1, true};
    }
    return {at + 2};
  }
  if (x == 1) {
    p.mask |= 0x40;
  } else {
    p.mask &= static_cast<std::uint8_t>(~0x40);
  }
  return {at + 1};
}

command_result fm_command(driver& d, part_state& p, std::size_t at) {
  const std::uint8_t code = byte_at(d, at++);
  if (auto next = shared_command(d, p, code, at)) {
    return {*next};
  }
  if (auto next = rhythm_command(d, code, at)) {
    return {*next};
  }
  switch (code) {
    case 0xff:
      p.voice_number = byte_at(d, at);
      if (p.mask == 0) {
        fm_set_voice(d, p, p.voice_number);
      } else {
        const auto regs = voice_registers(d, p.voice_number);
        p.alg_fb = regs[24];
        std::copy_n(regs.begin() + 4, 4, p.tl.begin());
      }
      return {at + 1};
    case 0xfe: p.gate_q = byte_at(d, at); p.gate_random = 0; return {at + 1};
    case 0xfd: p.volume = byte_at(d, at); return {at + 1};
    case 0xf5: p.transpose = signed_at(d, at); return {at + 1};
    case 0xf4: p.volume = std::min(p.volume + 4, 127); return {at};
    case 0xf3: p.volume = std::max(p.volume - 4, 0); return {at};
    case 0xf2: return {lfo_parameters(d, p, 0, at)};
    case 0xf1: {
      std::uint8_t value = byte_at(d, at);
      if (value & 0xf8) value = 1;
      lfo_switch(p, 0, value);
      lfo_reset(p, 0);
      fm3_check_mode(d, p);
      return {at + 1};
    }
    case 0xf0: return {at + 4};
    case 0xef: write(d, p.port, byte_at(d, at), byte_at(d, at + 1)); return {at + 2};
    case 0xee: case 0xed: return {at + 1};
    case 0xec: {
      p.pan = static_cast<std::uint8_t>((p.pan & 0x3f) | ((byte_at(d, at) << 6) & 0xc0));
      if (is_fm3(p)) {
        for (int i = 0; i < 4; ++i) fm3_part(d, i).pan = p.pan;
      }
      if (p.mask == 0) send_pan(d, p);
      return {at + 1};
    }
    case 0xe7: p.transpose = static_cast<std::int8_t>(p.transpose + signed_at(d, at)); return {at + 1};
    case 0xe4: p.hlfo_delay = byte_at(d, at); return {at + 1};
    case 0xe3: p.volume = std::min(p.volume + byte_at(d, at), 127); return {at + 1};
    case 0xe2: p.volume = std::max(p.volume - byte_at(d, at), 0); return {at + 1};
    case 0xe1: {
      p.pan = static_cast<std::uint8_t>((p.pan & 0xc0) | byte_at(d, at));
      if (is_fm3(p)) {
        for (int i = 0; i < 4; ++i) fm3_part(d, i).pan = p.pan;
      }
      if (p.mask == 0) send_pan(d, p);
      return {at + 1};
    }
    case 0xe0: write(d, 0, 0x22, byte_at(d, at)); return {at + 1};
    case 0xde:
      p.volume_once = static_cast<std::uint8_t>(std::min(p.volume + 1 + byte_at(d, at), 128));
      d.volume_once_pending = 1;
      return {at + 1};
    case 0xdd:
      p.volume_once = static_cast<std::uint8_t>(std::clamp(p.volume - byte_at(d, at), 0, 254) + 1);
      d.volume_once_pending = 1;
      return {at + 1};
    case 0xd6:
      p.lfo[0].depth_speed = p.lfo[0].depth_speed_set = byte_at(d, at);
      p.lfo[0].depth_change = signed_at(d, at + 1);
      return {at + 2};
    case 0xd4: return {at + 1};  // SSG effects play from SSG parts only
    case 0xd0: return {at + 1};
    case 0xcf: return {fm_slot_mask(d, p, at)};
    case 0xcd: return {at + 5};
    case 0xcc: return {at + 1};
    case 0xcb: p.lfo[0].waveform = byte_at(d, at); return {at + 1};
    case 0xca: p.lfo[0].timer_a = byte_at(d, at) & 1; return {at + 1};
    case 0xc9: return {at + 1};
    case 0xc8: case 0xc7:
      if (is_fm3(p)) slot_detune_command(d, p, at, code == 0xc7);
      return {at + 3};
    case 0xc6:
      for (std::size_t i = 0; i < 3; ++i) {
        const std::uint16_t offset = word_at(d, at + 2 * i);
        if (offset != 0) start_extension_part(d, i, offset);
      }
      return {at + 6};
    case 0xc5: {
      const int slots = byte_at(d, at) & 0x0f;
      p.lfo[0].volume_slots = slots ? static_cast<std::uint8_t>(slots << 4 | 0x0f) : p.carriers;
      fm3_check_mode(d, p);
      return {at + 1};
    }
    case 0xc4: p.gate_fraction = byte_at(d, at); return {at + 1};
    case 0xc3: {
      const std::int8_t pan = signed_at(d, at);
      const int lr = pan > 0 ? 2 : (pan == 0 ? 3 : 1);
      p.pan = static_cast<std::uint8_t>((p.pan & 0x3f) | (lr << 6));
      if (is_fm3(p)) {
        for (int i = 0; i < 4; ++i) fm3_part(d, i).pan = p.pan;
      }
      if (p.mask == 0) send_pan(d, p);
      return {at + 2};
    }
    case 0xc2: p.lfo[0].delay = p.lfo[0].delay_set = byte_at(d, at); lfo_reset(p, 0); return {at + 1};
    case 0xc0: {
      const bool was_masked = p.mask != 0;
      const command_result r = mask_or_volume_down(d, p, at);
      if (!r.undefined && byte_at(d, at) == 1 && p.mask == 0x40 && !was_masked) {
        fm_silence_voice_slots(d, p);
      } else if (!r.undefined && byte_at(d, at) == 0 && was_masked && p.mask == 0 && p.voice_mask) {
        // Unmasked: the voice again, its modulators' TL as they were.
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
      return r;
    }
    case 0xbf: return {lfo_parameters(d, p, 1, at)};
    case 0xbe:
      lfo_switch(p, 1, byte_at(d, at) & 7);
      lfo_reset(p, 1);
      fm3_check_mode(d, p);
      return {at + 1};
    case 0xbd:
      p.lfo[1].depth_speed = p.lfo[1].depth_speed_set = byte_at(d, at);
      p.lfo[1].depth_change = signed_at(d, at + 1);
      return {at + 2};
    case 0xbc: p.lfo[1].waveform = byte_at(d, at); return {at + 1};
    case 0xbb: p.lfo[1].timer_a = byte_at(d, at) & 1; return {at + 1};
    case 0xba: {
      const int slots = byte_at(d, at) & 0x0f;
      p.lfo[1].volume_slots = slots ? static_cast<std::uint8_t>(slots << 4 | 0x0f) : p.carriers;
      fm3_check_mode(d, p);
      return {at + 1};
    }
    case 0xb9: p.lfo[1].delay = p.lfo[1].delay_set = byte_at(d, at); lfo_reset(p, 1); return {at + 1};
    case 0xb8: fm_tl_command(d, p, at); return {at + 2};
    case 0xb7: {
      std::uint8_t n = byte_at(d, at);
      auto& l = p.lfo[n >= 0x80 ? 1 : 0];
      n &= 0x7f;
      l.depth_count = l.depth_count_set = n == 0 ? 255 : n;
      return {at + 1};
    }
    case 0xb6: fm_feedback_command(d, p, signed_at(d, at)); return {at + 1};
    case 0xb5:
      p.slot_delay_mask = static_cast<std::uint8_t>((~byte_at(d, at) << 4) & 0xf0);
      p.slot_delay = p.slot_delay_count = byte_at(d, at + 1);
      return {at + 2};
    case 0xb3: p.gate_minimum = byte_at(d, at); return {at + 1};
    case 0xb2: p.master_transpose = signed_at(d, at); return {at + 1};
    case 0xb1: p.gate_random = byte_at(d, at); return {at + 1};
    default: return {at - 1, true};
  }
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
  if ((note & 0x0f) == 0x0f) {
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
  if ((note & 0x0f) == 0x0c) {
    note = p.last_note;
  }
  p.last_note = note;
  if ((note & 0x0f) == 0x0f || d.tie_pending) {
    if ((note & 0x0f) != 0x0f) {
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
  const writes_of drum(d, drum_maker(d));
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
  if ((p.mask & 1) || (p.mask & 2) == 0 || d.effect.priority >= 2 || (note & 0x0f) == 0x0f) {
    return false;
  }
  if (d.effect.priority == 1) {
    ssg_effect_end(d);
  }
  p.mask &= static_cast<std::uint8_t>(~2);
  return p.mask == 0;
}

std::size_t ssg_envelope_old(driver& d, part_state& p, std::size_t at) {
  p.env_ar = p.env_arc = byte_at(d, at);
  p.env_dr = signed_at(d, at + 1);
  p.env_sr = p.env_src = byte_at(d, at + 2);
  p.env_rr = p.env_rrc = byte_at(d, at + 3);
  if (p.env_state == -1) {
    p.env_state = 2;
    p.env_volume = -15;
  }
  return at + 4;
}

std::size_t ssg_envelope_new(driver& d, part_state& p, std::size_t at) {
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
  return at + 5;
}

command_result ssg_command(driver& d, part_state& p, std::size_t at) {
  const std::uint8_t code = byte_at(d, at++);
  if (auto next = shared_command(d, p, code, at)) {
    return {*next};
  }
  if (auto next = rhythm_command(d, code, at)) {
    return {*next};
  }
  switch (code) {
    case 0xff: return {at + 1};
    case 0xfe: p.gate_q = byte_at(d, at); p.gate_random = 0; return {at + 1};
    case 0xfd: p.volume = byte_at(d, at); return {at + 1};
    case 0xf5: p.transpose = signed_at(d, at); return {at + 1};
    case 0xf4: p.volume = std::min(p.volume + 1, 15); return {at};
    case 0xf3: p.volume = std::max(p.volume - 1, 0); return {at};
    case 0xf2: return {lfo_parameters(d, p, 0, at)};
    case 0xf1: {
      std::uint8_t value = byte_at(d, at);
      if (value & 0xf8) value = 1;
      lfo_switch(p, 0, value);
      lfo_reset(p, 0);
      return {at + 1};
    }
    case 0xf0: return {ssg_envelope_old(d, p, at)};
    case 0xef: write(d, 0, byte_at(d, at), byte_at(d, at + 1)); return {at + 2};
    case 0xee: d.noise_period = byte_at(d, at); return {at + 1};
    case 0xed: p.tone_mix = byte_at(d, at); return {at + 1};
    case 0xec: return {at + 1};
    case 0xe7: p.transpose = static_cast<std::int8_t>(p.transpose + signed_at(d, at)); return {at + 1};
    case 0xe4: return {at + 1};
    case 0xe3: p.volume = std::min(p.volume + byte_at(d, at), 15); return {at + 1};
    case 0xe2: p.volume = std::max(p.volume - byte_at(d, at), 0); return {at + 1};
    case 0xe1: case 0xe0: return {at + 1};
    case 0xde:
      p.volume_once = static_cast<std::uint8_t>(std::min(p.volume + byte_at(d, at), 15) + 1);
      d.volume_once_pending = 1;
      return {at + 1};
    case 0xdd:
      p.volume_once = static_cast<std::uint8_t>(std::clamp(p.volume - byte_at(d, at), 0, 254) + 1);
      d.volume_once_pending = 1;
      return {at + 1};
    case 0xd6:
      p.lfo[0].depth_speed = p.lfo[0].depth_speed_set = byte_at(d, at);
      p.lfo[0].depth_change = signed_at(d, at + 1);
      return {at + 2};
    case 0xd4: {
      const std::uint8_t n = byte_at(d, at);
      if (p.mask == 0) {
        if (n != 0) {
          ssg_effect_start(d, n);
        } else {
          ssg_effect_end(d);
        }
      }
      return {at + 1};
    }
    case 0xd0: d.noise_period = clamp(d.noise_period + signed_at(d, at), 0, 31); return {at + 1};
    case 0xcf: return {at + 1};
    case 0xcd: return {ssg_envelope_new(d, p, at)};
    case 0xcc: p.detune_extended = byte_at(d, at) & 1; return {at + 1};
    case 0xcb: p.lfo[0].waveform = byte_at(d, at); return {at + 1};
    case 0xca: p.lfo[0].timer_a = byte_at(d, at) & 1; return {at + 1};
    case 0xc9: p.env_timer_a = byte_at(d, at) & 1; return {at + 1};
    case 0xc8: case 0xc7: return {at + 3};
    case 0xc6: return {at + 6};
    case 0xc5: return {at + 1};
    case 0xc4: p.gate_fraction = byte_at(d, at); return {at + 1};
    case 0xc3: return {at + 2};
    case 0xc2: p.lfo[0].delay = p.lfo[0].delay_set = byte_at(d, at); lfo_reset(p, 0); return {at + 1};
    case 0xc0: {
      const bool was_masked = p.mask != 0;
      const command_result r = mask_or_volume_down(d, p, at);
      if (!r.undefined && byte_at(d, at) == 1 && !was_masked) {
        const int bits = (1 << p.channel) | (8 << p.channel);
        write(d, 0, 0x07, d.registers[0][0x07] | bits);  // the channel off
      }
      return r;
    }
    case 0xbf: return {lfo_parameters(d, p, 1, at)};
    case 0xbe: lfo_switch(p, 1, byte_at(d, at) & 7); lfo_reset(p, 1); return {at + 1};
    case 0xbd:
      p.lfo[1].depth_speed = p.lfo[1].depth_speed_set = byte_at(d, at);
      p.lfo[1].depth_change = signed_at(d, at + 1);
      return {at + 2};
    case 0xbc: p.lfo[1].waveform = byte_at(d, at); return {at + 1};
    case 0xbb: p.lfo[1].timer_a = byte_at(d, at) & 1; return {at + 1};
    case 0xba: return {at + 1};
    case 0xb9: p.lfo[1].delay = p.lfo[1].delay_set = byte_at(d, at); lfo_reset(p, 1); return {at + 1};
    case 0xb8: return {at + 2};
    case 0xb7: {
      std::uint8_t n = byte_at(d, at);
      auto& l = p.lfo[n >= 0x80 ? 1 : 0];
      n &= 0x7f;
      l.depth_count = l.depth_count_set = n == 0 ? 255 : n;
      return {at + 1};
    }
    case 0xb6: return {at + 1};
    case 0xb5: return {at + 2};
    case 0xb3: p.gate_minimum = byte_at(d, at); return {at + 1};
    case 0xb2: p.master_transpose = signed_at(d, at); return {at + 1};
    case 0xb1: p.gate_random = byte_at(d, at); return {at + 1};
    default: return {at - 1, true};
  }
}

// K and R patterns: most commands only skip their parameters.
command_result rhythm_part_command(driver& d, part_state& p, std::size_t at) {
  const std::uint8_t code = byte_at(d, at++);
  if (auto next = shared_command(d, p, code, at)) {
    return {*next};
  }
  if (auto next = rhythm_command(d, code, at)) {
    return {*next};
  }
  switch (code) {
    case 0xfd: p.volume = byte_at(d, at); return {at + 1};
    case 0xf4: p.volume = std::min(p.volume + 1, 15); return {at};
    case 0xf3: p.volume = std::max(p.volume - 1, 0); return {at};
    case 0xe3:
      if (p.volume + byte_at(d, at) < 16) p.volume += byte_at(d, at);
      return {at + 1};
    case 0xe2:
      if (p.volume - byte_at(d, at) >= 0) p.volume -= byte_at(d, at);
      return {at + 1};
    case 0xde: case 0xdd: case 0xd4:
      return {at + 1};
    case 0xc0: return mask_or_volume_down(d, p, at);
    case 0xf2: case 0xf0: case 0xbf: return {at + 4};
    case 0xcd: return {at + 5};
    case 0xc8: case 0xc7: return {at + 3};
    case 0xc6: return {at + 6};
    case 0xd6: case 0xc3: case 0xbd: case 0xb8: case 0xb5: case 0xef: return {at + 2};
    case 0xff: case 0xfe: case 0xf5: case 0xf1: case 0xee: case 0xed: case 0xec:
    case 0xe7: case 0xe4: case 0xe1: case 0xe0: case 0xda: case 0xd0: case 0xcf:
    case 0xcc: case 0xcb: case 0xca: case 0xc9: case 0xc5: case 0xc4: case 0xc2:
    case 0xbe: case 0xbc: case 0xbb: case 0xba: case 0xb9: case 0xb7: case 0xb6:
    case 0xb3: case 0xb2: case 0xb1:
      return {at + 1};
    default: return {at - 1, true};
  }
}

// Part J under PMD86: the commands as its PCM part reads them. Only their
// lengths matter here (the PCM sounds outside the YM2608); y writes the
// YM2608's second bank as PMD86 does.
command_result pcm_command(driver& d, part_state& p, std::size_t at) {
  const std::uint8_t code = byte_at(d, at++);
  if (auto next = shared_command(d, p, code, at)) {
    return {*next};
  }
  if (auto next = rhythm_command(d, code, at)) {
    return {*next};
  }
  switch (code) {
    case 0xfe: p.gate_q = byte_at(d, at); return {at + 1};
    case 0xc4: p.gate_fraction = byte_at(d, at); return {at + 1};
    case 0xb3: p.gate_minimum = byte_at(d, at); return {at + 1};
    case 0xb1: p.gate_random = byte_at(d, at); return {at + 1};
    case 0xf5: p.transpose = signed_at(d, at); return {at + 1};
    case 0xef: write(d, 1, byte_at(d, at), byte_at(d, at + 1)); return {at + 2};
    case 0xf4: case 0xf3: return {at};
    case 0xc0: return mask_or_volume_down(d, p, at);
    case 0xf2: case 0xf0: case 0xbf: return {at + 4};
    case 0xcd: return {at + 5};
    case 0xce: case 0xc6: return {at + 6};
    case 0xc8: case 0xc7: return {at + 3};
    case 0xd6: case 0xc3: case 0xbd: case 0xb8: case 0xb5: return {at + 2};
    case 0xff: case 0xfd: case 0xf1: case 0xee: case 0xed: case 0xec: case 0xe7: case 0xe4:
    case 0xe3: case 0xe2: case 0xe1: case 0xe0: case 0xde: case 0xdd: case 0xda: case 0xd4:
    case 0xd0: case 0xcf: case 0xcc: case 0xcb: case 0xca: case 0xc9: case 0xc5: case 0xc2:
    case 0xbe: case 0xbc: case 0xbb: case 0xba: case 0xb9: case 0xb7: case 0xb6: case 0xb2:
      return {at + 1};
    default: return {at - 1, true};
  }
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
  p.keyoff_flag = byte_at(d, next) == 0xfb ? 2 : 0;
}

// DA note1 note2 length: a note gliding from one pitch to the other.
void portamento(driver& d, part_state& p, const part_voice& voice, std::size_t at) {
  if (p.mask) {
    p.pitch = 0;
    p.note = 255;
    p.length = byte_at(d, at + 2);
    p.address = at + 3;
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
  const std::size_t next = compute_gate(d, p, at + 3);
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
    if (code == 0x80) {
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
    if (code == 0xda) {
      if (p.mask && voice.note_cuts_drum(d, p, code)) {
        ++at;  // PMD's check reads the command byte as a note here
        continue;
      }
      portamento(d, p, voice, at + 1);
      return read_result::done;
    }
    if (code > 0x80) {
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
    if (code == 0xff) {
      return false;
    }
    if (code >= 0xc0) {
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
    if (code & 0x80) {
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
      if (code == 0x80) {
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
      if (code < 0x80) {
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
      if (code == 0x80) {
        if (!part_end(p, at)) break;
        continue;
      }
      if (code > 0x80) {
        const command_result r = pcm_command(d, p, at);
        if (r.undefined) {
          end_at_undefined(d, p, at);
          continue;
        }
        at = r.next;
        continue;
      }
      p.note = (code & 0x0f) == 0x0f ? 255 : code;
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

// A part's tick: the writes it makes are the part's.
void tick_part(driver& d, std::size_t index, void (*tick)(driver&, part_state&)) {
  d.maker = {static_cast<std::uint8_t>(index)};
  tick(d, d.parts[index]);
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
    tick_part(d, ssg_g + i, ssg_tick);
  }
  if (on_opna(d)) {
    for (std::size_t i = 3; i < 6; ++i) tick_part(d, fm_a + i, fm_tick);
  }
  for (std::size_t i = 0; i < 3; ++i) tick_part(d, fm_a + i, fm_tick);
  for (int i = 1; i < 4; ++i) tick_part(d, fm3_part_index(d, i), fm_tick);
  tick_part(d, part_k, rhythm_tick);
  if (on_opna(d)) {
    tick_part(d, part_j, pcm_tick);
  }
  d.maker = {};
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
  p.active = byte_at(d, offset) != 0x80 && offset < d.music->data.size();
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
    part_state& p = d.parts[fm_a + i];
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

std::array<std::size_t, 4> channel3_parts(board b) {
  if (b == board::pc98_86) {
    return {part_c, part_extension_1, part_extension_2, part_extension_3};
  }
  return {part_c, part_d, part_e, part_f};
}

std::optional<int> fm_key_channel(board b, std::size_t part) {
  const auto channel3 = channel3_parts(b);
  if (std::find(channel3.begin(), channel3.end(), part) != channel3.end()) {
    return 2;
  }
  if (part <= part_c) {
    return static_cast<int>(part - part_a);
  }
  if (b == board::pc98_86 && part <= part_f) {
    return static_cast<int>(part - part_d) + 4;
  }
  return std::nullopt;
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

std::optional<std::uint64_t> next_event(const driver& d) {
  const std::uint64_t next = std::min(d.next_timer_a, d.next_timer_b);
  if (next == never) {
    return std::nullopt;
  }
  return next;
}

std::vector<part_report> part_reports(const driver& d) {
  std::vector<part_report> reports;
  for (std::size_t i = 0; i < d.parts.size(); ++i) {
    const part_state& p = d.parts[i];
    if (p.kind != part_kind::none) {
      reports.push_back({i, p.kind, p.name, p.notes_keyed});
    }
  }
  return reports;
}

}  // namespace pmd
