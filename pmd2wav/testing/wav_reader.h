// WAV files read back for the tests, and what is measured in their sound.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pmd2wav::testing {

struct wav_sound {
  std::uint32_t rate = 0;
  unsigned channels = 0;
  unsigned bits = 0;
  std::vector<std::int16_t> left, right;
};

// Reads a 16-bit stereo PCM WAV of the form pmd2wav writes (RIFF, "fmt ",
// "data" to the end) by the program's own reader, checking its sizes; false
// with `error` for anything else.
bool read_wav(std::span<const std::uint8_t> bytes, wav_sound& sound, std::string& error);

// The frequency of the strongest tone in `samples` at `rate`, from the peak
// of a Hann-windowed FFT refined by interpolation.
double dominant_frequency(std::span<const std::int16_t> samples, double rate);

// The root mean square of samples [first, first + count).
double rms(std::span<const std::int16_t> samples, std::size_t first, std::size_t count);

// The largest magnitude.
int peak(std::span<const std::int16_t> samples);

}  // namespace pmd2wav::testing
