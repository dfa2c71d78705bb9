// The PMD sound driver: plays a compiled song as PMD 4.8 does and gives the
// register writes it makes, each at its time in master-clock cycles. It
// keeps the chip's Timer A and Timer B from the values it writes: the
// sequencer ticks on Timer B's overflows, the SSG drums and fades on Timer
// A's.
//
// Two boards: the PC-9801-86 (PMD86 on a YM2608 at 7,987,200 Hz: A-F on
// FM 1-6, SSG drums and the YM2608's rhythm sounds together, as without /N)
// and the PC-9801-26K (PMD.COM on a YM2203 at 3,993,600 Hz: A-C on FM 1-3,
// D-F on channel 3's operators, no J, SSG drums only).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pmd_song.h"

namespace pmd {

enum class board { pc98_86, pc98_26k };

std::uint32_t master_clock(board b);

// What a board is called: pmd2wav's name for it (its --board value), the
// board, the driver that plays on it and its chip.
struct board_names {
  std::string_view name, card, driver, chip;
};
board_names names_of(board b);

// The driver's parts: A-K at their place in the song's header (PART_A to
// PART_K), then the three extension parts of FM channel 3 that #FM3Extend
// starts on the YM2608.
inline constexpr std::size_t PART_EXTENSION_1 = 11, PART_EXTENSION_2 = 12, PART_EXTENSION_3 = 13;
inline constexpr std::size_t DRIVER_PART_COUNT = 14;

// FM channel 3's parts, each with slots of its own: C, then the extension
// parts on the 86 board, D-F on the 26K board.
std::array<std::size_t, 4> channel3_parts(board b);

// The channel number a key write (28h) gives part `part`'s FM channel: A-C
// 0-2, D-F 4-6 on the 86 board; 2 for all of channel 3's parts. None for
// the others.
std::optional<int> fm_key_channel(board b, std::size_t part);

// The maker of the driver's own writes: its start, the tempo, a fade's end.
inline constexpr std::uint8_t BY_DRIVER = 0xff;

// Who made a write: the part whose tick or command made it (its index
// among the driver's parts), or BY_DRIVER; and whether it is the SSG
// drum's (the drum effect's writes, on SSG channel 3), whoever started it.
struct write_maker {
  std::uint8_t part = BY_DRIVER;
  bool drum = false;
  friend bool operator==(const write_maker&, const write_maker&) = default;
};

struct register_write {
  std::uint64_t clock = 0;
  std::uint8_t port = 0;  // 1 = the YM2608's second register bank
  std::uint8_t address = 0;
  std::uint8_t value = 0;
  // Touches only the timers (24h-26h, or 27h leaving channel 3's mode as it
  // was): a log of what sounds may drop it.
  bool timer_only = false;
  write_maker maker{};
  // A key write for FM channel 3: the slots (high nibble) each of
  // channel3_parts owned when it was made. Zero on other writes.
  std::array<std::uint8_t, 4> channel3_slots{};
  friend bool operator==(const register_write&, const register_write&) = default;
};

struct warning {
  std::string part;  // "A"-"K", or "FM3 extension 1"-"3"
  std::size_t offset = 0;  // into the song's data (file offset - 1)
  std::string message;
};

// One LFO of a part (PMD has two, LFO1 and LFO2 ("B")).
struct lfo_state {
  std::uint8_t delay = 0, speed = 0, time = 0;
  std::int8_t step = 0;
  std::uint8_t delay_set = 0, speed_set = 0, time_set = 0;
  std::int8_t step_set = 0;
  std::int16_t value = 0;
  std::int8_t depth_change = 0;  // MD's step change
  std::uint8_t depth_speed = 0, depth_speed_set = 0;
  std::uint8_t depth_count = 255, depth_count_set = 255;  // 255: for ever
  std::uint8_t waveform = 0;
  bool pitch = false, volume = false, free_running = false;  // the * switch
  bool timer_a = false;  // MX: steps per Timer A tick
  std::uint8_t volume_slots = 0;  // MM (slots in the high nibble)
};

enum class part_kind : std::uint8_t { none, fm, ssg, pcm, rhythm };

// One part's work area, as PMD keeps it.
struct part_state {
  part_kind kind = part_kind::none;
  std::string name;
  std::uint8_t port = 0, channel = 0;  // FM: register bank and channel 0-2; SSG: 0-2
  int fm3_index = -1;  // 0 = C, 1-3 = the extension parts, else -1
  bool active = false;  // has an address to play
  std::size_t address = 0;
  std::optional<std::size_t> loop_point;  // L
  std::uint8_t length = 1;  // remaining clocks of the note
  std::uint8_t gate = 0;    // key off when length <= gate
  std::uint8_t gate_q = 0, gate_fraction = 0, gate_minimum = 0, gate_random = 0;
  std::uint16_t pitch = 0;  // FM: block<<11 | F-number; SSG: tone period; 0: none
  std::int16_t detune = 0;
  std::int16_t portamento = 0, portamento_step = 0, portamento_rest = 0;
  bool portamento_on = false;
  int volume = 0;
  std::uint8_t volume_once = 0;  // next note's volume + 1, 0 = none
  std::int8_t transpose = 0, master_transpose = 0;
  std::array<lfo_state, 2> lfo{};
  // SSG software envelope: state -1 = format 2, 0 attack (AL), 1 decay,
  // 2 release, 3 none.
  int env_state = 3;
  int env_ar = 0, env_dr = 0, env_sr = 0, env_rr = 0, env_sl = 0, env_al = 0;
  int env_arc = 0, env_drc = 0, env_src = 0, env_rrc = 0;
  int env_volume = 0, env_phase = 0;  // env_phase: format 2's 1-4, 0 = off
  bool env_timer_a = false, detune_extended = false;
  std::uint8_t pan = 0xc0;  // B4h: L, R, AMS, PMS
  std::uint8_t tone_mix = 7;  // SSG P: 1 tone, 2 noise
  std::uint8_t voice_number = 0;
  std::uint8_t loop_flag = 0;  // 1 looped, 3 ended
  std::uint8_t carriers = 0, slot_mask = 0xf0, voice_mask = 0xff;
  std::array<std::uint8_t, 4> tl{};  // slots 1, 3, 2, 4 as the voice lists them
  std::uint8_t alg_fb = 0;
  std::uint8_t mask = 0;  // bit1 SSG drum, bit5 s0, bit6 m command
  int keyoff_flag = -1;   // bit0/bit2..: keyed off; 2: tie, no key off
  std::uint8_t note = 255, last_note = 255;  // 255 = rest
  std::uint8_t hlfo_delay = 0, hlfo_delay_count = 0;
  std::uint8_t slot_delay = 0, slot_delay_count = 0, slot_delay_mask = 0;
  std::size_t commands_this_tick = 0;
  std::uint32_t notes_keyed = 0;  // key-ons of notes on slots the part owns
};

struct ssg_effect_state {
  int priority = 0;  // 0 = none playing, 1 = SSG drum
  std::size_t effect = 0, frame = 0;
  int count = 0;
  int tone = 0, tone_sweep = 0;
  int noise = 0, noise_sweep = 0, noise_count = 0;
};

// Where PMD's versions differ.
struct driver_options {
  // PMD 4.8r and later step an SSG part's software envelope once when a
  // rest or a tied note is read; earlier versions do not.
  bool envelope_step_at_rest = true;
};

// The driver's whole state. What a caller reads: `now` (the time played
// up to), `ticks` (Timer B ticks so far), `loop_count` (PMD's loop counter:
// 1 after the first pass, 2 after the first loop, -1 once every part has
// ended), loop1_tick/loop1_clock and loop2_tick/loop2_clock (T1 and T2,
// once reached), `warnings`, and next_timer_a/next_timer_b (the next
// overflows, in master-clock cycles; next_event gives the sooner). The
// parts and the drum effect are the driver's own: part_reports tells of
// the parts, and each write says who made it.
struct driver {
  board chip = board::pc98_86;
  driver_options options;
  const song* music = nullptr;
  std::vector<std::uint8_t> loop_counters;  // F8's counter bytes, by offset
  std::vector<bool> ended_here;  // undefined bytes, ended as PMD ends them
  std::array<part_state, DRIVER_PART_COUNT> parts{};  // A-K, the YM2608's FM3 extensions 1-3
  // Time: master-clock cycles.
  std::uint64_t now = 0;
  std::uint64_t next_timer_a = ~std::uint64_t{0}, next_timer_b = ~std::uint64_t{0};
  std::uint8_t timer_a_value = 0, timer_b_value = 0;  // the registers
  std::uint8_t timer_b_reload = 0;  // the value the counter runs with
  std::uint64_t ticks = 0;
  std::uint32_t timer_a_ticks = 0, timer_a_at_last_tick = 0;
  // Tempo.
  int tempo_b = 200, tempo_b_saved = 200, tempo_48 = 0, tempo_48_saved = 0;
  // Chip registers as written (for read-modify-write of 07h).
  std::array<std::array<std::uint8_t, 256>, 2> registers{};
  std::uint8_t last_27 = 0;
  // Shared driver state.
  std::array<std::array<std::uint8_t, 3>, 2> keyed_slots{};
  int loop_work = 0;
  int loop_count = 0;  // PMD's status2; -1 when every part has ended
  bool tie_pending = false;
  int volume_once_pending = 0;
  std::uint8_t fm3_alg_fb = 0;
  std::uint8_t ch3_mode = 0x3f;
  std::uint8_t fm3_special_parts = 0;
  bool slot_detune_on = false;
  std::array<std::int16_t, 4> slot_detune{};
  int noise_period = 0, noise_last = 0;
  std::size_t rhythm_pattern = 0;  // R pattern being played
  bool rhythm_dummy = true;  // no pattern: the next byte is R's end
  std::uint16_t drum_hits = 0;  // the SSG drums last keyed
  std::array<std::uint8_t, 6> rhythm_levels{};  // 18h-1Dh
  int rhythm_volume = 0;
  bool rhythm_sounds = false;  // K keys the YM2608's rhythm sounds too
  ssg_effect_state effect;
  int fade_speed = 0, fade_volume = 0;
  bool stop_after_fade = false, playing = true;
  // Volume-down settings (PMD's /DF, /DS, /DP, /DR; the song's C0 commands
  // change them, and return to the driver's own on 0). PMD.COM's own /DF
  // is 16, every other one 0 (PMD.DOC).
  int fm_volume_down = 0, ssg_volume_down = 0, pcm_volume_down = 0, rhythm_volume_down = 0;
  int fm_volume_down_default = 0;
  std::uint16_t random_seed = 0;
  int status1 = 0;
  std::uint8_t measure_length = 96;
  std::optional<std::uint64_t> loop1_tick, loop2_tick, loop1_clock, loop2_clock;
  std::vector<warning> warnings;
  std::vector<register_write> pending;
  write_maker maker{};  // of the writes being made
};

// Resets the chip as PMD's start of play does and reads each part's start;
// those writes come at time 0, the first tick one Timer B period later.
void start_driver(driver& d, const song& s, board b, const driver_options& options = {});

// Plays up to until_clock (inclusive) and appends the writes made meanwhile.
void run_driver(driver& d, std::uint64_t until_clock, std::vector<register_write>& out);

// Plays tick by tick until the loop counter reaches target (1 = the end of
// the first pass, 2 = the end of the first loop), every part has ended or
// max_ticks ticks have passed; the writes go to out. True when reached.
bool run_until_loop(driver& d, int target, std::uint64_t max_ticks, std::vector<register_write>& out);

bool all_parts_ended(const driver& d);

// The time of the driver's next timer overflow, in master-clock cycles;
// none once both timers are stopped.
std::optional<std::uint64_t> next_event(const driver& d);

// One of the driver's parts as it has played so far.
struct part_report {
  std::size_t index = 0;  // among the driver's parts
  part_kind kind = part_kind::none;
  std::string name;  // "A"-"K", or "FM3 extension 1"-"3"
  // Key-ons of notes: an FM part's on slots it owns, an SSG part's; none
  // counted for J and K.
  std::uint32_t notes_keyed = 0;
};

// The parts the board has, in the order of their indices.
std::vector<part_report> part_reports(const driver& d);

}  // namespace pmd
