// The bytes of a compiled PMD song's parts: notes, the part's end, the R
// patterns' hits, and the commands (B1h-FFh, the same on every part), each
// by its name (the MML it comes from in the comment) with the number of
// parameter bytes that follow it. The driver reads the parts by these, and
// the tests' song builder writes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pmd {

// 00h-7Fh: a note, octave in the high nibble, then its length in clocks.
// Low nibble 0-11 is C to B; these two are no pitch.
inline constexpr std::uint8_t NOTE_AGAIN = 0x0C;  // x: the part's last note
inline constexpr std::uint8_t NOTE_REST = 0x0F;   // r
inline constexpr std::uint8_t PART_END = 0x80;

// The K part plays R patterns by number (00h-7Fh, one byte each). In an R
// pattern 00h-7Fh is a rest with its length, 80h-BFh a hit (the drums in
// its low six bits and the next byte) with its length, C0h-FEh commands,
// and FFh the pattern's end.
inline constexpr std::uint8_t PATTERN_HIT = 0x80;
inline constexpr std::uint8_t PATTERN_FIRST_COMMAND = 0xC0;
inline constexpr std::uint8_t PATTERN_END = 0xFF;

inline constexpr std::uint8_t CMD_VOICE = 0xFF;                   // @
inline constexpr std::uint8_t CMD_GATE = 0xFE;                    // q
inline constexpr std::uint8_t CMD_VOLUME = 0xFD;                  // V, v
inline constexpr std::uint8_t CMD_TEMPO = 0xFC;                   // T, t, T±, t±
inline constexpr std::uint8_t CMD_TIE = 0xFB;                     // &
inline constexpr std::uint8_t CMD_DETUNE = 0xFA;                  // D
inline constexpr std::uint8_t CMD_LOOP_START = 0xF9;              // [
inline constexpr std::uint8_t CMD_LOOP_END = 0xF8;                // ]
inline constexpr std::uint8_t CMD_LOOP_EXIT = 0xF7;               // :
inline constexpr std::uint8_t CMD_LOOP_POINT = 0xF6;              // L
inline constexpr std::uint8_t CMD_TRANSPOSE = 0xF5;               // _
inline constexpr std::uint8_t CMD_VOLUME_UP = 0xF4;               // )
inline constexpr std::uint8_t CMD_VOLUME_DOWN = 0xF3;             // (
inline constexpr std::uint8_t CMD_LFO = 0xF2;                     // M
inline constexpr std::uint8_t CMD_LFO_SWITCH = 0xF1;              // *
inline constexpr std::uint8_t CMD_SSG_ENVELOPE = 0xF0;            // E (four values)
inline constexpr std::uint8_t CMD_REGISTER_WRITE = 0xEF;          // y
inline constexpr std::uint8_t CMD_NOISE_PERIOD = 0xEE;            // w
inline constexpr std::uint8_t CMD_TONE_MIX = 0xED;                // P
inline constexpr std::uint8_t CMD_PAN = 0xEC;                     // p
inline constexpr std::uint8_t CMD_RHYTHM_KEY = 0xEB;              // \b, \s, …
inline constexpr std::uint8_t CMD_RHYTHM_LEVEL = 0xEA;            // \vb, \vs, …
inline constexpr std::uint8_t CMD_RHYTHM_PAN = 0xE9;              // \lb, \mb, \rb, …
inline constexpr std::uint8_t CMD_RHYTHM_MASTER = 0xE8;           // \V
inline constexpr std::uint8_t CMD_TRANSPOSE_RELATIVE = 0xE7;      // __
inline constexpr std::uint8_t CMD_RHYTHM_MASTER_RELATIVE = 0xE6;  // \V±
inline constexpr std::uint8_t CMD_RHYTHM_LEVEL_RELATIVE = 0xE5;   // \vb±, …
inline constexpr std::uint8_t CMD_HARDWARE_LFO_DELAY = 0xE4;      // #D
inline constexpr std::uint8_t CMD_VOLUME_UP_BY = 0xE3;            // )n
inline constexpr std::uint8_t CMD_VOLUME_DOWN_BY = 0xE2;          // (n
inline constexpr std::uint8_t CMD_HARDWARE_LFO = 0xE1;            // H
inline constexpr std::uint8_t CMD_HARDWARE_LFO_SWITCH = 0xE0;     // #
inline constexpr std::uint8_t CMD_MEASURE_LENGTH = 0xDF;          // Z
inline constexpr std::uint8_t CMD_VOLUME_ONCE_UP = 0xDE;          // )^
inline constexpr std::uint8_t CMD_VOLUME_ONCE_DOWN = 0xDD;        // (^
inline constexpr std::uint8_t CMD_STATUS = 0xDC;                  // ~
inline constexpr std::uint8_t CMD_STATUS_ADD = 0xDB;              // ~±
inline constexpr std::uint8_t CMD_PORTAMENTO = 0xDA;              // { }: two notes, a length
inline constexpr std::uint8_t CMD_SKIPPED_D9 = 0xD9;              // read past on every part
inline constexpr std::uint8_t CMD_SKIPPED_D8 = 0xD8;
inline constexpr std::uint8_t CMD_SKIPPED_D7 = 0xD7;
inline constexpr std::uint8_t CMD_LFO_DEPTH = 0xD6;               // MD
inline constexpr std::uint8_t CMD_DETUNE_RELATIVE = 0xD5;         // DD
inline constexpr std::uint8_t CMD_SSG_EFFECT = 0xD4;              // n
inline constexpr std::uint8_t CMD_FM_EFFECT = 0xD3;               // N
inline constexpr std::uint8_t CMD_FADE = 0xD2;                    // F
inline constexpr std::uint8_t CMD_SKIPPED_D1 = 0xD1;
inline constexpr std::uint8_t CMD_NOISE_PERIOD_RELATIVE = 0xD0;   // w±
inline constexpr std::uint8_t CMD_SLOT_MASK = 0xCF;               // s
inline constexpr std::uint8_t CMD_PCM_REPEAT = 0xCE;              // PCM repeat points
inline constexpr std::uint8_t CMD_SSG_ENVELOPE_2 = 0xCD;          // E (six values)
inline constexpr std::uint8_t CMD_DETUNE_EXTEND = 0xCC;           // DX
inline constexpr std::uint8_t CMD_LFO_WAVEFORM = 0xCB;            // MW
inline constexpr std::uint8_t CMD_LFO_TIMER_A = 0xCA;             // MX
inline constexpr std::uint8_t CMD_ENVELOPE_TIMER_A = 0xC9;        // EX
inline constexpr std::uint8_t CMD_SLOT_DETUNE = 0xC8;             // sd
inline constexpr std::uint8_t CMD_SLOT_DETUNE_RELATIVE = 0xC7;    // sdd
inline constexpr std::uint8_t CMD_FM3_EXTEND = 0xC6;              // #FM3Extend
inline constexpr std::uint8_t CMD_LFO_VOLUME_SLOTS = 0xC5;        // MM
inline constexpr std::uint8_t CMD_GATE_FRACTION = 0xC4;           // Q
inline constexpr std::uint8_t CMD_PAN_EXTENDED = 0xC3;            // px
inline constexpr std::uint8_t CMD_LFO_DELAY = 0xC2;               // M delay alone
inline constexpr std::uint8_t CMD_SLUR = 0xC1;                    // &&
inline constexpr std::uint8_t CMD_MASK = 0xC0;                    // m, and DF, DS, DP, DR
inline constexpr std::uint8_t CMD_LFO_2 = 0xBF;                   // MB
inline constexpr std::uint8_t CMD_LFO_2_SWITCH = 0xBE;            // *B
inline constexpr std::uint8_t CMD_LFO_2_DEPTH = 0xBD;             // MDB
inline constexpr std::uint8_t CMD_LFO_2_WAVEFORM = 0xBC;          // MWB
inline constexpr std::uint8_t CMD_LFO_2_TIMER_A = 0xBB;           // MXB
inline constexpr std::uint8_t CMD_LFO_2_VOLUME_SLOTS = 0xBA;      // MMB
inline constexpr std::uint8_t CMD_LFO_2_DELAY = 0xB9;             // MB delay alone
inline constexpr std::uint8_t CMD_TOTAL_LEVEL = 0xB8;             // O
inline constexpr std::uint8_t CMD_LFO_DEPTH_COUNT = 0xB7;         // MD's count
inline constexpr std::uint8_t CMD_FEEDBACK = 0xB6;                // FB
inline constexpr std::uint8_t CMD_SLOT_KEY_DELAY = 0xB5;          // sk
inline constexpr std::uint8_t CMD_PPZ_EXTEND = 0xB4;              // #PPZExtend
inline constexpr std::uint8_t CMD_GATE_MINIMUM = 0xB3;            // q's minimum
inline constexpr std::uint8_t CMD_MASTER_TRANSPOSE = 0xB2;        // _M
inline constexpr std::uint8_t CMD_GATE_RANDOM = 0xB1;             // q's random part

