#include "wav_reader.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>

#include "common/little_endian.h"
#include "wav_file.h"

namespace pmd2wav::testing {
namespace {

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
  wav_contents wav;
  if (!pmd2wav::read_wav(b, wav, error)) return false;
  // The plain form: the fmt chunk of 16 bytes, then the data chunk to the
  // file's end, the RIFF size the file's.
  if (wav.data.data() != b.data() + WAV_HEADER_SIZE || wav.data.size() != b.size() - WAV_HEADER_SIZE ||
      th02::read_u32le(b.subspan<4, 4>()) != b.size() - 8) {
    error = "not a WAV of the plain form";
    return false;
  }
  sound.channels = wav.channels;
  sound.rate = wav.rate;
  sound.bits = wav.bits;
  if (wav.channels != WAV_CHANNELS || wav.bits != 16 || wav.byte_rate != wav.rate * WAV_BYTES_PER_FRAME) {
    error = "not 16-bit stereo";
    return false;
  }
  const std::size_t frames = wav.data.size() / WAV_BYTES_PER_FRAME;
  sound.left.resize(frames);
  sound.right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto frame = wav.data.subspan(WAV_BYTES_PER_FRAME * i).first<WAV_BYTES_PER_FRAME>();
    sound.left[i] = static_cast<std::int16_t>(th02::read_u16le(frame.first<2>()));
    sound.right[i] = static_cast<std::int16_t>(th02::read_u16le(frame.last<2>()));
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
