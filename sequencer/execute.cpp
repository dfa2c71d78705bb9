#include "execute.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <limits>
#include <span>
#include <string>

#include "exclusive.h"
#include "smf_writer.h"

namespace rcp2smf {
namespace {

// Event codes of byte 0 (below 0x80: a note).
enum : std::uint8_t {
  CMD_USER_EXCLUSIVE_1 = 0x90,
  CMD_USER_EXCLUSIVE_8 = 0x97,
  CMD_TRACK_EXCLUSIVE = 0x98,
  CMD_EXTERNAL = 0x99,
  CMD_YAMAHA_BASE = 0xD0,
  CMD_YAMAHA_DEVICE = 0xD1,
  CMD_YAMAHA_PARAMETER = 0xD2,
  CMD_XG_PARAMETER = 0xD3,
  CMD_ROLAND_MKS7 = 0xDC,
  CMD_ROLAND_BASE = 0xDD,
  CMD_ROLAND_PARAMETER = 0xDE,
  CMD_ROLAND_DEVICE = 0xDF,
  CMD_BANK_LSB_PROGRAM = 0xE1,
  CMD_BANK_MSB_PROGRAM = 0xE2,
  CMD_KEY_SCAN = 0xE5,
  CMD_CHANNEL = 0xE6,
  CMD_TEMPO = 0xE7,
  CMD_CHANNEL_PRESSURE = 0xEA,
  CMD_CONTROL_CHANGE = 0xEB,
  CMD_PROGRAM_CHANGE = 0xEC,
  CMD_KEY_PRESSURE = 0xED,
  CMD_PITCH_BEND = 0xEE,
  CMD_KEY_SIGNATURE = 0xF5,
  CMD_COMMENT = 0xF6,
  CMD_CONTINUATION = 0xF7,
  CMD_LOOP_END = 0xF8,
  CMD_LOOP_START = 0xF9,
  CMD_SAME_MEASURE = 0xFC,
  CMD_MEASURE_END = 0xFD,
  CMD_END = 0xFE,
};

// Each kind is reported at most once per track.
enum class warning : unsigned {
  undefined_command,
  pitch_wrapped,
  velocity,
  data_byte,
  channel_byte,
  channel_change,
  dangling_loop_end,
  tempo_ratio_zero,
  tempo_gradation,
  tempo_slow,
  key_code,
  exclusive_empty,
  exclusive_invalid,
  exclusive_no_data,
  jump_target,
  early_events,
  cut_short,
  count
};

// A note's end tick fits 32 bits: it lies between the earliest start tick
// and max_tick.
constexpr std::int32_t NOT_SOUNDING = std::numeric_limits<std::int32_t>::min();
constexpr std::size_t NOTE_KEYS = 2 * 16 * 128;  // port, channel, pitch

// Note-offs waiting for their tick. A note ends at most 255 ticks after the
// current tick, so a wheel of 256 slots, one per tick, holds every pending
// note-off. A slot's notes form a ring of links in the order they were
// started or tied. Each sounding note has exactly one link, found by its
// key; a tie moves it to the end of the ring of its new end tick. Links
// NOTE_KEYS and after are the slots' own heads, each a ring by itself when
// its slot is empty.
constexpr std::size_t WHEEL_SLOTS = 256;
constexpr std::int64_t NO_OFFS_DUE = std::numeric_limits<std::int64_t>::max();

struct off_link {
  std::uint16_t prev;
  std::uint16_t next;
};

struct off_wheel {
  std::array<off_link, NOTE_KEYS + WHEEL_SLOTS> links;
  std::array<std::uint64_t, WHEEL_SLOTS / 64> used{};  // bit per slot holding notes
};

// A same-measure replay under way: where execution goes on after its FD.
struct replay_state {
  bool active = false;
  std::size_t return_index = 0;
};

struct loop_frame {
  std::size_t body = 0;   // index of the first event after F9
  int remaining = -1;     // passes still to play; -1 until the F8 is first reached
  replay_state replay;    // restored on every jump back to the body
};

struct device_registers {
  std::uint8_t device;
  std::uint8_t model;
  std::uint8_t address_high = 0;
  std::uint8_t address_middle = 0;
};

enum class outcome { go_on, finished, failed };

// What starting and switching off notes counts, beside the wheel and the
// note ends; the loop of common events keeps a copy in locals.
struct note_counts {
  std::int64_t next_off = NO_OFFS_DUE;  // tick of the first occupied slot
  std::size_t sounding = 0;             // notes started and not yet switched off
  std::uint32_t last_note_off = 0;
};

// The channel messages of EA to EE, in that order: their status (before
// the channel) and size. The first and third have one data byte.
struct channel_kind {
  std::uint8_t status;
  std::uint8_t size;
};
constexpr channel_kind CHANNEL_MESSAGES[] = {{0xD0, 2}, {0xB0, 3}, {0xC0, 2}, {0xA0, 3}, {0xE0, 3}};

struct machine {
  const rcp_song& song;
  const rcp_track& track;
  const play_options& options;
  track_result& result;
  track_writer& out;

