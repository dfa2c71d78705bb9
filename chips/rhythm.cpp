#include "rhythm.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <utility>

#include "common/little_endian.h"
#include "integer_math.h"

namespace chips {

namespace {

constexpr std::uint8_t KEY = 0x10;
constexpr std::uint8_t TOTAL_LEVEL = 0x11;
constexpr std::uint8_t CONTROL_0 = 0x18;
constexpr std::uint8_t DUMP = 0x80;
constexpr std::uint8_t PAN_LEFT = 0x80;
constexpr std::uint8_t PAN_RIGHT = 0x40;
constexpr std::uint8_t LEVEL_BITS = 0x1F;
constexpr std::uint8_t TOTAL_LEVEL_BITS = 0x3F;

// Attenuation from which a sound is silent.
constexpr unsigned SILENT_STEPS = 63;

// 2^(-k/8) for k = 0-7 in 32-bit fixed point, by integer square roots and
// products alone (the same integers on every platform).
constexpr std::array<std::uint64_t, 8> eighth_octaves() {
  std::array<std::uint64_t, 8> f{};
  f[0] = std::uint64_t{1} << 32;
  f[4] = integer_square_root(std::uint64_t{1} << 63);
  f[2] = integer_square_root(f[4] << 32);
  f[1] = integer_square_root(f[2] << 32);
  f[3] = (f[1] * f[2]) >> 32;
  f[5] = (f[1] * f[4]) >> 32;
  f[6] = (f[2] * f[4]) >> 32;
  f[7] = (f[3] * f[4]) >> 32;
  return f;
}

constexpr std::array<std::int32_t, SILENT_STEPS> attenuation_gains() {
  const auto fractions = eighth_octaves();
  std::array<std::int32_t, SILENT_STEPS> gains{};
  for (unsigned steps = 0; steps < SILENT_STEPS; ++steps) {
    const unsigned shift = 32 + steps / 8;
    const std::uint64_t scaled = static_cast<std::uint64_t>(RHYTHM_FULL_SCALE) * fractions[steps % 8];
    gains[steps] = static_cast<std::int32_t>((scaled + (std::uint64_t{1} << (shift - 1))) >> shift);
  }
  return gains;
}

constexpr std::array<std::int32_t, SILENT_STEPS> ATTENUATION_GAINS = attenuation_gains();

// The step of a sound's position per output sample, 32 bits of fraction; 0
// when the rate is of no use.
std::uint64_t position_step(double rate) {
  if (!std::isfinite(rate) || rate <= 0) return 0;
  const double step = std::ldexp(rate / RHYTHM_OUTPUT_RATE, 32);
  return step >= 0x1p48 ? std::uint64_t{1} << 48 : static_cast<std::uint64_t>(std::llround(step));
}

// Adds one sound into `out` from where it stands; stops it at its end.
void render_voice(rhythm_voice& voice, std::span<const std::int16_t> pcm, std::uint64_t step, std::int32_t gain,
                  bool left, bool right, std::span<chip_sample> out) {
  const std::uint64_t length = pcm.size();
  for (chip_sample& sample : out) {
    const std::uint64_t index = voice.position >> 32;
    if (index >= length) {
      voice.playing = false;
      return;
    }
    // Between the last sample and the silence after it.
    const std::int32_t from = pcm[index];
    const std::int32_t to = index + 1 < length ? pcm[index + 1] : 0;
    const std::int64_t fraction = static_cast<std::int64_t>(voice.position >> 16 & 0xFFFF);
    const std::int32_t value = from + static_cast<std::int32_t>(((to - from) * fraction) >> 16);
    const std::int32_t scaled = static_cast<std::int32_t>((static_cast<std::int64_t>(value) * gain) >> 15);
    if (left) sample.rhythm_left += scaled;
    if (right) sample.rhythm_right += scaled;
    voice.position += step;
  }
}

// The ROM's sounds, first and last byte [ymfm's ym2608::reset, MAME].
struct rom_sound {
  std::uint16_t first;
  std::uint16_t last;
};
constexpr std::array<rom_sound, 6> ROM_SOUNDS = {{
    {0x0000, 0x01BF},  // bass drum
    {0x01C0, 0x043F},  // snare drum
    {0x0440, 0x1B7F},  // top cymbal
    {0x1B80, 0x1CFF},  // hi-hat
    {0x1D00, 0x1F7F},  // tom
    {0x1F80, 0x1FFF},  // rim shot
}};
constexpr std::size_t ROM_SIZE = 8192;

// ADPCM-A's step sizes: floor(16 * 1.1^n), n = 0-48, here in 40 bits of
// fraction so that every product is exact enough to floor rightly (the
// nearest any of them comes to an integer from below is 0.06).
constexpr std::array<std::int32_t, 49> adpcm_steps() {
  std::array<std::int32_t, 49> steps{};
  std::uint64_t value = std::uint64_t{16} << 40;
  for (std::int32_t& step : steps) {
    step = static_cast<std::int32_t>(value >> 40);
    value = value * 11 / 10;
  }
  return steps;
}
constexpr std::array<std::int32_t, 49> ADPCM_STEPS = adpcm_steps();

// How a nibble's magnitude (bits 2-0) moves the step index [ymfm
// adpcm_a_channel::clock, MAME].
constexpr std::array<int, 8> STEP_INDEX_MOVES = {-1, -1, -1, -1, 2, 5, 7, 9};

struct adpcm_decoder {
  std::int32_t accumulator = 0;  // 12 bits, wrapping
  int step_index = 0;
};

// One nibble: a difference of (2 * magnitude + 1) / 8 steps (bit 3 the
// sign) into a 12-bit accumulator that wraps; gives the sample, << 4.
std::int16_t decode_nibble(adpcm_decoder& decoder, unsigned nibble) {
  const unsigned magnitude = nibble & 7;
  std::int32_t delta = static_cast<std::int32_t>(2 * magnitude + 1) * ADPCM_STEPS[decoder.step_index] / 8;
  if ((nibble & 8) != 0) delta = -delta;
  decoder.accumulator = (decoder.accumulator + delta) & 0xFFF;
  decoder.step_index = std::clamp(decoder.step_index + STEP_INDEX_MOVES[magnitude], 0, 48);
  const std::int32_t signed_12 = decoder.accumulator >= 0x800 ? decoder.accumulator - 0x1000 : decoder.accumulator;
  return static_cast<std::int16_t>(signed_12 * 16);
}

std::vector<std::int16_t> decode_adpcm_a(std::span<const std::uint8_t> bytes) {
  std::vector<std::int16_t> pcm;
  pcm.reserve(2 * bytes.size());
  adpcm_decoder decoder;
  for (std::uint8_t byte : bytes) {
    pcm.push_back(decode_nibble(decoder, byte >> 4));
    pcm.push_back(decode_nibble(decoder, byte & 0x0F));
  }
  return pcm;
}

bool fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

std::string chunk_name(std::span<const std::uint8_t, 4> id) {
  std::string name;
  for (std::uint8_t byte : id) name += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
  return name;
}

bool is_id(std::span<const std::uint8_t, 4> id, std::string_view expected) {
  return std::equal(id.begin(), id.end(), expected.begin(), expected.end(),
                    [](std::uint8_t byte, char letter) { return byte == static_cast<std::uint8_t>(letter); });
}

struct wav_format {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
};

bool read_wav_format(std::span<const std::uint8_t> body, wav_format& format, std::string& error) {
  if (body.size() < 16) return fail(error, "the fmt chunk is " + std::to_string(body.size()) + " bytes, less than 16");
  format.tag = th02::read_u16le(body.subspan<0, 2>());
  format.channels = th02::read_u16le(body.subspan<2, 2>());
  format.rate = th02::read_u32le(body.subspan<4, 4>());
  format.block_align = th02::read_u16le(body.subspan<12, 2>());
  format.bits = th02::read_u16le(body.subspan<14, 2>());
  if (format.tag != 1) return fail(error, "format " + std::to_string(format.tag) + " is not PCM (format 1)");
  if (format.bits != 8 && format.bits != 16) {
    return fail(error, std::to_string(format.bits) + "-bit samples are not supported (only 8 and 16)");
  }
  if (format.channels == 0) return fail(error, "the fmt chunk gives no channels");
  if (format.rate == 0) return fail(error, "the fmt chunk gives a sample rate of 0");
  if (format.block_align != format.channels * (format.bits / 8)) {
    return fail(error, "the block size " + std::to_string(format.block_align) + " does not fit " +
                           std::to_string(format.channels) + " channels of " + std::to_string(format.bits) + " bits");
  }
  return true;
}

// The frames of the data chunk, each the mean of its channels.
std::vector<std::int16_t> decode_wav_frames(std::span<const std::uint8_t> data, const wav_format& format) {
  const std::size_t frames = data.size() / format.block_align;
  std::vector<std::int16_t> pcm(frames);
  const std::size_t bytes_per_sample = format.bits / 8;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    std::int64_t sum = 0;
    for (std::size_t channel = 0; channel < format.channels; ++channel) {
      const std::size_t offset = frame * format.block_align + channel * bytes_per_sample;
      if (bytes_per_sample == 1) {
        sum += (static_cast<std::int32_t>(data[offset]) - 128) * 256;
      } else {
        sum += static_cast<std::int16_t>(th02::read_u16le(data.subspan(offset).first<2>()));
      }
    }
    pcm[frame] = static_cast<std::int16_t>(sum / format.channels);
  }
  return pcm;
}

}  // namespace

