#include "ssg.h"

#include <algorithm>
#include <limits>

#include "integer_math.h"

namespace chips {

namespace {

// The bits each register holds; the rest read as 0.
constexpr std::array<std::uint8_t, 16> REGISTER_BITS = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF,
                                                        0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF};

constexpr std::uint8_t MIXER = 0x07;
constexpr std::uint8_t NOISE_PERIOD = 0x06;
constexpr std::uint8_t LEVEL_0 = 0x08;
constexpr std::uint8_t ENVELOPE_PERIOD_LOW = 0x0B;
constexpr std::uint8_t ENVELOPE_PERIOD_HIGH = 0x0C;
constexpr std::uint8_t ENVELOPE_SHAPE = 0x0D;

constexpr std::uint8_t LEVEL_ENVELOPE = 0x10;
constexpr std::uint8_t SHAPE_CONTINUE = 0x08;
constexpr std::uint8_t SHAPE_ATTACK = 0x04;
constexpr std::uint8_t SHAPE_ALTERNATE = 0x02;
constexpr std::uint8_t SHAPE_HOLD = 0x01;

// A countdown that does not run out within one stretch of rendering: the
// envelope's once it holds, and the local one of a counter whose events
// cannot change the output.
constexpr std::uint32_t NEVER = std::numeric_limits<std::uint32_t>::max();

// Samples rendered in one stretch, so that NEVER outlasts it.
constexpr std::size_t STRETCH_SAMPLES = 1 << 16;

// 2^(-k/4) for k = 0-3 in 32-bit fixed point, by integer square roots alone
// (the same integers on every platform).
constexpr std::array<std::uint64_t, 4> quarter_octaves() {
  const std::uint64_t one = std::uint64_t{1} << 32;
  const std::uint64_t half_octave = integer_square_root(std::uint64_t{1} << 63);  // 2^-1/2
  const std::uint64_t quarter_octave = integer_square_root(half_octave << 32);    // 2^-1/4
  return {one, quarter_octave, half_octave, (quarter_octave * half_octave) >> 32};
}

// Step s (1-31) = SSG_CHANNEL_MAX * 2^((s - 31) / 4), rounded to nearest.
constexpr std::array<std::int32_t, 32> step_amplitudes() {
  const auto fractions = quarter_octaves();
  std::array<std::int32_t, 32> amplitudes{};
  for (unsigned step = 1; step < 32; ++step) {
    const unsigned below_max = 31 - step;
    const unsigned shift = 32 + below_max / 4;
    const std::uint64_t scaled = static_cast<std::uint64_t>(SSG_CHANNEL_MAX) * fractions[below_max % 4];
    amplitudes[step] = static_cast<std::int32_t>((scaled + (std::uint64_t{1} << (shift - 1))) >> shift);
  }
  return amplitudes;
}

constexpr std::array<std::int32_t, 32> STEP_AMPLITUDES = step_amplitudes();

// A 12-bit or 16-bit period from its low and high register, 0 counting as 1.
std::uint32_t period_of(std::uint8_t low, std::uint8_t high) {
  return std::max<std::uint32_t>(low | static_cast<std::uint32_t>(high) << 8, 1);
}

std::uint32_t tone_period(const ssg_state& ssg, unsigned channel) {
  return period_of(ssg.registers[2 * channel], ssg.registers[2 * channel + 1]);
}

// In steps: the shift register moves every second count of the period.
std::uint32_t noise_period(const ssg_state& ssg) { return 2 * period_of(ssg.registers[NOISE_PERIOD], 0); }

std::uint32_t envelope_period(const ssg_state& ssg) {
  return period_of(ssg.registers[ENVELOPE_PERIOD_LOW], ssg.registers[ENVELOPE_PERIOD_HIGH]);
}

// Whether the envelope has ended its first ramp on a shape that stops there.
bool envelope_holds(std::uint8_t shape, std::uint32_t position) {
  return position >= 32 && ((shape & SHAPE_HOLD) != 0 || (shape & SHAPE_CONTINUE) == 0);
}

std::uint32_t envelope_step(std::uint8_t shape, std::uint32_t position) {
  const bool attack = (shape & SHAPE_ATTACK) != 0;
  if (envelope_holds(shape, position)) {
    // A held shape keeps the step its ramp ended on (0 after a decay, 31
    // after an attack), turned over when it alternates; a shape that does
    // not continue falls to 0.
    const bool alternate = (shape & SHAPE_ALTERNATE) != 0;
    return (shape & SHAPE_CONTINUE) != 0 && attack != alternate ? 31 : 0;
  }
  const bool rising = attack != ((shape & SHAPE_ALTERNATE) != 0 && position >= 32);
  return rising ? position & 31 : 31 - (position & 31);
}

// Moves the envelope `steps` of its steps on and gives the countdown to its
// next one.
std::uint32_t advance_envelope(ssg_state& ssg, std::uint64_t steps) {
  const std::uint8_t shape = ssg.registers[ENVELOPE_SHAPE];
  if ((shape & SHAPE_HOLD) != 0 || (shape & SHAPE_CONTINUE) == 0) {
    ssg.envelope_position = static_cast<std::uint32_t>(std::min<std::uint64_t>(ssg.envelope_position + steps, 32));
  } else {
    ssg.envelope_position = static_cast<std::uint32_t>((ssg.envelope_position + steps) & 63);
  }
  ssg.envelope_amplitude = STEP_AMPLITUDES[envelope_step(shape, ssg.envelope_position)];
  return envelope_holds(shape, ssg.envelope_position) ? NEVER : envelope_period(ssg);
}

void restart_envelope(ssg_state& ssg) {
  ssg.envelope_position = 0;
  ssg.envelope_amplitude = STEP_AMPLITUDES[envelope_step(ssg.registers[ENVELOPE_SHAPE], 0)];
  ssg.envelope_countdown = envelope_period(ssg);
}

// A counter whose period changes keeps the steps it has counted: it runs out
// at the new period, or on the next step when it has counted that many.
std::uint32_t recount(std::uint32_t countdown, std::uint32_t old_period, std::uint32_t new_period) {
  const std::uint32_t counted = old_period - std::min(countdown, old_period);
  return new_period > counted ? new_period - counted : 1;
}

// Takes `steps` steps of a counter at once and gives how many times it ran
// out.
std::uint64_t count_events(std::uint32_t& countdown, std::uint32_t period, std::uint64_t steps) {
  if (steps < countdown) {
    countdown -= static_cast<std::uint32_t>(steps);
    return 0;
  }
  steps -= countdown;
  countdown = period - static_cast<std::uint32_t>(steps % period);
  return 1 + steps / period;
}

std::uint32_t shift_noise(std::uint32_t shift) { return shift >> 1 | ((shift ^ shift >> 3) & 1) << 16; }

// The registers as one stretch of rendering reads them.
struct ssg_setup {
  std::array<std::uint32_t, 3> tone_period{};
  std::uint32_t noise_period = 0;
  std::uint32_t envelope_period = 0;
  std::array<std::uint32_t, 3> tone_off{};    // 1 when disabled
  std::array<std::uint32_t, 3> noise_off{};   // 1 when disabled
  std::array<std::int32_t, 3> fixed_level{};  // amplitude of the fixed level
  std::array<bool, 3> envelope_mode{};
  // Whose events can change the output: the others are counted apart.
  std::array<bool, 3> tone_heard{};
  bool noise_heard = false;
  bool envelope_heard = false;
};

ssg_setup read_setup(const ssg_state& ssg) {
  ssg_setup setup;
  const std::uint8_t mixer = ssg.registers[MIXER];
  for (unsigned channel = 0; channel < 3; ++channel) {
    const std::uint8_t level = ssg.registers[LEVEL_0 + channel];
    const std::uint32_t fixed = level & 0x0F;
    const bool envelope = (level & LEVEL_ENVELOPE) != 0;
    setup.tone_period[channel] = tone_period(ssg, channel);
    setup.tone_off[channel] = mixer >> channel & 1;
    setup.noise_off[channel] = mixer >> (3 + channel) & 1;
    setup.fixed_level[channel] = fixed == 0 ? 0 : STEP_AMPLITUDES[2 * fixed + 1];
    setup.envelope_mode[channel] = envelope;
    const bool audible = envelope || fixed != 0;
    setup.tone_heard[channel] = audible && setup.tone_off[channel] == 0;
    setup.noise_heard = setup.noise_heard || (audible && setup.noise_off[channel] == 0);
    setup.envelope_heard = setup.envelope_heard || envelope;
  }
  setup.noise_period = noise_period(ssg);
  setup.envelope_period = envelope_period(ssg);
  return setup;
}

// Renders one stretch (at most STRETCH_SAMPLES samples). The output only
// changes at a counter's event: a sample without one is the level that
// stands, and only a sample with one is split into runs between events.
void render_stretch(ssg_state& ssg, const ssg_setup& setup, std::span<std::int32_t> out) {
  // Countdowns; those of counters that cannot be heard never run out here
  // and are counted apart below.
  std::uint32_t tone_0 = setup.tone_heard[0] ? ssg.tone_countdown[0] : NEVER;
  std::uint32_t tone_1 = setup.tone_heard[1] ? ssg.tone_countdown[1] : NEVER;
  std::uint32_t tone_2 = setup.tone_heard[2] ? ssg.tone_countdown[2] : NEVER;
  std::uint32_t noise = setup.noise_heard ? ssg.noise_countdown : NEVER;
  std::uint32_t envelope = setup.envelope_heard ? ssg.envelope_countdown : NEVER;
  std::uint32_t noise_shift = ssg.noise_shift;
  std::uint32_t odd_sample = ssg.odd_sample;
  std::uint64_t total_steps = 0;

  // For each combination of the tone bits (bits 0-2) and the noise bit (bit
  // 3): the output of the channels at a fixed level, and how many channels
  // in envelope mode sound.
  std::array<std::uint32_t, 16> fixed_sum{};
  std::array<std::uint32_t, 16> envelope_channels{};
  for (std::uint32_t bits = 0; bits < 16; ++bits) {
    for (unsigned channel = 0; channel < 3; ++channel) {
      const std::uint32_t on =
          ((bits >> channel) | setup.tone_off[channel]) & ((bits >> 3) | setup.noise_off[channel]) & 1;
      if (setup.envelope_mode[channel]) {
        envelope_channels[bits] += on;
      } else {
        fixed_sum[bits] += on * static_cast<std::uint32_t>(setup.fixed_level[channel]);
      }
    }
  }
  const auto level_of = [&](std::uint32_t bits) {
    return fixed_sum[bits] + envelope_channels[bits] * static_cast<std::uint32_t>(ssg.envelope_amplitude);
  };
  const auto next_event = [&] {
    return std::min(std::min(std::min(tone_0, tone_1), std::min(tone_2, noise)), envelope);
  };

  std::uint32_t bits = ssg.tone_high[0] | ssg.tone_high[1] << 1 | ssg.tone_high[2] << 2 | (noise_shift & 1) << 3;
  std::uint32_t level = level_of(bits);
  std::uint32_t until_event = next_event();
  std::uint32_t untold = 0;  // steps not yet taken off the countdowns
  const auto take_steps = [&](std::uint32_t steps) {
    tone_0 -= steps;
    tone_1 -= steps;
    tone_2 -= steps;
    noise -= steps;
    envelope -= steps;
  };
  // The mean of 4 or 5 steps: sum * 2^32 / steps, >> 34 (exact for any
  // 32-bit sum).
  constexpr std::array<std::uint64_t, 2> MEAN_FACTOR = {std::uint64_t{1} << 32, 0xCCCC'CCCD};

  for (std::int32_t& sample : out) {
    const std::uint32_t steps = 4 + odd_sample;
    total_steps += steps;
    if (steps < until_event) {
      until_event -= steps;
      untold += steps;
      sample = static_cast<std::int32_t>(level);
      odd_sample ^= 1;
      continue;
    }
    take_steps(untold);
    untold = 0;
    std::uint32_t steps_left = steps;
    std::uint32_t sum = 0;
    do {
      const std::uint32_t run = std::min(steps_left, until_event);
      sum += level * run;
      steps_left -= run;
      take_steps(run);
      const std::uint32_t flip_0 = tone_0 == 0;
      const std::uint32_t flip_1 = tone_1 == 0;
      const std::uint32_t flip_2 = tone_2 == 0;
      tone_0 += flip_0 * setup.tone_period[0];
      tone_1 += flip_1 * setup.tone_period[1];
      tone_2 += flip_2 * setup.tone_period[2];
      bits ^= flip_0 | flip_1 << 1 | flip_2 << 2;
      if (noise == 0) {
        noise = setup.noise_period;
        noise_shift = shift_noise(noise_shift);
        bits = (bits & 7) | (noise_shift & 1) << 3;
      }
      if (envelope == 0) envelope = advance_envelope(ssg, 1);
      level = level_of(bits);
      until_event = next_event();
    } while (steps_left != 0);
    sample = static_cast<std::int32_t>((sum * MEAN_FACTOR[odd_sample]) >> 34);
    odd_sample ^= 1;
  }
  take_steps(untold);

  const std::array<std::uint32_t, 3> tone_countdown = {tone_0, tone_1, tone_2};
  std::array<std::uint32_t, 3> tone_high{};
  for (unsigned channel = 0; channel < 3; ++channel) {
    tone_high[channel] = bits >> channel & 1;
    if (setup.tone_heard[channel]) {
      ssg.tone_countdown[channel] = tone_countdown[channel];
    } else {
      tone_high[channel] ^= count_events(ssg.tone_countdown[channel], setup.tone_period[channel], total_steps) & 1;
    }
  }
  ssg.tone_high = tone_high;
  if (setup.noise_heard) {
    ssg.noise_countdown = noise;
  } else {
    for (std::uint64_t shifts = count_events(ssg.noise_countdown, setup.noise_period, total_steps); shifts != 0;
         --shifts) {
      noise_shift = shift_noise(noise_shift);
    }
  }
  ssg.noise_shift = noise_shift;
  if (setup.envelope_heard) {
    ssg.envelope_countdown = envelope_holds(ssg.registers[ENVELOPE_SHAPE], ssg.envelope_position) ? NEVER : envelope;
  } else if (ssg.envelope_countdown != NEVER) {
    const std::uint64_t moves = count_events(ssg.envelope_countdown, setup.envelope_period, total_steps);
    if (moves != 0 && advance_envelope(ssg, moves) == NEVER) ssg.envelope_countdown = NEVER;
  }
  ssg.odd_sample = odd_sample;
}

}  // namespace

std::int32_t ssg_step_amplitude(unsigned step) { return step < 32 ? STEP_AMPLITUDES[step] : 0; }

void reset_ssg(ssg_state& ssg) {
  ssg = ssg_state{};
  for (unsigned channel = 0; channel < 3; ++channel) ssg.tone_countdown[channel] = tone_period(ssg, channel);
  ssg.noise_countdown = noise_period(ssg);
  restart_envelope(ssg);
}

void write_ssg(ssg_state& ssg, std::uint8_t address, std::uint8_t value) {
  if (address >= ssg.registers.size()) return;
  if (address < 6) {
    const unsigned channel = address / 2;
    const std::uint32_t old_period = tone_period(ssg, channel);
    ssg.registers[address] = value & REGISTER_BITS[address];
    ssg.tone_countdown[channel] = recount(ssg.tone_countdown[channel], old_period, tone_period(ssg, channel));
  } else if (address == NOISE_PERIOD) {
    const std::uint32_t old_period = noise_period(ssg);
    ssg.registers[address] = value & REGISTER_BITS[address];
    ssg.noise_countdown = recount(ssg.noise_countdown, old_period, noise_period(ssg));
  } else if (address == ENVELOPE_PERIOD_LOW || address == ENVELOPE_PERIOD_HIGH) {
    const std::uint32_t old_period = envelope_period(ssg);
    ssg.registers[address] = value & REGISTER_BITS[address];
    if (ssg.envelope_countdown != NEVER) {
      ssg.envelope_countdown = recount(ssg.envelope_countdown, old_period, envelope_period(ssg));
    }
  } else {
    ssg.registers[address] = value & REGISTER_BITS[address];
    if (address == ENVELOPE_SHAPE) restart_envelope(ssg);
  }
}

void render_ssg(ssg_state& ssg, std::span<std::int32_t> out) {
  const ssg_setup setup = read_setup(ssg);
  while (!out.empty()) {
    const std::size_t count = std::min(out.size(), STRETCH_SAMPLES);
    render_stretch(ssg, setup, out.first(count));
    out = out.subspan(count);
  }
}

}  // namespace chips