struct command_length {
  std::uint8_t code;
  std::uint8_t parameters;
};

// Every command and its parameter bytes. FCh and C0h have one more after
// some first bytes (see parameter_length).
inline constexpr command_length COMMANDS[] = {
    {CMD_VOICE, 1},
    {CMD_GATE, 1},
    {CMD_VOLUME, 1},
    {CMD_TEMPO, 1},
    {CMD_TIE, 0},
    {CMD_DETUNE, 2},
    {CMD_LOOP_START, 2},  // where its ] counts
    {CMD_LOOP_END, 4},    // times, the count, where its [ is
    {CMD_LOOP_EXIT, 2},   // where its ] is
    {CMD_LOOP_POINT, 0},
    {CMD_TRANSPOSE, 1},
    {CMD_VOLUME_UP, 0},
    {CMD_VOLUME_DOWN, 0},
    {CMD_LFO, 4},
    {CMD_LFO_SWITCH, 1},
    {CMD_SSG_ENVELOPE, 4},
    {CMD_REGISTER_WRITE, 2},
    {CMD_NOISE_PERIOD, 1},
    {CMD_TONE_MIX, 1},
    {CMD_PAN, 1},
    {CMD_RHYTHM_KEY, 1},
    {CMD_RHYTHM_LEVEL, 1},
    {CMD_RHYTHM_PAN, 1},
    {CMD_RHYTHM_MASTER, 1},
    {CMD_TRANSPOSE_RELATIVE, 1},
    {CMD_RHYTHM_MASTER_RELATIVE, 1},
    {CMD_RHYTHM_LEVEL_RELATIVE, 2},
    {CMD_HARDWARE_LFO_DELAY, 1},
    {CMD_VOLUME_UP_BY, 1},
    {CMD_VOLUME_DOWN_BY, 1},
    {CMD_HARDWARE_LFO, 1},
    {CMD_HARDWARE_LFO_SWITCH, 1},
    {CMD_MEASURE_LENGTH, 1},
    {CMD_VOLUME_ONCE_UP, 1},
    {CMD_VOLUME_ONCE_DOWN, 1},
    {CMD_STATUS, 1},
    {CMD_STATUS_ADD, 1},
    {CMD_PORTAMENTO, 3},
    {CMD_SKIPPED_D9, 1},
    {CMD_SKIPPED_D8, 1},
    {CMD_SKIPPED_D7, 1},
    {CMD_LFO_DEPTH, 2},
    {CMD_DETUNE_RELATIVE, 2},
    {CMD_SSG_EFFECT, 1},
    {CMD_FM_EFFECT, 1},
    {CMD_FADE, 1},
    {CMD_SKIPPED_D1, 1},
    {CMD_NOISE_PERIOD_RELATIVE, 1},
    {CMD_SLOT_MASK, 1},
    {CMD_PCM_REPEAT, 6},
    {CMD_SSG_ENVELOPE_2, 5},
    {CMD_DETUNE_EXTEND, 1},
    {CMD_LFO_WAVEFORM, 1},
    {CMD_LFO_TIMER_A, 1},
    {CMD_ENVELOPE_TIMER_A, 1},
    {CMD_SLOT_DETUNE, 3},
    {CMD_SLOT_DETUNE_RELATIVE, 3},
    {CMD_FM3_EXTEND, 6},  // where the three extension parts start
    {CMD_LFO_VOLUME_SLOTS, 1},
    {CMD_GATE_FRACTION, 1},
    {CMD_PAN_EXTENDED, 2},
    {CMD_LFO_DELAY, 1},
    {CMD_SLUR, 0},
    {CMD_MASK, 1},
    {CMD_LFO_2, 4},
    {CMD_LFO_2_SWITCH, 1},
    {CMD_LFO_2_DEPTH, 2},
    {CMD_LFO_2_WAVEFORM, 1},
    {CMD_LFO_2_TIMER_A, 1},
    {CMD_LFO_2_VOLUME_SLOTS, 1},
    {CMD_LFO_2_DELAY, 1},
    {CMD_TOTAL_LEVEL, 2},
    {CMD_LFO_DEPTH_COUNT, 1},
    {CMD_FEEDBACK, 1},
    {CMD_SLOT_KEY_DELAY, 2},
    {CMD_PPZ_EXTEND, 16},
    {CMD_GATE_MINIMUM, 1},
    {CMD_MASTER_TRANSPOSE, 1},
    {CMD_GATE_RANDOM, 1},
};

