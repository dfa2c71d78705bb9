#include "execute.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <initializer_list>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "common/hex.h"
#include "exclusive.h"
#include "smf_writer.h"

namespace rcp2smf {
namespace {

using th02::hex;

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
  jump_measure,
  early_events,
  cut_short,
  count
};

// A note's end tick fits 32 bits: it lies between the earliest start tick
// and max_tick.
constexpr std::int32_t NOT_SOUNDING = std::numeric_limits<std::int32_t>::min();
constexpr std::size_t NOTE_KEYS = 2 * 16 * 128;  // port, channel, pitch

// Note-offs waiting for their tick. No note ends more than the track's
// longest gate after the current tick, so a wheel of a power of two slots
// above that, one per tick, holds every pending note-off. A slot's notes
// form a ring of links in the order they were started or tied. Each
// sounding note has exactly one link, found by its key; a tie moves it to
// the end of the ring of its new end tick. Links NOTE_KEYS and after are
// the slots' own heads, each a ring by itself when its slot is empty. A
// bit per slot tells the slots that hold notes; on a wheel of more than a
// few words of them, a bit per word tells the words that may hold any, so
// that the next note-off is found in a few words however long the gates.
constexpr std::uint32_t MIN_WHEEL_SLOTS = 64;
constexpr std::size_t SCANNED_WORDS = 16;  // a wheel of so many words or fewer is searched word by word
constexpr std::int64_t NO_OFFS_DUE = std::numeric_limits<std::int64_t>::max();

struct off_link {
  std::uint32_t prev;
  std::uint32_t next;
};

struct off_wheel {
  std::uint32_t slots = 0;           // a power of two, at least MIN_WHEEL_SLOTS
  // NOTE_KEYS keys, then a head per slot. A key's link is written when its
  // note starts and read only while it sounds, so the keys' part is left
  // as allocated: a short track does not pay for clearing it.
  std::unique_ptr<off_link[]> links;
  std::vector<std::uint64_t> used;   // bit per slot holding notes
  // Bit per word of `used` that may not be 0: set with a bit of the word,
  // cleared when a search finds the word 0. Empty on a wheel of at most
  // SCANNED_WORDS words.
  std::vector<std::uint64_t> words;
  bool summed = false;               // `words` is kept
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

// Wide enough for any first parameter, so that none is cut to its low
// byte before the message it goes into is checked.
struct device_registers {
  std::uint16_t device;
  std::uint16_t model;
  std::uint16_t address_high = 0;
  std::uint16_t address_middle = 0;
};

enum class outcome { go_on, finished, failed };

struct machine {
  const rcp_song& song;
  const rcp_track& track;
  const track_events& source;
  const play_options& options;
  const song_usage& before;
  track_result& result;
  diagnostics& diag;
  std::vector<std::uint8_t> out{};            // the body's last block; the others are in result.body
  std::vector<conductor_change> conductor{};  // tempo and key changes, moved to result.conductor
  std::size_t conductor_bytes = 0;            // the SMF bytes they take (track_result)
  std::uint32_t conductor_tick = 0;           // tick of the last of them
  std::int64_t measure_start = 0;             // tick the measure under way started at

  std::span<const track_event> events{};
  std::size_t index = 0;
  std::int64_t tick = 0;
  std::uint64_t executed = 0;
  std::uint64_t events_left = 0;    // what the tracks before left of options.max_events
  std::size_t bytes_left = 0;       // what they left of options.max_smf_bytes
  std::size_t checkpoint = 0;       // out this large: see to the budget
  std::int64_t max_tick = 0;        // options.max_tick, at most SMF_MAX_DELTA

  bool muted = false;
  bool sending = false;             // neither muted nor on channel "off"
  std::uint8_t port = 0;
  std::uint8_t channel = 0;
  int pitch_shift = 0;

  int written_port = -1;            // port of the last MIDI event written
  std::uint32_t written_tick = 0;   // tick of the last event written
  unsigned ports = 0;

