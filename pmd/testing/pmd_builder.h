// Compiled PMD songs built from readable descriptions, for the tests and the
// fuzz seeds: each part's bytes are written by name (notes, rests, commands),
// loops and R patterns are tied together by the builder, and the song gets
// the header, R table, memo strings and voices of MC's output.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "pmd_commands.h"
#include "pmd_song.h"

namespace pmd::testing {

enum note_name : std::uint8_t { C, Cs, D, Ds, E, F, Fs, G, Gs, A, As, B };

class part_builder {
 public:
  part_builder& note(int octave, int note, int length);
  part_builder& rest(int length);
  part_builder& tie();    // FB: the next note is tied to the last
  part_builder& slur();   // C1 after a note: its gate is 0
  // Bytes as they are, well formed or not.
  part_builder& raw(std::initializer_list<int> bytes);
  // A command and its parameters, the ones not given written as 0 up to
  // the command's length; more than its length is a fault of the test.
  part_builder& command(std::uint8_t code, std::initializer_list<int> parameters = {});
  part_builder& voice(int number) { return command(CMD_VOICE, {number}); }
  part_builder& volume(int value) { return command(CMD_VOLUME, {value}); }
  part_builder& gate(int clocks) { return command(CMD_GATE, {clocks}); }
  part_builder& gate_fraction(int n) { return command(CMD_GATE_FRACTION, {n}); }
  part_builder& timer_b(int value);  // T: below FBh, which lead t and the relative ones
  part_builder& tempo(int value) { return command(CMD_TEMPO, {TEMPO_BEATS, value}); }
  part_builder& detune(int value);
  part_builder& transpose(int semitones) { return command(CMD_TRANSPOSE, {semitones & 0xff}); }
  part_builder& loop_point() { return command(CMD_LOOP_POINT); }
  part_builder& portamento(int octave1, int note1, int octave2, int note2, int length);
  part_builder& lfo(int delay, int speed, int depth_a, int depth_b) {
    return command(CMD_LFO, {delay, speed, depth_a & 0xff, depth_b});
  }
  part_builder& lfo_switch(int mode) { return command(CMD_LFO_SWITCH, {mode}); }
  part_builder& ssg_envelope(int al, int dd, int sr, int rr) {
    return command(CMD_SSG_ENVELOPE, {al, dd & 0xff, sr, rr});
  }
  part_builder& slot_mask(int mask) { return command(CMD_SLOT_MASK, {mask}); }
  part_builder& pan(int value) { return command(CMD_PAN, {value}); }
  part_builder& pattern(int number) { return raw({number}); }  // K: play R pattern n
  part_builder& hit(int drums, int length);                     // R: drum bits, length
  part_builder& loop_begin();
  part_builder& loop_exit();
  part_builder& loop_end(int times);
  // C6 (#FM3Extend): starts the song's extension parts.
  part_builder& fm3_extend();

  std::vector<std::uint8_t> bytes;
  // 16-bit words to fill at build time: (position, target), both within
  // the part, the target made an offset into the song.
  std::vector<std::pair<std::size_t, std::size_t>> links;
  std::vector<std::size_t> extension_links;  // where C6 wants the extensions

 private:
  std::vector<std::size_t> open_loops_;
  std::vector<std::vector<std::size_t>> open_exits_;
};

struct voice_description {
  int number = 0;
  int algorithm = 0, feedback = 0;
  // Per slot 1-4: TL, AR, DR, SR, RR, SL, KS, ML, DT, AM.
  struct slot {
    int tl = 0, ar = 31, dr = 0, sr = 0, rr = 7, sl = 0, ks = 0, ml = 1, dt = 0, am = 0;
  };
  std::array<slot, 4> slots{};
};

struct song_builder {
  std::array<part_builder, PART_COUNT> parts;  // A-K; an empty part is unused
  std::vector<part_builder> patterns;          // R0, R1, …
  std::vector<part_builder> extensions;        // FM3 extension parts, up to 3
  std::vector<voice_description> voices;
  std::string title = "test";
  std::string composer;
  std::uint8_t target = 0;

  part_builder& part(char letter) { return parts[static_cast<std::size_t>(letter - 'A')]; }
  std::vector<std::uint8_t> build() const;
};

// A tiny song whose six FM parts change voice before every note of one
// tick at a fast Timer B (250): as many writes a tick as a song makes, for
// a log that grows as fast as one can.
song_builder fast_writing_song();

}  // namespace pmd::testing
