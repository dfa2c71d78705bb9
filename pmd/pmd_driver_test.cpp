#include "pmd_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pmd_builder.h"
#include "pmd_commands.h"
#include "pmd_tables.h"

namespace pmd {
namespace {

using testing::part_builder;
using testing::song_builder;
namespace n = testing;

// A write with the sequencer tick it was made in (0 = start-up; Timer A's
// writes carry the tick before them).
struct tick_write {
  std::uint64_t tick;
  int port, address, value;
  friend bool operator==(const tick_write&, const tick_write&) = default;
};

std::ostream& operator<<(std::ostream& os, const tick_write& w) {
  char text[48];
  std::snprintf(text, sizeof text, "{tick %llu, %d:%02X=%02X}", static_cast<unsigned long long>(w.tick),
                w.port, w.address, w.value);
  return os << text;
}

std::string hex_byte(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value & 0xff);
  return text;
}

struct played {
  song s;
  driver d;
  std::vector<tick_write> writes;
  std::vector<register_write> raw;
};

// Plays the song tick by tick through `ticks` Timer B ticks.
void play(const song_builder& b, board chip, std::uint64_t ticks, played& out) {
  std::string error;
  ASSERT_TRUE(read_song(b.build(), out.s, error)) << error;
  start_driver(out.d, out.s, chip);
  std::vector<register_write> start;
  run_driver(out.d, 0, start);
  for (const auto& x : start) {
    out.writes.push_back({0, x.port, x.address, x.value});
  }
  out.raw = start;
  while (out.d.ticks < ticks) {
    std::vector<register_write> w;
    run_driver(out.d, std::min(out.d.next_timer_a, out.d.next_timer_b), w);
    for (const auto& x : w) {
      out.writes.push_back({out.d.ticks, x.port, x.address, x.value});
    }
    out.raw.insert(out.raw.end(), w.begin(), w.end());
  }
}

// The writes to the registers from `low` to `high` (port 0 unless given).
std::vector<tick_write> only(const std::vector<tick_write>& writes, int low, int high, int port = 0,
                             bool with_start = false) {
  std::vector<tick_write> result;
  for (const auto& w : writes) {
    if (w.port == port && w.address >= low && w.address <= high && (with_start || w.tick > 0)) {
      result.push_back(w);
    }
  }
  return result;
}

testing::voice_description algorithm_voice(int number, int algorithm, std::array<int, 4> tl) {
  testing::voice_description v;
  v.number = number;
  v.algorithm = algorithm;
  for (std::size_t i = 0; i < 4; ++i) {
    v.slots[i].tl = tl[i];
  }
  return v;
}

// Every octave nibble and note: the F-number PMD writes with the octave
// as block, the SSG period it halves per octave.
TEST(PmdDriver, NotesOfEveryOctaveToFnumberAndPeriod) {
  for (int octave = 0; octave < 8; ++octave) {
    song_builder b;
    b.voices.push_back(algorithm_voice(0, 7, {0, 0, 0, 0}));
    b.part('A').voice(0);
    b.part('G').ssg_envelope(0, 0, 0, 0);
    for (int note = 0; note < 12; ++note) {
      b.part('A').note(octave, note, 2);
      b.part('G').note(octave, note, 2);
    }
    played p;
    play(b, board::pc98_86, 24, p);
    const auto fm = only(p.writes, 0xa0, 0xa4);
    const auto ssg = only(p.writes, 0x00, 0x01);
    ASSERT_EQ(fm.size(), 24u);
    ASSERT_EQ(ssg.size(), 24u);
    for (int note = 0; note < 12; ++note) {
      const std::uint64_t tick = 1 + 2u * note;
      const int f = fm_fnumber(note);
      EXPECT_EQ(fm[2 * note], (tick_write{tick, 0, 0xa4, octave << 3 | f >> 8}));
      EXPECT_EQ(fm[2 * note + 1], (tick_write{tick, 0, 0xa0, f & 0xff}));
      const int period = ssg_period(note, octave);
      EXPECT_EQ(ssg[2 * note], (tick_write{tick, 0, 0x00, period & 0xff}));
      EXPECT_EQ(ssg[2 * note + 1], (tick_write{tick, 0, 0x01, period >> 8}));
    }
  }
}

// Every command, on each kind of part, is read by its length: after it
// (its parameters 0, or as given) the part comes to its rest in the first
// tick, without a warning. The loop commands' jumps have tests of their own.
TEST(PmdDriver, EveryCommandIsReadByItsLengthOnEveryKindOfPart) {
  struct command_case {
    std::uint8_t code;
    int given = 0;  // parameters given: 0, `first`, or `first` and 1
    int first = 0;
  };
  std::vector<command_case> cases;
  for (const command_length& c : COMMANDS) {
    if (c.code != CMD_LOOP_END && c.code != CMD_LOOP_EXIT) cases.push_back({c.code});
  }
  // FCh and C0h about where their first byte makes them longer, and m1.
  cases.push_back({CMD_TEMPO, 1, TEMPO_FIRST_PREFIX - 1});
  for (int first = TEMPO_FIRST_PREFIX; first <= TEMPO_BEATS; ++first) {
    cases.push_back({CMD_TEMPO, 2, first});
  }
  cases.push_back({CMD_MASK, 1, MASK_ON});
  for (int first = VOLUME_DOWN_PPZ_RELATIVE; first <= VOLUME_DOWN_FM; ++first) {
    cases.push_back({CMD_MASK, 2, first});
  }
  for (const char letter : {'A', 'G', 'J', 'K'}) {
    const auto index = static_cast<std::size_t>(letter - 'A');
    const bool pitched = letter == 'A' || letter == 'G';
    for (const auto& c : cases) {
      song_builder b;
      b.voices.push_back(algorithm_voice(0, 7, {0, 0, 0, 0}));
      auto& part = b.part(letter);
      if (c.code == CMD_PORTAMENTO && pitched) {
        part.portamento(4, n::C, 4, n::D, 5);  // itself a note
      } else if (c.code == CMD_PORTAMENTO) {
        part.raw({CMD_PORTAMENTO});
        for (std::size_t i = 0; i < PORTAMENTO_SKIP_WITHOUT_PITCH; ++i) part.raw({0});
      } else if (c.given == 0) {
        part.command(c.code);
      } else if (c.given == 1) {
        part.command(c.code, {c.first});
      } else {
        part.command(c.code, {c.first, 1});
      }
      if (letter == 'K') {
        part.pattern(0);
        b.patterns.emplace_back().rest(5);
      } else if (c.code != CMD_PORTAMENTO || !pitched) {
        part.rest(5);
      }
      played p;
      play(b, board::pc98_86, 1, p);
      const part_state& read = p.d.parts[index];
      const std::string what = std::string(1, letter) + " " + hex_byte(c.code) + " " + hex_byte(c.first);
      EXPECT_EQ(read.address, p.s.part_offsets[index] + part.bytes.size()) << what;
      EXPECT_EQ(read.length, 5) << what;
      EXPECT_TRUE(p.d.warnings.empty()) << what;
    }
  }
}

TEST(PmdDriver, PartsToChannelsOnEachBoard) {
  song_builder b;
  b.voices.push_back(algorithm_voice(0, 7, {0, 0, 0, 0}));
  for (char part : {'A', 'B', 'C', 'D', 'E', 'F'}) {
    b.part(part).voice(0).note(4, n::A, 24);
  }
  for (char part : {'G', 'H', 'I'}) {
    b.part(part).ssg_envelope(0, 0, 0, 0).note(4, n::A, 24);
  }
  struct expected {
    board chip;
    std::vector<tick_write> keys;
  };
  const expected cases[] = {
      // 86: D-F are FM 4-6 on the second bank, keyed as channels 4-6.
      {board::pc98_86,
       {{1, 0, 0x28, 0xf4}, {1, 0, 0x28, 0xf5}, {1, 0, 0x28, 0xf6},
        {1, 0, 0x28, 0xf0}, {1, 0, 0x28, 0xf1}, {1, 0, 0x28, 0xf2}}},
      // 26K: D-F play on channel 3 with all four slots, as C does.
      {board::pc98_26k,
       {{1, 0, 0x28, 0xf0}, {1, 0, 0x28, 0xf1}, {1, 0, 0x28, 0xf2},
        {1, 0, 0x28, 0xf2}, {1, 0, 0x28, 0xf2}, {1, 0, 0x28, 0xf2}}},
  };
  for (const auto& c : cases) {
    played p;
    play(b, c.chip, 2, p);
    std::vector<tick_write> keys;
    for (const auto& w : only(p.writes, 0x28, 0x28)) {
      if (w.value & 0xf0) keys.push_back(w);
    }
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(only(p.writes, 0xa0, 0xa6, 1).size(), c.chip == board::pc98_86 ? 6u : 0u);
    EXPECT_TRUE(p.d.warnings.empty());
    // The SSG tone periods of G, H, I.
    EXPECT_EQ(only(p.writes, 0x00, 0x05).size(), 6u);
  }
}

// Carrier TL = voice TL + 127 - V; modulators keep the voice's TL.
TEST(PmdDriver, VolumeToCarrierTotalLevel) {
  struct volume_case {
    std::vector<int> commands;
    int volume;
  };
  const volume_case cases[] = {
      {{0xfd, 100}, 100},
      {{0xfd, 127}, 127},
      {{0xfd, 100, 0xf4}, 104},
      {{0xfd, 126, 0xf4}, 127},
      {{0xfd, 100, 0xf3}, 96},
      {{0xfd, 2, 0xf3}, 0},
      {{0xfd, 100, 0xe3, 20}, 120},
      {{0xfd, 100, 0xe2, 30}, 70},
      {{0xfd, 100, 0xe2, 130}, 0},
  };
  for (const auto& c : cases) {
    song_builder b;
    // ALG 4: slots 2 and 4 carry.
    b.voices.push_back(algorithm_voice(0, 4, {20, 10, 30, 5}));
    auto& a = b.part('A').voice(0);
    for (int x : c.commands) a.raw({x});
    a.note(4, n::C, 24);
    played p;
    play(b, board::pc98_86, 1, p);
    const auto tl = only(p.writes, 0x40, 0x4f);
    const std::vector<tick_write> expected = {
        {1, 0, 0x40, 127}, {1, 0, 0x44, 127}, {1, 0, 0x48, 127}, {1, 0, 0x4c, 127},  // silenced
        {1, 0, 0x40, 20}, {1, 0, 0x44, 30},  // the voice: modulators only
        {1, 0, 0x4c, std::min(127 + 5 - c.volume, 127)},
        {1, 0, 0x48, std::min(127 + 10 - c.volume, 127)},
    };
    EXPECT_EQ(tl, expected) << "volume " << c.volume;
  }
}

// PMD.COM lowers FM volumes by 16/256 unless told otherwise (/DF16);
// PMD86 does not.
TEST(PmdDriver, FmVolumeDownOfEachDriver) {
  song_builder b;
  b.voices.push_back(algorithm_voice(0, 0, {0, 0, 0, 5}));
  b.part('A').voice(0).volume(100).note(4, n::C, 2).raw({0xc0, 0xfe, 8}).note(4, n::C, 2)
      .raw({0xc0, 0xfe, 0}).note(4, n::C, 2);
  for (board chip : {board::pc98_86, board::pc98_26k}) {
    played p;
    play(b, chip, 5, p);
    std::vector<int> tl;
    for (const auto& w : only(p.writes, 0x4c, 0x4c)) {
      if (w.value != 127) tl.push_back(w.value);
    }
    const int base = chip == board::pc98_86 ? 0 : 16;
    auto carrier = [](int down) { return 127 + 5 - ((256 - down) * 100 >> 8); };
    EXPECT_EQ(tl, (std::vector<int>{carrier(base), carrier(base + 8), carrier(base)}));
  }
}

TEST(PmdDriver, VolumeDownAndMaskCommands) {
  song_builder b;
  b.voices.push_back(algorithm_voice(0, 0, {0, 0, 0, 5}));  // slot 4 carries
  // DF128 halves FM volumes; m1 masks A (its notes rest), m0 brings it back.
  b.part('A').voice(0).raw({0xc0, 0xff, 128}).volume(100).note(4, n::C, 2).raw({0xc0, 1})
      .note(4, n::D, 2).raw({0xc0, 0}).note(4, n::E, 2);
  played p;
  play(b, board::pc98_86, 5, p);
  std::vector<tick_write> carrier;
  for (const auto& w : only(p.writes, 0x4c, 0x4c)) carrier.push_back(w);
  ASSERT_FALSE(carrier.empty());
  EXPECT_EQ(carrier[1], (tick_write{1, 0, 0x4c, 127 + 5 - 50}));
  std::vector<int> notes;
  for (const auto& w : only(p.writes, 0xa0, 0xa0)) notes.push_back(w.value);
  EXPECT_EQ(notes, (std::vector<int>{fm_fnumber(n::C) & 0xff, fm_fnumber(n::E) & 0xff}));
  EXPECT_TRUE(p.d.warnings.empty());
}

TEST(PmdDriver, OperatorLevelFeedbackAndRepeatedNote) {
  song_builder b;
  auto voice = algorithm_voice(0, 4, {20, 10, 30, 5});
  voice.feedback = 3;
  b.voices.push_back(voice);
  // O1,16 (slot 1's TL), O-12,-2 (slots 3 and 4 two less), FB5, FB-1, FB+2,
  // then x: the last note again.
  b.part('A').voice(0).volume(127).raw({0xb8, 0x01, 16, 0xb8, 0x8c, 0xfe, 0xb6, 5, 0xb6, 0xff, 0xb6, 0x82})
      .note(4, n::G, 2).raw({0x4c, 2});
  played p;
  play(b, board::pc98_86, 3, p);
  std::vector<tick_write> after_voice;
  bool voice_done = false;
  for (const auto& w : p.writes) {
    if (w.tick == 0) continue;
    if (w.address == 0x8c) voice_done = true;  // the voice's last register
    else if (voice_done && ((w.address >= 0x40 && w.address <= 0x4f) || w.address == 0xb0))
      after_voice.push_back(w);
  }
  // After the silencing (its last write is 8Ch): the voice's ALG/FB and
  // modulator TLs, then the commands.
  const std::vector<tick_write> expected = {
      {1, 0, 0xb0, 3 << 3 | 4}, {1, 0, 0x40, 20}, {1, 0, 0x44, 30},          // the voice
      {1, 0, 0x40, 16}, {1, 0, 0x44, 28}, {1, 0, 0x4c, 3},                   // O
      {1, 0, 0xb0, 5 << 3 | 4}, {1, 0, 0xb0, 4 << 3 | 4}, {1, 0, 0xb0, 6 << 3 | 4},  // FB
      {1, 0, 0x4c, 3}, {1, 0, 0x48, 10},                                      // V127 on the carriers
      {3, 0, 0x4c, 3}, {3, 0, 0x48, 10},
  };
  EXPECT_EQ(after_voice, expected);
  std::vector<int> notes;
  for (const auto& w : only(p.writes, 0xa0, 0xa0)) notes.push_back(w.value);
  EXPECT_EQ(notes, (std::vector<int>{fm_fnumber(n::G) & 0xff, fm_fnumber(n::G) & 0xff}));
}

TEST(PmdDriver, SsgVolumeAndItsEnvelope) {
  song_builder b;
  // E 2,-2,0,1: hold 2 clocks, then 2 down; after the key-off 1 down per clock.
  b.part('G').ssg_envelope(2, -2, 0, 1).volume(10).note(4, n::C, 6).rest(20);
  played p;
  play(b, board::pc98_86, 12, p);
  const std::vector<tick_write> expected = {
      {1, 0, 0x08, 10}, {3, 0, 0x08, 8},  // attack held, then the offset
      {7, 0, 0x08, 7},  {8, 0, 0x08, 6},  {9, 0, 0x08, 5}, {10, 0, 0x08, 4},
      {11, 0, 0x08, 3}, {12, 0, 0x08, 2},
  };
  EXPECT_EQ(only(p.writes, 0x08, 0x08), expected);
}

// Before PMD 4.8r the rest read at the key-off did not step the envelope:
// the release starts a clock later.
TEST(PmdDriver, SsgEnvelopeWithoutTheStepAtRests) {
  song_builder b;
  b.part('G').ssg_envelope(2, -2, 0, 1).volume(10).note(4, n::C, 6).rest(20);
  std::string error;
  song s;
  ASSERT_TRUE(read_song(b.build(), s, error));
  driver d;
  start_driver(d, s, board::pc98_86, driver_options{false});
  std::vector<register_write> w;
  run_driver(d, 9 * 56 * 2304, w);
  std::vector<int> volumes;
  for (const auto& x : w) {
    if (x.address == 0x08 && x.clock > 0) volumes.push_back(x.value);
  }
  EXPECT_EQ(volumes, (std::vector<int>{10, 8, 8, 7, 6}));
}

TEST(PmdDriver, TempoCommandsSetTimerBFromTheNextInterval) {
  struct tempo_case {
    std::vector<int> command;
    int timer_b;
  };
  const tempo_case cases[] = {
      {{0xfc, 220}, 220},
      {{0xfc, 0xff, 76}, 199},   // 4396 / 76 = 57 rest 64
      {{0xfc, 0xff, 120}, 220},  // 4396 / 120 = 36 rest 76
      {{0xfc, 0xff, 150}, 227},  // 4396 / 150 = 29 rest 46
      {{0xfc, 0xff, 200}, 234},  // 4396 / 200 = 21 rest 196: one more
      {{0xfc, 0xfe, 10}, 210},   // relative to 200
      {{0xfc, 0xfe, 0xf6}, 190},
      {{0xfc, 0xff, 5}, 12},     // t below 18 is 18
  };
  for (const auto& c : cases) {
    song_builder b;
    auto& g = b.part('G');
    for (int x : c.command) g.raw({x});
    g.rest(48);
    played p;
    play(b, board::pc98_86, 3, p);
    const std::vector<tick_write> written = {{1, 0, 0x26, c.timer_b}};
    EXPECT_EQ(only(p.writes, 0x26, 0x26), written);
    // Ticks 1 and 2 one 200-period apart, tick 3 at the new value's.
    EXPECT_EQ(p.d.next_timer_b, 2 * 56 * 2304u + 2u * (256u - c.timer_b) * 2304u);
  }
}

TEST(PmdDriver, LoopOfThreeWithExitAndCountersOutsideTheSong) {
  song_builder b;
  b.voices.push_back(algorithm_voice(0, 7, {0, 0, 0, 0}));
  b.part('A').voice(0).loop_begin().note(4, n::C, 4).loop_exit().note(4, n::E, 4).loop_end(3).note(4, n::G, 4);
  played p;
  play(b, board::pc98_86, 40, p);
  std::vector<int> notes;
  for (const auto& w : only(p.writes, 0xa0, 0xa0)) notes.push_back(w.value);
  const int c = fm_fnumber(n::C) & 0xff, e = fm_fnumber(n::E) & 0xff, g = fm_fnumber(n::G) & 0xff;
  EXPECT_EQ(notes, (std::vector<int>{c, e, c, e, c, g}));
  // The song is as it was: its counter bytes are the driver's.
  const auto file = b.build();
  EXPECT_EQ(p.s.data, std::vector<std::uint8_t>(file.begin() + 1, file.end()));
}

TEST(PmdDriver, TiesAndGate) {
  song_builder b;
  b.voices.push_back(algorithm_voice(0, 7, {0, 0, 0, 0}));
  // c8 & c8: no key-off between; q2: off 2 clocks early; && (C1): gate 0.
  b.part('A').voice(0).note(4, n::C, 8).tie().note(4, n::C, 8).gate(2).note(4, n::D, 8)
      .note(4, n::E, 8).slur().rest(8);
  played p;
  play(b, board::pc98_86, 40, p);
  const std::vector<tick_write> expected = {
      {1, 0, 0x28, 0xf0},  {9, 0, 0x28, 0xf0},   // tied: keyed again, not off
      {17, 0, 0x28, 0x00}, {17, 0, 0x28, 0xf0},  // end of the tie, next note
      {23, 0, 0x28, 0x00}, {25, 0, 0x28, 0xf0},  // q2: off at 2 clocks left
      {33, 0, 0x28, 0x00},                       // && forces gate 0
  };
  std::vector<tick_write> keys;
  for (const auto& w : only(p.writes, 0x28, 0x28)) {
    if (w.tick > 0 && (w.value & 7) == 0) keys.push_back(w);
  }
  // Leave out the voice's silencing key-off at tick 1.
  keys.erase(keys.begin());
  EXPECT_EQ(keys, expected);
}

TEST(PmdDriver, DetuneAndPortamento) {
  song_builder b;
  b.voices.push_back(algorithm_voice(0, 7, {0, 0, 0, 0}));
  b.part('A').voice(0).detune(5).note(4, n::C, 4).detune(0).portamento(4, n::C, 4, n::D, 4).note(3, n::B, 2);
  b.part('G').ssg_envelope(0, 0, 0, 0).detune(3).note(4, n::C, 4).detune(0)
      .portamento(4, n::C, 4, n::D, 4);
  played p;
  play(b, board::pc98_86, 10, p);
  std::vector<int> fm;
  for (const auto& w : only(p.writes, 0xa0, 0xa0)) fm.push_back(w.value);
  // 26Ah + 5; then C to D (76 apart) in 4 steps of 19; B3 as block 3.
  EXPECT_EQ(fm, (std::vector<int>{0x6f, 0x6a, 0x7d, 0x90, 0xa3, fm_fnumber(n::B) & 0xff}));
  std::vector<int> ssg;
  for (const auto& w : only(p.writes, 0x00, 0x00)) ssg.push_back(w.value);
  const int c4 = ssg_period(n::C, 4), d4 = ssg_period(n::D, 4);
  const int step = (d4 - c4) / 4, rest = (d4 - c4) % 4;
  EXPECT_EQ(ssg, (std::vector<int>{(c4 - 3) & 0xff, c4 & 0xff, (c4 + step + (rest < 0 ? -1 : 0)) & 0xff,
                                   (c4 + 2 * step + (rest < -1 ? -2 : rest < 0 ? -1 : 0)) & 0xff,
                                   (c4 + 3 * step + rest) & 0xff}));
}

TEST(PmdDriver, SoftwareLfoOnPitch) {
  song_builder b;
  b.voices.push_back(algorithm_voice(0, 7, {0, 0, 0, 0}));
  // M 1,1,4,2 (triangle), *1: pitch.
  b.part('A').voice(0).lfo(1, 1, 4, 2).lfo_switch(1).note(4, n::A, 24);
  played p;
  play(b, board::pc98_86, 9, p);
  std::vector<std::pair<std::uint64_t, int>> fnumbers;
  const auto pitch = only(p.writes, 0xa0, 0xa4);
  for (std::size_t i = 0; i + 1 < pitch.size(); i += 2) {
    fnumbers.emplace_back(pitch[i].tick, (pitch[i].value & 7) << 8 | pitch[i + 1].value);
  }
  const int a = fm_fnumber(n::A);
  const std::vector<std::pair<std::uint64_t, int>> expected = {
      {1, a}, {3, a + 4}, {4, a + 8}, {5, a + 4}, {6, a}, {7, a - 4}, {8, a - 8}, {9, a - 4}};
  EXPECT_EQ(fnumbers, expected);
}

TEST(PmdDriver, ChannelThreeSlotsOnThe26kBoard) {
  song_builder b;
  b.voices.push_back(algorithm_voice(0, 4, {0, 0, 0, 0}));
  b.part('C').slot_mask(0x30).voice(0).note(4, n::C, 24);  // slots 1, 2
  b.part('D').slot_mask(0xc0).voice(0).note(4, n::G, 24);  // slots 3, 4
  played p;
  play(b, board::pc98_26k, 1, p);
  const auto mode = only(p.writes, 0x27, 0x27);
  ASSERT_FALSE(mode.empty());
  EXPECT_EQ(mode.front(), (tick_write{1, 0, 0x27, 0x4f}));  // special mode on
  const int c = fm_fnumber(n::C), g = fm_fnumber(n::G);
  const std::vector<tick_write> pitches = {
      {1, 0, 0xae, 4 << 3 | c >> 8}, {1, 0, 0xaa, c & 0xff},  // slot 2
      {1, 0, 0xad, 4 << 3 | c >> 8}, {1, 0, 0xa9, c & 0xff},  // slot 1
      {1, 0, 0xa6, 4 << 3 | g >> 8}, {1, 0, 0xa2, g & 0xff},  // slot 4
      {1, 0, 0xac, 4 << 3 | g >> 8}, {1, 0, 0xa8, g & 0xff},  // slot 3
  };
  EXPECT_EQ(only(p.writes, 0xa0, 0xae), pitches);
  std::vector<tick_write> keys;
  for (const auto& w : only(p.writes, 0x28, 0x28)) {
    if (w.value & 0xf0) keys.push_back(w);
  }
  // C keyed on its slots; D's `s` keys C again and D's voice change keys
  // off D's slots only; then D's note.
  EXPECT_EQ(keys, (std::vector<tick_write>{
                      {1, 0, 0x28, 0x32}, {1, 0, 0x28, 0x32}, {1, 0, 0x28, 0x32}, {1, 0, 0x28, 0xf2}}));
  for (const auto& w : p.raw) {
    EXPECT_EQ(w.port, 0);  // the YM2203 has one bank
  }
}

TEST(PmdDriver, ChannelThreeExtensionPartsOnThe86Board) {
  song_builder b;
  b.voices.push_back(algorithm_voice(0, 4, {0, 0, 0, 0}));
  b.part('C').fm3_extend().slot_mask(0x30).voice(0).note(4, n::C, 24);
  b.extensions.emplace_back().slot_mask(0xc0).voice(0).note(4, n::G, 24);
  b.extensions.emplace_back().note(4, n::E, 24);  // no s: silent
  played p;
  play(b, board::pc98_86, 2, p);
  const auto mode = only(p.writes, 0x27, 0x27);
  ASSERT_FALSE(mode.empty());
  EXPECT_EQ(mode.front(), (tick_write{1, 0, 0x27, 0x4f}));
  const int c = fm_fnumber(n::C), g = fm_fnumber(n::G);
  // The extension parts play after C in the same tick.
  const std::vector<tick_write> pitches = {
      {1, 0, 0xae, 4 << 3 | c >> 8}, {1, 0, 0xaa, c & 0xff},
      {1, 0, 0xad, 4 << 3 | c >> 8}, {1, 0, 0xa9, c & 0xff},
      {1, 0, 0xa6, 4 << 3 | g >> 8}, {1, 0, 0xa2, g & 0xff},
      {1, 0, 0xac, 4 << 3 | g >> 8}, {1, 0, 0xa8, g & 0xff},
  };
  EXPECT_EQ(only(p.writes, 0xa0, 0xae), pitches);
  EXPECT_EQ(p.d.parts[PART_EXTENSION_1].notes_keyed, 1u);
  EXPECT_EQ(p.d.parts[PART_EXTENSION_2].notes_keyed, 0u);
}

// Each key write for channel 3 gives the slots each of its parts owned as
// it was made, and which part made it (the second part's `s` keys C's
// slots again: C's key-on).
TEST(PmdDriver, KeyWritesForChannelThreeSayWhoseSlotsAreWhose) {
  for (board chip : {board::pc98_86, board::pc98_26k}) {
    const bool opna = chip == board::pc98_86;
    SCOPED_TRACE(opna ? "86" : "26K");
    song_builder b;
    b.voices.push_back(algorithm_voice(0, 4, {0, 0, 0, 0}));
    // C on slots 1-2, the second of channel 3's parts on 3-4: extension 1
    // on the 86 board, D on the 26K.
    if (opna) {
      b.part('C').fm3_extend().slot_mask(0x30).voice(0).note(4, n::C, 24);
      b.extensions.emplace_back().slot_mask(0xc0).voice(0).note(4, n::G, 24);
    } else {
      b.part('C').slot_mask(0x30).voice(0).note(4, n::C, 24);
      b.part('D').slot_mask(0xc0).voice(0).note(4, n::G, 24);
    }
    played p;
    play(b, chip, 30, p);
    struct key {
      std::uint64_t tick;
      int value;
      std::size_t part;
      std::array<std::uint8_t, 4> slots;
      bool operator==(const key&) const = default;
    };
    std::vector<key> keys;
    for (std::size_t i = 0; i < p.raw.size(); ++i) {
      const register_write& w = p.raw[i];
      if (p.writes[i].tick > 0 && w.address == 0x28 && (w.value & 7) == 2) {
        keys.push_back({p.writes[i].tick, w.value, w.maker.part, w.channel3_slots});
      }
    }
    const std::size_t c = PART_C, second = channel3_parts(chip)[1];
    // The parts without `s`: an extension part starts with no slot, E and
    // F own all four.
    const std::uint8_t none = opna ? 0x00 : 0xf0, rest = opna ? 0x00 : 0xf0;
    const std::array<std::uint8_t, 4> before = {0x30, none, rest, rest}, after = {0x30, 0xc0, rest, rest};
    EXPECT_EQ(keys, (std::vector<key>{{1, 0x02, c, before},
                                      {1, 0x32, c, before},
                                      {1, 0x32, c, after},
                                      {1, 0x32, second, after},
                                      {1, 0xf2, second, after},
                                      {25, 0xc2, c, after},
                                      {25, 0x02, second, after}}));
  }
}

// A part's tick makes its writes (A's, G's and I's here), K's SSG drum
// the drum's, the drum's steps at Timer A's ticks the driver's and the
// drum's, the start and the tempo the driver's.
TEST(PmdDriver, WritesSayWhichPartMadeThem) {
  song_builder b;
  b.voices.push_back(algorithm_voice(0, 7, {0, 0, 0, 0}));
  b.part('A').timer_b(210).voice(0).note(4, n::C, 24);
  b.part('G').note(4, n::E, 24);
  b.part('I').note(4, n::G, 24);
  b.part('K').pattern(0);
  b.patterns.emplace_back().hit(1, 24);  // bass drum, over I's note
  played p;
  play(b, board::pc98_86, 3, p);
  struct made {
    std::uint64_t tick;
    int address;
    write_maker maker;
    bool operator==(const made&) const = default;
  };
  std::vector<made> others;  // the SSG's, the rhythm's and the tempo's
  for (std::size_t i = 0; i < p.raw.size(); ++i) {
    const register_write& w = p.raw[i];
    const std::uint64_t tick = p.writes[i].tick;
    if (tick == 0) {
      EXPECT_EQ(w.maker, write_maker{}) << p.writes[i];
    } else if (w.address >= 0x28) {
      EXPECT_EQ(w.maker, write_maker{PART_A}) << p.writes[i];
    } else {
      others.push_back({tick, w.address, w.maker});
    }
  }
  const write_maker g{PART_G}, i{PART_I}, k{PART_K}, k_drum{PART_K, true}, drum{BY_DRIVER, true};
  const std::vector<made> tick_1 = {
      {1, 0x08, g},      {1, 0x00, g},      {1, 0x01, g},      {1, 0x07, g},      {1, 0x0a, i},
      {1, 0x04, i},      {1, 0x05, i},      {1, 0x07, i},      {1, 0x18, k},      {1, 0x10, k},
      {1, 0x04, k_drum}, {1, 0x05, k_drum}, {1, 0x06, k_drum}, {1, 0x07, k_drum}, {1, 0x0a, k_drum},
      {1, 0x0b, k_drum}, {1, 0x0c, k_drum}, {1, 0x0d, k_drum}, {1, 0x26, {}},
  };
  ASSERT_GT(others.size(), tick_1.size());
  EXPECT_EQ(std::vector<made>(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(tick_1.size())), tick_1);
  // Then the drum's steps alone, up to tick 3.
  for (std::size_t n = tick_1.size(); n < others.size(); ++n) {
    EXPECT_EQ(others[n].maker, drum) << "write " << n;
    EXPECT_LE(others[n].address, 0x0d);
  }
}

TEST(PmdDriver, PanHardwareLfoAndRhythmCommands) {
  song_builder b;
  b.voices.push_back(algorithm_voice(0, 7, {0, 0, 0, 0}));
  b.part('A').voice(0).pan(2).raw({0xe1, 0x23, 0xe0, 0x0b}).note(4, n::C, 4);
  // \vb10, \b, \V40, \lb (left)
  b.part('G').raw({0xea, 0x2a, 0xeb, 0x01, 0xe8, 40, 0xe9, 0x22}).rest(4);
  const std::vector<tick_write> on_86 = {{1, 0, 0xb4, 0x80}, {1, 0, 0xb4, 0xa3}};
  for (board chip : {board::pc98_86, board::pc98_26k}) {
    played p;
    play(b, chip, 2, p);
    const bool opna = chip == board::pc98_86;
    EXPECT_EQ(only(p.writes, 0xb4, 0xb6), opna ? on_86 : std::vector<tick_write>{});
    const std::vector<tick_write> lfo = {{1, 0, 0x22, 0x0b}};
    EXPECT_EQ(only(p.writes, 0x22, 0x22), opna ? lfo : std::vector<tick_write>{});
    const std::vector<tick_write> rhythm = {{1, 0, 0x18, 0xca}, {1, 0, 0x18, 0xca}, {1, 0, 0x10, 0x01},
                                            {1, 0, 0x11, 40},   {1, 0, 0x18, 0x8a}};
    EXPECT_EQ(only(p.writes, 0x10, 0x1d), opna ? rhythm : std::vector<tick_write>{});
  }
}

TEST(PmdDriver, SsgNoiseMixerAndSecondEnvelopeForm) {
  song_builder b;
  // w5, tone+noise on SSG 1 (07h bits 0 and 3), then E 31,31,0,15,0 (SL 0).
  b.part('G').raw({0xee, 5, 0xed, 0x09, 0xcd, 31, 31, 0, 0x0f, 0}).volume(12).note(4, n::C, 4).rest(8);
  played p;
  play(b, board::pc98_86, 7, p);
  EXPECT_EQ(only(p.writes, 0x06, 0x07), (std::vector<tick_write>{{1, 0, 0x07, 0xb6}, {1, 0, 0x06, 5}}));
  // Attack to 15 at once: V·16/16; at the key-off 15 - 14, then 0.
  EXPECT_EQ(only(p.writes, 0x08, 0x08),
            (std::vector<tick_write>{{1, 0, 0x08, 12}, {5, 0, 0x08, 2}, {6, 0, 0x08, 0}}));
}

TEST(PmdDriver, SsgDrumAndRhythmSound) {
  song_builder b;
  b.part('K').pattern(0);
  b.patterns.emplace_back().hit(1, 12).hit(0x80, 12);  // bass drum, closed hi-hat
  for (board chip : {board::pc98_86, board::pc98_26k}) {
    played p;
    play(b, chip, 13, p);
    const std::vector<tick_write> drum = {
        {1, 0, 0x04, 0xdc}, {1, 0, 0x05, 0x05}, {1, 0, 0x06, 31}, {1, 0, 0x07, 0x9b},
        {1, 0, 0x0a, 15},   {1, 0, 0x0b, 0},    {1, 0, 0x0c, 0},  {1, 0, 0x0d, 0},
    };
    const auto ssg = only(p.writes, 0x04, 0x0d);
    ASSERT_GE(ssg.size(), drum.size());
    EXPECT_EQ(std::vector<tick_write>(ssg.begin(), ssg.begin() + 8), drum);
    // One Timer A tick later (147,456 cycles, before tick 2) the second frame.
    const auto second = std::find(ssg.begin(), ssg.end(), tick_write{1, 0, 0x05, 0x06});
    EXPECT_NE(second, ssg.end());
    const auto rhythm = only(p.writes, 0x10, 0x1d);
    if (chip == board::pc98_86) {
      EXPECT_EQ(rhythm, (std::vector<tick_write>{{1, 0, 0x18, 0xdf}, {1, 0, 0x10, 0x01},
                                                 {13, 0, 0x1b, 0x9c}, {13, 0, 0x10, 0x84},
                                                 {13, 0, 0x10, 0x08}}));
    } else {
      EXPECT_TRUE(rhythm.empty());
    }
  }
}

TEST(PmdDriver, UndefinedByteEndsItsPartWithOneWarning) {
  song_builder b;
  b.voices.push_back(algorithm_voice(0, 7, {0, 0, 0, 0}));
  b.part('A').voice(0).loop_point().note(4, n::C, 4).raw({0x90}).note(4, n::D, 4);
  played p;
  play(b, board::pc98_86, 20, p);
  ASSERT_EQ(p.d.warnings.size(), 1u);
  EXPECT_EQ(p.d.warnings[0].part, "A");
  EXPECT_EQ(p.d.warnings[0].offset, p.s.part_offsets[0] + 5u);
  // The undefined byte ends the part as 80h does: back to L each time.
  std::vector<int> notes;
  for (const auto& w : only(p.writes, 0xa0, 0xa0)) notes.push_back(w.value);
  EXPECT_EQ(notes, std::vector<int>(5, fm_fnumber(n::C) & 0xff));
  EXPECT_EQ(p.d.loop_count, 4);
}

TEST(PmdDriver, LoopCounterGivesLoopTicksAndClocks) {
  song_builder b;
  b.part('G').note(4, n::C, 10).loop_point().note(4, n::D, 20);
  b.part('H').note(4, n::C, 40);  // ends
  played p;
  std::vector<register_write> w;
  std::string error;
  ASSERT_TRUE(read_song(b.build(), p.s, error));
  start_driver(p.d, p.s, board::pc98_86);
  EXPECT_TRUE(run_until_loop(p.d, 2, 1000, w));
  // G loops at its end (tick 31 and 51); H's end (tick 41) does not hold
  // the count back once it has ended.
  ASSERT_TRUE(p.d.loop1_tick && p.d.loop2_tick);
  EXPECT_EQ(*p.d.loop1_tick, 41u);
  EXPECT_EQ(*p.d.loop2_tick, 51u);
  EXPECT_EQ(*p.d.loop1_clock, 41u * 56 * 2304);
  EXPECT_EQ(*p.d.loop2_clock, 51u * 56 * 2304);
  EXPECT_FALSE(all_parts_ended(p.d));
}

TEST(PmdDriver, SongWhosePartsAllEndHasNoLoop) {
  song_builder b;
  b.part('G').note(4, n::C, 10);
  b.part('A').rest(30);
  played p;
  std::vector<register_write> w;
  std::string error;
  ASSERT_TRUE(read_song(b.build(), p.s, error));
  start_driver(p.d, p.s, board::pc98_86);
  EXPECT_FALSE(run_until_loop(p.d, 1, 1000, w));
  EXPECT_TRUE(all_parts_ended(p.d));
  EXPECT_EQ(p.d.ticks, 31u);
  EXPECT_FALSE(p.d.loop1_tick);
}

TEST(PmdDriver, PartLoopingWithoutTimeIsStopped) {
  song_builder b;
  b.part('A').loop_begin().volume(100).loop_end(0);  // [ ]0 with no note
  b.part('G').loop_point().raw({0xf4});               // L with commands only
  b.part('H').note(4, n::C, 10);
  played p;
  play(b, board::pc98_86, 20, p);
  ASSERT_EQ(p.d.warnings.size(), 2u);
  EXPECT_EQ(p.d.warnings[0].part, "G");
  EXPECT_EQ(p.d.warnings[1].part, "A");
  EXPECT_NE(p.d.warnings[0].message.find("no time"), std::string::npos);
  EXPECT_FALSE(p.d.parts[0].active);
}

TEST(PmdDriver, FadeOutLowersVolumesAndStopsTheSongAtItsEnd) {
  song_builder b;
  b.voices.push_back(algorithm_voice(0, 0, {0, 0, 0, 0}));
  // F64: the fade gains 64 of 255 every 8 Timer A ticks.
  b.part('A').voice(0).volume(127).raw({0xd2, 64}).loop_point().note(4, n::C, 8);
  played p;
  play(b, board::pc98_86, 60, p);
  std::vector<int> tl;
  for (const auto& w : only(p.writes, 0x4c, 0x4c)) tl.push_back(w.value);
  // TL 0 at first, then 127 - 127·(256 - fade/2)/256 as the fade grows.
  ASSERT_GE(tl.size(), 5u);
  EXPECT_EQ(tl[4], 0);
  EXPECT_TRUE(std::is_sorted(tl.begin() + 4, tl.end() - 1));
  EXPECT_FALSE(p.d.playing);
  EXPECT_TRUE(all_parts_ended(p.d));
  EXPECT_FALSE(p.d.loop1_tick && *p.d.loop1_tick > 50);
}

TEST(PmdDriver, StartUpWritesAtTimeZeroAndFirstTickOnePeriodLater) {
  song_builder b;
  b.part('G').rest(4);
  std::string error;
  song s;
  ASSERT_TRUE(read_song(b.build(), s, error));
  driver d;
  start_driver(d, s, board::pc98_86);
  std::vector<register_write> w;
  run_driver(d, 56 * 2304 - 1, w);
  ASSERT_FALSE(w.empty());
  for (const auto& x : w) EXPECT_EQ(x.clock, 0u);
  EXPECT_EQ(d.ticks, 0u);
  EXPECT_NE(std::find(w.begin(), w.end(), register_write{0, 0, 0x29, 0x83, false}), w.end());
  EXPECT_NE(std::find(w.begin(), w.end(), register_write{0, 0, 0x26, 200, true}), w.end());
  EXPECT_NE(std::find(w.begin(), w.end(), register_write{0, 0, 0x27, 0x3f, true}), w.end());
  run_driver(d, 56 * 2304, w);
  EXPECT_EQ(d.ticks, 1u);
  // The same on the 26K board at half the clock.
  start_driver(d, s, board::pc98_26k);
  w.clear();
  run_driver(d, 56 * 1152, w);
  EXPECT_EQ(d.ticks, 1u);
  EXPECT_EQ(std::find(w.begin(), w.end(), register_write{0, 0, 0x29, 0x83, false}), w.end());
}

}  // namespace
}  // namespace pmd
