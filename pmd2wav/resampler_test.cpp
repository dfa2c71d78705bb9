#include "resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace pmd2wav {
namespace {

constexpr std::uint32_t YM2203_CLOCK = 3'993'600;
// A clock whose positions have no small denominator at any rate: the
// interpolated kernel.
constexpr std::uint32_t ODD_CLOCK = 3'579'545;
constexpr std::uint32_t DIVIDER = 72;
constexpr double INPUT_RATE = YM2203_CLOCK / 72.0;

std::vector<float> resample_all(std::uint32_t rate, const std::vector<float>& input,
                                std::uint32_t clock = YM2203_CLOCK) {
  resampler state;
  make_resampler(state, clock, DIVIDER, rate, 1);
  float* place = prepare_input(state, input.size())[0];
  std::copy(input.begin(), input.end(), place);
  commit_input(state, input.size());
  std::vector<float> output(input.size() * rate / INPUT_RATE + 16);
  output.resize(resample(state, output, {}));
  return output;
}

std::vector<float> sine(double frequency, std::size_t count, double input_rate = INPUT_RATE) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(std::sin(2 * M_PI * frequency * i / input_rate));
  return samples;
}

// Fits a sin + b cos at `frequency` to output frames [first, last): the
// amplitude, and the root mean square of what the fit leaves.
struct fit {
  double amplitude;
  double residual;
};

fit fit_sine(const std::vector<float>& y, double frequency, double rate, std::size_t first, std::size_t last) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (std::size_t n = first; n < last; ++n) {
    const double s = std::sin(2 * M_PI * frequency * n / rate), c = std::cos(2 * M_PI * frequency * n / rate);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    ys += y[n] * s;
    yc += y[n] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double left = 0;
  for (std::size_t n = first; n < last; ++n) {
    const double e =
        y[n] - a * std::sin(2 * M_PI * frequency * n / rate) - b * std::cos(2 * M_PI * frequency * n / rate);
    left += e * e;
  }
  return {std::sqrt(a * a + b * b), std::sqrt(left / static_cast<double>(last - first))};
}

double db(double amplitude) { return 20 * std::log10(amplitude); }

// A tone of amplitude 1 through the resampler at `rate`: its gain in dB, and
// what else comes out, in dB under the tone.
void measure_tone(std::uint32_t clock, std::uint32_t rate, double frequency, double& gain_db, double& other_db) {
  const std::size_t count = 16384;
  const std::vector<float> out = resample_all(rate, sine(frequency, count, clock / 72.0), clock);
  // Away from both ends, where the kernel reaches past the input.
  const std::size_t margin = 400 * rate / 8000;
  const fit f = fit_sine(out, frequency, rate, margin, out.size() - margin);
  gain_db = db(f.amplitude);
  other_db = db(f.residual * std::sqrt(2.0));
}