  // What nearly every event reads or changes, kept together.
  std::span<const std::uint8_t> events{};
  std::size_t count = 0;
  std::size_t index = 0;
  std::int64_t tick = 0;
  note_counts notes{};
  std::uint64_t executed = 0;           // result.executed until the track stops
  std::uint64_t max_events = 0;         // options.max_events
  std::int64_t max_tick = 0;            // options.max_tick

  bool muted = false;
  bool channel_on = false;
  bool sending = false;             // neither muted nor on channel "off"
  std::uint8_t port = 0;
  std::uint8_t channel = 0;
  int pitch_shift = 0;

  int written_port = -1;
  unsigned ports = 0;               // result.ports until the track stops

  off_wheel wheel{};
  std::array<std::int32_t, NOTE_KEYS> note_end{};  // per key: its end tick, or NOT_SOUNDING

  std::vector<loop_frame> loops{};
  replay_state replay{};
  std::vector<std::uint64_t> jump_seen{};  // per event: the jump that last visited it
  std::uint64_t jump_number = 0;

  device_registers roland{0x10, 0x16};
  device_registers yamaha{0x10, 0x4C};
  std::bitset<static_cast<std::size_t>(warning::count)> warned{};
  std::vector<std::uint8_t> scratch{};
};

std::uint32_t output_tick(std::int64_t tick) {
  return tick < 0 ? 0 : static_cast<std::uint32_t>(tick);
}

std::string where(const machine& m) {
  return "track " + std::to_string(m.track.index + 1) + ", tick " +
         std::to_string(output_tick(m.tick)) + ": ";
}

void warn(machine& m, warning kind, const std::string& text) {
  auto bit = static_cast<std::size_t>(kind);
  if (m.warned[bit]) return;
  m.warned[bit] = true;
  m.result.warnings.push_back(where(m) + text);
}

outcome fail(machine& m, const std::string& text) {
  m.result.error = where(m) + text;
  return outcome::failed;
}

std::string hex(unsigned byte) {
  const char* digits = "0123456789ABCDEF";
  return {digits[(byte >> 4) & 0x0F], digits[byte & 0x0F]};
}

bool output_on(const machine& m) { return m.sending; }

std::span<const std::uint8_t> event_at(const machine& m, std::size_t index) {
  return m.events.subspan(index * RCP_EVENT_SIZE, RCP_EVENT_SIZE);
}

void warn_early_events(machine& m) {
  warn(m, warning::early_events, "events before tick 0 moved to tick 0");
}

inline void note_early_event(machine& m) {
  if (m.tick < 0) [[unlikely]] warn_early_events(m);
}

void change_output_port(machine& m, std::uint32_t tick, std::uint8_t port) {
  m.ports |= 1u << port;
  if (m.written_port < 0) {
    m.result.first_port = port;
  } else {
    const std::uint8_t data[] = {port};
    put_meta(m.out, tick, 0x21, data);
  }
  m.written_port = port;
}

// Names the port before an event on another port than the last one. The
// first event's port counts as a change, so every port used is marked.
void select_output_port(machine& m, std::uint32_t tick, std::uint8_t port) {
  if (m.written_port != port) [[unlikely]] change_output_port(m, tick, port);
}

// write_short and the functions marked inline below run for nearly every
// event; inlining them is worth the code they add.
inline void write_short(machine& m, std::uint32_t tick, std::uint8_t port, std::uint8_t status,
                        std::uint8_t data1, std::uint8_t data2, std::size_t size) {
  select_output_port(m, tick, port);
  put_short(m.out, tick, status, data1, data2, size);
}

// A message of `size` (2 or 3) bytes on the track's port; data2 is 0 for 2.
inline void send_channel(machine& m, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                         std::size_t size) {
  note_early_event(m);
  write_short(m, output_tick(m.tick), m.port, status, data1, data2, size);
}

// `message` is the bytes after F0, ending with F7.
void write_exclusive(machine& m, std::span<const std::uint8_t> message) {
  note_early_event(m);
  std::uint32_t tick = output_tick(m.tick);
  select_output_port(m, tick, m.port);
  put_sysex(m.out, tick, message);
}

// Sends the bytes after F0 (ending with F7) when they are all 7-bit.
void send_exclusive(machine& m, std::initializer_list<std::uint8_t> bytes) {
  if (!output_on(m)) return;
  for (std::uint8_t byte : bytes) {
    if (byte > 0x7F) {
      warn(m, warning::data_byte, "exclusive data byte " + hex(byte) + " above 7F; message dropped");
      return;
    }
  }
  std::uint8_t message[16];
  std::copy(bytes.begin(), bytes.end(), message);
  message[bytes.size()] = 0xF7;
  write_exclusive(m, std::span(message, bytes.size() + 1));
}

constexpr std::uint16_t slot_head(std::int64_t end) {
  return static_cast<std::uint16_t>(NOTE_KEYS + static_cast<std::uint64_t>(end) % WHEEL_SLOTS);
}

void clear_wheel(off_wheel& wheel) {
  for (std::size_t slot = 0; slot < WHEEL_SLOTS; ++slot) {
    auto head = static_cast<std::uint16_t>(NOTE_KEYS + slot);
    wheel.links[head] = {head, head};
  }
  wheel.used.fill(0);
}

// Puts the note of `key` last in the ring of the slot of `end`.
inline void link_off(off_wheel& wheel, std::int64_t end, std::uint16_t key) {
  std::uint16_t head = slot_head(end);
  std::uint16_t last = wheel.links[head].prev;
  wheel.links[key] = {last, head};
  wheel.links[last].next = key;
  wheel.links[head].prev = key;
  unsigned slot = head - NOTE_KEYS;
  wheel.used[slot / 64] |= std::uint64_t{1} << (slot % 64);
}

// Takes the note of `key` out of the ring of the slot of `end`, its end
// until now.
inline void unlink_off(off_wheel& wheel, std::int64_t end, std::uint16_t key) {
  off_link link = wheel.links[key];
  wheel.links[link.prev].next = link.next;
  wheel.links[link.next].prev = link.prev;
  std::uint16_t head = slot_head(end);
  if (wheel.links[head].next == head) {
    unsigned slot = head - NOTE_KEYS;
    wheel.used[slot / 64] &= ~(std::uint64_t{1} << (slot % 64));
  }
}

// The first tick at or after `from` whose slot holds note-offs (they all lie
// less than WHEEL_SLOTS ticks ahead), or NO_OFFS_DUE.
std::int64_t next_occupied(const off_wheel& wheel, std::int64_t from) {
  auto start = static_cast<unsigned>(static_cast<std::uint64_t>(from) % WHEEL_SLOTS);
  for (unsigned distance = 0; distance < WHEEL_SLOTS;) {
    unsigned slot = (start + distance) % WHEEL_SLOTS;
    std::uint64_t bits = wheel.used[slot / 64] >> (slot % 64);
    if (bits != 0) {
      return from + distance + static_cast<unsigned>(std::countr_zero(bits));
    }
    distance += 64 - slot % 64;
  }
  return NO_OFFS_DUE;
}

// Switches off every note due at or before `upto`, earliest first and in
// their order within a tick, each through `write_off(tick, port, status,
// pitch)`, and empties their slots.
template <typename WriteOff>
inline void switch_off_due(off_wheel& wheel, std::array<std::int32_t, NOTE_KEYS>& note_end,
                           note_counts& counts, std::int64_t upto, WriteOff&& write_off) {
  while (counts.next_off <= upto) {
    std::int64_t due = counts.next_off;
    std::uint16_t head = slot_head(due);
    unsigned slot = head - NOTE_KEYS;
    wheel.used[slot / 64] &= ~(std::uint64_t{1} << (slot % 64));
    std::uint32_t tick = output_tick(due);
    for (std::uint16_t key = wheel.links[head].next; key != head; key = wheel.links[key].next) {
      note_end[key] = NOT_SOUNDING;
      --counts.sounding;
      write_off(tick, static_cast<std::uint8_t>(key >> 11), static_cast<std::uint8_t>(0x80 | ((key >> 7) & 0x0F)),
                static_cast<std::uint8_t>(key & 0x7F));
      counts.last_note_off = tick;
    }
    wheel.links[head] = {head, head};
    counts.next_off = counts.sounding == 0 ? NO_OFFS_DUE : next_occupied(wheel, due + 1);
  }
}

inline void flush_notes(machine& m, std::int64_t upto) {
  switch_off_due(m.wheel, m.note_end, m.notes, upto,
                 [&m](std::uint32_t tick, std::uint8_t port, std::uint8_t status, std::uint8_t pitch) {
                   write_short(m, tick, port, status, pitch, 0, 3);
                 });
}

// Starts the note of `key`, through `write_on()`, or, when it is still
// sounding, ties it: either way it now ends at `end`.
template <typename WriteOn>
inline void sound_note(off_wheel& wheel, std::array<std::int32_t, NOTE_KEYS>& note_end, note_counts& counts,
                       std::uint16_t key, std::int64_t end, WriteOn&& write_on) {
  if (note_end[key] == NOT_SOUNDING) {
    write_on();
    ++counts.sounding;
  } else {
    unlink_off(wheel, note_end[key], key);
  }
  note_end[key] = static_cast<std::int32_t>(end);
  link_off(wheel, end, key);
  counts.next_off = std::min(counts.next_off, end);
}

outcome past_max_tick(machine& m) {
  return fail(m, "the track runs past tick " + std::to_string(m.max_tick));
}

outcome advance(machine& m, std::uint8_t step) {
  m.tick += step;
  if (m.tick > m.max_tick) [[unlikely]] return past_max_tick(m);
  return outcome::go_on;
}

// The channel message of command EA to EE on the track's channel, whose
// data are byte 2 and, for a three-byte message, byte 3. It goes out only
// when every data byte is 7-bit.
inline outcome channel_message(machine& m, std::span<const std::uint8_t> event) {
  const channel_kind& kind = CHANNEL_MESSAGES[event[0] - CMD_CHANNEL_PRESSURE];
  if (output_on(m)) {
    std::uint8_t data1 = event[2];
    std::uint8_t data2 = kind.size == 3 ? event[3] : 0;
    if ((data1 | data2) < 0x80) {
      send_channel(m, static_cast<std::uint8_t>(kind.status | m.channel), data1, data2, kind.size);
    } else {
      warn(m, warning::data_byte,
           "command " + hex(event[0]) + " with a data byte above 7F dropped");
    }
  }
  return advance(m, event[1]);
}

outcome bank_and_program(machine& m, std::span<const std::uint8_t> event, std::uint8_t bank_controller) {
  std::uint8_t program = event[2];
  std::uint8_t bank = event[3];
  if (output_on(m)) {
    if (program < 0x80 && bank < 0x80) {
      send_channel(m, static_cast<std::uint8_t>(0xB0 | m.channel), bank_controller, bank, 3);
      send_channel(m, static_cast<std::uint8_t>(0xC0 | m.channel), program, 0, 2);
    } else {
      warn(m, warning::data_byte,
           "command " + hex(event[0]) + " with a data byte above 7F dropped");
    }
  }
  return advance(m, event[1]);
}

inline outcome play_note(machine& m, std::span<const std::uint8_t> event) {
  std::uint8_t gate = event[2];
  std::uint8_t velocity = event[3];
  // Gate 0 and velocity 0 are rests; neither starts nor ties a note.
  if (output_on(m) && gate != 0 && velocity != 0) {
    if (velocity > 0x7F) {
      warn(m, warning::velocity, "note velocity " + std::to_string(velocity) + " above 127 dropped");
      return advance(m, event[1]);
    }
    int pitch = event[0] + m.pitch_shift;
    if (pitch < 0 || pitch > 0x7F) {
      warn(m, warning::pitch_wrapped,
           "note " + std::to_string(event[0]) + " shifted to " + std::to_string(pitch) +
               ", out of range; wrapped to " + std::to_string(pitch & 0x7F));
      pitch &= 0x7F;
    }
    std::int64_t end = m.tick + gate;
    if (end > m.max_tick) {
      return fail(m, "a note ends past tick " + std::to_string(m.max_tick));
    }
    auto key = static_cast<std::uint16_t>(m.port << 11 | m.channel << 7 | pitch);
    // A note still sounding is tied: it now ends with this gate.
    sound_note(m.wheel, m.note_end, m.notes, key, end, [&] {
      note_early_event(m);
      write_short(m, output_tick(m.tick), m.port, static_cast<std::uint8_t>(0x90 | m.channel),
                  static_cast<std::uint8_t>(pitch), velocity, 3);
    });
  }
  return advance(m, event[1]);
}

// The index after the F7 continuation events that follow `index`.
std::size_t continuation_end(machine& m, std::size_t index) {
  std::size_t end = index + 1;
  while (end < m.count && event_at(m, end)[0] == CMD_CONTINUATION) ++end;
  m.executed += end - index - 1;
  return end;
}

// Bytes 2 and 3 of each continuation event after `index`.
void gather_continuation(machine& m, std::size_t index, std::size_t end,
                         std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  for (std::size_t i = index + 1; i < end; ++i) {
    auto event = event_at(m, i);
    bytes.push_back(event[2]);
    bytes.push_back(event[3]);
  }
}

void send_template(machine& m, std::span<const std::uint8_t> source, std::span<const std::uint8_t> event) {
  exclusive_values values{event[2], event[3], m.channel};
  switch (assemble_exclusive(source, values, m.scratch)) {
    case exclusive_status::built:
      write_exclusive(m, m.scratch);
      break;
    case exclusive_status::empty:
      warn(m, warning::exclusive_empty, "empty exclusive message skipped");
      break;
    case exclusive_status::invalid:
      warn(m, warning::exclusive_invalid,
           "exclusive message with an invalid byte (80 or above) dropped");
      break;
  }
}

outcome user_exclusive(machine& m, std::span<const std::uint8_t> event) {
  if (output_on(m)) {
    send_template(m, m.song.user_exclusive[event[0] - CMD_USER_EXCLUSIVE_1], event);
  }
  return advance(m, event[1]);
}

outcome track_exclusive(machine& m, std::size_t at, std::span<const std::uint8_t> event) {
  std::size_t end = continuation_end(m, at);
  m.index = end;
  if (output_on(m)) {
    if (end == at + 1) {
      warn(m, warning::exclusive_no_data, "track exclusive without data skipped");
    } else {
      std::vector<std::uint8_t> source;
      gather_continuation(m, at, end, source);
      send_template(m, source, event);
    }
  }
  return advance(m, event[1]);
}

outcome comment(machine& m, std::size_t at, std::span<const std::uint8_t> event) {
  std::size_t end = continuation_end(m, at);
  m.index = end;
  if (!m.muted) {
    std::vector<std::uint8_t> text{event[2], event[3]};
    std::vector<std::uint8_t> more;
    gather_continuation(m, at, end, more);
    text.insert(text.end(), more.begin(), more.end());
    auto trimmed = trimmed_text(text);
    if (!trimmed.empty()) put_meta(m.out, output_tick(m.tick), 0x01, trimmed);
  }
  return outcome::go_on;
}

// Yamaha DX/TX/FB-01 parameter changes, addressed by the track's channel.
outcome yamaha_parameter(machine& m, std::span<const std::uint8_t> event) {
  const auto n = static_cast<std::uint8_t>(0x10 | m.channel);
  std::uint8_t parameter = event[2];
  std::uint8_t value = event[3];
  switch (event[0]) {
    case 0xC0:
    case 0xC1:
    case 0xC2: {
      // The parameter's bit 7 goes into the group byte; the value is 7-bit.
      static constexpr std::uint8_t groups[] = {0x08, 0x00, 0x04};
      auto group = static_cast<std::uint8_t>(groups[event[0] - 0xC0] | parameter >> 7);
      send_exclusive(m, {0x43, n, group, static_cast<std::uint8_t>(parameter & 0x7F),
                         static_cast<std::uint8_t>(value & 0x7F)});
      break;
    }
    case 0xC5:  // FB-01: the value goes in two nibbles
      send_exclusive(m, {0x43, n, 0x15, parameter, static_cast<std::uint8_t>(value & 0x0F),
                         static_cast<std::uint8_t>(value >> 4)});
      break;
    case 0xC6:
      send_exclusive(m, {0x43, 0x75, m.channel, 0x10, parameter, value});
      break;
    case 0xCA:
    case 0xCB:
      send_exclusive(m, {0x43, n, 0x10, static_cast<std::uint8_t>(event[0] == 0xCA ? 0x7B : 0x7C),
                         parameter, value});
      break;
    default: {
      std::uint8_t group = 0;
      switch (event[0]) {
        case 0xC3: group = 0x11; break;
        case 0xC7: group = 0x12; break;
        case 0xC8: group = 0x13; break;
        case 0xC9: group = 0x10; break;
        case 0xCC: group = 0x1B; break;
        case 0xCD: group = 0x18; break;
        case 0xCE: group = 0x19; break;
        case 0xCF: group = 0x1A; break;
      }
      send_exclusive(m, {0x43, n, group, parameter, value});
      break;
    }
  }
  return advance(m, event[1]);
}

outcome device_command(machine& m, std::span<const std::uint8_t> event) {
  std::uint8_t low = event[2];
  std::uint8_t value = event[3];
  switch (event[0]) {
    case CMD_YAMAHA_BASE:
      m.yamaha.address_high = low;
      m.yamaha.address_middle = value;
      break;
    case CMD_YAMAHA_DEVICE:
      m.yamaha.device = low;
      m.yamaha.model = value;
      break;
    case CMD_YAMAHA_PARAMETER:
      send_exclusive(m, {0x43, m.yamaha.device, m.yamaha.model, m.yamaha.address_high,
                         m.yamaha.address_middle, low, value});
      break;
    case CMD_XG_PARAMETER:
      send_exclusive(m, {0x43, 0x10, 0x4C, m.yamaha.address_high, m.yamaha.address_middle, low, value});
      break;
    case CMD_ROLAND_MKS7:
      send_exclusive(m, {0x41, 0x32, m.channel, low, value});
      break;
    case CMD_ROLAND_BASE:
      m.roland.address_high = low;
      m.roland.address_middle = value;
      break;
    case CMD_ROLAND_DEVICE:
      m.roland.device = low;
      m.roland.model = value;
      break;
    case CMD_ROLAND_PARAMETER: {
      unsigned sum = m.roland.address_high + m.roland.address_middle + low + value;
      send_exclusive(m, {0x41, m.roland.device, m.roland.model, 0x12, m.roland.address_high,
                         m.roland.address_middle, low, value, roland_checksum(sum)});
      break;
    }
  }
  return advance(m, event[1]);
}

// Port and channel from a channel code: 0 off, 1-16 port A, 17-32 port B.
void select_channel(machine& m, unsigned code) {
  m.channel_on = code != 0;
  m.sending = m.channel_on && !m.muted;
  if (m.channel_on) {
    m.port = static_cast<std::uint8_t>((code - 1) >> 4);
    m.channel = static_cast<std::uint8_t>((code - 1) & 0x0F);
  }
}

outcome change_channel(machine& m, std::span<const std::uint8_t> event) {
  if (event[2] > 32) {
    warn(m, warning::channel_change, "channel change to " + std::to_string(event[2]) + " ignored");
  } else {
    select_channel(m, event[2]);
  }
  return advance(m, event[1]);
}

void add_tempo(machine& m, unsigned bpm) {
  if (bpm < 4) warn(m, warning::tempo_slow, "tempo below 4 BPM; the slowest SMF tempo used");
  conductor_event event;
  event.tick = output_tick(m.tick);
  event.kind = conductor_kind::tempo;
  event.tempo = tempo_microseconds(bpm);
  m.result.conductor.push_back(event);
}

// Tempo relative to the header's: ratio 64 is 100 %. The new tempo is
// rounded down to whole quarter notes per minute.
outcome change_tempo(machine& m, std::span<const std::uint8_t> event) {
  std::uint8_t ratio = event[2];
  if (ratio == 0) {
    warn(m, warning::tempo_ratio_zero, "tempo ratio 0 ignored");
  } else {
    if (event[3] != 0) {
      warn(m, warning::tempo_gradation, "tempo gradation not reproduced; tempo changed at once");
    }
    add_tempo(m, m.song.tempo * ratio / 64u);
  }
  return advance(m, event[1]);
}

outcome change_key(machine& m, std::span<const std::uint8_t> event) {
  conductor_event key;
  key.tick = output_tick(m.tick);
  key.kind = conductor_kind::key_signature;
  if (decode_key(event[1], key.sharps, key.minor)) {
    m.result.conductor.push_back(key);
  } else {
    warn(m, warning::key_code, "key signature code " + hex(event[1]) + " ignored");
  }
  return outcome::go_on;
}

outcome loop_start(machine& m) {
  if (m.loops.size() >= static_cast<std::size_t>(MAX_LOOP_DEPTH)) {
    return fail(m, "loops nested deeper than " + std::to_string(MAX_LOOP_DEPTH) + " levels");
  }
  m.loops.push_back({m.index, -1, m.replay});
  return outcome::go_on;
}

outcome loop_end(machine& m, std::span<const std::uint8_t> event) {
  if (m.loops.empty()) {
    warn(m, warning::dangling_loop_end, "loop end without a loop start ignored");
    return outcome::go_on;
  }
  loop_frame& frame = m.loops.back();
  if (frame.remaining < 0) {
    // The count is read when the loop end is first reached.
    int count = event[1];
    int passes = count == 0 || count == 255 ? m.options.endless_loop_passes : count;
    frame.remaining = passes - 1;
  }
  if (frame.remaining > 0) {
    --frame.remaining;
    m.index = frame.body;
    m.replay = frame.replay;
  } else {
    m.loops.pop_back();
  }
  return outcome::go_on;
}

// FC: replay the measure at the event's byte offset up to its FD, then go
// on after the FC. A jump to another FC follows that one; a chain that
// comes back to a jump it already took would never end.
outcome same_measure(machine& m, std::size_t at, std::span<const std::uint8_t> event) {
  if (m.replay.active) {
    // Replays do not nest: another FC ends the measure being replayed.
    m.index = m.replay.return_index;
    m.replay.active = false;
    return outcome::go_on;
  }
  // Most tracks never jump: the marks are made at the first jump.
  if (m.jump_seen.empty()) m.jump_seen.assign(m.count, 0);
  ++m.jump_number;
  m.jump_seen[at] = m.jump_number;
  for (;;) {
    std::size_t offset = (event[2] & 0xFC) | event[3] << 8;
    std::size_t first = RCP_TRACK_HEADER_SIZE;
    if (offset < first || offset >= first + m.count * RCP_EVENT_SIZE) {
      warn(m, warning::jump_target,
           "same-measure jump to offset " + std::to_string(offset) + " outside the track ignored");
      return outcome::go_on;
    }
    std::size_t target = (offset - first) / RCP_EVENT_SIZE;
    if (m.jump_seen[target] == m.jump_number) {
      return fail(m, "same-measure jumps form a cycle");
    }
    m.jump_seen[target] = m.jump_number;
    event = event_at(m, target);
    if (event[0] != CMD_SAME_MEASURE) {
      m.replay = {true, at + 1};
      m.index = target;
      return outcome::go_on;
    }
    if (++m.executed > m.max_events) {
      return fail(m, "execution exceeds " + std::to_string(m.options.max_events) + " events");
    }
  }
}

outcome measure_end(machine& m) {
  if (m.replay.active) {
    m.index = m.replay.return_index;
    m.replay.active = false;
  }
  return outcome::go_on;
}

// The commands numbered in ranges: user exclusives, Yamaha parameters and
// the device commands; any other code is undefined.
outcome execute_ranged_command(machine& m, std::span<const std::uint8_t> event) {
  std::uint8_t code = event[0];
  if (code >= CMD_USER_EXCLUSIVE_1 && code <= CMD_USER_EXCLUSIVE_8) return user_exclusive(m, event);
  if ((code >= 0xC0 && code <= 0xCF && code != 0xC4)) return yamaha_parameter(m, event);
  if (code >= CMD_YAMAHA_BASE && code <= CMD_XG_PARAMETER) return device_command(m, event);
  if (code >= CMD_ROLAND_MKS7 && code <= CMD_ROLAND_DEVICE) return device_command(m, event);
  warn(m, warning::undefined_command, "undefined command " + hex(code) + " ignored");
  return outcome::go_on;
}

// Every event but a note (byte 0 of 0x80 or more).
outcome execute_command(machine& m, std::size_t at, std::span<const std::uint8_t> event) {
  switch (event[0]) {
    case CMD_TRACK_EXCLUSIVE:
      return track_exclusive(m, at, event);
    case CMD_EXTERNAL:  // MCI or RUN text for the host computer: nothing to send
      m.index = continuation_end(m, at);
      return advance(m, event[1]);
    case CMD_BANK_LSB_PROGRAM:
      return bank_and_program(m, event, 0x20);
    case CMD_BANK_MSB_PROGRAM:
      return bank_and_program(m, event, 0x00);
    case CMD_KEY_SCAN:
      return advance(m, event[1]);
    case CMD_CHANNEL:
      return change_channel(m, event);
    case CMD_TEMPO:
      return change_tempo(m, event);
    case CMD_CHANNEL_PRESSURE:
    case CMD_CONTROL_CHANGE:
    case CMD_PROGRAM_CHANGE:
    case CMD_KEY_PRESSURE:
    case CMD_PITCH_BEND:
      return channel_message(m, event);
    case CMD_KEY_SIGNATURE:
      return change_key(m, event);
    case CMD_COMMENT:
      return comment(m, at, event);
    case CMD_CONTINUATION:  // not after an exclusive or comment: nothing to carry
      return outcome::go_on;
    case CMD_LOOP_END:
      return loop_end(m, event);
    case CMD_LOOP_START:
      return loop_start(m);
    case CMD_SAME_MEASURE:
      return same_measure(m, at, event);
    case CMD_MEASURE_END:
      return measure_end(m);
    case CMD_END:
      return outcome::finished;
    default:
      return execute_ranged_command(m, event);
  }
}

// Notes, most of the events, go straight to play_note.
inline outcome execute_event(machine& m, std::size_t at, std::span<const std::uint8_t> event) {
  if (event[0] < 0x80) return play_note(m, event);
  return execute_command(m, at, event);
}

// What most events are, notes and channel messages (A0 to E0) on a track
// that sends, at or after tick 0, run here with the state they change held
// in locals: bytes stored into the output may alias any field of the
// machine, which would make the compiler reload every field after each
// store. Everything else, and every case that warns or fails, is left to
// the event loop below, which executes the event from its start: this loop
// stops before an event it does not run, with the machine up to date. The
// note-offs due are switched off here by the same code as there.
void run_common(machine& m) {
  if (!m.sending || m.tick < 0) return;
  const std::uint8_t* const events = m.events.data();
  const std::size_t count = m.count;
  const std::uint64_t max_events = m.max_events;
  const std::int64_t max_tick = m.max_tick;
  const int pitch_shift = m.pitch_shift;
  const std::uint8_t port = m.port;
  const std::uint8_t channel = m.channel;
  const auto key_base = static_cast<std::uint16_t>(port << 11 | channel << 7);
  std::array<std::int32_t, NOTE_KEYS>& note_end = m.note_end;
  off_wheel& wheel = m.wheel;

  std::size_t index = m.index;
  std::uint64_t executed = m.executed;
  std::int64_t tick = m.tick;
  note_counts notes = m.notes;
  int written_port = m.written_port;
  // The output: bytes up to `at` are written, and up to `end` made.
  std::uint8_t* base = m.out.buffer.data();
  std::uint8_t* at = base + m.out.size;
  std::uint8_t* end = base + m.out.buffer.size();
  std::uint32_t out_tick = m.out.tick;

  auto save = [&] {
    m.index = index;
    m.executed = executed;
    m.tick = tick;
    m.notes = notes;
    m.written_port = written_port;
    m.out.size = static_cast<std::size_t>(at - base);
    m.out.tick = out_tick;
  };
  auto reload_output = [&] {
    base = m.out.buffer.data();
    at = base + m.out.size;
    end = base + m.out.buffer.size();
    out_tick = m.out.tick;
    written_port = m.written_port;
  };
  // A channel message of `size` (2 or 3) bytes on `on_port`, as write_short.
  auto write = [&](std::uint32_t when, std::uint8_t on_port, std::uint8_t status, std::uint8_t data1,
                   std::uint8_t data2, std::size_t size) {
    if (written_port != on_port || end - at < std::ptrdiff_t{SMF_SHORT_EVENT_ROOM}) [[unlikely]] {
      save();
      select_output_port(m, when, on_port);
      if (m.out.buffer.size() - m.out.size < SMF_SHORT_EVENT_ROOM) grow_track(m.out, SMF_SHORT_EVENT_ROOM);
      reload_output();
    }
    at = put_short_at(at, when - out_tick, status, data1, data2, size);
    out_tick = when;
  };
  auto write_off = [&](std::uint32_t when, std::uint8_t on_port, std::uint8_t status, std::uint8_t pitch) {
    write(when, on_port, status, pitch, 0, 3);
  };

  while (index < count && executed < max_events) {
    if (notes.next_off <= tick) switch_off_due(wheel, note_end, notes, tick, write_off);
    const std::uint8_t* event = events + index * RCP_EVENT_SIZE;
    std::uint8_t code = event[0];
    std::uint8_t step = event[1];
    if (tick + step > max_tick) break;
    if (code < 0x80) {
      std::uint8_t gate = event[2];
      std::uint8_t velocity = event[3];
      if (gate != 0 && velocity != 0) {
        int pitch = code + pitch_shift;
        std::int64_t ends = tick + gate;
        if (velocity > 0x7F || pitch < 0 || pitch > 0x7F || ends > max_tick) break;
        auto key = static_cast<std::uint16_t>(key_base | pitch);
        sound_note(wheel, note_end, notes, key, ends, [&] {
          write(static_cast<std::uint32_t>(tick), port, static_cast<std::uint8_t>(0x90 | channel),
                static_cast<std::uint8_t>(pitch), velocity, 3);
        });
      }
    } else if (code >= CMD_CHANNEL_PRESSURE && code <= CMD_PITCH_BEND) {
      const channel_kind& kind = CHANNEL_MESSAGES[code - CMD_CHANNEL_PRESSURE];
      std::uint8_t data1 = event[2];
      std::uint8_t data2 = kind.size == 3 ? event[3] : 0;
      if ((data1 | data2) >= 0x80) break;
      write(static_cast<std::uint32_t>(tick), port, static_cast<std::uint8_t>(kind.status | channel), data1,
            data2, kind.size);
    } else {
      break;
    }
    ++executed;
    ++index;
    tick += step;
  }
  save();
}

outcome run(machine& m) {
  for (;;) {
    run_common(m);
    if (m.index >= m.count) {
      if (m.track.cut_short) warn(m, warning::cut_short, "track data cut short by the end of the file");
      return outcome::finished;
    }
    if (++m.executed > m.max_events) {
      return fail(m, "execution exceeds " + std::to_string(m.options.max_events) + " events");
    }
    if (m.notes.next_off <= m.tick) flush_notes(m, m.tick);
    std::size_t at = m.index++;
    outcome result = execute_event(m, at, event_at(m, at));
    if (result != outcome::go_on) return result;
  }
}

void start_track(machine& m) {
  const rcp_track& track = m.track;
  m.count = event_count(track);
  m.events = track.bytes.subspan(RCP_TRACK_HEADER_SIZE, m.count * RCP_EVENT_SIZE);
  m.tick = track.step_shift;
  m.muted = (track.mode & 1) != 0;
  m.max_events = m.options.max_events;
  m.max_tick = std::min(m.options.max_tick, SMF_MAX_DELTA);
  m.note_end.fill(NOT_SOUNDING);
  clear_wheel(m.wheel);
  m.out.tick = 0;
  // Room for most bodies, made as it is written.
  m.out.buffer.reserve(m.out.size + track_body_estimate(track));
  if (track.channel < 0x20) {
    select_channel(m, track.channel + 1u);
  } else {
    if (track.channel < 0x80) {
      warn(m, warning::channel_byte, "channel byte " + hex(track.channel) + " invalid; track is off");
    }
    select_channel(m, 0);
  }
  if ((track.key_shift & 0x80) == 0) {
    // Bits 0-6: a 7-bit two's-complement key shift. Rhythm tracks (bit 7)
    // are neither shifted nor biased.
    int shift = track.key_shift & 0x3F;
    if (track.key_shift & 0x40) shift -= 0x40;
    m.pitch_shift = shift + m.song.play_bias;
  }
}

// The notes still sounding end, then the track.
void finish_track(machine& m) {
  flush_notes(m, NO_OFFS_DUE - 1);
  m.result.end_tick = std::max(output_tick(m.tick), m.notes.last_note_off);
  put_end_of_track(m.out, m.result.end_tick);
}

// The counts the machine keeps while the track runs go to its result.
void report_totals(machine& m) {
  m.result.executed = m.executed;
  m.result.ports = m.ports;
  m.result.plays = m.ports != 0;
}

}  // namespace

std::uint32_t tempo_microseconds(unsigned bpm) {
  constexpr std::uint32_t slowest = 0xFFFFFF;
  if (bpm == 0 || 60'000'000u / bpm > slowest) return slowest;
  return 60'000'000u / bpm;
}

bool decode_key(std::uint8_t code, std::int8_t& sharps, std::uint8_t& minor) {
  if (code >= 0x20) return false;
  int count = code & 0x07;
  sharps = static_cast<std::int8_t>((code & 0x08) ? -count : count);
  minor = (code >> 4) & 1;
  return true;
}

bool execute_track(const rcp_song& song, const rcp_track& track, const play_options& options,
                   track_result& result, track_writer& out) {
  result = track_result{};
  machine m{song, track, options, result, out};
  start_track(m);
  bool played = run(m) != outcome::failed;
  if (played) finish_track(m);
  report_totals(m);
  return played;
}

bool execute_track(const rcp_song& song, const rcp_track& track, const play_options& options,
                   track_result& result) {
  track_writer out;
  if (!execute_track(song, track, options, result, out)) return false;
  result.body = take_bytes(out);
  return true;
}

}  // namespace rcp2smf