std::int32_t rhythm_gain(unsigned steps) { return steps < SILENT_STEPS ? ATTENUATION_GAINS[steps] : 0; }

void reset_rhythm(rhythm_state& rhythm) {
  rhythm = rhythm_state{};
  // Both sides and the loudest level for every sound, as ymfm starts its
  // ADPCM-A unit; the total level of 0 keeps them silent until it is set.
  rhythm.controls.fill(PAN_LEFT | PAN_RIGHT | LEVEL_BITS);
}

void write_rhythm(rhythm_state& rhythm, std::uint8_t address, std::uint8_t value) {
  if (address == KEY) {
    for (unsigned sound = 0; sound < rhythm.voices.size(); ++sound) {
      if ((value >> sound & 1) == 0) continue;
      rhythm_voice& voice = rhythm.voices[sound];
      if ((value & DUMP) != 0) {
        voice.playing = false;
      } else {
        voice = rhythm_voice{true, 0};
        rhythm.keyed_since_render |= static_cast<std::uint8_t>(1u << sound);
      }
    }
  } else if (address == TOTAL_LEVEL) {
    rhythm.total_level = value & TOTAL_LEVEL_BITS;
  } else if (address >= CONTROL_0 && address < CONTROL_0 + rhythm.controls.size()) {
    rhythm.controls[address - CONTROL_0] = value;
  }
}

