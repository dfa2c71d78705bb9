#include "wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "render.h"
#include "vgm_builder.h"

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

TEST(WavFile, SamplesLittleEndianAfterWhatIsThere) {
  std::vector<std::uint8_t> bytes = {0xAA};
  const std::vector<std::int16_t> samples = {0, 1, -1, 0x1234, 32767, -32768};
  append_wav_samples(samples, bytes);
  const std::vector<std::uint8_t> expected = {0xAA, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF,
                                              0x34, 0x12, 0xFF, 0x7F, 0x00, 0x80};
  EXPECT_EQ(bytes, expected);
}

// The pieces of a render's WAV: the header of its planned frames alone,
// then the frames a render of the same file gives, as the data chunk
// holds them, and nothing once it is complete.
TEST(WavFile, PiecesAreTheHeaderThenTheRendersFrames) {
  const auto vgm = testing::build_vgm("ym2608 7987200\n" + testing::sine_tone_lines(4, 1038) +
                                      "write 0 B4 87\nwait 9000\nend");
  render_options options;
  options.rate = 48'000;
  diagnostics diag;
  vgm_render frames_render;
  ASSERT_TRUE(start_render(vgm, options, nullptr, frames_render, diag)) << diag.error;
  const auto header = wav_header(options.rate, frames_render.plan.frames);
  std::vector<std::uint8_t> expected(header.begin(), header.end());
  for (auto block = next_frames(frames_render, diag); !block.empty(); block = next_frames(frames_render, diag)) {
    append_wav_samples(block, expected);
  }

  vgm_render render;
  ASSERT_TRUE(start_render(vgm, options, nullptr, render, diag)) << diag.error;
  wav_pieces pieces(render, diag);
  const auto first = next_wav_piece(pieces);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), header.begin(), header.end()));
  std::vector<std::uint8_t> file(first.begin(), first.end());
  for (auto piece = next_wav_piece(pieces); !piece.empty(); piece = next_wav_piece(pieces)) {
    file.insert(file.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(file, expected);
  EXPECT_EQ(file.size(), wav_size(render.plan.frames));
  EXPECT_TRUE(next_wav_piece(pieces).empty());
}

}  // namespace
}  // namespace pmd2wav
