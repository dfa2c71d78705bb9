#include "resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "exact_math.h"

namespace pmd2wav {
namespace {

constexpr double PI = 3.141592653589793238462643383279502884;
// Input samples buffered beyond a frame's taps, so that the chip renders
// in blocks.
constexpr std::size_t BUFFER_BLOCK = 4096;
constexpr int LANES = 8;

// Kaiser's window parameter and length for an attenuation in dB over a
// transition of `width` radians per sample.
double kaiser_beta(double attenuation) { return 0.1102 * (attenuation - 8.7); }

int kaiser_taps(double attenuation, double width) {
  const double length = (attenuation - 7.95) / (2.285 * width) + 1.0;
  int taps = static_cast<int>(std::ceil(length));
  taps = (taps + LANES - 1) / LANES * LANES;
  return std::max(taps, LANES);
}

// The kernel at t input samples from the frame: the ideal low-pass of
// cut-off `cutoff` (cycles per input sample) under the window of half
// width `half`.
double kernel_at(double t, double cutoff, double half, double beta, double window_norm) {
  const double u = t / half;
  if (u <= -1.0 || u >= 1.0) return 0.0;
  const double window = bessel_i0(beta * std::sqrt(1.0 - u * u)) / window_norm;
  const double x = 2.0 * cutoff * t;
  const double sinc = x == 0.0 ? 1.0 : sin_pi(x) / (PI * x);
  return 2.0 * cutoff * sinc * window;
}

float dot_lanes(const float* a, const float* x, int taps) {
  float sums[LANES] = {};
  for (int i = 0; i < taps; i += LANES) {
    for (int j = 0; j < LANES; ++j) sums[j] += a[i + j] * x[i + j];
  }
  return ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
}

}  // namespace

resampler_kernel design_kernel(double input_rate, double output_rate) {
  const double band = std::min(input_rate, output_rate);
  const double cutoff = 0.5 * band / input_rate;
  const double width = 2.0 * PI * (RESAMPLER_STOP_BAND - RESAMPLER_PASS_BAND) * band / input_rate;
  resampler_kernel kernel;
  kernel.taps = kaiser_taps(RESAMPLER_ATTENUATION_DB, width);
  const int taps = kernel.taps;
  const double half = taps / 2.0;
  const double beta = kaiser_beta(RESAMPLER_ATTENUATION_DB);
  const double norm = bessel_i0(beta);
  // Phase p holds the taps of a frame p / PHASES of an input sample after
  // input sample k: tap j weighs input sample k - (taps/2 - 1) + j.
  std::vector<double> row(static_cast<std::size_t>(taps));
  std::vector<double> next(static_cast<std::size_t>(taps));
  auto fill = [&](int phase, std::vector<double>& out) {
    const double fraction = static_cast<double>(phase) / RESAMPLER_PHASES;
    for (int j = 0; j < taps; ++j) out[j] = kernel_at(fraction + (half - 1.0) - j, cutoff, half, beta, norm);
  };
  kernel.table.resize(static_cast<std::size_t>(RESAMPLER_PHASES) * 2 * taps);
  fill(0, row);
  for (int phase = 0; phase < RESAMPLER_PHASES; ++phase) {
    fill(phase + 1, next);
    float* out = kernel.table.data() + static_cast<std::size_t>(phase) * 2 * taps;
    for (int j = 0; j < taps; ++j) {
      out[j] = static_cast<float>(row[j]);
      out[taps + j] = static_cast<float>(next[j] - row[j]);
    }
    row.swap(next);
  }
  return kernel;
}

void make_resampler(resampler& state, std::uint32_t clock, std::uint32_t divider, std::uint32_t output_rate,
                    int channels) {
  state = {};
  const double input_rate = static_cast<double>(clock) / divider;
  state.kernel = design_kernel(input_rate, output_rate);
  state.channels = channels;
  std::uint64_t numerator = clock;
  std::uint64_t denominator = std::uint64_t{divider} * output_rate;
  const std::uint64_t common = std::gcd(numerator, denominator);
  numerator /= common;
  denominator /= common;
  state.denominator = denominator;
  state.step_whole = numerator / denominator;
  state.step_remainder = numerator % denominator;
  // The silence before the first sample, as far back as the first frame's
  // taps reach.
  const int taps = state.kernel.taps;
  state.buffer_first = -(taps / 2 - 1);
  state.buffered = static_cast<std::size_t>(taps / 2 - 1);
  for (int c = 0; c < channels; ++c) state.buffer[c].assign(state.buffered + BUFFER_BLOCK + taps, 0.0f);
}

std::array<float*, 2> prepare_input(resampler& state, std::size_t count) {
  const int taps = state.kernel.taps;
  // Samples before the next frame's first tap are no longer needed.
  const std::int64_t keep_from = state.position_whole - (taps / 2 - 1);
  const std::int64_t drop = std::clamp<std::int64_t>(keep_from - state.buffer_first, 0,
                                                     static_cast<std::int64_t>(state.buffered));
  std::array<float*, 2> places{};
  for (int c = 0; c < state.channels; ++c) {
    std::vector<float>& samples = state.buffer[c];
    if (drop > 0) std::copy(samples.begin() + drop, samples.begin() + state.buffered, samples.begin());
    if (samples.size() < state.buffered - drop + count) samples.resize(state.buffered - drop + count);
    places[c] = samples.data() + (state.buffered - drop);
  }
  state.buffer_first += drop;
  state.buffered -= static_cast<std::size_t>(drop);
  return places;
}

void commit_input(resampler& state, std::size_t count) { state.buffered += count; }

std::int64_t input_needed(const resampler& state) { return state.position_whole + state.kernel.taps / 2 + 1; }

std::size_t resample(resampler& state, std::span<float> left, std::span<float> right) {
  const int taps = state.kernel.taps;
  const std::int64_t end = state.buffer_first + static_cast<std::int64_t>(state.buffered);
  const float* table = state.kernel.table.data();
  const float* in_left = state.buffer[0].data();
  const float* in_right = state.buffer[1].data();
  std::size_t made = 0;
  while (made < left.size() && state.position_whole + taps / 2 + 1 <= end) {
    const std::uint64_t scaled = state.position_remainder * RESAMPLER_PHASES;
    const std::uint64_t phase = scaled / state.denominator;
    const float between =
        static_cast<float>(static_cast<double>(scaled % state.denominator) / static_cast<double>(state.denominator));
    const float* row = table + phase * 2 * static_cast<std::size_t>(taps);
    const std::size_t first = static_cast<std::size_t>(state.position_whole - (taps / 2 - 1) - state.buffer_first);
    left[made] = dot_lanes(row, in_left + first, taps) + between * dot_lanes(row + taps, in_left + first, taps);
    if (state.channels == 2) {
      right[made] = dot_lanes(row, in_right + first, taps) + between * dot_lanes(row + taps, in_right + first, taps);
    }
    ++made;
    state.position_whole += static_cast<std::int64_t>(state.step_whole);
    state.position_remainder += state.step_remainder;
    if (state.position_remainder >= state.denominator) {
      state.position_remainder -= state.denominator;
      ++state.position_whole;
    }
  }
  return made;
}

}  // namespace pmd2wav
