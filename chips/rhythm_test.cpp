#include "rhythm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace chips {
namespace {

constexpr std::uint8_t KEY = 0x10;
constexpr std::uint8_t TOTAL_LEVEL = 0x11;
constexpr std::uint8_t CONTROL_0 = 0x18;
constexpr std::uint8_t LEFT = 0x80;
constexpr std::uint8_t RIGHT = 0x40;

rhythm_state fresh_rhythm() {
  rhythm_state rhythm;
  reset_rhythm(rhythm);
  return rhythm;
}

std::vector<chip_sample> render(rhythm_state& rhythm, const rhythm_sounds& sounds, std::size_t samples) {
  std::vector<chip_sample> out(samples);
  render_rhythm(rhythm, sounds, out);
  return out;
}

// A ramp of `length` samples from `first` by `step`.
std::vector<std::int16_t> ramp(int length, int first, int step) {
  std::vector<std::int16_t> pcm;
  for (int k = 0; k < length; ++k) pcm.push_back(static_cast<std::int16_t>(first + k * step));
  return pcm;
}

// Sounds played one sample per output sample unless told otherwise.
rhythm_sounds sounds_with(unsigned sound, std::vector<std::int16_t> pcm, double rate = RHYTHM_OUTPUT_RATE) {
  rhythm_sounds sounds;
  sounds.pcm[sound] = std::move(pcm);
  sounds.rate[sound] = rate;
  return sounds;
}

TEST(RhythmLevel, GainIsThreeQuarterDecibelSteps) {
  for (unsigned steps = 0; steps < 63; ++steps) {
    const double exact = RHYTHM_FULL_SCALE * std::exp2(-static_cast<double>(steps) / 8.0);
    EXPECT_EQ(rhythm_gain(steps), static_cast<std::int32_t>(std::llround(exact))) << "steps " << steps;
  }
  EXPECT_EQ(rhythm_gain(0), 32768);
  EXPECT_EQ(rhythm_gain(8), 16384);  // 6 dB
  EXPECT_EQ(rhythm_gain(4), 23170);  // 3 dB: 32768 / sqrt(2) = 23170.5 less a little
  EXPECT_EQ(rhythm_gain(63), 0);
  EXPECT_EQ(rhythm_gain(200), 0);
}

// Each case: total level, the sound's level and pan, and the attenuation
// steps that these make: one for each step below 63 and below 31, eight of
// them halving the amplitude (6.02 dB, the nominal 0.75 dB a step).
TEST(RhythmLevel, KeyOnPlaysAtItsLevelAndPan) {
  struct level_case {
    unsigned sound;
    std::uint8_t total_level;
    std::uint8_t control;
    std::optional<int> steps;  // none: silent
  };
  const std::vector<level_case> cases = {
      {0, 63, LEFT | RIGHT | 31, 0},  {1, 63, LEFT | 23, 8},          {2, 55, RIGHT | 31, 8},
      {3, 47, LEFT | RIGHT | 15, 32}, {4, 0xFF, LEFT | 0x20 | 30, 1}, {5, 32, LEFT | RIGHT | 0, 62},
      {0, 31, LEFT | RIGHT | 0, {}},  {1, 0, LEFT | RIGHT | 31, {}},  {2, 63, 31, 0},
      {3, 60, LEFT | RIGHT | 26, 8},
  };
  const std::vector<std::int16_t> pcm = ramp(100, -32768, 655);
  for (const level_case& test : cases) {
    const rhythm_sounds sounds = sounds_with(test.sound, pcm);
    rhythm_state rhythm = fresh_rhythm();
    write_rhythm(rhythm, TOTAL_LEVEL, test.total_level);
    write_rhythm(rhythm, static_cast<std::uint8_t>(CONTROL_0 + test.sound), test.control);
    write_rhythm(rhythm, KEY, static_cast<std::uint8_t>(1u << test.sound));
    const std::vector<chip_sample> out = render(rhythm, sounds, 150);
    const double gain = test.steps ? std::exp2(-*test.steps / 8.0) : 0.0;
    for (std::size_t k = 0; k < out.size(); ++k) {
      const double expected = k < pcm.size() ? pcm[k] * gain : 0.0;
      const double left = (test.control & LEFT) != 0 ? expected : 0.0;
      const double right = (test.control & RIGHT) != 0 ? expected : 0.0;
      ASSERT_NEAR(out[k].rhythm_left, left, 1.5) << "sound " << test.sound << " sample " << k;
      ASSERT_NEAR(out[k].rhythm_right, right, 1.5) << "sound " << test.sound << " sample " << k;
      ASSERT_EQ(out[k].fm_left + out[k].fm_right + out[k].ssg, 0);
    }
    EXPECT_FALSE(rhythm.voices[test.sound].playing) << "sound " << test.sound;
  }
}

TEST(RhythmLevel, FullScaleSoundGivesFullScale) {
  const rhythm_sounds sounds = sounds_with(0, {-32768, 32767});
  rhythm_state rhythm = fresh_rhythm();
  write_rhythm(rhythm, TOTAL_LEVEL, 63);
  write_rhythm(rhythm, KEY, 0x01);
  const std::vector<chip_sample> out = render(rhythm, sounds, 2);
  EXPECT_EQ(out[0].rhythm_left, -RHYTHM_FULL_SCALE);
  EXPECT_EQ(out[0].rhythm_right, -RHYTHM_FULL_SCALE);
  EXPECT_EQ(out[1].rhythm_left, RHYTHM_FULL_SCALE - 1);
}

TEST(RhythmKeys, DumpStopsOnlyTheSoundsNamed) {
  rhythm_sounds sounds;
  for (unsigned sound = 0; sound < 6; ++sound) {
    sounds.pcm[sound] = std::vector<std::int16_t>(1000, static_cast<std::int16_t>(1 << sound));
    sounds.rate[sound] = RHYTHM_OUTPUT_RATE;
  }
  rhythm_state rhythm = fresh_rhythm();
  write_rhythm(rhythm, TOTAL_LEVEL, 63);
  write_rhythm(rhythm, KEY, 0x3F);
  EXPECT_EQ(render(rhythm, sounds, 10)[9].rhythm_left, 63);
  write_rhythm(rhythm, KEY, 0x80);  // a dump of no sound
  EXPECT_EQ(render(rhythm, sounds, 1)[0].rhythm_left, 63);
  write_rhythm(rhythm, KEY, 0x80 | 0x01 | 0x08);
  EXPECT_EQ(render(rhythm, sounds, 1)[0].rhythm_left, 63 - 1 - 8);
  write_rhythm(rhythm, KEY, 0x80 | 0x3F);
  EXPECT_EQ(render(rhythm, sounds, 1)[0].rhythm_left, 0);
}

TEST(RhythmKeys, KeyOnAgainStartsTheSoundOver) {
  const rhythm_sounds sounds = sounds_with(2, ramp(100, 0, 10));
  rhythm_state rhythm = fresh_rhythm();
  write_rhythm(rhythm, TOTAL_LEVEL, 63);
  write_rhythm(rhythm, KEY, 0x04);
  EXPECT_EQ(render(rhythm, sounds, 40)[39].rhythm_left, 390);
  write_rhythm(rhythm, KEY, 0x04);
  EXPECT_EQ(render(rhythm, sounds, 3)[2].rhythm_right, 20);
}

TEST(RhythmKeys, LevelRegistersOutsideTheUnitAreIgnored) {
  const rhythm_sounds sounds = sounds_with(0, std::vector<std::int16_t>(10, 1000));
  rhythm_state rhythm = fresh_rhythm();
  write_rhythm(rhythm, TOTAL_LEVEL, 63);
  for (std::uint8_t address = 0x12; address < 0x18; ++address) write_rhythm(rhythm, address, 0);
  write_rhythm(rhythm, 0x1E, 0);
  write_rhythm(rhythm, KEY, 0x01);
  EXPECT_EQ(render(rhythm, sounds, 1)[0].rhythm_left, 1000);
}

// Rates other than the output rate: the sound's samples fall on every
// third output sample, with straight lines between them.
TEST(RhythmRate, SoundsAreInterpolatedToTheOutputRate) {
  const std::vector<std::int16_t> pcm = {0, 300, -600, 900, 30000, -30000};
  const rhythm_sounds sounds = sounds_with(4, pcm, RHYTHM_ROM_RATE);
  rhythm_state rhythm = fresh_rhythm();
  write_rhythm(rhythm, TOTAL_LEVEL, 63);
  write_rhythm(rhythm, KEY, 0x10);
  const std::vector<chip_sample> out = render(rhythm, sounds, 3 * pcm.size() + 3);
  for (std::size_t k = 0; k < out.size(); ++k) {
    const std::size_t index = k / 3;
    const double from = index < pcm.size() ? pcm[index] : 0.0;
    const double to = index + 1 < pcm.size() ? pcm[index + 1] : 0.0;
    const double expected = from + (to - from) * static_cast<double>(k % 3) / 3.0;
    ASSERT_NEAR(out[k].rhythm_left, expected, 1.0) << "sample " << k;
  }
}

TEST(RhythmRate, LengthFollowsTheSoundsRate) {
  for (double rate : {44'100.0, 22'050.0, 96'000.0, RHYTHM_ROM_SLOW_RATE}) {
    const rhythm_sounds sounds = sounds_with(1, std::vector<std::int16_t>(4410, 1000), rate);
    rhythm_state rhythm = fresh_rhythm();
    write_rhythm(rhythm, TOTAL_LEVEL, 63);
    write_rhythm(rhythm, KEY, 0x02);
    const std::vector<chip_sample> out = render(rhythm, sounds, 30'000);
    std::size_t sounding = 0;
    while (sounding < out.size() && out[sounding].rhythm_left != 0) ++sounding;
    EXPECT_NEAR(static_cast<double>(sounding), 4410 * RHYTHM_OUTPUT_RATE / rate, 1.0) << "rate " << rate;
  }
}

TEST(RhythmSilent, KeyOnOfAMissingSoundIsRemembered) {
  struct silent_case {
    const char* name;
    rhythm_sounds sounds;
    std::uint8_t key;
    bool played_silent;
  };
  const std::vector<silent_case> cases = {
      {"no sounds", rhythm_sounds{}, 0x01, true},
      {"this sound missing", sounds_with(1, {100}), 0x01, true},
      {"this sound present", sounds_with(0, {100}), 0x01, false},
      {"a rate of 0", sounds_with(0, {100}, 0.0), 0x01, true},
      {"a dump", rhythm_sounds{}, 0xBF, false},
  };
  for (const silent_case& test : cases) {
    rhythm_state rhythm = fresh_rhythm();
    write_rhythm(rhythm, TOTAL_LEVEL, 63);
    EXPECT_FALSE(rhythm.played_silent);
    write_rhythm(rhythm, KEY, test.key);
    const std::vector<chip_sample> out = render(rhythm, test.sounds, 4);
    EXPECT_EQ(rhythm.played_silent, test.played_silent) << test.name;
    if (test.played_silent) {
      EXPECT_EQ(out[0].rhythm_left, 0) << test.name;
    }
  }
}

// A ROM image made of the three nibble patterns below, zeros elsewhere.
std::vector<std::uint8_t> synthetic_rom() {
  std::vector<std::uint8_t> rom(8192, 0x00);
  for (std::size_t address = 0x0000; address <= 0x01BF; ++address) rom[address] = 0x33;  // bass drum
  for (std::size_t address = 0x01C0; address <= 0x043F; ++address) rom[address] = 0x3B;  // snare
  const std::vector<std::uint8_t> cymbal = {0x77, 0x77, 0x77, 0x70, 0x00, 0xFF};
  std::copy(cymbal.begin(), cymbal.end(), rom.begin() + 0x0440);
  return rom;
}

std::int16_t from_12_bits(int value) {
  const int wrapped = value & 0xFFF;
  return static_cast<std::int16_t>((wrapped >= 0x800 ? wrapped - 0x1000 : wrapped) * 16);
}

TEST(RhythmRom, DecodesEachSoundFromItsAddresses) {
  rhythm_sounds sounds;
  std::string error;
  ASSERT_TRUE(decode_rhythm_rom(synthetic_rom(), sounds, error)) << error;

  // Two nibbles a byte from each sound's first to last address.
  const std::vector<std::size_t> lengths = {896, 1280, 11904, 768, 1280, 256};
  for (std::size_t sound = 0; sound < 6; ++sound) {
    EXPECT_EQ(sounds.pcm[sound].size(), lengths[sound]) << "sound " << sound;
    EXPECT_EQ(sounds.rate[sound], sound < 4 ? RHYTHM_ROM_RATE : RHYTHM_ROM_SLOW_RATE);
  }
  EXPECT_DOUBLE_EQ(RHYTHM_ROM_RATE * 3, RHYTHM_OUTPUT_RATE);

  // Nibble 3 at the smallest step (16): +14 each, the step staying the
  // smallest; the 12-bit accumulator wraps round.
  for (std::size_t k = 0; k < sounds.pcm[0].size(); ++k) {
    ASSERT_EQ(sounds.pcm[0][k], from_12_bits(14 * static_cast<int>(k + 1))) << "sample " << k;
  }
  // Nibble B is -14: each sound starts from 0 and the smallest step.
  for (std::size_t k = 0; k < sounds.pcm[1].size(); ++k) {
    ASSERT_EQ(sounds.pcm[1][k], from_12_bits(k % 2 == 0 ? 14 : 0)) << "sample " << k;
  }
  // Nibble 7 climbs the steps by 9 (16, 37, 88, 209, 494, 1166, then 1552,
  // the last): differences of 15/8 of each; nibble 0 goes down one step
  // (1552, 1411, 1282) at 1/8; nibble F is 15/8 down.
  const std::vector<int> cymbal = {30, 99, 264, 655, 1581, -329, -1515, -1321, -1145, -985, 925, -1985};
  for (std::size_t k = 0; k < cymbal.size(); ++k) {
    EXPECT_EQ(sounds.pcm[2][k], from_12_bits(cymbal[k])) << "sample " << k;
  }
}

TEST(RhythmRom, RefusesAnImageOfAnotherSize) {
  for (std::size_t size : {0u, 8191u, 8193u, 16384u}) {
    rhythm_sounds sounds;
    std::string error;
    EXPECT_FALSE(decode_rhythm_rom(std::vector<std::uint8_t>(size), sounds, error)) << size;
    EXPECT_NE(error.find("8192"), std::string::npos) << error;
    EXPECT_TRUE(sounds.pcm[0].empty());
  }
}

// WAV files from their chunks.
struct wav_chunk {
  std::string id;
  std::vector<std::uint8_t> body;
  std::optional<std::uint32_t> size;  // when the header gives another size than the body's
};

void put_u16(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  put_u16(bytes, value & 0xFFFF);
  put_u16(bytes, value >> 16);
}

std::vector<std::uint8_t> wav_file(const std::vector<wav_chunk>& chunks, std::optional<std::uint32_t> riff_size = {}) {
  std::vector<std::uint8_t> body = {'W', 'A', 'V', 'E'};
  for (const wav_chunk& chunk : chunks) {
    body.insert(body.end(), chunk.id.begin(), chunk.id.end());
    put_u32(body, chunk.size.value_or(static_cast<std::uint32_t>(chunk.body.size())));
    body.insert(body.end(), chunk.body.begin(), chunk.body.end());
    if (chunk.body.size() % 2 == 1) body.push_back(0);
  }
  std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F'};
  put_u32(file, riff_size.value_or(static_cast<std::uint32_t>(body.size())));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

wav_chunk fmt_chunk(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                    std::optional<std::uint16_t> block_align = {}) {
  wav_chunk chunk{"fmt ", {}, {}};
  const std::uint16_t align = block_align.value_or(static_cast<std::uint16_t>(channels * bits / 8));
  put_u16(chunk.body, format);
  put_u16(chunk.body, channels);
  put_u32(chunk.body, rate);
  put_u32(chunk.body, rate * align);
  put_u16(chunk.body, align);
  put_u16(chunk.body, bits);
  return chunk;
}

wav_chunk data_16(const std::vector<std::int16_t>& samples) {
  wav_chunk chunk{"data", {}, {}};
  for (std::int16_t sample : samples) put_u16(chunk.body, static_cast<std::uint16_t>(sample));
  return chunk;
}

TEST(RhythmWav, DecodesPcmFiles) {
  struct wav_case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::vector<std::int16_t> pcm;
    double rate;
  };
  const std::vector<wav_case> cases = {
      {"16-bit mono",
       wav_file({fmt_chunk(1, 1, 44'100, 16), data_16({1000, -1000, 32767, -32768})}),
       {1000, -1000, 32767, -32768},
       44'100},
      {"8-bit unsigned",
       wav_file({fmt_chunk(1, 1, 22'050, 8), {"data", {0, 128, 255}, {}}}),
       {-32768, 0, 32512},
       22'050},
      {"stereo, the mean",
       wav_file({fmt_chunk(1, 2, 48'000, 16), data_16({100, 300, -1, -2, 32767, 32767})}),
       {200, -1, 32767},
       48'000},
      {"other chunks, odd sizes padded",
       wav_file({{"LIST", {1, 2, 3}, {}}, fmt_chunk(1, 1, 44'100, 16), {"fact", {0, 0, 0, 0}, {}}, data_16({7})}),
       {7},
       44'100},
      {"data before fmt", wav_file({data_16({5, 6}), fmt_chunk(1, 1, 8'000, 16)}), {5, 6}, 8'000},
      {"a part frame at the end", wav_file({fmt_chunk(1, 1, 44'100, 16), {"data", {1, 0, 2}, {}}}), {1}, 44'100},
      {"bytes after the RIFF chunk",
       [] {
         std::vector<std::uint8_t> file = wav_file({fmt_chunk(1, 1, 44'100, 16), data_16({9})});
         file.insert(file.end(), {'j', 'u', 'n', 'k', 0xFF, 0xFF, 0xFF, 0xFF});
         return file;
       }(),
       {9},
       44'100},
  };
  for (const wav_case& test : cases) {
    std::vector<std::int16_t> pcm;
    double rate = 0;
    std::string error;
    ASSERT_TRUE(decode_rhythm_wav(test.file, pcm, rate, error)) << test.name << ": " << error;
    EXPECT_EQ(pcm, test.pcm) << test.name;
    EXPECT_EQ(rate, test.rate) << test.name;
  }
}

TEST(RhythmWav, RefusesWhatItCannotRead) {
  struct bad_case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string message;  // a part of the error
  };
  const wav_chunk fmt = fmt_chunk(1, 1, 44'100, 16);
  const wav_chunk data = data_16({1, 2});
  std::vector<std::uint8_t> not_wave = wav_file({fmt, data});
  not_wave[8] = 'A';
  std::vector<std::uint8_t> cut = wav_file({fmt, data});
  cut.pop_back();
  const std::vector<bad_case> bad = {
      {"empty", {}, "RIFF WAVE"},
      {"not RIFF", {'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, "RIFF WAVE"},
      {"not WAVE", not_wave, "RIFF WAVE"},
      {"cut short", cut, "'data' chunk"},
      {"RIFF size too small", wav_file({fmt, data}, 3), "RIFF header"},
      {"RIFF size ends before the data", wav_file({fmt, data}, 4 + 24), "no data"},
      {"RIFF size cuts the data", wav_file({fmt, data}, 4 + 24 + 8), "'data' chunk"},
      {"chunk past the end", wav_file({fmt, {"data", {1, 0, 2, 0}, 6}}), "'data' chunk"},
      {"huge chunk", wav_file({{"LIST", {}, 0xFFFF'FFFF}, fmt, data}), "'LIST' chunk"},
      {"floating point", wav_file({fmt_chunk(3, 1, 44'100, 32), data}), "not PCM"},
      {"extensible", wav_file({fmt_chunk(0xFFFE, 1, 44'100, 16), data}), "not PCM"},
      {"24-bit", wav_file({fmt_chunk(1, 1, 44'100, 24), data}), "24-bit"},
      {"no channels", wav_file({fmt_chunk(1, 0, 44'100, 16, 2), data}), "no channels"},
      {"rate 0", wav_file({fmt_chunk(1, 1, 0, 16), data}), "rate of 0"},
      {"block size", wav_file({fmt_chunk(1, 2, 44'100, 16, 2), data}), "block size"},
      {"short fmt", wav_file({{"fmt ", std::vector<std::uint8_t>(14), {}}, data}), "less than 16"},
      {"no fmt", wav_file({data}), "no fmt"},
      {"no data", wav_file({fmt}), "no data"},
      {"empty data", wav_file({fmt, {"data", {0}, {}}}), "no samples"},
  };
  for (const bad_case& test : bad) {
    std::vector<std::int16_t> pcm = {123};
    double rate = 5;
    std::string error;
    EXPECT_FALSE(decode_rhythm_wav(test.file, pcm, rate, error)) << test.name;
    EXPECT_NE(error.find(test.message), std::string::npos) << test.name << ": " << error;
    EXPECT_EQ(pcm, std::vector<std::int16_t>{123}) << test.name;
  }
}

}  // namespace
}  // namespace chips
