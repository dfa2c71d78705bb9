// Run-length expansion speed, in bytes of output per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "extract.h"

namespace {

constexpr std::size_t OUTPUT_SIZE = 16 << 20;

// Content made of runs whose lengths are drawn from [min_run, max_run];
// neighbouring runs always differ in their byte.
std::string content_of_runs(std::size_t min_run, std::size_t max_run, unsigned seed) {
  std::mt19937 rng(seed);
  std::string content;
  content.reserve(OUTPUT_SIZE);
  char last = 0;
  while (content.size() < OUTPUT_SIZE) {
    char c;
    do c = static_cast<char>(rng()); while (c == last);
    const std::size_t run = min_run + rng() % (max_run - min_run + 1);
    content.append(std::min(run, OUTPUT_SIZE - content.size()), c);
    last = c;
  }
  return content;
}

void expand(benchmark::State& state, const std::string& content) {
  const std::string code = varnox::testing::encode_runs(content);
  const std::span<const std::uint8_t> stored(reinterpret_cast<const std::uint8_t*>(code.data()), code.size());
  std::vector<std::uint8_t> out(content.size());
  for (auto _ : state) {
    std::size_t produced = 0;
    bool ok = varnox::expand_runs(stored, out, produced);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(produced);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.counters["code_ratio"] = static_cast<double>(code.size()) / static_cast<double>(content.size());
}

void BM_ExpandLongRuns(benchmark::State& state) {
  static const std::string content = content_of_runs(1000, 5000, 1);
  expand(state, content);
}
void BM_ExpandShortRuns(benchmark::State& state) {
  static const std::string content = content_of_runs(2, 6, 2);
  expand(state, content);
}
void BM_ExpandMixed(benchmark::State& state) {
  // Music-like data: mostly literals, with runs of every length among them.
  static const std::string content = [] {
    std::mt19937 rng(3);
    std::string c;
    c.reserve(OUTPUT_SIZE);
    while (c.size() < OUTPUT_SIZE) {
      const unsigned pick = rng() % 10;
      const std::size_t run = pick < 6 ? 1 : pick < 9 ? 2 + rng() % 14 : 16 + rng() % 600;
      c.append(std::min(run, OUTPUT_SIZE - c.size()), static_cast<char>(rng()));
    }
    return c;
  }();
  expand(state, content);
}
void BM_ExpandLiterals(benchmark::State& state) {
  static const std::string content = content_of_runs(1, 1, 4);
  expand(state, content);
}

BENCHMARK(BM_ExpandLongRuns);
BENCHMARK(BM_ExpandShortRuns);
BENCHMARK(BM_ExpandMixed);
BENCHMARK(BM_ExpandLiterals);

}  // namespace

BENCHMARK_MAIN();
