// The FM unit's fixed tables, each made from its formula at compile time so
// that every build (native or WebAssembly, any compiler) holds the same
// integers: the quarter-wave log-sine, the exponent, the envelope
// generator's increments and the detune offsets.
//
// The transcendental functions are evaluated here by their power series in
// double arithmetic of additions, multiplications and divisions alone, which
// IEEE 754 rounds the same way everywhere; the tests compare every entry with
// the standard library's functions and check that no entry lies near a
// rounding boundary.
#pragma once

#include <array>
#include <cstdint>

namespace chips::fm {

namespace series {

inline constexpr double PI = 3.14159265358979323846;
inline constexpr double LN2 = 0.69314718055994530942;

// sin(x) for 0 <= x <= pi/2.
constexpr double sine(double x) {
  double term = x;
  double sum = x;
  for (int k = 1; k < 30; ++k) {
    term = -term * x * x / ((2.0 * k) * (2.0 * k + 1.0));
    sum += term;
  }
  return sum;
}

// log2(y) for 0 < y <= 1: y = m * 2^e with 0.5 <= m < 1, then
// ln m = 2 artanh((m - 1) / (m + 1)).
constexpr double log2_unit(double y) {
  int exponent = 0;
  while (y < 0.5) {
    y *= 2.0;
    --exponent;
  }
  const double z = (y - 1.0) / (y + 1.0);
  double power = z;
  double sum = 0.0;
  for (int k = 0; k < 40; ++k) {
    sum += power / (2.0 * k + 1.0);
    power *= z * z;
  }
  return exponent + 2.0 * sum / LN2;
}

// 2^x for 0 <= x <= 1.
constexpr double exp2_unit(double x) {
  const double t = x * LN2;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k < 30; ++k) {
    term = term * t / k;
    sum += term;
  }
  return sum;
}

constexpr int round_positive(double v) { return static_cast<int>(v + 0.5); }

}  // namespace series

// Attenuation of |sin| over the first quarter wave in 4.8 fixed point
// (256 units = 6.02 dB): S[i] = round(-log2(sin((2i + 1) pi / 1024)) * 256).
constexpr std::array<std::uint16_t, 256> make_quarter_sine() {
  std::array<std::uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    const double x = (2.0 * i + 1.0) * series::PI / 1024.0;
    table[i] = static_cast<std::uint16_t>(series::round_positive(-series::log2_unit(series::sine(x)) * 256.0));
  }
  return table;
}

// The exponent's mantissa: E[j] = round((2^(j / 256) - 1) * 1024).
constexpr std::array<std::uint16_t, 256> make_exponent() {
  std::array<std::uint16_t, 256> table{};
  for (int j = 0; j < 256; ++j)
    table[j] = static_cast<std::uint16_t>(series::round_positive((series::exp2_unit(j / 256.0) - 1.0) * 1024.0));
  return table;
}

inline constexpr std::array<std::uint16_t, 256> QUARTER_SINE = make_quarter_sine();
inline constexpr std::array<std::uint16_t, 256> EXPONENT = make_exponent();

// A whole sine period over the 10-bit phase: bits 0-14 the attenuation of
// |sin| (phase bit 8 mirrors the quarter), bit 15 the sign (phase bit 9).
constexpr std::array<std::uint16_t, 1024> make_full_sine() {
  std::array<std::uint16_t, 1024> table{};
  for (int phase = 0; phase < 1024; ++phase) {
    const int index = (phase & 0x100) ? (~phase & 0xff) : (phase & 0xff);
    table[phase] = static_cast<std::uint16_t>(QUARTER_SINE[index] | ((phase & 0x200) << 6));
  }
  return table;
}

// The linear magnitude of an attenuation's fraction f (its low 8 bits), a
// 13-bit value before the whole part's shift: 4 * (1024 + E[255 - f]).
constexpr std::array<std::uint16_t, 256> make_linear() {
  std::array<std::uint16_t, 256> table{};
  for (int f = 0; f < 256; ++f)
    table[f] = static_cast<std::uint16_t>((1024 + EXPONENT[255 - f]) * 4);
  return table;
}

inline constexpr std::array<std::uint16_t, 1024> FULL_SINE = make_full_sine();
inline constexpr std::array<std::uint16_t, 256> LINEAR = make_linear();

// The signed output of an operator whose phase index is `phase` (10 bits
// used) under an attenuation of `attenuation` (10 bits, 96/1024 dB units):
// a 14-bit value.
inline std::int32_t operator_value(std::uint32_t phase, std::uint32_t attenuation) {
  const std::uint32_t sine = FULL_SINE[phase & 1023];
  const std::uint32_t total = (sine & 0x7fff) + (attenuation << 2);
  const std::int32_t magnitude = LINEAR[total & 0xff] >> (total >> 8);
  return (sine & 0x8000) ? -magnitude : magnitude;
}

// The envelope generator's step for effective rate `rate` (0-63) at step
// `index` (0-7) of its eight-step cycle: the attenuation units added per
// update (in attack, the factor of the approach to zero, in sixteenths).
constexpr std::uint8_t envelope_increment(int rate, int index) {
  if (rate < 2)
    return 0;
  if (rate >= 60)
    return 8;
  if (rate < 48) {
    // Rates below 8 use the patterns of rates 4k and 4k + 2 only.
    int pattern = rate & 3;
    if (rate < 6)
      pattern = 0;
    else if (rate < 8)
      pattern = 2;
    constexpr std::uint8_t patterns[4] = {0b10101010, 0b10111010, 0b11101110, 0b11111110};
    return (patterns[pattern] >> index) & 1;
  }
  const int base = 1 << ((rate >> 2) - 12);
  constexpr std::uint8_t doubled[4] = {0b00000000, 0b10001000, 0b10101010, 0b11101110};
  return static_cast<std::uint8_t>(((doubled[rate & 3] >> index) & 1) ? 2 * base : base);
}

constexpr std::array<std::array<std::uint8_t, 8>, 64> make_increments() {
  std::array<std::array<std::uint8_t, 8>, 64> table{};
  for (int rate = 0; rate < 64; ++rate)
    for (int index = 0; index < 8; ++index)
      table[rate][index] = envelope_increment(rate, index);
  return table;
}

inline constexpr std::array<std::array<std::uint8_t, 8>, 64> INCREMENTS = make_increments();

// The phase step offset of detune `detune` (3 bits: bit 2 the sign, bits 0-1
// the amount) at key code `keycode` (5 bits), from the chip's own
// derivation: a seed of eight values shifted by the octave.
constexpr std::int32_t detune_offset(int detune, int keycode) {
  const int amount = detune & 3;
  if (amount == 0)
    return 0;
  constexpr int seed[8] = {16, 17, 19, 20, 22, 24, 27, 29};
  constexpr int extra[3] = {0, 2, 3};
  const int code = keycode > 28 ? 28 : keycode;
  const int shifted = (code >> 2) + 9 + extra[amount - 1];
  const int value = seed[(shifted & 1) * 4 + (code & 3)] >> (9 - (shifted >> 1));
  return (detune & 4) ? -value : value;
}

constexpr std::array<std::array<std::int8_t, 8>, 32> make_detunes() {
  std::array<std::array<std::int8_t, 8>, 32> table{};
  for (int keycode = 0; keycode < 32; ++keycode)
    for (int detune = 0; detune < 8; ++detune)
      table[keycode][detune] = static_cast<std::int8_t>(detune_offset(detune, keycode));
  return table;
}

inline constexpr std::array<std::array<std::int8_t, 8>, 32> DETUNES = make_detunes();

}  // namespace chips::fm