TEST(Resampler, PassBandFlatAndCleanAtEachRate) {
  for (std::uint32_t clock : {YM2203_CLOCK, ODD_CLOCK}) {
    for (std::uint32_t rate : {8'000u, 44'100u, 48'000u, 96'000u, 192'000u}) {
      const double band = std::min<double>(rate, clock / 72.0) * RESAMPLER_PASS_BAND;
      for (int step = 0; step <= 20; ++step) {
        const double frequency = 20.0 + (band - 20.0) * step / 20.0;
        double gain = 0, other = 0;
        measure_tone(clock, rate, frequency, gain, other);
        EXPECT_LT(std::abs(gain), 0.1) << clock << " / 72 to " << rate << " Hz, tone " << frequency;
        EXPECT_LT(other, -90.0) << clock << " / 72 to " << rate << " Hz, tone " << frequency;
      }
    }
  }
}

TEST(Resampler, ExactPhasesForTheBoardsClocks) {
  resampler state;
  make_resampler(state, YM2203_CLOCK, 72, 44'100, 1);
  EXPECT_EQ(state.kernel.phases, 1323u);  // 44,100 * 72 / gcd
  make_resampler(state, 7'987'200, 144, 48'000, 2);
  EXPECT_EQ(state.kernel.phases, 45u);
  make_resampler(state, ODD_CLOCK, 72, 44'100, 1);
  EXPECT_EQ(state.kernel.phases, 0u);
}

TEST(Resampler, StopBandFoldsNothingBack) {
  // Tones from 0.59 of the output rate up to the input's Nyquist frequency
  // would fold back into the pass band.
  for (auto [clock, rate] : {std::pair{YM2203_CLOCK, 8'000u}, std::pair{YM2203_CLOCK, 22'050u},
                             std::pair{YM2203_CLOCK, 32'000u}, std::pair{YM2203_CLOCK, 44'100u},
                             std::pair{ODD_CLOCK, 8'000u}, std::pair{ODD_CLOCK, 32'000u}}) {
    const double low = rate * RESAMPLER_STOP_BAND, high = clock / 72.0 / 2;
    for (int step = 0; step <= 20; ++step) {
      const double frequency = low + (high - low) * step / 20.0;
      const std::vector<float> out = resample_all(rate, sine(frequency, 16384, clock / 72.0), clock);
      const std::size_t margin = 400 * rate / 8000;
      double sum = 0;
      for (std::size_t n = margin; n < out.size() - margin; ++n) sum += double(out[n]) * out[n];
      const double level = db(std::sqrt(2 * sum / static_cast<double>(out.size() - 2 * margin)));
      EXPECT_LT(level, -90.0) << clock << " / 72 to " << rate << " Hz, tone " << frequency;
    }
  }
}

TEST(Resampler, FrameNIsTheSignalAtTimeNOverRate) {
  // A 1 kHz tone comes out with no delay: frame n is sin(2 pi f n / rate).
  const std::vector<float> out = resample_all(44'100, sine(1000.0, 8192));
  double worst = 0;
  for (std::size_t n = 200; n < out.size() - 200; ++n) {
    worst = std::max(worst, std::abs(out[n] - std::sin(2 * M_PI * 1000.0 * n / 44'100)));
  }
  EXPECT_LT(db(worst), -90.0);

  // An impulse at input sample 1664 is at time 1323 / 44,100 s: the peak is
  // on frame 1323 and the frames around it mirror each other.
  std::vector<float> impulse(4096, 0.0f);
  impulse[1664] = 1.0f;
  const std::vector<float> response = resample_all(44'100, impulse);
  std::size_t top = 0;
  for (std::size_t n = 0; n < response.size(); ++n) {
    if (std::abs(response[n]) > std::abs(response[top])) top = n;
  }
  EXPECT_EQ(top, 1323u);
  for (std::size_t k = 1; k < 30; ++k) EXPECT_NEAR(response[1323 - k], response[1323 + k], 1e-6) << k;
  // Before the kernel reaches the impulse, nothing.
  for (std::size_t n = 0; n < 1200; ++n) ASSERT_EQ(response[n], 0.0f) << n;
}

TEST(Resampler, StereoChannelsApartAndInputInPieces) {
  resampler state;
  make_resampler(state, 7'987'200, 144, 44'100, 2);
  const std::vector<float> a = sine(440.0, 20000), b = sine(3000.0, 20000);
  std::vector<float> left, right;
  std::vector<float> l(300), r(300);
  std::size_t given = 0;
  while (given < a.size()) {
    const std::size_t count = std::min<std::size_t>(777, a.size() - given);
    const auto places = prepare_input(state, count);
    std::copy_n(a.begin() + given, count, places[0]);
    std::copy_n(b.begin() + given, count, places[1]);
    commit_input(state, count);
    given += count;
    for (;;) {
      const std::size_t made = resample(state, l, r);
      left.insert(left.end(), l.begin(), l.begin() + made);
      right.insert(right.end(), r.begin(), r.begin() + made);
      if (made < l.size()) break;
    }
  }
  // The same frames as one piece at a time, channel by channel.
  const std::vector<float> whole = resample_all(44'100, a);
  ASSERT_EQ(left.size(), whole.size());
  EXPECT_EQ(0, std::memcmp(left.data(), whole.data(), whole.size() * sizeof(float)));
  const fit f = fit_sine(right, 3000.0, 44'100, 200, right.size() - 200);
  EXPECT_NEAR(f.amplitude, 1.0, 0.01);
}

TEST(Resampler, KernelTableIsTheSameBitForBit) {
  // The table from the own series in exact_math.cpp: any change in how it is
  // computed shows here (the page and the program share the figures).
  const resampler_kernel exact = design_kernel(INPUT_RATE, 44'100, 1323);
  const resampler_kernel kernel = design_kernel(INPUT_RATE, 44'100);
  EXPECT_EQ(kernel.taps, 48);
  ASSERT_EQ(exact.table.size(), 1323u * 48);
  // Phase p of the exact table is the interpolated one's at p / 1323.
  EXPECT_EQ(exact.table[0], kernel.table[0]);
  std::uint64_t exact_hash = 14695981039346656037ull;
  for (float value : exact.table) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    exact_hash = (exact_hash ^ bits) * 1099511628211ull;
  }
  EXPECT_EQ(exact_hash, 0xa80982e5322b2586ull) << std::hex << exact_hash;
  std::uint64_t hash = 14695981039346656037ull;
  for (float value : kernel.table) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    hash = (hash ^ bits) * 1099511628211ull;
  }
  EXPECT_EQ(hash, 0xaa6cf302def7584eull) << std::hex << hash;
}

}  // namespace
}  // namespace pmd2wav
