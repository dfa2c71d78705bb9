#include "wav_file.h"

#include <gtest/gtest.h>

#include <vector>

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
  EXPECT_EQ(largest[4] | largest[5] << 8 | largest[6] << 16 | std::uint32_t(largest[7]) << 24, 0xFFFF'FFFCu);
}

}  // namespace
}  // namespace pmd2wav