// A byte that is no command (a note, the part's end, 81h-B0h).
inline constexpr std::uint8_t NOT_A_COMMAND = 0xFF;

constexpr std::array<std::uint8_t, 256> command_lengths() {
  std::array<std::uint8_t, 256> lengths{};
  lengths.fill(NOT_A_COMMAND);
  for (const command_length& c : COMMANDS) {
    lengths[c.code] = c.parameters;
  }
  return lengths;
}

// Parameter bytes by code: NOT_A_COMMAND for the bytes that are none.
inline constexpr std::array<std::uint8_t, 256> COMMAND_LENGTHS = command_lengths();

constexpr bool is_command(std::uint8_t code) { return COMMAND_LENGTHS[code] != NOT_A_COMMAND; }

// Each command once, and they are B1h-FFh.
static_assert(std::size(COMMANDS) == 0x100 - 0xB1);
static_assert([] {
  for (int code = 0; code < 0x100; ++code) {
    if (is_command(static_cast<std::uint8_t>(code)) != (code >= 0xB1)) return false;
  }
  return true;
}());

// FCh's first byte: below FBh T (Timer B's value) alone, else one of these
// before a second byte (FCh and FBh read as FDh).
inline constexpr std::uint8_t TEMPO_FIRST_PREFIX = 0xFB;
inline constexpr std::uint8_t TEMPO_BEATS = 0xFF;              // t
inline constexpr std::uint8_t TEMPO_TIMER_B_RELATIVE = 0xFE;  // T±
inline constexpr std::uint8_t TEMPO_BEATS_RELATIVE = 0xFD;    // t±

