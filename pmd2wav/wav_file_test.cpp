#include "wav_file.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "common/little_endian.h"

namespace pmd2wav {
namespace {

TEST(WavFile, HeaderBytes) {
  const auto header = wav_header(44'100, 1000);
  const std::vector<std::uint8_t> expected = {
      'R', 'I', 'F', 'F', 0xC4, 0x0F, 0x00, 0x00,  // 36 + 4000
      'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
      0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00,  // PCM, 2 channels
      0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1, 0x02, 0x00,  // 44,100 Hz, 176,400 bytes a second
      0x04, 0x00, 0x10, 0x00, 'd', 'a', 't', 'a',      // 4 bytes a frame, 16 bits
      0xA0, 0x0F, 0x00, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(header.begin(), header.end()), expected);
  const auto largest = wav_header(192'000, WAV_MAX_FRAMES);
  EXPECT_EQ(th02::read_u32le(std::span(largest).subspan<4, 4>()), 0xFFFF'FFFCu);
}

TEST(WavFile, ReadsWhatItWrites) {
  const auto header = wav_header(48'000, 3);
  std::vector<std::uint8_t> file(header.begin(), header.end());
  for (std::uint8_t i = 0; i < 12; ++i) file.push_back(i);
  wav_contents wav;
  std::string error;
  ASSERT_TRUE(read_wav(file, wav, error)) << error;
  EXPECT_EQ(wav.channels, WAV_CHANNELS);
  EXPECT_EQ(wav.rate, 48'000u);
  EXPECT_EQ(wav.byte_rate, 48'000u * WAV_BYTES_PER_FRAME);
  EXPECT_EQ(wav.block_align, WAV_BYTES_PER_FRAME);
  EXPECT_EQ(wav.bits, 16u);
  EXPECT_EQ(wav.data.data(), file.data() + WAV_HEADER_SIZE);
  EXPECT_EQ(wav.data.size(), 12u);
  // A WAV of no frames is a WAV; what it is good for is its reader's call.
  const auto empty = wav_header(48'000, 0);
  ASSERT_TRUE(read_wav(empty, wav, error)) << error;
  EXPECT_TRUE(wav.data.empty());
}

}  // namespace
}  // namespace pmd2wav
