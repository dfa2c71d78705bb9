#include "render.h"

#include <algorithm>

#include "opn_chip_state.h"

namespace pmd2wav {
namespace {

// Chip samples rendered at a time, and frames made at a time.
constexpr std::size_t CHIP_BLOCK = 1024;
// Also the length of the frame buffers set up in start_render, so no call may make more frames
// than this.
constexpr std::size_t FRAME_BLOCK = 4096;

// The YM2203 gives a sample every 72 master clocks, the YM2608 every 144.
constexpr std::uint32_t YM2203_DIVIDER = 72;
constexpr std::uint32_t YM2608_DIVIDER = 144;

// The first chip sample at or after a time in VGM samples.
std::uint64_t chip_sample_at(const vgm_render& render, std::uint64_t samples) {
  // Rounded up, so a command never acts before its time. With a clock of 7,987,200 and a divider
  // of 144, VGM time 735 falls at chip sample 924.44 and gives 925.
  const std::uint64_t denominator = std::uint64_t{render.divider} * VGM_SAMPLE_RATE;
  return (samples * render.header.clock + denominator - 1) / denominator;
}

// Carries out the commands due by the chip's present sample.
void run_due_commands(vgm_render& render) {
  // On return, either the commands are done or the next one is due strictly after chip_samples;
  // render_chip_to relies on this to move forward.
  while (!render.commands_done && chip_sample_at(render, render.command_time) <= render.chip_samples) {
    if (render.at >= render.timing.commands_end) {
      if (render.timing.loop_at) {
        // Only the offset jumps back; command_time runs on, so the next pass follows the last in
        // time. Passes aren't counted here: the planned number of frames ends the render.
        render.at = *render.header.loop_start;
      } else {
        // The chip goes on being rendered after this, with no more register writes, for as long as
        // frames are wanted.
        render.commands_done = true;
      }
      continue;
    }
    vgm_command command;
    if (decode_vgm_command(render.file, render.at, render.timing.commands_end, render.header.chip, command) !=
        vgm_decoded::ok) {
      // Not met: the commands were walked to commands_end when measured.
      render.commands_done = true;
      break;
    }
    if (command.op == vgm_op::write) {
      chips::write_register(*render.chip, command.port, command.address, command.value);
    }
    // The wait is added after the write, so it delays the next command. Commands with no wait
    // between them share one chip sample.
    render.command_time += command.wait;
    render.at += command.size;
  }
}

// The SSG's constant part taken away, as the board's coupling capacitor
// does: a one-pole high-pass filter, its state carried from block to block.
struct dc_blocker {
  // From rest, with a pole of 0.9, a constant input of 100 gives 100, 90, 81 and so on towards
  // zero. Each call advances the state, so it must be made once per chip sample, in order.
  float pole, last_in, last_out;
  float operator()(std::int32_t ssg) {
    const float in = static_cast<float>(ssg);
    last_out = (in - last_in) + pole * last_out;
    last_in = in;
    return last_out;
  }
};

// Mixes `count` chip samples into the resampler's input.
void mix_into_resampler(vgm_render& render, std::span<const chips::chip_sample> samples) {
  const std::array<float*, 2> places = prepare_input(render.resampling, samples.size());
  const float fm = render.fm_gain, ssg = render.ssg_gain, rhythm = render.rhythm_gain;
  dc_blocker block_dc{render.dc_pole, render.ssg_last_in, render.ssg_last_out};
  float* left = places[0];
  float* right = places[1];
  if (render.resampling.channels == 1) {
    // With one channel, only the left FM value and the SSG are mixed; the rhythm and `right`
    // aren't used.
    for (std::size_t i = 0; i < samples.size(); ++i) {
      left[i] = static_cast<float>(samples[i].fm_left) * fm + block_dc(samples[i].ssg) * ssg;
    }
  } else {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const chips::chip_sample& s = samples[i];
      // Filtered once and shared by both sides; a second call for the right would advance the
      // filter twice per sample.
      const float common = block_dc(s.ssg) * ssg;
      left[i] = static_cast<float>(s.fm_left) * fm + common + static_cast<float>(s.rhythm_left) * rhythm;
      right[i] = static_cast<float>(s.fm_right) * fm + common + static_cast<float>(s.rhythm_right) * rhythm;
    }
  }
  // Written back so that the next block continues the filter; otherwise each block would start
  // from old values, with a jump at the seam.
  render.ssg_last_in = block_dc.last_in;
  render.ssg_last_out = block_dc.last_out;
  commit_input(render.resampling, samples.size());
}

// Renders the chip up to chip sample `until`, the commands at their times.
void render_chip_to(vgm_render& render, std::uint64_t until) {
  while (render.chip_samples < until) {
    run_due_commands(render);
    std::uint64_t stop = until;
    // Rendering stops where the next command is due, so writes fall on their exact chip sample.
    // From 0 to 2048 with a single command left, at 925, the blocks are 925, 1024 and 99 samples.
    if (!render.commands_done) stop = std::min(stop, chip_sample_at(render, render.command_time));
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(stop - render.chip_samples, CHIP_BLOCK));
    std::span<chips::chip_sample> block(render.chip_block.data(), count);
    chips::render(*render.chip, block);
    mix_into_resampler(render, block);
    render.chip_samples += count;
  }
}

