// How fast the chip model renders a song's log at its own rate: TH02's
// STAGE1 (all six FM and three SSG channels at work, 116 s) where it is on
// this machine, and always a synthetic log as busy; against the same number
// of samples of the chip with nothing keyed, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "common/vgm_layout.h"
#include "opn_chip_vgm.h"

namespace {

using chips::testing::vgm_log;
using namespace th02::vgm_layout;

constexpr std::size_t HEADER_SIZE = 0x100;

// The folder of real songs: $TH02_PMD_SONGS, or the one the build was
// configured with.
std::string songs_dir() {
  const char* dir = std::getenv("TH02_PMD_SONGS");
  return dir != nullptr ? dir : TH02_PMD_SONGS;
}

struct log_writer {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(HEADER_SIZE, 0);
  void write(int port, int address, int value) {
    bytes.push_back(port == 0 ? VGM_YM2608_PORT0_WRITE : VGM_YM2608_PORT1_WRITE);
    bytes.push_back(static_cast<std::uint8_t>(address));
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  void wait(std::uint32_t samples) {
    for (; samples > 0;) {
      const std::uint32_t n = samples > VGM_MAX_WAIT ? VGM_MAX_WAIT : samples;
      bytes.push_back(VGM_WAIT);
      th02::append_u16le(bytes, static_cast<std::uint16_t>(n));
      samples -= n;
    }
  }
};

// 116 s of the YM2608 with its six FM channels (each its own algorithm and
// feedback) and three SSG tones all sounding, a new note on each every
// eighth of a second.
vgm_log synthetic_log() {
  log_writer w;
  w.write(0, 0x29, 0x83);
  w.write(0, 0x07, 0x38);
  for (int ssg = 0; ssg < 3; ++ssg)
    w.write(0, 0x08 + ssg, 12);
  constexpr int offsets[4] = {0, 8, 4, 12};
  for (int channel = 0; channel < 6; ++channel) {
    const int port = channel / 3;
    const int c = channel % 3;
    w.write(port, 0xb0 + c, ((channel + 2) % 8) << 3 | (channel + 1) % 8);
    w.write(port, 0xb4 + c, 0xc0);
    for (int slot = 0; slot < 4; ++slot) {
      const int r = offsets[slot] + c;
      w.write(port, 0x30 + r, 0x10 * (slot % 4) + 1 + slot);
      w.write(port, 0x40 + r, 20 + 4 * slot);
      w.write(port, 0x50 + r, 0x1c);
      w.write(port, 0x60 + r, 0x08);
      w.write(port, 0x70 + r, 0x04);
      w.write(port, 0x80 + r, 0x36);
    }
  }
  const std::uint32_t note = 44100 / 8;
  for (std::uint32_t step = 0; step < 116 * 8; ++step) {
    for (int channel = 0; channel < 6; ++channel) {
      const int port = channel / 3;
      const int c = channel % 3;
      const int fnum = 0x26a + static_cast<int>((step * 37 + channel * 91) % 0x200);
      w.write(0, 0x28, (channel < 3 ? channel : channel + 1));
      w.write(port, 0xa4 + c, (3 + channel % 3) << 3 | fnum >> 8);
      w.write(port, 0xa0 + c, fnum & 0xff);
      w.write(0, 0x28, 0xf0 | (channel < 3 ? channel : channel + 1));
    }
    for (int ssg = 0; ssg < 3; ++ssg) {
      const int period = 100 + static_cast<int>((step * 13 + ssg * 50) % 400);
      w.write(0, 2 * ssg, period & 0xff);
      w.write(0, 2 * ssg + 1, period >> 8);
    }
    w.wait(note);
  }
  w.bytes.push_back(VGM_END);
  std::vector<std::uint8_t>& b = w.bytes;
  std::copy(VGM_SIGNATURE.begin(), VGM_SIGNATURE.end(), b.begin());
  auto put32 = [&](std::size_t at, std::uint32_t v) { th02::write_u32le(std::span(b).subspan(at).first<4>(), v); };
  put32(VGM_VERSION_AT, VGM_OPN_CLOCKS_VERSION);
  put32(VGM_DATA_OFFSET_AT, HEADER_SIZE - VGM_DATA_OFFSET_AT);
  put32(VGM_YM2608_CLOCK_AT, chips::YM2608_CLOCK);
  vgm_log log;
  log.bytes = std::move(b);
  log.data = HEADER_SIZE;
  log.type = chips::chip_type::ym2608;
  log.clock = chips::YM2608_CLOCK;
  return log;
}

void render_log(benchmark::State& state, const vgm_log& log) {
  std::uint64_t samples = 0;
  for (auto _ : state) {
    chips::opn_chip chip;
    samples = 0;
    chips::testing::play_vgm(log, chip, 1e9, [&](std::span<const chips::chip_sample> out) {
      samples += out.size();
      benchmark::DoNotOptimize(out.data());
    });
  }
  const double seconds = static_cast<double>(samples) / chips::output_rate(log.type, log.clock);
  state.counters["song_seconds"] = seconds;
  state.counters["realtime_x"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Stage1Log(benchmark::State& state) {
  vgm_log log;
  if (!chips::testing::load_vgm(songs_dir() + "/vgm/th02_STAGE1.vgm", log)) {
    state.SkipWithError(("no th02_STAGE1.vgm in " + songs_dir() + "/vgm").c_str());
    return;
  }
  render_log(state, log);
}
BENCHMARK(BM_Stage1Log)->Unit(benchmark::kMillisecond);

void BM_SyntheticBusyLog(benchmark::State& state) { render_log(state, synthetic_log()); }
BENCHMARK(BM_SyntheticBusyLog)->Unit(benchmark::kMillisecond);

// The baseline: 116 s of the chip with nothing sounding (the SSG, the
// timers and the sample loop alone).
void BM_IdleChip(benchmark::State& state) {
  std::vector<chips::chip_sample> block(1024);
  const std::uint64_t total = static_cast<std::uint64_t>(116 * chips::output_rate(chips::chip_type::ym2608, chips::YM2608_CLOCK));
  for (auto _ : state) {
    chips::opn_chip chip;
    chips::reset_chip(chip, chips::chip_type::ym2608, chips::YM2608_CLOCK);
    for (std::uint64_t done = 0; done < total; done += block.size())
      chips::render(chip, block);
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(BM_IdleChip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