  off_wheel wheel{};
  std::array<std::int32_t, NOTE_KEYS> note_end{};  // per key: its end tick, or NOT_SOUNDING
  std::int64_t next_off = NO_OFFS_DUE;  // tick of the first occupied slot
  std::size_t sounding = 0;             // notes started and not yet switched off
  std::uint32_t last_note_off = 0;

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

// `text` makes the warning's words only when the track has not given one
// of its kind yet: a kind met on every event of a long track costs no text
// each time.
template <typename make_text>
void warn(machine& m, warning kind, make_text&& text) {
  auto bit = static_cast<std::size_t>(kind);
  if (m.warned[bit]) return;
  m.warned[bit] = true;
  m.diag.warnings.push_back(where(m) + std::string(text()));
}

outcome fail(machine& m, const std::string& text) {
  m.diag.error = where(m) + text;
  return outcome::failed;
}

// The error of a song past its budget of events.
outcome events_exceeded(machine& m) {
  m.diag.budget = budget_reached::events;
  return fail(m, "execution exceeds " + std::to_string(m.options.max_events) + " events");
}

outcome smf_exceeded(machine& m) {
  m.diag.budget = budget_reached::smf_bytes;
  return fail(m, smf_exceeded_text(m.options.max_smf_bytes));
}

// The SMF bytes this track has made so far: its body and its conductor
// changes.
std::size_t bytes_made(const machine& m) { return m.result.body_size + m.out.size() + m.conductor_bytes; }

// The next size of out at which run() calls see_to_budget(): when the
// body's block is full or the budget spent, whichever comes first. Both can
// only come sooner than it says; a conductor change brings it nearer by its
// bytes.
void set_checkpoint(machine& m) {
  std::size_t spent = m.result.body_size + m.conductor_bytes;
  std::size_t budget_reached = m.bytes_left >= spent ? m.bytes_left - spent + 1 : 0;
  m.checkpoint = std::min(BODY_BLOCK_SIZE, budget_reached);
}

// Starts a new block once the body's last one is full, and fails when the
// track's bytes have gone past what is left of the song's budget.
outcome see_to_budget(machine& m) {
  if (bytes_made(m) > m.bytes_left) return smf_exceeded(m);
  if (m.out.size() >= BODY_BLOCK_SIZE) {
    m.result.body_size += m.out.size();
    m.result.body.push_back(std::move(m.out));
    m.out = {};
    // Room for a full block and for what the event that ends it may add.
    m.out.reserve(BODY_BLOCK_SIZE + BODY_BLOCK_SIZE / 8);
  }
  set_checkpoint(m);
  return outcome::go_on;
}

inline void note_early_event(machine& m) {
  if (m.tick < 0) [[unlikely]] {
    warn(m, warning::early_events, [] { return "events before tick 0 moved to tick 0"; });
  }
}

// The delta from the last event written to one at `tick`, which becomes
// the last.
std::uint32_t delta_to(machine& m, std::uint32_t tick) {
  std::uint32_t delta = tick - m.written_tick;
  m.written_tick = tick;
  return delta;
}

void change_output_port(machine& m, std::uint32_t tick, std::uint8_t port) {
  m.ports |= 1u << port;
  if (m.written_port < 0) {
    m.result.first_port = port;
  } else {
    const std::uint8_t data[] = {port};
    append_meta(m.out, delta_to(m, tick), META_PORT, data);
  }
  m.written_port = port;
}

// Names the port before an event on another port than the last one. The
// first event's port counts as a change, so every port used is marked.
inline void select_output_port(machine& m, std::uint32_t tick, std::uint8_t port) {
  if (m.written_port != port) [[unlikely]] change_output_port(m, tick, port);
}

inline void write_channel_message(machine& m, std::uint32_t tick, std::uint8_t port, std::uint8_t status,
                                  std::uint8_t data1, std::uint8_t data2) {
  select_output_port(m, tick, port);
  append_channel_message(m.out, delta_to(m, tick), status, data1, data2);
}

// A channel message at the current tick on the track's port and channel;
// `data2` is left out of a message with one data byte.
inline void send_channel(machine& m, std::uint8_t kind, std::uint8_t data1, std::uint8_t data2) {
  note_early_event(m);
  write_channel_message(m, output_tick(m.tick), m.port, static_cast<std::uint8_t>(kind | m.channel), data1, data2);
}

// `message` is the bytes after F0, ending with F7.
void write_exclusive(machine& m, std::span<const std::uint8_t> message) {
  note_early_event(m);
  std::uint32_t tick = output_tick(m.tick);
  select_output_port(m, tick, m.port);
  append_sysex(m.out, delta_to(m, tick), message);
}

// Sends the bytes after F0 (ending with F7) when they are all 7-bit.
void send_exclusive(machine& m, std::initializer_list<unsigned> bytes) {
  if (!m.sending) return;
  m.scratch.clear();
  for (unsigned byte : bytes) {
    if (byte > 0x7F) {
      warn(m, warning::data_byte, [&] { return "exclusive data byte " + hex(byte) + " above 7F; message dropped"; });
      return;
    }
    m.scratch.push_back(static_cast<std::uint8_t>(byte));
  }
  m.scratch.push_back(0xF7);
  write_exclusive(m, m.scratch);
}

void set_up_wheel(off_wheel& wheel, std::uint16_t longest_gate) {
  wheel.slots = std::max(MIN_WHEEL_SLOTS, std::bit_ceil(std::uint32_t{longest_gate} + 1));
  wheel.links.reset(new off_link[NOTE_KEYS + wheel.slots]);
  for (std::uint32_t slot = 0; slot < wheel.slots; ++slot) {
    auto head = static_cast<std::uint32_t>(NOTE_KEYS + slot);
    wheel.links[head] = {head, head};
  }
  wheel.used.assign(wheel.slots / 64, 0);
  wheel.summed = wheel.used.size() > SCANNED_WORDS;
  wheel.words.assign(wheel.summed ? (wheel.used.size() + 63) / 64 : 0, 0);
}

inline std::uint32_t slot_of(const off_wheel& wheel, std::int64_t end) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(end) & (wheel.slots - 1));
}

inline std::uint32_t head_of(std::uint32_t slot) { return static_cast<std::uint32_t>(NOTE_KEYS + slot); }

inline void mark_slot(off_wheel& wheel, std::uint32_t slot) {
  std::uint32_t word = slot / 64;
  wheel.used[word] |= std::uint64_t{1} << (slot % 64);
  if (wheel.summed) [[unlikely]] wheel.words[word / 64] |= std::uint64_t{1} << (word % 64);
}

inline void clear_slot(off_wheel& wheel, std::uint32_t slot) {
  wheel.used[slot / 64] &= ~(std::uint64_t{1} << (slot % 64));
}

// Puts the note of `key` last in the ring of the slot of `end`.
inline void link_off(off_wheel& wheel, std::int64_t end, std::uint32_t key) {
  off_link* links = wheel.links.get();
  std::uint32_t slot = slot_of(wheel, end);
  std::uint32_t head = head_of(slot);
  std::uint32_t last = links[head].prev;
  links[key] = {last, head};
  links[last].next = key;
  links[head].prev = key;
  mark_slot(wheel, slot);
}

// Takes the note of `key` out of the ring of the slot of `end`, its end
// until now.
inline void unlink_off(off_wheel& wheel, std::int64_t end, std::uint32_t key) {
  off_link* links = wheel.links.get();
  off_link link = links[key];
  links[link.prev].next = link.next;
  links[link.next].prev = link.prev;
  std::uint32_t slot = slot_of(wheel, end);
  std::uint32_t head = head_of(slot);
  if (links[head].next == head) clear_slot(wheel, slot);
}

// The first word of `used` after `word`, going round, that is not 0; the
// word itself when no other is; -1 when it is 0 too. The bits of `words`
// met for words that are 0 are cleared.
std::int64_t next_used_word(off_wheel& wheel, std::uint32_t word) {
  const auto last = static_cast<std::uint32_t>(wheel.used.size() - 1);
  if (!wheel.summed) {
    for (std::uint32_t distance = 1; distance <= last + 1; ++distance) {
      std::uint32_t candidate = (word + distance) & last;
      if (wheel.used[candidate] != 0) return candidate;
    }
    return -1;
  }
  const std::size_t count = wheel.words.size();
  std::uint32_t next = (word + 1) & last;
  std::size_t at = next / 64;
  std::uint64_t bits = wheel.words[at] & (~std::uint64_t{0} << (next % 64));
  // Every word of `words` once, and the first again for the bits below `next`.
  for (std::size_t seen = 0; seen <= count;) {
    if (bits == 0) {
      at = at + 1 == count ? 0 : at + 1;
      bits = wheel.words[at];
      ++seen;
      continue;
    }
    auto found = static_cast<unsigned>(std::countr_zero(bits));
    std::size_t candidate = at * 64 + found;
    if (wheel.used[candidate] != 0) return static_cast<std::int64_t>(candidate);
    bits &= bits - 1;
    wheel.words[at] &= ~(std::uint64_t{1} << found);
  }
  return -1;
}

// The first tick at or after `from` whose slot holds note-offs (they all lie
// less than a turn of the wheel ahead), or NO_OFFS_DUE.
std::int64_t next_occupied(off_wheel& wheel, std::int64_t from) {
  const std::uint64_t* used = wheel.used.data();
  std::uint32_t start = slot_of(wheel, from);
  std::uint64_t bits = used[start / 64] >> (start % 64);
  if (bits != 0) return from + std::countr_zero(bits);
  std::int64_t word = next_used_word(wheel, start / 64);
  if (word < 0) return NO_OFFS_DUE;
  auto slot = static_cast<std::uint32_t>(word * 64 + std::countr_zero(used[word]));
  return from + ((slot - start) & (wheel.slots - 1));
}

// Switches off every note due at or before `upto`, earliest first and in
// their order within a tick, and empties their slots. A note-off goes to
// the port and channel its note started on.
inline void switch_off_due(machine& m, std::int64_t upto) {
  off_wheel& wheel = m.wheel;
  off_link* links = wheel.links.get();
  while (m.next_off <= upto) {
    std::int64_t due = m.next_off;
    std::uint32_t slot = slot_of(wheel, due);
    std::uint32_t head = head_of(slot);
    clear_slot(wheel, slot);
    std::uint32_t tick = output_tick(due);
    for (std::uint32_t key = links[head].next; key != head;) {
      std::uint32_t next = links[key].next;
      m.note_end[key] = NOT_SOUNDING;
      --m.sounding;
      write_channel_message(m, tick, static_cast<std::uint8_t>(key >> 11),
                            static_cast<std::uint8_t>(0x80 | ((key >> 7) & 0x0F)),
                            static_cast<std::uint8_t>(key & 0x7F), 0);
      m.last_note_off = tick;
      key = next;
    }
    links[head] = {head, head};
    m.next_off = m.sounding == 0 ? NO_OFFS_DUE : next_occupied(wheel, due + 1);
  }
}

// Starts the note of `key` at the current tick, or, when it is still
// sounding, ties it: either way it now ends at `end`.
inline void sound_note(machine& m, std::uint32_t key, std::int64_t end, std::uint8_t velocity) {
  std::int32_t& note_end = m.note_end[key];
  if (note_end == NOT_SOUNDING) {
    note_early_event(m);
    write_channel_message(m, output_tick(m.tick), m.port, static_cast<std::uint8_t>(0x90 | m.channel),
                          static_cast<std::uint8_t>(key & 0x7F), velocity);
    ++m.sounding;
  } else {
    unlink_off(m.wheel, note_end, key);
  }
  note_end = static_cast<std::int32_t>(end);
  link_off(m.wheel, end, key);
  m.next_off = std::min(m.next_off, end);
}

outcome past_max_tick(machine& m) {
  return fail(m, "the track runs past tick " + std::to_string(m.max_tick));
}

inline outcome advance(machine& m, std::uint16_t step) {
  m.tick += step;
  if (m.tick > m.max_tick) [[unlikely]] return past_max_tick(m);
  return outcome::go_on;
}

void warn_data_byte(machine& m, std::uint8_t code) {
  warn(m, warning::data_byte, [&] { return "command " + hex(code) + " with a data byte above 7F dropped"; });
}

// The channel messages of EA to EE, in that order: their status (before
// the channel) and whether the second parameter is their second data byte.
struct channel_kind {
  std::uint8_t status;
  bool two_data_bytes;
};
constexpr channel_kind CHANNEL_MESSAGES[] = {
    {0xD0, false}, {0xB0, true}, {0xC0, false}, {0xA0, true}, {0xE0, true}};

// The channel message of command EA to EE on the track's channel, whose
// data are the first parameter and, for two data bytes, the second. It
// goes out only when every data byte is 7-bit.
inline outcome channel_message(machine& m, const track_event& event) {
  const channel_kind& kind = CHANNEL_MESSAGES[event.code - CMD_CHANNEL_PRESSURE];
  if (m.sending) {
    unsigned data2 = kind.two_data_bytes ? event.p2 : 0;
    if ((event.p1 | data2) < 0x80) [[likely]] {
      send_channel(m, kind.status, static_cast<std::uint8_t>(event.p1), static_cast<std::uint8_t>(data2));
    } else {
      warn_data_byte(m, event.code);
    }
  }
  return advance(m, event.step);
}

outcome bank_and_program(machine& m, const track_event& event, std::uint8_t bank_controller) {
  if (m.sending) {
    if (event.p1 < 0x80 && event.p2 < 0x80) {
      send_channel(m, 0xB0, bank_controller, event.p2);
      send_channel(m, 0xC0, static_cast<std::uint8_t>(event.p1), 0);
    } else {
      warn_data_byte(m, event.code);
    }
  }
  return advance(m, event.step);
}

outcome note_past_max_tick(machine& m) {
  return fail(m, "a note ends past tick " + std::to_string(m.max_tick));
}

int wrapped_pitch(machine& m, const track_event& event, int pitch) {
  warn(m, warning::pitch_wrapped, [&] {
    return "note " + std::to_string(event.code) + " shifted to " + std::to_string(pitch) +
           ", out of range; wrapped to " + std::to_string(pitch & 0x7F);
  });
  return pitch & 0x7F;
}

inline outcome play_note(machine& m, const track_event& event) {
  std::uint16_t gate = event.p1;
  std::uint8_t velocity = event.p2;
  // Gate 0 and velocity 0 are rests; neither starts nor ties a note.
  if (m.sending && gate != 0 && velocity != 0) {
    if (velocity > 0x7F) [[unlikely]] {
      warn(m, warning::velocity, [&] { return "note velocity " + std::to_string(velocity) + " above 127 dropped"; });
      return advance(m, event.step);
    }
    int pitch = event.code + m.pitch_shift;
    if (pitch < 0 || pitch > 0x7F) [[unlikely]] pitch = wrapped_pitch(m, event, pitch);
    std::int64_t end = m.tick + gate;
    if (end > m.max_tick) [[unlikely]] return note_past_max_tick(m);
    // A note still sounding is tied: it now ends with this gate.
    sound_note(m, static_cast<std::uint32_t>(m.port << 11 | m.channel << 7 | pitch), end, velocity);
  }
  return advance(m, event.step);
}

// The index after the F7 continuation events that follow `index`.
std::size_t continuation_end(machine& m, std::size_t index) {
  std::size_t end = index + 1;
  while (end < m.events.size() && m.events[end].code == CMD_CONTINUATION) ++end;
  m.executed += end - index - 1;
  return end;
}

// The bytes the continuation events after `index` carry, appended.
void gather_continuation(const machine& m, std::size_t index, std::size_t end, std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = index + 1; i < end; ++i) {
    std::span<const std::uint8_t> carried = carried_bytes(m.source, m.events[i]);
    bytes.insert(bytes.end(), carried.begin(), carried.end());
  }
}

