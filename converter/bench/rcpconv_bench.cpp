// Converting the largest song that converts, in events per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "largest_song.h"
#include "rcp_image.h"

namespace {

const std::vector<std::uint8_t>& song() {
  static const std::vector<std::uint8_t> bytes = mmd_testing::build_mmd(bench_song::largest_song());
  return bytes;
}

constexpr double EVENTS = bench_song::TRACKS * bench_song::EVENTS_PER_TRACK;

void count_events(benchmark::State& state) {
  state.counters["events/s"] = benchmark::Counter(EVENTS, benchmark::Counter::kIsIterationInvariantRate);
}

// The image buffer reused: the conversion alone.
void BM_ConvertLargestSong(benchmark::State& state) {
  const auto& mmd = song();
  std::vector<std::uint8_t> image(2 * mmd.size() + 4096, 0);
  if (rcpconv::convert_mmd_to_rcp(mmd, image, 0x01) != 1414 + 18 * 65532) {
    state.SkipWithError("the song does not convert to its largest image");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(rcpconv::convert_mmd_to_rcp(mmd, image, 0x01));
    benchmark::ClobberMemory();
  }
  count_events(state);
}
BENCHMARK(BM_ConvertLargestSong);

// As the program runs it: a fresh zero-filled buffer of 2 x input + 4096
// bytes that the conversion grows.
void BM_ConvertLargestSongFreshBuffer(benchmark::State& state) {
  const auto& mmd = song();
  for (auto _ : state) {
    std::vector<std::uint8_t> image(2 * mmd.size() + 4096, 0);
    benchmark::DoNotOptimize(rcpconv::convert_mmd_to_rcp(mmd, image, 0x01));
    benchmark::ClobberMemory();
  }
  count_events(state);
}
BENCHMARK(BM_ConvertLargestSongFreshBuffer);

}  // namespace

BENCHMARK_MAIN();
