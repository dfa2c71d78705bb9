#include "wav_reader.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <string_view>

namespace pmd2wav::testing {
namespace {

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
bool tag(std::span<const std::uint8_t> b, std::size_t at, std::string_view name) {
  return std::equal(name.begin(), name.end(), b.begin() + at, [](char c, std::uint8_t v) { return c == v; });
}

void fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2 * M_PI / static_cast<double>(len);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (std::size_t k = 0; k < len / 2; ++k) {
        const auto u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

}  // namespace

bool read_wav(std::span<const std::uint8_t> b, wav_sound& sound, std::string& error) {
  if (b.size() < 44 || !tag(b, 0, "RIFF") || !tag(b, 8, "WAVE") || !tag(b, 12, "fmt ") || !tag(b, 36, "data")) {
    error = "not a WAV of the plain form";
    return false;
  }
  if (u32(b, 4) != b.size() - 8 || u32(b, 40) != b.size() - 44) {
    error = "sizes in the header do not match the file";
    return false;
  }
  if (u32(b, 16) != 16 || u16(b, 20) != 1) {
    error = "not PCM";
    return false;
  }
  sound.channels = u16(b, 22);
  sound.rate = u32(b, 24);
  sound.bits = u16(b, 34);
  if (sound.channels != 2 || sound.bits != 16 || u16(b, 32) != 4 || u32(b, 28) != sound.rate * 4) {
    error = "not 16-bit stereo";
    return false;
  }
  const std::size_t frames = (b.size() - 44) / 4;
  sound.left.resize(frames);
  sound.right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    sound.left[i] = static_cast<std::int16_t>(u16(b, 44 + 4 * i));
    sound.right[i] = static_cast<std::int16_t>(u16(b, 46 + 4 * i));
  }
  return true;
}

double dominant_frequency(std::span<const std::int16_t> samples, double rate) {
  std::size_t n = 1;
  while (n * 2 <= samples.size()) n *= 2;
  std::vector<std::complex<double>> a(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double window = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n));
    a[i] = samples[i] * window;
  }
  fft(a);
  std::size_t best = 1;
  for (std::size_t i = 1; i < n / 2; ++i) {
    if (std::abs(a[i]) > std::abs(a[best])) best = i;
  }
  // Parabolic interpolation of the log magnitudes around the peak.
  const double l = std::log(std::abs(a[best - 1]) + 1e-30), c = std::log(std::abs(a[best]) + 1e-30),
               r = std::log(std::abs(a[best + 1]) + 1e-30);
  const double offset = 0.5 * (l - r) / (l - 2 * c + r);
  return (static_cast<double>(best) + offset) * rate / static_cast<double>(n);
}

double rms(std::span<const std::int16_t> samples, std::size_t first, std::size_t count) {
  double sum = 0;
  for (std::size_t i = first; i < first + count && i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
  return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

int peak(std::span<const std::int16_t> samples) {
  int best = 0;
  for (std::int16_t s : samples) best = std::max(best, std::abs(int(s)));
  return best;
}

}  // namespace pmd2wav::testing
