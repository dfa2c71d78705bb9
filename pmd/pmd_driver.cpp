#include "pmd_driver.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "driver_internal.h"
#include "pmd_commands.h"

namespace pmd::driver_internal {

namespace {

// A part that reads this many commands in one tick without a note or rest
// is taken to loop without time passing, and is stopped.
constexpr std::size_t MAX_COMMANDS_PER_TICK = 1024;

bool on_opna(const driver& d) { return d.chip == board::pc98_86; }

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

void send_tempo(driver& d) {
  if (d.tempo_b != d.timer_b_value) {
    write(d, 0, 0x26, d.tempo_b);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Register writes

namespace {

std::array<std::uint8_t, 4> channel3_slots(const driver& d) {
  std::array<std::uint8_t, 4> slots{};
  for (int i = 0; i < 4; ++i) {
    slots[static_cast<std::size_t>(i)] = d.parts[fm3_part_index(d, i)].slot_mask;
  }
  return slots;
}

}  // namespace

std::size_t fm3_part_index(const driver& d, int index) {
  return channel3_parts(d.chip)[static_cast<std::size_t>(index)];
}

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
      d.next_timer_b = NEVER;
    }
    if (rising & 1) {
      d.next_timer_a = d.now + timer_a_period(d);
    } else if (falling & 1) {
      d.next_timer_a = NEVER;
    }
  }
  register_write made{d.now, p, a, v, timer_only, d.maker};
  if (p == 0 && a == 0x28 && (v & 7) == 2) {
    made.channel3_slots = channel3_slots(d);
  }
  d.pending.push_back(made);
}

void write_fm(driver& d, const part_state& p, int address, int value) {
  write(d, p.port, address, value);
}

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

void stop_part(driver& d, part_state& p, std::size_t offset, std::string message) {
  warn(d, p, offset, std::move(message));
  p.active = false;
  p.loop_flag = 3;
}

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

bool is_rest(std::uint8_t note) { return (note & 0x0f) == NOTE_REST; }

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

// ---------------------------------------------------------------------------
// Reading a part's notes, rests and commands

namespace {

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

void finish_volume_once(driver& d, part_state& p) {
  if (p.volume_once && p.note != 255) {
    if (--d.volume_once_pending) {
      d.volume_once_pending = 0;
      p.volume_once = 0;
    }
  }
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

}  // namespace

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
  if (++p.commands_this_tick <= MAX_COMMANDS_PER_TICK) {
    return false;
  }
  stop_part(d, p, at, "no time passes: the part loops without a note or rest");
  return true;
}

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

// ---------------------------------------------------------------------------
// The driver's two interrupts, and the start of play

namespace {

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
    tick_part(d, SSG_G + i, ssg_tick);
  }
  if (on_opna(d)) {
    for (std::size_t i = 3; i < 6; ++i) tick_part(d, FM_A + i, fm_tick);
  }
  for (std::size_t i = 0; i < 3; ++i) tick_part(d, FM_A + i, fm_tick);
  for (int i = 1; i < 4; ++i) tick_part(d, fm3_part_index(d, i), fm_tick);
  tick_part(d, PART_K, rhythm_tick);
  if (on_opna(d)) {
    tick_part(d, PART_J, pcm_tick);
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
    part_state& p = d.parts[FM_A + i];
    init_part(p, part_kind::fm, names[i], i >= 3 && !fm3_part_26k ? 1 : 0,
              fm3_part_26k ? 2 : static_cast<int>(i % 3));
    p.fm3_index = i == 2 ? 0 : (fm3_part_26k ? static_cast<int>(i - 2) : -1);
    p.volume = 108;
    begin_part(d, p, offsets[i]);
  }
  if (on_opna(d)) {
    for (std::size_t i = 0; i < 3; ++i) {
      part_state& p = d.parts[EXTENSION_1 + i];
      init_part(p, part_kind::fm, "FM3 extension " + std::to_string(i + 1), 0, 2);
      p.fm3_index = static_cast<int>(i + 1);
      p.slot_mask = 0;
      p.voice_mask = 0;
      p.loop_flag = 0;
    }
  }
  for (std::size_t i = 0; i < 3; ++i) {
    part_state& p = d.parts[SSG_G + i];
    init_part(p, part_kind::ssg, names[SSG_G + i], 0, static_cast<int>(i));
    p.volume = 8;
    begin_part(d, p, offsets[SSG_G + i]);
  }
  init_part(d.parts[PART_J], part_kind::pcm, "J", 0, 0);
  d.parts[PART_J].volume = 128;
  if (on_opna(d)) {
    begin_part(d, d.parts[PART_J], offsets[PART_J]);
  } else {
    d.parts[PART_J].loop_flag = 3;
  }
  init_part(d.parts[PART_K], part_kind::rhythm, "K", 0, 0);
  d.parts[PART_K].volume = 15;
  begin_part(d, d.parts[PART_K], offsets[PART_K]);
  for (auto& p : d.parts) {
    if (p.kind == part_kind::none) {
      p.loop_flag = 3;
    }
  }
}

void step_to(driver& d, std::uint64_t until) {
  for (;;) {
    const std::uint64_t next = std::min(d.next_timer_a, d.next_timer_b);
    if (next == NEVER || next > until) {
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

}  // namespace pmd::driver_internal

namespace pmd {

std::uint32_t master_clock(board b) { return b == board::pc98_86 ? 7987200u : 3993600u; }

board_names names_of(board b) {
  if (b == board::pc98_86) return {"86", "PC-9801-86", "PMD86", "YM2608"};
  return {"26k", "PC-9801-26K", "PMD.COM", "YM2203"};
}

std::array<std::size_t, 4> channel3_parts(board b) {
  if (b == board::pc98_86) {
    return {PART_C, PART_EXTENSION_1, PART_EXTENSION_2, PART_EXTENSION_3};
  }
  return {PART_C, PART_D, PART_E, PART_F};
}

std::optional<int> fm_key_channel(board b, std::size_t part) {
  const auto channel3 = channel3_parts(b);
  if (std::find(channel3.begin(), channel3.end(), part) != channel3.end()) {
    return 2;
  }
  if (part <= PART_C) {
    return static_cast<int>(part - PART_A);
  }
  if (b == board::pc98_86 && part <= PART_F) {
    return static_cast<int>(part - PART_D) + 4;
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
  driver_internal::reset_chip(d);
  driver_internal::init_parts(d);
  driver_internal::init_chip(d);
  driver_internal::start_timers(d);
}

void run_driver(driver& d, std::uint64_t until_clock, std::vector<register_write>& out) {
  if (d.music != nullptr) {
    driver_internal::step_to(d, until_clock);
  }
  out.insert(out.end(), d.pending.begin(), d.pending.end());
  d.pending.clear();
}

bool run_until_loop(driver& d, int target, std::uint64_t max_ticks, std::vector<register_write>& out) {
  const std::uint64_t last = d.ticks + max_ticks;
  while (d.music != nullptr && d.ticks < last) {
    if (d.loop_count < 0 || d.loop_count >= target ||
        std::min(d.next_timer_a, d.next_timer_b) == driver_internal::NEVER) {
      break;
    }
    driver_internal::step_to(d, std::min(d.next_timer_a, d.next_timer_b));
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
  if (next == driver_internal::NEVER) {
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
