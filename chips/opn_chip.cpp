#include "opn_chip.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "opn_chip_state.h"

namespace chips {

namespace {

// Samples rendered at once; the LFO's and the sources' buffers are this long.
constexpr std::size_t CHUNK = fm::MAX_STRETCH;

bool is_opna(const opn_chip& chip) { return chip.type == chip_type::ym2608; }

int channel_count(const opn_chip& chip) { return is_opna(chip) ? 6 : 3; }

// The slot that an operator register's offset (bits 2-3 of its address)
// names: +0 slot 1, +4 slot 3, +8 slot 2, +C slot 4.
int slot_of_offset(int offset) {
  constexpr int slots[4] = {0, 2, 1, 3};
  return slots[offset & 3];
}

int offset_of_slot(int slot) {
  constexpr int offsets[4] = {0, 2, 1, 3};
  return offsets[slot & 3];
}

// The frequency that slot `slot` of channel `channel` plays: its channel's,
// except for slots 1-3 of channel 3 in its special and CSM modes.
fm::block_fnum slot_frequency(const fm_state& fm, int channel, int slot) {
  if (channel == 2 && fm.mode != 0 && slot != 3) {
    constexpr int special[3] = {1, 2, 0};  // slot 1: A9h, slot 2: AAh, slot 3: A8h
    return fm.special_frequency[special[slot]];
  }
  return fm.frequency[channel];
}

void configure(opn_chip& chip, int channel, int slot) {
  fm_state& fm = chip.fm;
  const auto& regs = fm.regs[channel / 3];
  const int base = (channel % 3) + 4 * offset_of_slot(slot);
  fm::operator_registers op;
  op.dt_mul = regs[0x30 + base];
  op.tl = regs[0x40 + base];
  op.ks_ar = regs[0x50 + base];
  op.am_dr = regs[0x60 + base];
  op.sr = regs[0x70 + base];
  op.sl_rr = regs[0x80 + base];
  op.ssg_eg = regs[0x90 + base];
  fm::configure_operator(fm.channels[channel].op[slot], op, slot_frequency(fm, channel, slot), is_opna(chip));
}

void configure_channel(opn_chip& chip, int channel) {
  for (int slot = 0; slot < 4; ++slot)
    configure(chip, channel, slot);
}

void write_key(opn_chip& chip, std::uint8_t value) {
  int channel = value & 3;
  if (channel == 3)
    return;
  if (is_opna(chip) && (value & 4))
    channel += 3;
  fm::fm_channel& ch = chip.fm.channels[channel];
  for (int slot = 0; slot < 4; ++slot)
    fm::set_key(ch.op[slot], (value >> (4 + slot)) & 1, ch.op[slot].csm_key);
}

void write_mode(opn_chip& chip, std::uint8_t value) {
  fm_state& fm = chip.fm;
  const std::uint8_t mode = (value >> 6) & 3;
  if (mode != fm.mode) {
    fm.mode = mode;
    configure_channel(chip, 2);
  }
  fm::write_timer_control(fm.timers, value, fm.sample_count);
}

void write_frequency(opn_chip& chip, int port, std::uint8_t address, std::uint8_t value) {
  fm_state& fm = chip.fm;
  const int index = address & 3;
  if (index == 3)
    return;
  if (address < 0xa8) {
    if (address & 4) {
      fm.frequency_latch[port] = value;
      return;
    }
    const int channel = port * 3 + index;
    fm.frequency[channel] = static_cast<fm::block_fnum>(((fm.frequency_latch[port] & 0x3f) << 8) | value);
    configure_channel(chip, channel);
    return;
  }
  if (port != 0)
    return;
  if (address & 4) {
    fm.special_latch = value;
    return;
  }
  fm.special_frequency[index] = static_cast<fm::block_fnum>(((fm.special_latch & 0x3f) << 8) | value);
  configure_channel(chip, 2);
}

void write_channel(opn_chip& chip, int port, std::uint8_t address, std::uint8_t value) {
  const int index = address & 3;
  if (index == 3)
    return;
  fm::fm_channel& ch = chip.fm.channels[port * 3 + index];
  if (address < 0xb4) {
    ch.algorithm = value & 7;
    ch.feedback_level = (value >> 3) & 7;
  } else if (is_opna(chip)) {
    ch.left = (value & 0x80) != 0;
    ch.right = (value & 0x40) != 0;
    ch.ams = (value >> 4) & 3;
    ch.pms = value & 7;
  }
}

// Registers 20h-2Fh (port 0).
void write_global(opn_chip& chip, std::uint8_t address, std::uint8_t value) {
  fm_state& fm = chip.fm;
  switch (address) {
    case 0x22:
      if (is_opna(chip)) {
        fm.lfo_on = (value & 8) != 0;
        fm.lfo_rate = value & 7;
      }
      break;
    case 0x24: fm.timers.value_a = static_cast<std::uint16_t>((fm.timers.value_a & 3) | (value << 2)); break;
    case 0x25: fm.timers.value_a = static_cast<std::uint16_t>((fm.timers.value_a & ~3u) | (value & 3)); break;
    case 0x26: fm.timers.value_b = value; break;
    case 0x27: write_mode(chip, value); break;
    case 0x28: write_key(chip, value); break;
    case 0x29:
      if (is_opna(chip))
        fm.six_channels = (value & 0x80) != 0;
      break;
    // The prescaler is chosen by the address write alone: 2Dh gives / 6,
    // 2Eh / 3 (after 2Dh's / 6), 2Fh / 2. Recorded, not applied (see
    // fm_state::prescaler).
    case 0x2d: fm.prescaler = 6; break;
    case 0x2e:
      if (fm.prescaler == 6)
        fm.prescaler = 3;
      break;
    case 0x2f: fm.prescaler = 2; break;
    default: break;  // 21h test, 20h, 23h, 2Ah-2Ch: nothing
  }
}

void note_rhythm_keys(opn_chip& chip, std::uint8_t value) {
  if (value & 0x80)
    return;  // a dump (key-off) write
  for (int sound = 0; sound < 6; ++sound)
    if ((value >> sound) & 1 && (!chip.sounds || chip.sounds->pcm[sound].empty()))
      chip.rhythm_silent = true;
}

// The DAC of the YM2203's board (a YM3014) takes the chip's output as a
// floating-point value of a 10-bit mantissa and a 3-bit exponent: below
// the top nine significant bits under the sign, the bits are lost.
std::int32_t through_opn_dac(std::int32_t value) {
  const std::uint32_t magnitude = static_cast<std::uint32_t>(value ^ (value >> 31));
  const int top = static_cast<int>(std::bit_width(magnitude)) - 1;
  const int lost = top > 8 ? top - 8 : 0;
  return value & ~((1 << lost) - 1);
}

std::int32_t clamp_output(std::int32_t value) { return std::clamp<std::int32_t>(value, -32768, 32767); }

// The LFO's levels for the next `samples` samples, the LFO advancing.
void run_lfo(opn_chip& chip, std::uint8_t* am, std::int8_t* pm, std::size_t samples) {
  fm_state& fm = chip.fm;
  if (!is_opna(chip) || !fm.lfo_on) {
    fm.lfo.counter = 0;
    // A stopped LFO's AM level stays at its most attenuating (63): AM-enabled
    // operators stay that much quieter. The YM2203 has no AM.
    std::fill_n(am, samples, static_cast<std::uint8_t>(is_opna(chip) ? 63 : 0));
    std::fill_n(pm, samples, static_cast<std::int8_t>(0));
    return;
  }
  for (std::size_t s = 0; s < samples; ++s) {
    fm::clock_lfo(fm.lfo, true, fm.lfo_rate);
    am[s] = static_cast<std::uint8_t>(fm::lfo_am_level(fm.lfo));
    pm[s] = static_cast<std::int8_t>(fm::lfo_pm_level(fm.lfo));
  }
}

void render_fm(opn_chip& chip, std::int32_t* left, std::int32_t* right, std::size_t samples) {
  fm_state& fm = chip.fm;
  std::uint8_t am[CHUNK];
  std::int8_t pm[CHUNK];
  run_lfo(chip, am, pm, samples);
  fm::render_context context;
  context.first_eg_clock = 2 - fm.eg_subclock;
  context.eg_count = fm.eg_count;
  context.lfo_on = is_opna(chip) && fm.lfo_on;
  context.am_level = am;
  context.pm_level = pm;
  context.carrier_shift = is_opna(chip) ? 1 : 0;
  std::fill_n(left, samples, 0);
  std::fill_n(right, samples, 0);
  // Channels 4-6 of the YM2608 sound only in six-channel mode.
  const unsigned muted = fm.six_channels ? 0u : 0x38u;
  fm::render_channels(std::span<fm::fm_channel>(fm.channels.data(), static_cast<std::size_t>(channel_count(chip))),
                      muted, context, left, right, samples);
  const std::uint32_t subclock = fm.eg_subclock + static_cast<std::uint32_t>(samples);
  fm.eg_count += subclock / 3;
  fm.eg_subclock = subclock % 3;
}

void set_csm_keys(opn_chip& chip, bool on) {
  fm::fm_channel& ch = chip.fm.channels[2];
  for (fm::fm_operator& op : ch.op)
    fm::set_key(op, op.key, on);
  chip.fm.csm_keyed = on;
}

// One stretch of output, short enough that no register changes within it.
void render_chunk(opn_chip& chip, std::span<chip_sample> out) {
  const std::size_t samples = out.size();
  std::int32_t left[CHUNK];
  std::int32_t right[CHUNK];
  std::int32_t ssg[CHUNK];
  render_fm(chip, left, right, samples);
  render_ssg(chip.ssg, std::span<std::int32_t>(ssg, samples));
  for (std::size_t s = 0; s < samples; ++s) {
    chip_sample& sample = out[s];
    if (is_opna(chip)) {
      sample.fm_left = clamp_output(left[s]);
      sample.fm_right = clamp_output(right[s]);
    } else {
      sample.fm_left = sample.fm_right = through_opn_dac(clamp_output(left[s]));
    }
    sample.ssg = ssg[s];
    sample.rhythm_left = sample.rhythm_right = 0;
  }
  if (is_opna(chip)) {
    const rhythm_sounds none;
    render_rhythm(chip.rhythm, chip.sounds ? *chip.sounds : none, out);
  }

  fm_state& fm = chip.fm;
  fm.sample_count += samples;
  if (fm.csm_keyed)
    set_csm_keys(chip, false);
  const std::uint32_t overflows = fm::advance_timers(fm.timers, static_cast<std::uint32_t>(samples));
  if (overflows != 0 && fm.mode == 2)
    set_csm_keys(chip, true);
}

}  // namespace

double output_rate(chip_type type, std::uint32_t clock) {
  return static_cast<double>(clock) / (type == chip_type::ym2203 ? 72.0 : 144.0);
}

void reset_chip(opn_chip& chip, chip_type type, std::uint32_t clock) {
  std::shared_ptr<const rhythm_sounds> sounds = std::move(chip.sounds);
  chip = opn_chip{};
  chip.type = type;
  chip.clock = clock;
  chip.sounds = std::move(sounds);
  if (type == chip_type::ym2608) {
    // Both outputs on for every channel (B4h-B6h = C0h).
    for (auto& regs : chip.fm.regs)
      for (int index = 0; index < 3; ++index)
        regs[0xb4 + index] = 0xc0;
  }
  for (int channel = 0; channel < 6; ++channel)
    configure_channel(chip, channel);
  reset_ssg(chip.ssg);
  reset_rhythm(chip.rhythm);
}

void set_rhythm_sounds(opn_chip& chip, std::shared_ptr<const rhythm_sounds> sounds) {
  if (is_opna(chip))
    chip.sounds = std::move(sounds);
}

void write_register(opn_chip& chip, int port, std::uint8_t address, std::uint8_t value) {
  if (port < 0 || port > 1 || (port == 1 && !is_opna(chip)))
    return;
  if (port == 0 && address < 0x10) {
    write_ssg(chip.ssg, address, value);
    return;
  }
  if (address < 0x20) {
    if (port == 0 && is_opna(chip) && address <= 0x1d) {
      if (address == 0x10)
        note_rhythm_keys(chip, value);
      write_rhythm(chip.rhythm, address, value);
    }
    return;  // the YM2608's ADPCM (port 1, 00h-10h) is not modelled
  }
  if (address < 0x30) {
    if (port == 0)
      write_global(chip, address, value);
    return;
  }
  chip.fm.regs[port][address] = value;
  if (address < 0xa0) {
    const int index = address & 3;
    if (index != 3)
      configure(chip, port * 3 + index, slot_of_offset((address >> 2) & 3));
  } else if (address < 0xb0) {
    write_frequency(chip, port, address, value);
  } else if (address < 0xb8) {
    write_channel(chip, port, address, value);
  }
}

std::uint8_t read_status(const opn_chip& chip) { return chip.fm.timers.status & 3; }

void render(opn_chip& chip, std::span<chip_sample> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    std::size_t samples = std::min(CHUNK, out.size() - done);
    fm_state& fm = chip.fm;
    if (fm.csm_keyed) {
      samples = 1;
    } else if (fm.mode == 2 && fm.timers.a.running) {
      samples = std::min<std::size_t>(samples, fm::samples_to_timer_a(fm.timers));
    }
    render_chunk(chip, out.subspan(done, samples));
    done += samples;
  }
}

bool rhythm_played_silent(const opn_chip& chip) { return chip.rhythm_silent || chip.rhythm.played_silent; }

}  // namespace chips
