#include "rhythm_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rhythm.h"
#include "wav_builder.h"

namespace pmd2wav {
namespace {

using testing::data_16;
using testing::fmt_chunk;
using testing::wav_chunk;
using testing::wav_file;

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
  chips::rhythm_sounds sounds;
  std::string error;
  ASSERT_TRUE(decode_rhythm_rom(synthetic_rom(), sounds, error)) << error;

  // Two nibbles a byte from each sound's first to last address.
  const std::vector<std::size_t> lengths = {896, 1280, 11904, 768, 1280, 256};
  for (std::size_t sound = 0; sound < 6; ++sound) {
    EXPECT_EQ(sounds.pcm[sound].size(), lengths[sound]) << "sound " << sound;
    EXPECT_EQ(sounds.rate[sound], sound < 4 ? chips::RHYTHM_ROM_RATE : chips::RHYTHM_ROM_SLOW_RATE);
  }
  EXPECT_DOUBLE_EQ(chips::RHYTHM_ROM_RATE * 3, chips::RHYTHM_OUTPUT_RATE);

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
    chips::rhythm_sounds sounds;
    std::string error;
    EXPECT_FALSE(decode_rhythm_rom(std::vector<std::uint8_t>(size), sounds, error)) << size;
    EXPECT_NE(error.find("8192"), std::string::npos) << error;
    EXPECT_TRUE(sounds.pcm[0].empty());
  }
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
}  // namespace pmd2wav
