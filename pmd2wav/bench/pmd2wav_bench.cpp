// How fast a song renders, and where the time goes: the whole render of a
// VGM log to WAV bytes, against its frames alone, the chip model alone on
// the same log and the resampler alone on as many samples, in one run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "opn_chip_state.h"
#include "render.h"
#include "resampler.h"
#include "wav_file.h"

namespace {

// TH02's STAGE1 log, in vgm/ of the folder of real songs: $TH02_PMD_SONGS,
// or the one the build was configured with.
std::vector<std::uint8_t> bench_song() {
  const char* dir = std::getenv("TH02_PMD_SONGS");
  std::ifstream in(std::string(dir != nullptr ? dir : TH02_PMD_SONGS) + "/vgm/th02_STAGE1.vgm", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pmd2wav::render_options once() {
  pmd2wav::render_options options;
  options.loops = 1;
  options.fade_seconds = 0;
  return options;
}

// The whole render: VGM commands, chip, mixing, resampling, 16-bit frames,
// the WAV's bytes.
void BM_RenderSong(benchmark::State& state) {
  const std::vector<std::uint8_t> song = bench_song();
  if (song.empty()) {
    state.SkipWithError("the benchmark song is missing");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    pmd2wav::vgm_render render;
    pmd2wav::diagnostics diag;
    if (!pmd2wav::start_render(song, once(), nullptr, render, diag)) {
      state.SkipWithError(diag.error.c_str());
      return;
    }
    pmd2wav::wav_pieces wav(render, diag);
    std::size_t bytes = 0;
    for (auto piece = pmd2wav::next_wav_piece(wav); !piece.empty(); piece = pmd2wav::next_wav_piece(wav)) {
      bytes += piece.size();
    }
    benchmark::DoNotOptimize(bytes);
    seconds = static_cast<double>(render.plan.frames) / render.options.rate;
  }
  state.counters["song_seconds"] = seconds;
  state.counters["realtime_x"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RenderSong)->Unit(benchmark::kMillisecond);

// The render's frames alone, no WAV made of them: against BM_RenderSong,
// what the WAV's bytes cost.
void BM_RenderFrames(benchmark::State& state) {
  const std::vector<std::uint8_t> song = bench_song();
  if (song.empty()) {
    state.SkipWithError("the benchmark song is missing");
    return;
  }
  for (auto _ : state) {
    pmd2wav::vgm_render render;
    pmd2wav::diagnostics diag;
    if (!pmd2wav::start_render(song, once(), nullptr, render, diag)) {
      state.SkipWithError(diag.error.c_str());
      return;
    }
    std::size_t samples = 0;
    for (auto block = pmd2wav::next_frames(render, diag); !block.empty(); block = pmd2wav::next_frames(render, diag)) {
      samples += block.size();
    }
    benchmark::DoNotOptimize(samples);
  }
}
BENCHMARK(BM_RenderFrames)->Unit(benchmark::kMillisecond);

// The chip model alone: the song's writes at their times, no resampling.
void BM_ChipOnly(benchmark::State& state) {
  const std::vector<std::uint8_t> song = bench_song();
  pmd2wav::vgm_header header;
  pmd2wav::vgm_timing timing;
  pmd2wav::diagnostics diag;
  if (song.empty() || !pmd2wav::read_vgm_header(song, header, diag) ||
      !pmd2wav::measure_vgm(song, header, timing, diag)) {
    state.SkipWithError("the benchmark song is missing or unreadable");
    return;
  }
  const std::uint32_t divider = header.chip == chips::chip_type::ym2608 ? 144 : 72;
  std::vector<chips::chip_sample> block(1024);
  for (auto _ : state) {
    chips::opn_chip chip;
    chips::reset_chip(chip, header.chip, header.clock);
    std::uint64_t time = 0, rendered = 0;
    for (std::size_t at = header.data_start; at < timing.commands_end;) {
      pmd2wav::vgm_command command;
      pmd2wav::decode_vgm_command(song, at, timing.commands_end, header.chip, command);
      if (command.op == pmd2wav::vgm_op::write) chips::write_register(chip, command.port, command.address, command.value);
      at += command.size;
      if (command.wait == 0) continue;
      time += command.wait;
      const std::uint64_t until = time * header.clock / (std::uint64_t{divider} * 44'100);
      while (rendered < until) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(until - rendered, block.size()));
        chips::render(chip, std::span(block.data(), count));
        rendered += count;
      }
    }
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(BM_ChipOnly)->Unit(benchmark::kMillisecond);

// The resampler alone, on 116 s of chip samples (one channel, as the
// YM2203's, and two, as the YM2608's).
void BM_ResamplerOnly(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const std::size_t samples = 116 * 166'400 / 3;
  std::vector<float> left(4096), right(4096), in(1024);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>((i * 7919) % 2001) - 1000.0f;
  for (auto _ : state) {
    pmd2wav::resampler resampler;
    pmd2wav::make_resampler(resampler, 7'987'200, 144, 44'100, channels);
    for (std::size_t given = 0; given < samples; given += in.size()) {
      const auto places = pmd2wav::prepare_input(resampler, in.size());
      for (int c = 0; c < channels; ++c) std::copy(in.begin(), in.end(), places[c]);
      pmd2wav::commit_input(resampler, in.size());
      while (pmd2wav::resample(resampler, left, right) == left.size()) {
      }
    }
    benchmark::DoNotOptimize(left.data());
  }
}
BENCHMARK(BM_ResamplerOnly)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