void render_rhythm(rhythm_state& rhythm, const rhythm_sounds& sounds, std::span<chip_sample> out) {
  for (unsigned sound = 0; sound < rhythm.voices.size(); ++sound) {
    rhythm_voice& voice = rhythm.voices[sound];
    const std::uint64_t step = position_step(sounds.rate[sound]);
    const bool missing = sounds.pcm[sound].empty() || step == 0;
    if (missing && (rhythm.keyed_since_render >> sound & 1) != 0) rhythm.played_silent = true;
    if (missing) voice.playing = false;
    if (!voice.playing) continue;
    const std::uint8_t control = rhythm.controls[sound];
    const unsigned steps = (TOTAL_LEVEL_BITS - rhythm.total_level) + (LEVEL_BITS - (control & LEVEL_BITS));
    render_voice(voice, sounds.pcm[sound], step, rhythm_gain(steps), (control & PAN_LEFT) != 0,
                 (control & PAN_RIGHT) != 0, out);
  }
  rhythm.keyed_since_render = 0;
}

bool decode_rhythm_rom(std::span<const std::uint8_t> rom, rhythm_sounds& sounds, std::string& error) {
  if (rom.size() != ROM_SIZE) {
    return fail(error, "the rhythm ROM image is " + std::to_string(rom.size()) + " bytes; it must be " +
                           std::to_string(ROM_SIZE));
  }
  rhythm_sounds decoded;
  for (std::size_t sound = 0; sound < ROM_SOUNDS.size(); ++sound) {
    const rom_sound& place = ROM_SOUNDS[sound];
    decoded.pcm[sound] = decode_adpcm_a(rom.subspan(place.first, place.last + 1u - place.first));
    decoded.rate[sound] = sound < 4 ? RHYTHM_ROM_RATE : RHYTHM_ROM_SLOW_RATE;
  }
  sounds = std::move(decoded);
  return true;
}

bool decode_rhythm_wav(std::span<const std::uint8_t> wav, std::vector<std::int16_t>& pcm, double& rate,
                       std::string& error) {
  if (wav.size() < 12 || !is_id(wav.subspan<0, 4>(), "RIFF") || !is_id(wav.subspan<8, 4>(), "WAVE")) {
    return fail(error, "not a RIFF WAVE file");
  }
  // The chunks end where the RIFF header says, or at the end of the file
  // when it says more (as a writer that did not know the length leaves it):
  // a chunk cut short is then found below.
  const std::uint32_t riff_size = th02::read_u32le(wav.subspan<4, 4>());
  if (riff_size < 4) return fail(error, "the RIFF header gives " + std::to_string(riff_size) + " bytes after it");
  const std::size_t end = 8 + std::min<std::size_t>(riff_size, wav.size() - 8);

  wav_format format;
  bool have_format = false;
  std::span<const std::uint8_t> data;
  bool have_data = false;
  std::size_t offset = 12;
  while (end - offset >= 8) {
    const auto id = wav.subspan(offset).first<4>();
    const std::uint32_t size = th02::read_u32le(wav.subspan(offset + 4).first<4>());
    const std::size_t body = offset + 8;
    if (size > end - body) {
      return fail(error, "the '" + chunk_name(id) + "' chunk at byte " + std::to_string(offset) + " gives " +
                             std::to_string(size) + " bytes, the file has " + std::to_string(end - body) +
                             " after its header");
    }
    if (is_id(id, "fmt ") && !have_format) {
      if (!read_wav_format(wav.subspan(body, size), format, error)) return false;
      have_format = true;
    } else if (is_id(id, "data") && !have_data) {
      data = wav.subspan(body, size);
      have_data = true;
    }
    // Chunks start on even offsets: an odd-sized one is followed by a pad
    // byte, which a file that ends with it may leave out.
    offset = body + size + (size & 1);
    if (offset > end) offset = end;
  }
  if (!have_format) return fail(error, "the file has no fmt chunk");
  if (!have_data) return fail(error, "the file has no data chunk");
  if (data.size() < format.block_align) return fail(error, "the data chunk holds no samples");
  pcm = decode_wav_frames(data, format);
  rate = format.rate;
  return true;
}

}  // namespace chips