// Rounded to the nearest, halves up, and held to 16 bits, the samples
// held counted. In whole numbers and without branches, so that no rounding
// mode and no library call is involved and the loop runs on vectors.
void to_pcm(std::span<const float> values, std::span<std::int16_t> out, std::uint64_t& clipped) {
  std::uint32_t held = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float shifted = values[i] + 0.5f;
    // Counts only what rounds outside 16 bits: 32767.5 is counted, while 32767.4 becomes 32767.9
    // and is brought down to 32767 uncounted.
    held += static_cast<std::uint32_t>(shifted >= 32768.0f) + static_cast<std::uint32_t>(shifted < -32768.0f);
    const float bounded = std::min(std::max(shifted, -32768.0f), 32767.0f);
    // Truncation toward zero, one down where that went up (below zero).
    const auto whole = static_cast<std::int32_t>(bounded);
    // For -2.7, shifted is -2.2, truncation gives -2, and as -2 is above -2.2 one is taken off:
    // -3. For -2.5, shifted is exactly -2 and stays.
    out[i] = static_cast<std::int16_t>(whole - static_cast<std::int32_t>(static_cast<float>(whole) > bounded));
  }
  clipped += held;
}

// The fade's gain at a frame.
float fade_gain(const render_plan& plan, std::uint64_t frame) {
  if (frame < plan.fade_start) return 1.0f;
  // The two tests also keep the division below from a zero length. For a fade from frame 1000 to
  // 1400, frame 1100 gets 300 / 400 = 0.75.
  if (frame >= plan.fade_end) return 0.0f;
  return static_cast<float>(static_cast<double>(plan.fade_end - frame) /
                            static_cast<double>(plan.fade_end - plan.fade_start));
}

// The two channels' samples into frames, a left and a right each.
void interleave(std::span<const std::int16_t> left, const std::int16_t* right, std::span<std::int16_t> frames) {
  for (std::size_t i = 0; i < left.size(); ++i) {
    frames[RENDER_CHANNELS * i] = left[i];
    frames[RENDER_CHANNELS * i + 1] = right[i];
  }
}

}  // namespace

// Defined here, where opn_chip_state.h is included, because destroying the unique_ptr needs the
// chip's complete type.
vgm_render::vgm_render() = default;
vgm_render::~vgm_render() = default;

std::uint64_t frame_at(std::uint64_t samples, std::uint32_t rate) {
  // Adding half the divisor rounds to the nearest: 100 samples at a rate of 48,000 are 108.84
  // frames and give 109.
  return (samples * rate + VGM_SAMPLE_RATE / 2) / VGM_SAMPLE_RATE;
}

render_plan plan_render(const vgm_timing& timing, const render_options& options) {
  render_plan plan;
  const std::uint64_t cap = std::uint64_t(options.max_seconds) * VGM_SAMPLE_RATE;
  std::uint64_t fade = 0;
  if (timing.loop_at) {
    // With a 1 second intro, a 10 second loop, 2 loops and an 8 second fade, this is 21 seconds
    // and the whole render 29.
    plan.played_samples = *timing.loop_at + std::uint64_t(options.loops) * timing.loop_samples;
    fade = std::uint64_t(options.fade_seconds) * VGM_SAMPLE_RATE;
  } else {
    plan.played_samples = timing.total_samples;
  }
  // Kept within the cap and the fade, so that no product below overflows.
  plan.played_samples = std::min(plan.played_samples, cap + 1);
  const std::uint64_t whole = plan.played_samples + fade;
  // The limit above is cap + 1 and not cap, so that a song that is too long still shows as capped
  // when it has no fade.
  plan.capped = whole > cap;
  plan.total_samples = std::min(whole, cap);
  plan.frames = frame_at(plan.total_samples, options.rate);
  plan.fade_start = frame_at(plan.played_samples, options.rate);
  // Taken from the uncapped length: the cap cuts a fade off partway instead of making it steeper.
  plan.fade_end = fade == 0 ? plan.fade_start : frame_at(whole, options.rate);
  // Without a fade, both ends move beyond any frame, so fade_gain stays at 1 and next_wav_bytes
  // skips the fade loop.
  if (fade == 0) plan.fade_start = plan.fade_end = UINT64_MAX;
  return plan;
}