// A text event at the current tick in the track's body.
void write_text(machine& m, std::span<const std::uint8_t> text) {
  note_early_event(m);
  append_meta(m.out, delta_to(m, output_tick(m.tick)), META_TEXT, text);
}

// `name`, when there is one, goes as a text event just before the message.
void send_template(machine& m, std::span<const std::uint8_t> source, const track_event& event,
                   std::span<const std::uint8_t> name = {}) {
  exclusive_values values{event.p1, event.p2, m.channel};
  switch (assemble_exclusive(source, values, m.scratch)) {
    case exclusive_status::built:
      if (!name.empty()) write_text(m, name);
      write_exclusive(m, m.scratch);
      break;
    case exclusive_status::empty:
      warn(m, warning::exclusive_empty, [] { return "empty exclusive message skipped"; });
      break;
    case exclusive_status::invalid:
      warn(m, warning::exclusive_invalid,
           [] { return "exclusive message with an invalid byte (80 or above) dropped"; });
      break;
  }
}

outcome user_exclusive(machine& m, const track_event& event) {
  if (m.sending) {
    std::size_t entry = event.code - CMD_USER_EXCLUSIVE_1;
    std::span<const std::uint8_t> name;
    if (!m.options.plain) name = trimmed_text(m.song.user_exclusive_name[entry]);
    send_template(m, m.song.user_exclusive[entry], event, name);
  }
  return advance(m, event.step);
}

