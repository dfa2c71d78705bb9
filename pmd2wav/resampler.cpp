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

float sum_lanes(const float* sums) {
  return ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
}

// The frame of one channel: the taps against the input from `x` on, in
// eight running sums.
float dot_lanes(const float* taps, const float* x, int count) {
  float sums[LANES] = {};
  for (int i = 0; i < count; i += LANES) {
    for (int j = 0; j < LANES; ++j) sums[j] += taps[i + j] * x[i + j];
  }
  return sum_lanes(sums);
}

}  // namespace

int kernel_taps(double input_rate, double output_rate) {
  const double band = std::min(input_rate, output_rate);
  const double width = 2.0 * PI * (RESAMPLER_STOP_BAND - RESAMPLER_PASS_BAND) * band / input_rate;
  return kaiser_taps(RESAMPLER_ATTENUATION_DB, width);
}

resampler_kernel design_kernel(double input_rate, double output_rate, std::uint64_t exact_phases) {
  const double band = std::min(input_rate, output_rate);
  const double cutoff = 0.5 * band / input_rate;
  resampler_kernel kernel;
  kernel.taps = kernel_taps(input_rate, output_rate);
  kernel.phases = exact_phases;
  const int taps = kernel.taps;
  const double half = taps / 2.0;
  const double beta = kaiser_beta(RESAMPLER_ATTENUATION_DB);
  const double norm = bessel_i0(beta);
  // Phase p holds the taps of a frame p / phases of an input sample after
  // input sample k: tap j weighs input sample k - (taps/2 - 1) + j.
  const std::uint64_t phases = exact_phases != 0 ? exact_phases : RESAMPLER_PHASES;
  std::vector<double> row(static_cast<std::size_t>(taps));
  std::vector<double> next(static_cast<std::size_t>(taps));
  auto fill = [&](std::uint64_t phase, std::vector<double>& out) {
    const double fraction = static_cast<double>(phase) / static_cast<double>(phases);
    for (int j = 0; j < taps; ++j) out[j] = kernel_at(fraction + (half - 1.0) - j, cutoff, half, beta, norm);
  };
  const std::size_t row_size = static_cast<std::size_t>(taps) * (exact_phases != 0 ? 1 : 2);
  kernel.table.resize(static_cast<std::size_t>(phases) * row_size);
  fill(0, row);
  for (std::uint64_t phase = 0; phase < phases; ++phase) {
    float* out = kernel.table.data() + phase * row_size;
    if (exact_phases != 0) {
      if (phase > 0) fill(phase, row);
      for (int j = 0; j < taps; ++j) out[j] = static_cast<float>(row[j]);
      continue;
    }
    fill(phase + 1, next);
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
  state.channels = channels;
  std::uint64_t numerator = clock;
  std::uint64_t denominator = std::uint64_t{divider} * output_rate;
  const std::uint64_t common = std::gcd(numerator, denominator);
  numerator /= common;
  denominator /= common;
  const bool exact = denominator <= RESAMPLER_MAX_EXACT_PHASES &&
                     denominator * static_cast<std::uint64_t>(kernel_taps(input_rate, output_rate)) <=
                         RESAMPLER_MAX_EXACT_TABLE;
  state.kernel = design_kernel(input_rate, output_rate, exact ? denominator : 0);
  state.taps_between.resize(static_cast<std::size_t>(state.kernel.taps));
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
  const auto drop = static_cast<std::size_t>(
      std::clamp<std::int64_t>(keep_from - state.buffer_first, 0, static_cast<std::int64_t>(state.buffered)));
  const std::size_t kept = state.buffered - drop;
  std::array<float*, 2> places{};
  for (int c = 0; c < state.channels; ++c) {
    std::vector<float>& samples = state.buffer[c];
    if (drop > 0) std::copy(samples.begin() + static_cast<std::ptrdiff_t>(drop),
                            samples.begin() + static_cast<std::ptrdiff_t>(state.buffered), samples.begin());
    if (samples.size() < kept + count) samples.resize(kept + count);
    places[c] = samples.data() + kept;
  }
  state.buffer_first += static_cast<std::int64_t>(drop);
  state.buffered = kept;
  return places;
}

void commit_input(resampler& state, std::size_t count) {
  if (state.channels == 2) {
    const float* left = state.buffer[0].data() + state.buffered;
    const float* right = state.buffer[1].data() + state.buffered;
    for (std::size_t i = count; i-- > 0;) {
      if (left[i] != right[i]) {
        state.last_difference = state.buffer_first + static_cast<std::int64_t>(state.buffered + i);
        break;
      }
    }
  }
  state.buffered += count;
}

std::int64_t input_needed(const resampler& state) { return state.position_whole + state.kernel.taps / 2 + 1; }

std::size_t resample(resampler& state, std::span<float> left, std::span<float> right) {
  const int taps = state.kernel.taps;
  const std::int64_t end = state.buffer_first + static_cast<std::int64_t>(state.buffered);
  const float* table = state.kernel.table.data();
  const float* in_left = state.buffer[0].data();
  const float* in_right = state.buffer[1].data();
  std::size_t made = 0;
  while (made < left.size() && state.position_whole + taps / 2 + 1 <= end) {
    const float* row = nullptr;
    if (state.kernel.phases != 0) {
      row = table + state.position_remainder * static_cast<std::size_t>(taps);
    } else {
      const std::uint64_t scaled = state.position_remainder * RESAMPLER_PHASES;
      const std::uint64_t phase = scaled / state.denominator;
      const float between = static_cast<float>(static_cast<double>(scaled % state.denominator) /
                                               static_cast<double>(state.denominator));
      const float* here = table + phase * 2 * static_cast<std::size_t>(taps);
      float* taps_between = state.taps_between.data();
      for (int j = 0; j < taps; ++j) taps_between[j] = here[j] + between * here[taps + j];
      row = taps_between;
    }
    const std::size_t first = static_cast<std::size_t>(state.position_whole - (taps / 2 - 1) - state.buffer_first);
    left[made] = dot_lanes(row, in_left + first, taps);
    if (state.channels == 2) {
      const bool alike = state.position_whole - (taps / 2 - 1) > state.last_difference;
      right[made] = alike ? left[made] : dot_lanes(row, in_right + first, taps);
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
