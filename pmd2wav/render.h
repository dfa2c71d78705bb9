// A VGM played through the chip model into 16-bit stereo frames: the
// length planned from the file's timing (loops, fade, the cap), then the
// frames made block by block, so that memory stays small whatever the
// length. What holds them (a WAV file, the page's player) is the caller's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "diagnostics.h"
#include "levels.h"
#include "opn_chip.h"
#include "resampler.h"
#include "vgm_file.h"

namespace pmd2wav {

inline constexpr std::uint32_t DEFAULT_RATE = 44'100;
inline constexpr std::uint32_t MIN_RATE = 8'000;
inline constexpr std::uint32_t MAX_RATE = 192'000;
inline constexpr int DEFAULT_LOOPS = 2;
inline constexpr int MAX_LOOPS = 100;
inline constexpr int DEFAULT_FADE_SECONDS = 8;
inline constexpr int MAX_FADE_SECONDS = 600;
inline constexpr int DEFAULT_MAX_SECONDS = 1800;
inline constexpr int MAX_MAX_SECONDS = 3600;
// A frame is a left and a right sample, in that order, even from the
// YM2203, whose one channel goes to both.
inline constexpr std::size_t RENDER_CHANNELS = 2;

// The SSG's output is unipolar (0 to full scale) and a channel held on
// (tone and noise both off) is a constant level: the boards pass it to
// their output through a coupling capacitor, which this high-pass filter
// stands for. Its corner is a choice (the boards' parts were not found):
// low enough to leave the lowest notes alone.
inline constexpr double SSG_HIGH_PASS_HZ = 10.0;

struct render_options {
  std::uint32_t rate = DEFAULT_RATE;
  int loops = DEFAULT_LOOPS;
  int fade_seconds = DEFAULT_FADE_SECONDS;
  int max_seconds = DEFAULT_MAX_SECONDS;
  levels gains = DEFAULT_LEVELS;
};

// The render's length. A song with a loop plays up to the end of its
// loop's last pass, then on under a linear fade to silence; one without
// plays its data once. Times in VGM samples (44,100 Hz), frames at the
// output rate: frame n is the sound at time n / rate.
struct render_plan {
  std::uint64_t played_samples = 0;  // up to the fade's start
  std::uint64_t total_samples = 0;   // the whole render, after the cap
  std::uint64_t frames = 0;
  std::uint64_t fade_start = 0;  // frames: the fade's gain is 1 at fade_start, 0 at fade_end
  std::uint64_t fade_end = 0;
  bool capped = false;  // the render reached max_seconds
};

render_plan plan_render(const vgm_timing& timing, const render_options& options);

// The frame at output rate `rate` of a time in VGM samples, rounded to the
// nearest.
std::uint64_t frame_at(std::uint64_t samples, std::uint32_t rate);

struct vgm_render {
  vgm_render();
  ~vgm_render();
  vgm_render(const vgm_render&) = delete;
  vgm_render& operator=(const vgm_render&) = delete;

  std::span<const std::uint8_t> file;
  vgm_header header;
  vgm_timing timing;
  render_plan plan;
  render_options options;
  std::unique_ptr<chips::opn_chip> chip;
  std::uint32_t divider = 72;  // master clock per chip output sample
  // The commands: the next one's offset and VGM time.
  std::size_t at = 0;
  std::uint64_t command_time = 0;
  bool commands_done = false;
  std::uint64_t chip_samples = 0;  // rendered so far
  resampler resampling;
  float fm_gain = 1, ssg_gain = 1, rhythm_gain = 1;
  float dc_pole = 1, ssg_last_in = 0, ssg_last_out = 0;
  std::uint64_t frames_made = 0;
  std::uint64_t clipped = 0;  // samples beyond 16 bits, clamped
  bool warned_rhythm = false;
  std::vector<chips::chip_sample> chip_block;
  std::vector<float> left, right;
  std::vector<std::int16_t> pcm_left, pcm_right;
  std::vector<std::int16_t> frames;  // the block given, interleaved
};

// Reads the VGM's header and timing, plans the render and sets the chip
// up; its warnings go to `diag`. `file` must outlive the render.
bool start_render(std::span<const std::uint8_t> file, const render_options& options,
                  std::shared_ptr<const chips::rhythm_sounds> rhythm, vgm_render& render, diagnostics& diag);

// The next block of frames, RENDER_CHANNELS samples each (left, right),
// valid until the next call; empty once all of the plan's frames
// (render.plan.frames) are given. Warnings of the render (the rhythm played
// silent, samples clipped at the end) go to `diag`.
std::span<const std::int16_t> next_frames(vgm_render& render, diagnostics& diag);

}  // namespace pmd2wav
