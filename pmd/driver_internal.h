// The driver's parts as its files share them: the part slots, a command
// as a part reads it, what reading notes does on each kind of channel, and
// what each file gives the others. Only the driver's own files in pmd/
// include it; it is no part of the library's interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "pmd_driver.h"

namespace pmd::driver_internal {

// Part slots in the driver's table.
inline constexpr std::size_t FM_A = PART_A, SSG_G = PART_G, EXTENSION_1 = PART_EXTENSION_1;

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

// What reading a part's next event left to do in this tick.
enum class read_result { done, modulate, stopped };

inline constexpr std::uint64_t NEVER = ~std::uint64_t{0};  // a timer that is stopped

// ---------------------------------------------------------------------------
// pmd_driver.cpp: the register writes, the song's bytes, the reading of a
// part, the timers' ticks and the start of play

void write(driver& d, int port, int address, int value);
void write_fm(driver& d, const part_state& p, int address, int value);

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

// The SSG drum's writes, whichever part started it.
inline write_maker drum_maker(const driver& d) { return {d.maker.part, true}; }

// Channel 3's part `index` (0 = C): an extension part on the 86 board,
// D-F on the 26K.
std::size_t fm3_part_index(const driver& d, int index);
std::uint8_t byte_at(const driver& d, std::size_t offset);
std::int8_t signed_at(const driver& d, std::size_t offset);
std::uint16_t word_at(const driver& d, std::size_t offset);
void warn(driver& d, const part_state& p, std::size_t offset, std::string message);

// The part stops for good (a bad offset, or no time passing).
void stop_part(driver& d, part_state& p, std::size_t offset, std::string message);

// The byte at the part's position as the driver sees it: past the end of
// the song, or where an undefined command was met, it is the end of part.
std::uint8_t code_at(driver& d, part_state& p, std::size_t offset);

void end_at_undefined(driver& d, part_state& p, std::size_t offset);
int clamp(int value, int low, int high);
int random_below(driver& d, int range);

// A note byte's low nibble: a rest, else a pitch (or NOTE_AGAIN).
bool is_rest(std::uint8_t note);

void tempo_from_timer_b(driver& d);
void timer_b_from_tempo(driver& d);

// The gate of the note just read (q, Q, random q, minimum length, &&).
std::size_t compute_gate(driver& d, part_state& p, std::size_t at);

// Reaching the part's end: back to L, or the part rests there for good.
// False when the part has stopped.
bool part_end(part_state& p, std::size_t& at);

bool too_many_commands(driver& d, part_state& p, std::size_t at);

// Reads the part's commands up to its next note or rest.
read_result read_part(driver& d, part_state& p, const part_voice& voice);

// ---------------------------------------------------------------------------
// driver_fm.cpp: the FM parts

bool is_fm3(const part_state& p);
std::array<std::uint8_t, 25> voice_registers(const driver& d, std::uint8_t number);
void fm3_check_mode(driver& d, part_state& p);
void fm_silence_voice_slots(driver& d, part_state& p);
void fm_set_voice(driver& d, part_state& p, std::uint8_t number);

// Unmasked: the voice again, its modulators' TL as they were.
void fm_unmask(driver& d, part_state& p);

// A new pan on an FM part; channel 3's parts all keep the one pan.
void set_pan(driver& d, part_state& p, int pan);

void fm_slot_mask(driver& d, part_state& p, std::uint8_t value);
void fm_tl_command(driver& d, part_state& p, std::size_t at);
void fm_feedback_command(driver& d, part_state& p, std::int8_t value);
void start_extension_part(driver& d, std::size_t index, std::size_t offset);
void slot_detune_command(driver& d, part_state& p, std::size_t at, bool relative);
void fm_tick(driver& d, part_state& p);

// ---------------------------------------------------------------------------
// driver_ssg.cpp: the SSG parts and drums

void ssg_effect_end(driver& d);
void ssg_effect_start(driver& d, std::size_t drum);
void ssg_effect_timer_a(driver& d);

// F0h: AL, DD, SR, RR.
void ssg_envelope_old(driver& d, part_state& p, std::size_t at);

// CDh: AR, DR, SR, SL<<4 | RR, AL.
void ssg_envelope_new(driver& d, part_state& p, std::size_t at);

void ssg_tick(driver& d, part_state& p);

// ---------------------------------------------------------------------------
// driver_rhythm.cpp: the YM2608's rhythm sounds, the K part and part J

void rhythm_key(driver& d, std::uint8_t keys);
void rhythm_level(driver& d, std::uint8_t value);
void rhythm_level_relative(driver& d, std::size_t at);
void rhythm_pan(driver& d, std::uint8_t value);
void rhythm_master(driver& d, int value, bool scaled);
void rhythm_master_relative(driver& d, std::int8_t change);
void rhythm_tick(driver& d, part_state& p);

// Part J: PMD86 plays it on the board's own PCM, which TH02 leaves without
// samples; it is read for its timing and loop only.
void pcm_tick(driver& d, part_state& p);

// ---------------------------------------------------------------------------
// driver_modulation.cpp: LFOs, the SSG envelope and portamento

void lfo_restart_at_note(driver& d, part_state& p);
void lfo_tick_at_tie(driver& d, part_state& p);
void lfo_parameters(driver& d, part_state& p, int which, std::size_t at);

// * and *B: bit 0 pitch, bit 1 volume, bit 2 free-running.
void lfo_switch(driver& d, part_state& p, int which, std::uint8_t value);

void lfo_delay(part_state& p, int which, std::uint8_t delay);
void lfo_depth(driver& d, lfo_state& l, std::size_t at);

// The count of MD's steps: bit 7 picks LFO2, 0 is for ever.
void lfo_depth_count(part_state& p, std::uint8_t n);

int rate_count(int rate);
bool envelope_step(part_state& p);
bool envelope_tick(driver& d, part_state& p);

// The part's LFOs and portamento for this tick: bit 0 pitch, bit 1 volume.
int modulation_tick(driver& d, part_state& p);

// ---------------------------------------------------------------------------
// driver_commands.cpp: the parts' commands

command_result fm_command(driver& d, part_state& p, std::size_t at);
command_result ssg_command(driver& d, part_state& p, std::size_t at);
command_result rhythm_part_command(driver& d, part_state& p, std::size_t at);
command_result pcm_command(driver& d, part_state& p, std::size_t at);

}  // namespace pmd::driver_internal