bool start_render(std::span<const std::uint8_t> file, const render_options& options,
                  std::shared_ptr<const chips::rhythm_sounds> rhythm, vgm_render& render, diagnostics& diag) {
  render.file = file;
  render.options = options;
  if (!read_vgm_header(file, render.header, diag)) return false;
  if (!measure_vgm(file, render.header, render.timing, diag)) return false;
  render.plan = plan_render(render.timing, options);
  if (render.plan.capped) {
    diag.warnings.push_back("would play past " + std::to_string(options.max_seconds) +
                            " seconds; the WAV stops there (--max-seconds)");
  }
  const bool opna = render.header.chip == chips::chip_type::ym2608;
  render.divider = opna ? YM2608_DIVIDER : YM2203_DIVIDER;
  render.chip = std::make_unique<chips::opn_chip>();
  chips::reset_chip(*render.chip, render.header.chip, render.header.clock);
  if (opna && rhythm) chips::set_rhythm_sounds(*render.chip, std::move(rhythm));
  make_resampler(render.resampling, render.header.clock, render.divider, options.rate, opna ? 2 : 1);
  render.fm_gain = static_cast<float>(level_amplitude(options.gains.fm_millidecibels));
  render.ssg_gain = static_cast<float>(level_amplitude(options.gains.ssg_millidecibels));
  render.rhythm_gain = static_cast<float>(level_amplitude(options.gains.rhythm_millidecibels));
  // The pole of the SSG's high-pass filter: 1 - 2 pi fc / fs.
  render.dc_pole = static_cast<float>(1.0 - 2.0 * 3.141592653589793 * SSG_HIGH_PASS_HZ /
                                                (static_cast<double>(render.header.clock) / render.divider));
  render.at = render.header.data_start;
  render.chip_block.resize(CHIP_BLOCK);
  render.left.resize(FRAME_BLOCK);
  render.right.resize(FRAME_BLOCK);
  render.pcm_left.resize(FRAME_BLOCK);
  render.pcm_right.resize(FRAME_BLOCK);
  render.frames.resize(FRAME_BLOCK * RENDER_CHANNELS);
  return true;
}

std::span<const std::int16_t> next_frames(vgm_render& render, diagnostics& diag) {
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(FRAME_BLOCK, render.plan.frames - render.frames_made));
  if (want == 0) return {};
  std::size_t made = 0;
  const bool stereo = render.resampling.channels == 2;
  while (made < want) {
    made += resample(render.resampling, std::span(render.left).subspan(made, want - made),
                     std::span(render.right).subspan(made, want - made));
    if (made < want) {
      const auto needed = static_cast<std::uint64_t>(input_needed(render.resampling));
      render_chip_to(render, std::max(needed, render.chip_samples + CHIP_BLOCK));
    }
  }
  if (!render.warned_rhythm && chips::rhythm_played_silent(*render.chip)) {
    render.warned_rhythm = true;
    diag.warnings.push_back("plays the rhythm, whose sounds were not given (--rhythm DIR): it is silent");
  }
  if (render.frames_made + want > render.plan.fade_start) {
    for (std::size_t i = 0; i < want; ++i) {
      const float gain = fade_gain(render.plan, render.frames_made + i);
      render.left[i] *= gain;
      render.right[i] *= gain;
    }
  }
  to_pcm(std::span(render.left).first(want), std::span(render.pcm_left).first(want), render.clipped);
  if (stereo) to_pcm(std::span(render.right).first(want), std::span(render.pcm_right).first(want), render.clipped);
  const std::span<std::int16_t> frames = std::span(render.frames).first(want * RENDER_CHANNELS);
  interleave(std::span(render.pcm_left).first(want), stereo ? render.pcm_right.data() : render.pcm_left.data(), frames);
  render.frames_made += want;
  if (render.frames_made == render.plan.frames && render.clipped > 0) {
    diag.warnings.push_back(std::to_string(render.clipped) +
                            " samples were beyond 16 bits and clipped; lower the levels with --gain");
  }
  return frames;
}

}  // namespace pmd2wav
