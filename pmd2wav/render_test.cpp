#include "render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vgm_builder.h"
#include "wav_file.h"
#include "wav_reader.h"

namespace pmd2wav {
namespace {

vgm_timing timing_of(std::uint64_t total, std::optional<std::uint64_t> loop_at) {
  vgm_timing timing;
  timing.total_samples = total;
  if (loop_at) {
    timing.loop_at = loop_at;
    timing.loop_samples = total - *loop_at;
  }
  return timing;
}

TEST(RenderPlan, LengthsForLoopsFadeAndCap) {
  struct plan_case {
    const char* name;
    vgm_timing timing;
    render_options options;
    std::uint64_t frames, fade_start, fade_end;
    bool capped;
  };
  render_options defaults;
  render_options once = defaults;
  once.loops = 1;
  once.fade_seconds = 0;
  render_options at_48k = defaults;
  at_48k.rate = 48'000;
  render_options short_cap = defaults;
  short_cap.max_seconds = 10;
  render_options many = defaults;
  many.loops = 100;
  many.max_seconds = 3600;
  constexpr std::uint64_t NONE = UINT64_MAX;
  const std::vector<plan_case> cases = {
      {"no loop", timing_of(100'000, std::nullopt), defaults, 100'000, NONE, NONE, false},
      {"no loop at 48 kHz", timing_of(100'000, std::nullopt), at_48k, 108'844, NONE, NONE, false},
      {"two loops and a fade", timing_of(45'100, 1000), defaults, 1000 + 2 * 44'100 + 8 * 44'100, 89'200,
       89'200 + 8 * 44'100, false},
      {"the file once", timing_of(45'100, 1000), once, 45'100, NONE, NONE, false},
      {"at 48 kHz", timing_of(45'100, 1000), at_48k, 97'088 + 384'000, 97'088, 97'088 + 384'000, false},
      {"capped", timing_of(3600ull * 44'100, std::nullopt), short_cap, 441'000, NONE, NONE, true},
      {"capped in the fade", timing_of(5ull * 44'100, 0), short_cap, 441'000, 2 * 5 * 44'100, 18 * 44'100, true},
      {"huge loops", timing_of(0xFFFF'FFFFull * 1000, 0), many, 3600ull * 44'100, 3600ull * 44'100 + 1,
       3600ull * 44'100 + 1 + 8 * 44'100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const render_plan plan = plan_render(c.timing, c.options);
    EXPECT_EQ(plan.frames, c.frames);
    EXPECT_EQ(plan.fade_start, c.fade_start);
    EXPECT_EQ(plan.fade_end, c.fade_end);
    EXPECT_EQ(plan.capped, c.capped);
  }
}

std::vector<std::uint8_t> render_all(const std::vector<std::uint8_t>& vgm, const render_options& options,
                                     diagnostics& diag) {
  vgm_render render;
  std::vector<std::uint8_t> wav;
  if (!start_render(vgm, options, nullptr, render, diag)) return wav;
  wav_pieces pieces(render, diag);
  for (auto piece = next_wav_piece(pieces); !piece.empty(); piece = next_wav_piece(pieces)) {
    wav.insert(wav.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(wav.size(), wav_size(render.plan.frames));
  return wav;
}

TEST(Render, SilenceOfTheRightLength) {
  render_options options;
  diagnostics diag;
  const auto wav = render_all(testing::build_vgm("ym2203 3993600\nwait 12345\nend"), options, diag);
  testing::wav_sound sound;
  std::string error;
  ASSERT_TRUE(testing::read_wav(wav, sound, error)) << error;
  EXPECT_EQ(sound.rate, 44'100u);
  EXPECT_EQ(sound.left.size(), 12'345u);
  EXPECT_EQ(testing::peak(sound.left), 0);
  EXPECT_EQ(testing::peak(sound.right), 0);
  EXPECT_TRUE(diag.warnings.empty());
}

TEST(Render, TheSameBytesEachTime) {
  const auto vgm = testing::build_vgm("ym2608 7987200\n" + testing::sine_tone_lines(4, 1038) + testing::ssg_tone_lines(142) +
                                      "wait 20000\nloop\nwrite 0 28 00\nwait 3000\nwrite 0 28 F0\nwait 3000\nend");
  render_options options;
  options.fade_seconds = 1;
  diagnostics first_diag, second_diag;
  const auto first = render_all(vgm, options, first_diag);
  const auto second = render_all(vgm, options, second_diag);
  ASSERT_FALSE(first.empty()) << first_diag.error;
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.size(), 44 + 4u * (20000 + 2 * 6000 + 44'100));
}

// The frames a render gives, block after block, and the blocks' count.
std::vector<std::int16_t> all_frames(vgm_render& render, diagnostics& diag, std::size_t& blocks) {
  std::vector<std::int16_t> frames;
  blocks = 0;
  for (auto block = next_frames(render, diag); !block.empty(); block = next_frames(render, diag)) {
    EXPECT_EQ(block.size() % RENDER_CHANNELS, 0u);
    frames.insert(frames.end(), block.begin(), block.end());
    ++blocks;
  }
  return frames;
}

TEST(Render, FramesLeftThenRightUpToThePlan) {
  struct frames_case {
    const char* name;
    std::string chip;
    std::string pan;  // the FM channel's outputs (YM2608)
    bool left, right;
  };
  const std::vector<frames_case> cases = {
      {"YM2608 on the left", "ym2608 7987200", "write 0 B4 87\n", true, false},
      {"YM2608 on the right", "ym2608 7987200", "write 0 B4 47\n", false, true},
      {"YM2203 on both", "ym2203 3993600", "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Longer than a few blocks, and not a whole number of them.
    const auto vgm = testing::build_vgm(c.chip + "\n" + testing::sine_tone_lines(4, 1038) + c.pan + "wait 20000\nend");
    vgm_render render;
    diagnostics diag;
    ASSERT_TRUE(start_render(vgm, {}, nullptr, render, diag)) << diag.error;
    std::size_t blocks = 0;
    const std::vector<std::int16_t> frames = all_frames(render, diag, blocks);
    EXPECT_GT(blocks, 1u);
    ASSERT_EQ(frames.size(), render.plan.frames * RENDER_CHANNELS);
    EXPECT_TRUE(next_frames(render, diag).empty());
    std::vector<std::int16_t> left, right;
    for (std::size_t i = 0; i < frames.size(); i += RENDER_CHANNELS) {
      left.push_back(frames[i]);
      right.push_back(frames[i + 1]);
    }
    EXPECT_EQ(testing::peak(left) > 1000, c.left);
    EXPECT_EQ(testing::peak(right) > 1000, c.right);
    if (c.left && c.right) {
      EXPECT_EQ(left, right);
    }
  }
}

TEST(Render, RefusedFilesSayWhy) {
  diagnostics diag;
  vgm_render render;
  EXPECT_FALSE(start_render(testing::build_vgm("version 150\nym2203 3993600\nend"), {}, nullptr, render, diag));
  EXPECT_NE(diag.error.find("1.50"), std::string::npos);
}

}  // namespace
}  // namespace pmd2wav