// C0h's first byte: m (00h, 01h) alone, else a volume-down before its
// value (a relative one of 0 returns to the driver's own).
inline constexpr std::uint8_t MASK_OFF = 0x00;
inline constexpr std::uint8_t MASK_ON = 0x01;
inline constexpr std::uint8_t MASK_FIRST_VOLUME_DOWN = 0x02;
inline constexpr std::uint8_t VOLUME_DOWN_FM = 0xFF;               // DF
inline constexpr std::uint8_t VOLUME_DOWN_FM_RELATIVE = 0xFE;      // DF±
inline constexpr std::uint8_t VOLUME_DOWN_SSG = 0xFD;              // DS
inline constexpr std::uint8_t VOLUME_DOWN_SSG_RELATIVE = 0xFC;     // DS±
inline constexpr std::uint8_t VOLUME_DOWN_PCM = 0xFB;              // DP
inline constexpr std::uint8_t VOLUME_DOWN_PCM_RELATIVE = 0xFA;     // DP±
inline constexpr std::uint8_t VOLUME_DOWN_RHYTHM = 0xF9;           // DR
inline constexpr std::uint8_t VOLUME_DOWN_RHYTHM_RELATIVE = 0xF8;  // DR±
inline constexpr std::uint8_t PCM86_VOLUME_MODE = 0xF7;
inline constexpr std::uint8_t VOLUME_DOWN_PPZ = 0xF6;              // DZ
inline constexpr std::uint8_t VOLUME_DOWN_PPZ_RELATIVE = 0xF5;     // DZ±

// The parameter bytes of a command whose first parameter byte is `first`
// (any value for the commands of fixed length).
constexpr std::size_t parameter_length(std::uint8_t code, std::uint8_t first) {
  const std::size_t length = COMMAND_LENGTHS[code];
  const bool longer = (code == CMD_TEMPO && first >= TEMPO_FIRST_PREFIX) ||
                      (code == CMD_MASK && first >= MASK_FIRST_VOLUME_DOWN);
  return longer ? length + 1 : length;
}

// The K part and part J do not play DAh: they step over one byte after it,
// not a portamento's three.
inline constexpr std::size_t PORTAMENTO_SKIP_WITHOUT_PITCH = 1;

}  // namespace pmd
