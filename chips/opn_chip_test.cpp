// The chips' behaviour, measured on their rendered output.
#include "opn_chip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "opn_chip_state.h"

namespace chips {
namespace {

struct chip_case {
  chip_type type;
  std::uint32_t clock;
  const char* name;
};
const chip_case BOTH_CHIPS[] = {
    {chip_type::ym2203, YM2203_CLOCK, "YM2203"},
    {chip_type::ym2608, YM2608_CLOCK, "YM2608"},
};

opn_chip make_chip(chip_type type, std::uint32_t clock) {
  opn_chip chip;
  reset_chip(chip, type, clock);
  if (type == chip_type::ym2608)
    write_register(chip, 0, 0x29, 0x80);
  return chip;
}

// Writes an FM register of channel 0-5 (channels 3-5 on port 1).
void write_fm(opn_chip& chip, int channel, int base, std::uint8_t value) {
  write_register(chip, channel / 3, static_cast<std::uint8_t>(base + channel % 3), value);
}

// Register offsets of slots 1-4.
constexpr int SLOT_OFFSET[4] = {0, 8, 4, 12};

void write_slot(opn_chip& chip, int channel, int slot, int base, std::uint8_t value) {
  write_fm(chip, channel, base + SLOT_OFFSET[slot], value);
}

// A plain voice: every slot AR 31, no decay, RR 15, MUL 1, at the given TLs.
void set_voice(opn_chip& chip, int channel, int algorithm, int feedback, std::array<int, 4> tl) {
  write_fm(chip, channel, 0xb0, static_cast<std::uint8_t>((feedback << 3) | algorithm));
  for (int slot = 0; slot < 4; ++slot) {
    write_slot(chip, channel, slot, 0x30, 0x01);
    write_slot(chip, channel, slot, 0x40, static_cast<std::uint8_t>(tl[slot]));
    write_slot(chip, channel, slot, 0x50, 0x1f);
    write_slot(chip, channel, slot, 0x60, 0x00);
    write_slot(chip, channel, slot, 0x70, 0x00);
    write_slot(chip, channel, slot, 0x80, 0x0f);
  }
}

void set_frequency(opn_chip& chip, int channel, int block, int fnum) {
  write_fm(chip, channel, 0xa4, static_cast<std::uint8_t>((block << 3) | (fnum >> 8)));
  write_fm(chip, channel, 0xa0, static_cast<std::uint8_t>(fnum & 0xff));
}

void key(opn_chip& chip, int channel, int slots) {
  const int code = channel < 3 ? channel : channel + 1;
  write_register(chip, 0, 0x28, static_cast<std::uint8_t>((slots << 4) | code));
}

constexpr int SILENT = 127;

// A lone slot 1 at TL 0 (algorithm 7): a sine.
void lone_operator(opn_chip& chip, int channel, int block, int fnum) {
  set_voice(chip, channel, 7, 0, {0, SILENT, SILENT, SILENT});
  set_frequency(chip, channel, block, fnum);
  key(chip, channel, 0xf);
}

std::vector<chip_sample> run(opn_chip& chip, std::size_t samples) {
  std::vector<chip_sample> out(samples);
  render(chip, out);
  return out;
}

std::vector<double> left_of(const std::vector<chip_sample>& samples) {
  std::vector<double> left;
  left.reserve(samples.size());
  for (const chip_sample& s : samples)
    left.push_back(s.fm_left);
  return left;
}

// Frequency in cycles per sample from the rising zero crossings, each placed
// between its two samples.
double measured_frequency(const std::vector<double>& wave) {
  double first = -1;
  double last = -1;
  int crossings = 0;
  for (std::size_t i = 1; i < wave.size(); ++i)
    if (wave[i - 1] < 0 && wave[i] >= 0) {
      const double at = static_cast<double>(i - 1) + (-wave[i - 1]) / (wave[i] - wave[i - 1]);
      if (first < 0)
        first = at;
      last = at;
      ++crossings;
    }
  return crossings < 2 ? 0 : (crossings - 1) / (last - first);
}

double cents(double measured, double expected) { return 1200 * std::log2(measured / expected); }

// The magnitude of the wave's component at `frequency` (cycles per sample).
double component(const std::vector<double>& wave, double frequency) {
  double re = 0;
  double im = 0;
  for (std::size_t i = 0; i < wave.size(); ++i) {
    const double angle = 2 * std::numbers::pi * frequency * static_cast<double>(i);
    re += wave[i] * std::cos(angle);
    im += wave[i] * std::sin(angle);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(wave.size());
}

double peak(const std::vector<chip_sample>& samples, bool right = false) {
  double most = 0;
  for (const chip_sample& s : samples)
    most = std::max(most, std::fabs(static_cast<double>(right ? s.fm_right : s.fm_left)));
  return most;
}

TEST(OpnChip, OutputRateIsTheMasterClockOverTheChipsDivider) {
  EXPECT_NEAR(output_rate(chip_type::ym2203, YM2203_CLOCK), 55466.67, 0.01);
  EXPECT_NEAR(output_rate(chip_type::ym2608, YM2608_CLOCK), 55466.67, 0.01);
  EXPECT_NEAR(output_rate(chip_type::ym2608, 8'000'000), 55555.56, 0.01);
}

// f = F-number * 2^(block - 1) * rate / 2^20, block by block, on both chips.
TEST(OpnChip, LoneOperatorSoundsAtItsFNumbersFrequency) {
  struct pitch_case {
    int block;
    int fnum;
  };
  const pitch_case pitches[] = {{1, 0x26a}, {2, 0x4d4}, {3, 0x26a}, {4, 0x26a}, {5, 0x300}, {6, 0x400}};
  for (const chip_case& c : BOTH_CHIPS)
    for (const pitch_case& p : pitches) {
      opn_chip chip = make_chip(c.type, c.clock);
      lone_operator(chip, 0, p.block, p.fnum);
      run(chip, 500);
      const std::vector<double> wave = left_of(run(chip, 55466));
      const double expected = p.fnum * std::ldexp(1.0, p.block - 1) / (1 << 20);
      EXPECT_NEAR(cents(measured_frequency(wave), expected), 0, 1) << c.name << " block " << p.block;
    }
}

TEST(OpnChip, LoneCarrierPeaksAtTheChipsResolution) {
  for (const chip_case& c : BOTH_CHIPS) {
    opn_chip chip = make_chip(c.type, c.clock);
    lone_operator(chip, 0, 4, 0x26a);
    const std::vector<chip_sample> out = run(chip, 5000);
    // 14 bits on the YM2203 (through its DAC's 10-bit mantissa), halved on
    // the YM2608.
    EXPECT_NEAR(peak(out), c.type == chip_type::ym2203 ? 8168 : 4084, 10) << c.name;
    for (const chip_sample& s : out)
      ASSERT_EQ(s.fm_left, s.fm_right) << c.name;
  }
}

TEST(OpnChip, MultipleAndDetuneScaleTheStep) {
  struct step_case {
    int dt_mul;
    double factor;  // of the plain frequency
    int offset;     // detune, in steps before the multiple
  };
  // Block 4, F-number 26Ah: key code 16, detune 2/5/8 for DT 1/2/3.
  const step_case cases[] = {
      {0x01, 1, 0}, {0x00, 0.5, 0}, {0x02, 2, 0}, {0x05, 5, 0}, {0x0f, 15, 0},
      {0x31, 1, 8}, {0x71, 1, -8}, {0x11, 1, 2}, {0x23, 3, 5},
  };
  for (const step_case& c : cases) {
    opn_chip chip = make_chip(chip_type::ym2608, YM2608_CLOCK);
    lone_operator(chip, 0, 4, 0x26a);
    write_slot(chip, 0, 0, 0x30, static_cast<std::uint8_t>(c.dt_mul));
    run(chip, 500);
    const double step = (0x26a * 8 + c.offset) * c.factor;
    EXPECT_NEAR(cents(measured_frequency(left_of(run(chip, 55466))), step / (1 << 20)), 0, 1)
        << "DT/MUL " << c.dt_mul;
  }
}

// Feedback puts harmonics on slot 1's sine, more at each level.
TEST(OpnChip, FeedbackAddsHarmonics) {
  double previous = -1;
  for (int feedback = 0; feedback <= 7; ++feedback) {
    opn_chip chip = make_chip(chip_type::ym2608, YM2608_CLOCK);
    set_voice(chip, 0, 7, feedback, {0, SILENT, SILENT, SILENT});
    set_frequency(chip, 0, 2, 0x200);  // a period of 1024 samples
    key(chip, 0, 0xf);
    run(chip, 1024);
    const std::vector<double> wave = left_of(run(chip, 8192));
    double power = 0;
    for (double v : wave)
      power += v * v / static_cast<double>(wave.size());
    const double base = component(wave, 1.0 / 1024);
    // The power beside the fundamental's, against the fundamental's.
    const double ratio = (power - base * base / 2) / (base * base / 2);
    if (feedback == 0)
      EXPECT_LT(ratio, 0.01);
    else if (feedback <= 5)
      EXPECT_GT(ratio, previous) << "FB " << feedback;
    else  // 6 and 7 turn noisy rather than brighter
      EXPECT_GT(ratio, 1) << "FB " << feedback;
    previous = ratio;
  }
}

struct algorithm_case {
  int algorithm;
  int carriers;  // slots 1-4 as bits 0-3
  // Which slots modulate which, directly: bit 4 * to + from.
  std::uint32_t edges;
};
constexpr std::uint32_t edge(int from, int to) { return 1u << (4 * to + from); }
const algorithm_case ALGORITHMS[] = {
    {0, 0b1000, edge(0, 1) | edge(1, 2) | edge(2, 3)},
    {1, 0b1000, edge(0, 2) | edge(1, 2) | edge(2, 3)},
    {2, 0b1000, edge(1, 2) | edge(0, 3) | edge(2, 3)},
    {3, 0b1000, edge(0, 1) | edge(1, 3) | edge(2, 3)},
    {4, 0b1010, edge(0, 1) | edge(2, 3)},
    {5, 0b1110, edge(0, 1) | edge(0, 2) | edge(0, 3)},
    {6, 0b1110, edge(0, 1)},
    {7, 0b1111, 0},
};

std::vector<double> voice_output(int algorithm, std::array<int, 4> tl) {
  opn_chip chip = make_chip(chip_type::ym2608, YM2608_CLOCK);
  set_voice(chip, 0, algorithm, 0, tl);
  set_frequency(chip, 0, 4, 0x200);
  key(chip, 0, 0xf);
  run(chip, 100);
  return left_of(run(chip, 2048));
}

double difference(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    sum += std::fabs(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

TEST(OpnChip, AlgorithmsSoundTheirCarriersOnly) {
  for (const algorithm_case& a : ALGORITHMS)
    for (int slot = 0; slot < 4; ++slot) {
      std::array<int, 4> tl = {SILENT, SILENT, SILENT, SILENT};
      tl[slot] = 0;
      const std::vector<double> wave = voice_output(a.algorithm, tl);
      double most = 0;
      for (double v : wave)
        most = std::max(most, std::fabs(v));
      if ((a.carriers >> slot) & 1)
        EXPECT_NEAR(most, 4084, 4) << "algorithm " << a.algorithm << " slot " << slot + 1;
      else
        EXPECT_EQ(most, 0) << "algorithm " << a.algorithm << " slot " << slot + 1;
    }
}

TEST(OpnChip, SilencedCarriersSilenceTheirPaths) {
  for (const algorithm_case& a : ALGORITHMS) {
    std::array<int, 4> tl = {0, 0, 0, 0};
    for (int slot = 0; slot < 4; ++slot)
      if ((a.carriers >> slot) & 1)
        tl[slot] = SILENT;
    for (double v : voice_output(a.algorithm, tl))
      ASSERT_EQ(v, 0) << "algorithm " << a.algorithm;
  }
}

// A modulator changes a carrier's sound exactly when it drives it directly
// (with all else silent).
TEST(OpnChip, ModulatorsDriveTheOperatorsOfTheirAlgorithm) {
  for (const algorithm_case& a : ALGORITHMS)
    for (int to = 0; to < 4; ++to) {
      if (((a.carriers >> to) & 1) == 0)
        continue;
      std::array<int, 4> alone = {SILENT, SILENT, SILENT, SILENT};
      alone[to] = 0;
      const std::vector<double> plain = voice_output(a.algorithm, alone);
      for (int from = 0; from < 4; ++from) {
        if ((a.carriers >> from) & 1)
          continue;
        std::array<int, 4> pair = alone;
        pair[from] = 0;
        const bool drives = (a.edges & edge(from, to)) != 0;
        const double changed = difference(voice_output(a.algorithm, pair), plain);
        if (drives)
          EXPECT_GT(changed, 100) << "algorithm " << a.algorithm << " slot " << from + 1 << " -> " << to + 1;
        else
          EXPECT_EQ(changed, 0) << "algorithm " << a.algorithm << " slot " << from + 1 << " -> " << to + 1;
      }
    }
  // The chains: in algorithm 0, slot 1 reaches the output through 2 and 3.
  const std::vector<double> without = voice_output(0, {SILENT, 0, 0, 0});
  EXPECT_GT(difference(voice_output(0, {0, 0, 0, 0}), without), 100);
}

TEST(OpnChip, ChannelThreesSpecialModeGivesEachSlotItsFrequency) {
  struct slot_case {
    int slot;
    int low_register;  // A8h-AAh, or A2h for slot 4
  };
  const slot_case slots[] = {{0, 0xa9}, {1, 0xaa}, {2, 0xa8}, {3, 0xa2}};
  for (const chip_case& c : BOTH_CHIPS)
    for (const slot_case& s : slots) {
      opn_chip chip = make_chip(c.type, c.clock);
      std::array<int, 4> tl = {SILENT, SILENT, SILENT, SILENT};
      tl[s.slot] = 0;
      set_voice(chip, 2, 7, 0, tl);
      write_register(chip, 0, 0x27, 0x40);
      // Slot frequencies: block 4 with F-numbers 200h, 280h, 300h (A8h-AAh)
      // and 380h (A2h).
      const int fnums[4] = {0x200, 0x280, 0x300, 0x380};
      for (int i = 0; i < 4; ++i) {
        const std::uint8_t low = static_cast<std::uint8_t>(i < 3 ? 0xa8 + i : 0xa2);
        write_register(chip, 0, static_cast<std::uint8_t>(low + 4), static_cast<std::uint8_t>((4 << 3) | (fnums[i] >> 8)));
        write_register(chip, 0, low, static_cast<std::uint8_t>(fnums[i] & 0xff));
      }
      key(chip, 2, 0xf);
      run(chip, 200);
      const int fnum = fnums[s.low_register == 0xa2 ? 3 : s.low_register - 0xa8];
      const double expected = fnum * 8.0 / (1 << 20);
      EXPECT_NEAR(cents(measured_frequency(left_of(run(chip, 20000))), expected), 0, 1)
          << c.name << " slot " << s.slot + 1;
      // Back in normal mode, every slot plays A2h's frequency.
      write_register(chip, 0, 0x27, 0x00);
      run(chip, 200);
      EXPECT_NEAR(cents(measured_frequency(left_of(run(chip, 20000))), 0x380 * 8.0 / (1 << 20)), 0, 1)
          << c.name << " slot " << s.slot + 1;
    }
}

TEST(OpnChip, PanningRoutesEachChannel) {
  struct pan_case {
    std::uint8_t value;
    bool left;
    bool right;
  };
  const pan_case cases[] = {{0xc0, true, true}, {0x80, true, false}, {0x40, false, true}, {0x00, false, false}};
  for (int channel : {0, 4})
    for (const pan_case& p : cases) {
      opn_chip chip = make_chip(chip_type::ym2608, YM2608_CLOCK);
      lone_operator(chip, channel, 4, 0x26a);
      write_fm(chip, channel, 0xb4, p.value);
      const std::vector<chip_sample> out = run(chip, 3000);
      EXPECT_EQ(peak(out) > 4000, p.left) << "channel " << channel << " B4h " << int(p.value);
      EXPECT_EQ(peak(out, true) > 4000, p.right) << "channel " << channel << " B4h " << int(p.value);
      EXPECT_EQ(peak(out) == 0, !p.left);
      EXPECT_EQ(peak(out, true) == 0, !p.right);
    }
  // The YM2203 has no panning register: B4h does nothing.
  opn_chip chip = make_chip(chip_type::ym2203, YM2203_CLOCK);
  lone_operator(chip, 0, 4, 0x26a);
  write_fm(chip, 0, 0xb4, 0x00);
  EXPECT_GT(peak(run(chip, 3000)), 8000);
}

TEST(OpnChip, ChannelsFourToSixSoundOnlyInSixChannelMode) {
  opn_chip chip;
  reset_chip(chip, chip_type::ym2608, YM2608_CLOCK);
  lone_operator(chip, 3, 4, 0x26a);
  EXPECT_EQ(peak(run(chip, 2000)), 0);
  write_register(chip, 0, 0x29, 0x80);
  EXPECT_GT(peak(run(chip, 2000)), 4000);
  // The YM2203 has three channels: port 1 is not there.
  opn_chip opn = make_chip(chip_type::ym2203, YM2203_CLOCK);
  lone_operator(opn, 3, 4, 0x26a);
  EXPECT_EQ(peak(run(opn, 2000)), 0);
}

// A key-off and a key-on written at one time (as a driver's note after a
// note) start the note again: the chip's write spacing lets it see the
// key-off.
TEST(OpnChip, KeyOffAndOnTogetherStartTheNoteAgain) {
  opn_chip chip = make_chip(chip_type::ym2608, YM2608_CLOCK);
  set_voice(chip, 0, 7, 0, {0, SILENT, SILENT, SILENT});
  write_slot(chip, 0, 0, 0x60, 0x1f);  // DR 31
  write_slot(chip, 0, 0, 0x80, 0xff);  // SL 15
  set_frequency(chip, 0, 4, 0x26a);
  key(chip, 0, 0xf);
  // The note decays to SL 15 (93 dB) in about 372 samples.
  const std::vector<chip_sample> first = run(chip, 51);
  run(chip, 1500);
  EXPECT_EQ(peak(run(chip, 501)), 0);
  // Again at the same point of the envelope clock's three-sample cycle: the
  // same samples.
  key(chip, 0, 0);
  key(chip, 0, 0xf);
  const std::vector<chip_sample> again = run(chip, 51);
  for (std::size_t i = 0; i < first.size(); ++i)
    ASSERT_EQ(again[i].fm_left, first[i].fm_left) << i;
  // A key-on alone of a keyed channel changes nothing.
  run(chip, 2001);
  key(chip, 0, 0xf);
  EXPECT_EQ(peak(run(chip, 51)), 0);
}

// Release from full level to 3FFh: 1023 units at the rate's mean step per
// update, an update every 2^(11 - rate / 4) envelope clocks of 3 samples
// (the release rate is 4 RR + 2).
TEST(OpnChip, KeyOffReleasesAtTheReleaseRate) {
  struct release_case {
    int rr;
    double mean_step;
    int clocks_per_update;
  };
  const release_case cases[] = {{15, 8, 1}, {11, 0.75, 1}, {7, 0.75, 16}, {4, 0.75, 128}};
  for (const release_case& r : cases) {
    const double samples = 1023 / r.mean_step * r.clocks_per_update * 3;
    opn_chip chip = make_chip(chip_type::ym2608, YM2608_CLOCK);
    lone_operator(chip, 0, 1, 0x7ff);  // key code 7: key scaling adds 0
    write_slot(chip, 0, 0, 0x30, 0x0f);  // MUL 15: a peak every 17 samples
    write_slot(chip, 0, 0, 0x80, static_cast<std::uint8_t>(r.rr));
    run(chip, 1000);
    key(chip, 0, 0);
    const std::vector<chip_sample> out = run(chip, static_cast<std::size_t>(samples * 2));
    std::size_t last = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
      if (out[i].fm_left != 0)
        last = i;
    // The output rounds to 0 from about 340h on (13 bits shifted out).
    EXPECT_LT(static_cast<double>(last), samples) << "RR " << r.rr;
    EXPECT_GT(static_cast<double>(last), samples * 0.75) << "RR " << r.rr;
  }
}

// Key scaling: the release of a high note at KS 3 is far shorter than a low
// one's; at KS 0 the key code adds only its top bits.
TEST(OpnChip, KeyScalingShortensHighNotes) {
  auto release_samples = [](int ks, int block) {
    opn_chip chip = make_chip(chip_type::ym2608, YM2608_CLOCK);
    lone_operator(chip, 0, block, 0x7ff);
    write_slot(chip, 0, 0, 0x50, static_cast<std::uint8_t>((ks << 6) | 0x1f));
    write_slot(chip, 0, 0, 0x80, 0x07);  // RR 7: rate 30 plus the key scale
    run(chip, 1000);
    key(chip, 0, 0);
    const std::vector<chip_sample> out = run(chip, 200000);
    std::size_t last = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
      if (out[i].fm_left != 0)
        last = i;
    return static_cast<double>(last);
  };
  // Key codes 7 (block 1) and 31 (block 7): KS 3 adds 7 and 31 to the rate,
  // KS 0 adds 0 and 3.
  const double low3 = release_samples(3, 1);
  const double high3 = release_samples(3, 7);
  const double low0 = release_samples(0, 1);
  const double high0 = release_samples(0, 7);
  // 24 rates apart: about 2^6 = 64 times shorter.
  EXPECT_GT(low3 / high3, 30);
  // 3 rates apart: well under 2 times.
  EXPECT_LT(low0 / high0, 2);
  EXPECT_GT(low0 / high0, 1.2);
}

// The AM depth of AMS 3 (11.8 dB) and the LFO's wave length, seen on the
// peaks of a 16-sample sine.
TEST(OpnChip, LfoModulatesAmplitudeAtItsRate) {
  struct lfo_case {
    std::uint8_t rate;
    double hz;  // the chip's (the manual's 3.98, 6.37, 48.1 Hz counted one sample long a step)
    int waves;
  };
  const lfo_case cases[] = {{0, 4.012, 3}, {3, 6.468, 4}, {6, 54.17, 20}};
  for (const lfo_case& c : cases) {
    opn_chip chip = make_chip(chip_type::ym2608, YM2608_CLOCK);
    lone_operator(chip, 0, 7, 0x400);  // 16 samples a period
    write_slot(chip, 0, 0, 0x60, 0x80);  // AM on
    write_fm(chip, 0, 0xb4, 0xc0 | (3 << 4));
    write_register(chip, 0, 0x22, static_cast<std::uint8_t>(8 | c.rate));
    const double wave = 55466.67 / c.hz;
    const std::size_t windows = static_cast<std::size_t>((c.waves + 0.25) * wave / 16);
    const std::vector<chip_sample> out = run(chip, windows * 16);
    std::vector<double> peaks;
    for (std::size_t w = 0; w < windows; ++w) {
      double most = 0;
      for (std::size_t i = 0; i < 16; ++i)
        most = std::max(most, std::fabs(static_cast<double>(out[w * 16 + i].fm_left)));
      peaks.push_back(most);
    }
    const double loud = *std::max_element(peaks.begin(), peaks.end());
    const double quiet = *std::min_element(peaks.begin(), peaks.end());
    EXPECT_NEAR(20 * std::log10(loud / quiet), 126 * 96.0 / 1024, 0.3) << "rate " << int(c.rate);
    // The loudest windows come once a wave, half way through it: the
    // distance between the first and the last group of them.
    std::vector<double> centres;
    std::size_t w = 0;
    while (w < windows) {
      if (peaks[w] != loud) {
        ++w;
        continue;
      }
      std::size_t end = w;
      while (end + 1 < windows && peaks[end + 1] == loud)
        ++end;
      centres.push_back((w + end) / 2.0 * 16);
      w = end + 1 + static_cast<std::size_t>(wave / 32);
    }
    ASSERT_EQ(centres.size(), static_cast<std::size_t>(c.waves)) << "rate " << int(c.rate);
    const double measured = (centres.back() - centres.front()) / (c.waves - 1);
    EXPECT_NEAR(measured, wave, wave * 0.01) << "rate " << int(c.rate);
  }
  // Off, AM-enabled operators stay at the LFO's most attenuating level.
  opn_chip chip = make_chip(chip_type::ym2608, YM2608_CLOCK);
  lone_operator(chip, 0, 7, 0x400);
  write_slot(chip, 0, 0, 0x60, 0x80);
  write_fm(chip, 0, 0xb4, 0xc0 | (3 << 4));
  const double quiet = peak(run(chip, 4096));
  EXPECT_NEAR(20 * std::log10(4084 / quiet), 126 * 96.0 / 1024, 0.3);
}

TEST(OpnChip, LfoVibratoFollowsPms) {
  opn_chip chip = make_chip(chip_type::ym2608, YM2608_CLOCK);
  lone_operator(chip, 0, 4, 0x400);
  write_fm(chip, 0, 0xb4, 0xc0 | 7);
  write_register(chip, 0, 0x22, 8 | 0);
  // The frequency over each 1/16 of the LFO wave.
  const std::size_t wave = 128 * (fm::lfo_divider(0) - 1);
  const std::vector<double> all = left_of(run(chip, wave));
  double low = 1e9;
  double high = 0;
  for (std::size_t part = 0; part < 16; ++part) {
    const std::vector<double> piece(all.begin() + static_cast<std::ptrdiff_t>(part * wave / 16),
                                    all.begin() + static_cast<std::ptrdiff_t>((part + 1) * wave / 16));
    const double f = measured_frequency(piece);
    low = std::min(low, f);
    high = std::max(high, f);
  }
  // PMS 7: +-80 cents in the manual; the top position adds 96 to the
  // doubled F-number's 2048 (79 cents).
  const double centre = 0x400 * 8.0 / (1 << 20);
  EXPECT_GT(cents(high, centre), 60);
  EXPECT_LT(cents(low, centre), -60);
  EXPECT_LT(cents(high, centre), 90);
}

TEST(OpnChip, TimersOverflowAfterTheirPeriods) {
  struct timer_case {
    chip_type type;
    std::uint32_t clock;
    int na;
    int nb;
  };
  const timer_case cases[] = {
      {chip_type::ym2608, YM2608_CLOCK, 0, 0},   {chip_type::ym2608, YM2608_CLOCK, 1000, 200},
      {chip_type::ym2203, YM2203_CLOCK, 512, 255}, {chip_type::ym2203, YM2203_CLOCK, 1023, 100},
  };
  for (const timer_case& c : cases) {
    opn_chip chip = make_chip(c.type, c.clock);
    write_register(chip, 0, 0x24, static_cast<std::uint8_t>(c.na >> 2));
    write_register(chip, 0, 0x25, static_cast<std::uint8_t>(c.na & 3));
    write_register(chip, 0, 0x26, static_cast<std::uint8_t>(c.nb));
    write_register(chip, 0, 0x27, 0x0f);
    // In samples of 72 (YM2203) or 144 (YM2608) master clocks: Timer A
    // counts one a sample, Timer B one every 16.
    const std::uint32_t period_a = 1024 - c.na;
    const std::uint32_t period_b = 16 * (256 - c.nb);
    std::uint32_t first_a = 0;
    std::uint32_t first_b = 0;
    for (std::uint32_t s = 1; s <= 2 * std::max(period_a, period_b) + 2 && (!first_a || !first_b); ++s) {
      run(chip, 1);
      if (!first_a && (read_status(chip) & 1))
        first_a = s;
      if (!first_b && (read_status(chip) & 2))
        first_b = s;
    }
    EXPECT_EQ(first_a, period_a) << c.na;
    EXPECT_EQ(first_b, period_b) << c.nb;
    // The timers run on: a cleared flag returns within a period.
    write_register(chip, 0, 0x27, 0x3f);
    EXPECT_EQ(read_status(chip), 0);
    run(chip, std::max(period_a, period_b));
    EXPECT_EQ(read_status(chip), 3);
    // Without the enable bits no flag is set.
    write_register(chip, 0, 0x27, 0x33);
    EXPECT_EQ(read_status(chip), 0);
    run(chip, 2 * std::max(period_a, period_b));
    EXPECT_EQ(read_status(chip), 0);
  }
  // At 4 MHz on the YM2203 and 8 MHz on the YM2608 alike, NB = 0 is
  // 4096 samples, 73.85 ms; NA = 0 is 18.46 ms.
  EXPECT_NEAR(4096 / output_rate(chip_type::ym2608, YM2608_CLOCK), 0.07385, 0.00001);
  EXPECT_NEAR(1024 / output_rate(chip_type::ym2203, YM2203_CLOCK), 0.018462, 0.000001);
}

TEST(OpnChip, CsmModeKeysChannelThreeAtEachTimerAOverflow) {
  opn_chip chip = make_chip(chip_type::ym2608, YM2608_CLOCK);
  set_voice(chip, 2, 7, 0, {0, SILENT, SILENT, SILENT});
  write_slot(chip, 2, 0, 0x80, 0x0f);
  set_frequency(chip, 2, 4, 0x26a);
  for (std::uint8_t low = 0xa8; low <= 0xaa; ++low) {
    write_register(chip, 0, static_cast<std::uint8_t>(low + 4), 4 << 3 | 2);
    write_register(chip, 0, low, 0x6a);
  }
  write_register(chip, 0, 0x24, 0);
  write_register(chip, 0, 0x25, 0);
  write_register(chip, 0, 0x27, 0x81);  // CSM, Timer A running
  // The key-on lasts one sample, so each overflow gives a blip that RR 15
  // ends at once; silence before the first.
  EXPECT_EQ(peak(run(chip, 1000)), 0);
  EXPECT_GT(peak(run(chip, 100)), 100);
}

TEST(OpnChip, FNumberHighByteWaitsForTheLowByte) {
  opn_chip chip = make_chip(chip_type::ym2608, YM2608_CLOCK);
  lone_operator(chip, 0, 4, 0x200);
  run(chip, 100);
  write_fm(chip, 0, 0xa4, (5 << 3) | 2);  // latched only
  EXPECT_NEAR(cents(measured_frequency(left_of(run(chip, 20000))), 0x200 * 8.0 / (1 << 20)), 0, 1);
  write_fm(chip, 0, 0xa0, 0x00);
  run(chip, 100);
  EXPECT_NEAR(cents(measured_frequency(left_of(run(chip, 20000))), 0x200 * 16.0 / (1 << 20)), 0, 1);
}

TEST(OpnChip, CopiesRenderAlike) {
  opn_chip chip = make_chip(chip_type::ym2608, YM2608_CLOCK);
  lone_operator(chip, 0, 4, 0x26a);
  write_register(chip, 0, 0x22, 0x0b);
  write_fm(chip, 0, 0xb4, 0xc7);
  run(chip, 777);
  opn_chip copy = chip;
  const std::vector<chip_sample> a = run(chip, 3000);
  const std::vector<chip_sample> b = run(copy, 3000);
  for (std::size_t i = 0; i < a.size(); ++i)
    ASSERT_EQ(a[i].fm_left, b[i].fm_left) << i;
  // A stretch rendered in pieces is the stretch rendered at once.
  opn_chip pieces = chip;
  opn_chip whole = chip;
  std::vector<chip_sample> split;
  for (std::size_t n : {1, 2, 255, 256, 257, 1000})
    for (const chip_sample& s : run(pieces, n))
      split.push_back(s);
  const std::vector<chip_sample> once = run(whole, split.size());
  for (std::size_t i = 0; i < once.size(); ++i)
    ASSERT_EQ(split[i].fm_left, once[i].fm_left) << i;
}

TEST(OpnChip, RhythmKeyOnWithoutSoundsIsNoted) {
  opn_chip chip = make_chip(chip_type::ym2608, YM2608_CLOCK);
  write_register(chip, 0, 0x11, 0x3f);
  write_register(chip, 0, 0x10, 0x81);  // a dump: not a key-on
  EXPECT_FALSE(rhythm_played_silent(chip));
  write_register(chip, 0, 0x10, 0x01);
  EXPECT_TRUE(rhythm_played_silent(chip));
  // The YM2203 has no rhythm unit.
  opn_chip opn = make_chip(chip_type::ym2203, YM2203_CLOCK);
  write_register(opn, 0, 0x10, 0x01);
  EXPECT_FALSE(rhythm_played_silent(opn));
}

TEST(OpnChip, WritesOutsideTheChipAreIgnored) {
  opn_chip chip = make_chip(chip_type::ym2608, YM2608_CLOCK);
  for (int port : {-1, 2, 1})
    for (int address = 0; address < 0x30; ++address)
      write_register(chip, port, static_cast<std::uint8_t>(address), 0xff);
  write_register(chip, 0, 0x28, 0xf3);  // channel "3": none
  write_register(chip, 0, 0x2b, 0xff);
  EXPECT_EQ(peak(run(chip, 1000)), 0);
  EXPECT_EQ(read_status(chip), 0);
}

}  // namespace
}  // namespace chips
