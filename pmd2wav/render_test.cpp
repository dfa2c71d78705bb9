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
  if (!start_render(vgm, options, std::nullopt, render, diag)) return wav;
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

TEST(Render, RefusedFilesSayWhy) {
  diagnostics diag;
  vgm_render render;
  EXPECT_FALSE(start_render(testing::build_vgm("version 150\nym2203 3993600\nend"), {}, std::nullopt, render, diag));
  EXPECT_NE(diag.error.find("1.50"), std::string::npos);
}

}  // namespace
}  // namespace pmd2wav
