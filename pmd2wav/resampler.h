// The chip's samples at its own rate (master clock / 72 or / 144) brought
// to the WAV's rate by a windowed-sinc polyphase filter: the kernel is
// centred on the output frame's own time, so that frame n is the signal at
// time n / rate with no delay; input before the first sample is silence.
//
// The kernel passes up to 0.41 of the lower of the two rates within
// 0.1 dB and stops from 0.59 of it (a Kaiser window for 100 dB), so that
// nothing folds back below 0.41 of the output rate above -90 dB. Positions
// are kept as exact fractions of an input sample: when their denominator is
// small (4,096 at most, as for every rate from the boards' clocks) the
// kernel is tabulated at each of those phases exactly; otherwise at 1/1024
// of an input sample, a frame's taps interpolated linearly between the two
// nearest phases.
//
// Floating point in a fixed order (see exact_math.h), so that every
// platform gives the same output bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pmd2wav {

inline constexpr int RESAMPLER_PHASES = 1024;           // interpolated
inline constexpr std::uint64_t RESAMPLER_MAX_EXACT_PHASES = 4096;
// The largest table of exact phases, in coefficients (2 MiB).
inline constexpr std::uint64_t RESAMPLER_MAX_EXACT_TABLE = 512 * 1024;
inline constexpr double RESAMPLER_PASS_BAND = 0.41;  // of the lower rate
inline constexpr double RESAMPLER_STOP_BAND = 0.59;
inline constexpr double RESAMPLER_ATTENUATION_DB = 100.0;

// The kernel for input at `input_rate` and output at `output_rate` (Hz):
// `taps` coefficients per phase, a multiple of 8. With `phases` (exact),
// the coefficients of each phase p / phases; without (interpolated), for
// each of the RESAMPLER_PHASES phases the coefficients followed by their
// differences to the next phase's.
struct resampler_kernel {
  int taps = 0;
  std::uint64_t phases = 0;  // 0 when interpolated
  std::vector<float> table;
};

// The taps a kernel needs between the two rates.
int kernel_taps(double input_rate, double output_rate);
resampler_kernel design_kernel(double input_rate, double output_rate, std::uint64_t exact_phases = 0);

// A resampler for `channels` (1 or 2) planar channels, the input rate being
// `clock / divider` Hz exactly.
struct resampler {
  resampler_kernel kernel;
  int channels = 1;
  // Input samples per output frame: whole + remainder / denominator.
  std::uint64_t denominator = 1;
  std::uint64_t step_whole = 0;
  std::uint64_t step_remainder = 0;
  // The next frame's time in input samples, the same way.
  std::int64_t position_whole = 0;
  std::uint64_t position_remainder = 0;
  // Input samples buffered: buffer[c][i] is input sample buffer_first + i.
  std::array<std::vector<float>, 2> buffer;
  std::int64_t buffer_first = 0;
  std::size_t buffered = 0;
  std::vector<float> taps_between;  // an interpolated frame's taps
  // The last input sample whose channels differ: a frame whose taps all
  // lie after it is the same in both channels, computed once.
  std::int64_t last_difference = INT64_MIN;
};

void make_resampler(resampler& state, std::uint32_t clock, std::uint32_t divider, std::uint32_t output_rate,
                    int channels);

// Room for `count` more input samples in each channel: the places where
// they go, valid until the next call. commit_input then takes them (and
// looks for where two channels differ).
std::array<float*, 2> prepare_input(resampler& state, std::size_t count);
void commit_input(resampler& state, std::size_t count);

// The input sample one past the last that the next frame needs.
std::int64_t input_needed(const resampler& state);

// Makes as many frames as the input buffered allows, up to out.size() of
// each channel (right is ignored for one channel); gives their number.
std::size_t resample(resampler& state, std::span<float> left, std::span<float> right);

}  // namespace pmd2wav
