// The few functions of real numbers the renderer needs, computed from
// their series with the four operations of IEEE 754 doubles in a fixed
// order (and std::floor, std::sqrt and std::ldexp, which are exact), so
// that every platform, the web page's WebAssembly among them, gets the same
// bits: the C library's sin, exp and pow differ in their last bits between
// libraries.
#pragma once

namespace pmd2wav {

// sin(pi x).
double sin_pi(double x);

// The modified Bessel function of the first kind of order 0, for x >= 0.
double bessel_i0(double x);

// e^x for |x| up to a few hundred.
double exp_series(double x);

// The amplitude factor of a level in decibels: 10^(db / 20).
double db_to_amplitude(double db);

}  // namespace pmd2wav
