#include "rhythm_files.h"

#include <algorithm>
#include <utility>

#include "common/little_endian.h"
#include "rhythm.h"
#include "wav_file.h"

namespace pmd2wav {
namespace {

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
// The sounds the ROM plays at RHYTHM_ROM_RATE; the others at the slow rate.
constexpr std::size_t ROM_FULL_RATE_SOUNDS = 4;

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

// The frames of the data chunk, each the mean of its channels.
std::vector<std::int16_t> mixed_frames(const wav_contents& wav) {
  const std::size_t frames = wav.data.size() / wav.block_align;
  std::vector<std::int16_t> pcm(frames);
  const std::size_t bytes_per_sample = wav.bits / 8;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    std::int64_t sum = 0;
    for (std::size_t channel = 0; channel < wav.channels; ++channel) {
      const std::size_t offset = frame * wav.block_align + channel * bytes_per_sample;
      if (bytes_per_sample == 1) {
        sum += (static_cast<std::int32_t>(wav.data[offset]) - 128) * 256;
      } else {
        sum += static_cast<std::int16_t>(th02::read_u16le(wav.data.subspan(offset).first<2>()));
      }
    }
    pcm[frame] = static_cast<std::int16_t>(sum / wav.channels);
  }
  return pcm;
}

}  // namespace

bool decode_rhythm_rom(std::span<const std::uint8_t> rom, chips::rhythm_sounds& sounds, std::string& error) {
  if (rom.size() != ROM_SIZE) {
    return fail(error, "the rhythm ROM image is " + std::to_string(rom.size()) + " bytes; it must be " +
                           std::to_string(ROM_SIZE));
  }
  chips::rhythm_sounds decoded;
  for (std::size_t sound = 0; sound < ROM_SOUNDS.size(); ++sound) {
    const rom_sound& place = ROM_SOUNDS[sound];
    decoded.pcm[sound] = decode_adpcm_a(rom.subspan(place.first, place.last + 1u - place.first));
    decoded.rate[sound] = sound < ROM_FULL_RATE_SOUNDS ? chips::RHYTHM_ROM_RATE : chips::RHYTHM_ROM_SLOW_RATE;
  }
  sounds = std::move(decoded);
  return true;
}

bool decode_rhythm_wav(std::span<const std::uint8_t> file, std::vector<std::int16_t>& pcm, double& rate,
                       std::string& error) {
  wav_contents wav;
  if (!read_wav(file, wav, error)) return false;
  if (wav.data.size() < wav.block_align) return fail(error, "the data chunk holds no samples");
  pcm = mixed_frames(wav);
  rate = wav.rate;
  return true;
}

}  // namespace pmd2wav
