// Converting the largest song that converts, in events per second.
#include <benchmark/benchmark.h>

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

// The image's vector reused: the conversion alone.
void BM_ConvertLargestSong(benchmark::State& state) {
  const auto& mmd = song();
  std::vector<std::uint8_t> image;
  rcpconv::message failure{};
  if (!rcpconv::convert_mmd_to_rcp(mmd, 0x01, image, failure) || image.size() != 1414 + 18 * 65532) {
    state.SkipWithError("the song does not convert to its largest image");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(rcpconv::convert_mmd_to_rcp(mmd, 0x01, image, failure));
    benchmark::ClobberMemory();
  }
  count_events(state);
}
BENCHMARK(BM_ConvertLargestSong);

// As the program runs it: the image made in a fresh vector.
void BM_ConvertLargestSongFreshBuffer(benchmark::State& state) {
  const auto& mmd = song();
  rcpconv::message failure{};
  for (auto _ : state) {
    std::vector<std::uint8_t> image;
    benchmark::DoNotOptimize(rcpconv::convert_mmd_to_rcp(mmd, 0x01, image, failure));
    benchmark::ClobberMemory();
  }
  count_events(state);
}
BENCHMARK(BM_ConvertLargestSongFreshBuffer);

}  // namespace

BENCHMARK_MAIN();