outcome track_exclusive(machine& m, std::size_t at, const track_event& event) {
  std::size_t end = continuation_end(m, at);
  m.index = end;
  if (m.sending) {
    if (end == at + 1) {
      warn(m, warning::exclusive_no_data, [] { return "track exclusive without data skipped"; });
    } else {
      std::vector<std::uint8_t> source;
      gather_continuation(m, at, end, source);
      send_template(m, source, event);
    }
  }
  return advance(m, event.step);
}

// F6: text of its own and of the continuation events after it, written
// as a text event on every track that is not muted, unless plain.
outcome comment(machine& m, std::size_t at, const track_event& event) {
  std::size_t end = continuation_end(m, at);
  m.index = end;
  if (!m.muted && !m.options.plain) {
    std::span<const std::uint8_t> own = carried_bytes(m.source, event);
    std::vector<std::uint8_t> text(own.begin(), own.end());
    gather_continuation(m, at, end, text);
    auto trimmed = trimmed_text(text);
    if (!trimmed.empty()) write_text(m, trimmed);
  }
  return outcome::go_on;
}

// Yamaha DX/TX/FB-01 parameter changes, addressed by the track's channel.
outcome yamaha_parameter(machine& m, const track_event& event) {
  const unsigned n = 0x10 | m.channel;
  unsigned parameter = event.p1;
  unsigned value = event.p2;
  switch (event.code) {
    case 0xC0:
    case 0xC1:
    case 0xC2: {
      // The parameter's bit 7 goes into the group byte; the value is 7-bit.
      // (An RCP 3.0 parameter above 8 bits has no place there.)
      if (parameter > 0xFF) {
        warn_data_byte(m, event.code);
        break;
      }
      static constexpr unsigned groups[] = {0x08, 0x00, 0x04};
      unsigned group = groups[event.code - 0xC0] | parameter >> 7;
      send_exclusive(m, {0x43, n, group, parameter & 0x7F, value & 0x7F});
      break;
    }
    case 0xC5:  // FB-01: the value goes in two nibbles
      send_exclusive(m, {0x43, n, 0x15, parameter, value & 0x0F, value >> 4});
      break;
    case 0xC6:
      send_exclusive(m, {0x43, 0x75, m.channel, 0x10, parameter, value});
      break;
    case 0xCA:
    case 0xCB:
      send_exclusive(m, {0x43, n, 0x10, event.code == 0xCA ? 0x7Bu : 0x7Cu, parameter, value});
      break;
    default: {
      unsigned group = 0;
      switch (event.code) {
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
  return advance(m, event.step);
}

outcome device_command(machine& m, const track_event& event) {
  std::uint16_t low = event.p1;
  std::uint8_t value = event.p2;
  switch (event.code) {
    case CMD_YAMAHA_BASE:
      m.yamaha.address_high = low;
      m.yamaha.address_middle = value;
      break;
    case CMD_YAMAHA_DEVICE:
      m.yamaha.device = low;
      m.yamaha.model = value;
      break;
    case CMD_YAMAHA_PARAMETER:
      send_exclusive(m, {0x43, m.yamaha.device, m.yamaha.model, m.yamaha.address_high, m.yamaha.address_middle,
                         low, value});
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
  return advance(m, event.step);
}

// Port and channel from a channel code: 0 off, 1-16 port A, 17-32 port B.
void select_channel(machine& m, unsigned code) {
  m.sending = code != 0 && !m.muted;
  if (code != 0) {
    m.port = static_cast<std::uint8_t>((code - 1) >> 4);
    m.channel = static_cast<std::uint8_t>((code - 1) & 0x0F);
  }
}

outcome change_channel(machine& m, const track_event& event) {
  if (event.p1 > 32) {
    warn(m, warning::channel_change, [&] { return "channel change to " + std::to_string(event.p1) + " ignored"; });
  } else {
    select_channel(m, event.p1);
  }
  return advance(m, event.step);
}

// A tempo or key change for the conductor, at the current tick; the
// bytes of its event count for the budget as they would in a track of its
// own.
void add_conductor_change(machine& m, change_kind kind, std::uint32_t value) {
  std::uint32_t tick = output_tick(m.tick);
  std::size_t bytes = meta_size(tick - m.conductor_tick, kind == change_kind::tempo ? 3 : 2);
  m.conductor_bytes += bytes;
  m.checkpoint = m.checkpoint > bytes ? m.checkpoint - bytes : 0;
  m.conductor.push_back({tick, value, kind});
  m.conductor_tick = tick;
}

void add_tempo(machine& m, unsigned bpm) {
  if (bpm < 4) warn(m, warning::tempo_slow, [] { return "tempo below 4 BPM; the slowest SMF tempo used"; });
  add_conductor_change(m, change_kind::tempo, tempo_microseconds(bpm));
}

// Tempo relative to the header's: ratio 64 is 100 %. The new tempo is
// rounded down to whole quarter notes per minute.
outcome change_tempo(machine& m, const track_event& event) {
  unsigned ratio = event.p1;
  if (ratio == 0) {
    warn(m, warning::tempo_ratio_zero, [] { return "tempo ratio 0 ignored"; });
  } else {
    if (event.p2 != 0) {
      warn(m, warning::tempo_gradation, [] { return "tempo gradation not reproduced; tempo changed at once"; });
    }
    add_tempo(m, m.song.tempo * ratio / 64u);
  }
  return advance(m, event.step);
}

outcome change_key(machine& m, const track_event& event) {
  std::int8_t sharps = 0;
  std::uint8_t minor = 0;
  if (decode_key(event.step, sharps, minor)) {
    add_conductor_change(m, change_kind::key, event.step);
  } else {
    warn(m, warning::key_code, [&] { return "key signature code " + hex(event.step) + " ignored"; });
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

outcome loop_end(machine& m, const track_event& event) {
  if (m.loops.empty()) {
    warn(m, warning::dangling_loop_end, [] { return "loop end without a loop start ignored"; });
    return outcome::go_on;
  }
  loop_frame& frame = m.loops.back();
  if (frame.remaining < 0) {
    // The count is read when the loop end is first reached.
    int passes = event.step == 0 ? m.options.endless_loop_passes : event.step;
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

// An RCP 3.0 FC names the measure it replays as well as its first event;
// the event decides, and a measure number that disagrees is reported once.
void check_jump_measure(machine& m, const track_event& jump) {
  if (m.song.format != rcp_format::rcp3 || jump.p2 == 0) return;
  warn(m, warning::jump_measure, [&] {
    auto measure_ends = std::count_if(m.events.begin(), m.events.begin() + jump.p1,
                                      [](const track_event& event) { return event.code == CMD_MEASURE_END; });
    return "same-measure jump to event " + std::to_string(jump.p1) + " names measure " +
           std::to_string(jump.step + 1) + "; the event lies in measure " + std::to_string(measure_ends + 1) +
           ", which is played";
  });
}

// FC: replay the measure that starts at the target event up to its FD,
// then go on after the FC. A jump to another FC follows that one; a chain
// that comes back to a jump it already took would never end.
outcome same_measure(machine& m, std::size_t at, const track_event& jump) {
  if (m.replay.active) {
    // Replays do not nest: another FC ends the measure being replayed.
    m.index = m.replay.return_index;
    m.replay.active = false;
    return outcome::go_on;
  }
  // Most tracks never jump: the marks are made at the first jump.
  if (m.jump_seen.empty()) m.jump_seen.assign(m.events.size(), 0);
  ++m.jump_number;
  m.jump_seen[at] = m.jump_number;
  const track_event* event = &jump;
  for (;;) {
    std::size_t target = event->p1;
    if (target >= m.events.size()) {
      const char* target_kind = m.song.format == rcp_format::rcp3 ? "target " : "offset ";
      warn(m, warning::jump_target, [&] {
        return "same-measure jump to " + std::string(target_kind) + std::to_string(event->data) +
               " outside the track ignored";
      });
      return outcome::go_on;
    }
    check_jump_measure(m, *event);
    if (m.jump_seen[target] == m.jump_number) return fail(m, "same-measure jumps form a cycle");
    m.jump_seen[target] = m.jump_number;
    event = &m.events[target];
    if (event->code != CMD_SAME_MEASURE) {
      m.replay = {true, at + 1};
      m.index = target;
      return outcome::go_on;
    }
    if (++m.executed > m.events_left) return events_exceeded(m);
  }
}

// The measure under way ends at the current tick.
void close_measure(machine& m) {
  if (m.tick > m.measure_start) {
    m.result.measures.push_back(static_cast<std::uint32_t>(m.tick - m.measure_start));
  }
  m.measure_start = m.tick;
}

outcome measure_end(machine& m) {
  close_measure(m);
  if (m.replay.active) {
    m.index = m.replay.return_index;
    m.replay.active = false;
  }
  return outcome::go_on;
}

// The commands numbered in ranges: user exclusives, Yamaha parameters and
// the device commands; any other code is undefined and takes no time.
outcome ranged_command(machine& m, const track_event& event) {
  std::uint8_t code = event.code;
  if (code >= CMD_USER_EXCLUSIVE_1 && code <= CMD_USER_EXCLUSIVE_8) return user_exclusive(m, event);
  if (code >= 0xC0 && code <= 0xCF && code != 0xC4) return yamaha_parameter(m, event);
  if (code >= CMD_YAMAHA_BASE && code <= CMD_XG_PARAMETER) return device_command(m, event);
  if (code >= CMD_ROLAND_MKS7 && code <= CMD_ROLAND_DEVICE) return device_command(m, event);
  warn(m, warning::undefined_command, [&] { return "undefined command " + hex(code) + " ignored"; });
  return outcome::go_on;
}

// The one dispatch: every event of every track is executed here. `at` is
// its index; m.index is already the next one.
inline outcome execute_event(machine& m, std::size_t at, const track_event& event) {
  // Notes and channel messages, most of the events, are looked at first.
  if (event.code < 0x80) [[likely]] return play_note(m, event);
  if (event.code >= CMD_CHANNEL_PRESSURE && event.code <= CMD_PITCH_BEND) return channel_message(m, event);
  switch (event.code) {
    case CMD_TRACK_EXCLUSIVE:
      return track_exclusive(m, at, event);
    case CMD_EXTERNAL:  // MCI or RUN text for the host computer: nothing to send
      m.index = continuation_end(m, at);
      return advance(m, event.step);
    case CMD_BANK_LSB_PROGRAM:
      return bank_and_program(m, event, 0x20);
    case CMD_BANK_MSB_PROGRAM:
      return bank_and_program(m, event, 0x00);
    case CMD_KEY_SCAN:
      return advance(m, event.step);
    case CMD_CHANNEL:
      return change_channel(m, event);
    case CMD_TEMPO:
      return change_tempo(m, event);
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
      return ranged_command(m, event);
  }
}

outcome run(machine& m) {
  const std::span<const track_event> events = m.events;
  const std::uint64_t events_left = m.events_left;
  // Notes due at the current tick end before its events, or, when gate
  // ends hold, once the tick has moved on.
  const std::int64_t off_lag = m.source.gate_end_holds ? 1 : 0;
  while (m.index < events.size()) {
    if (++m.executed > events_left) [[unlikely]] return events_exceeded(m);
    if (m.out.size() >= m.checkpoint) [[unlikely]] {
      if (see_to_budget(m) == outcome::failed) return outcome::failed;
    }
    if (m.next_off <= m.tick - off_lag) switch_off_due(m, m.tick - off_lag);
    std::size_t at = m.index++;
    outcome result = execute_event(m, at, events[at]);
    if (result != outcome::go_on) [[unlikely]] {
      // The end event came first, but the file still ends before the size
      // the track states: what should follow the track is missing.
      if (result == outcome::finished && m.track.cut_short) {
        warn(m, warning::cut_short, [] { return "track size runs past the end of the file"; });
      }
      return result;
    }
  }
  if (m.track.cut_short) warn(m, warning::cut_short, [] { return "track data cut short by the end of the file"; });
  return outcome::finished;
}

// What the tracks before left of a budget of `total`.
template <typename count>
count left_of(count total, count used) {
  return used < total ? total - used : 0;
}

void start_track(machine& m) {
  const rcp_track& track = m.track;
  m.events = m.source.events;
  m.events_left = left_of(m.options.max_events, m.before.events);
  m.bytes_left = left_of(m.options.max_smf_bytes, m.before.smf_bytes);
  m.tick = track.step_shift;
  m.measure_start = m.tick;
  m.muted = (track.mode & 1) != 0;
  m.max_tick = std::min(m.options.max_tick, SMF_MAX_DELTA);
  m.note_end.fill(NOT_SOUNDING);
  set_up_wheel(m.wheel, m.source.longest_gate);
  // Room for most bodies: a note-on and a note-off per event.
  m.out.reserve(std::min(8 * m.events.size() + 16, BODY_BLOCK_SIZE));
  set_checkpoint(m);
  if (track.channel < 0x20) {
    select_channel(m, track.channel + 1u);
  } else {
    if (track.channel < 0x80) {
      warn(m, warning::channel_byte, [&] { return "channel byte " + hex(track.channel) + " invalid; track is off"; });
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

// The notes still sounding end, then the track; it fails when that takes
// the track past the song's SMF budget.
outcome finish_track(machine& m) {
  close_measure(m);
  switch_off_due(m, NO_OFFS_DUE - 1);
  m.result.end_tick = std::max(output_tick(m.tick), m.last_note_off);
  append_end_of_track(m.out, delta_to(m, m.result.end_tick));
  if (bytes_made(m) > m.bytes_left) return smf_exceeded(m);
  return outcome::finished;
}

}  // namespace

std::string smf_exceeded_text(std::size_t max_smf_bytes) {
  return "the SMF would exceed " + std::to_string(max_smf_bytes) + " bytes";
}

std::uint32_t tempo_microseconds(unsigned bpm) {
  if (bpm == 0 || 60'000'000u / bpm > SMF_SLOWEST_TEMPO) return SMF_SLOWEST_TEMPO;
  // Above 60 million quarter notes a minute, the fastest an SMF holds.
  return std::max(60'000'000u / bpm, 1u);
}

bool decode_key(unsigned code, std::int8_t& sharps, std::uint8_t& minor) {
  if (code >= 0x20) return false;
  int count = code & 0x07;
  sharps = static_cast<std::int8_t>((code & 0x08) ? -count : count);
  minor = (code >> 4) & 1;
  return true;
}

bool execute_track(const rcp_song& song, const rcp_track& track, const track_events& events,
                   const play_options& options, const song_usage& before, track_result& result,
                   diagnostics& diag) {
  result = track_result{};
  machine m{song, track, events, options, before, result, diag};
  start_track(m);
  bool played = run(m) != outcome::failed && finish_track(m) != outcome::failed;
  if (!m.out.empty()) {
    result.body_size += m.out.size();
    result.body.push_back(std::move(m.out));
  }
  result.conductor = std::move(m.conductor);
  result.conductor_bytes = m.conductor_bytes;
  result.executed = m.executed;
  result.ports = m.ports;
  result.plays = m.ports != 0;
  return played;
}

}  // namespace rcp2smf
