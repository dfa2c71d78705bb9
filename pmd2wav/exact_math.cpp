#include "exact_math.h"

#include <cmath>

namespace pmd2wav {
namespace {

constexpr double PI = 3.141592653589793238462643383279502884;
constexpr double LN2 = 0.693147180559945309417232121458176568;
constexpr double LN10 = 2.302585092994045684017960144362418102;

}  // namespace

double sin_pi(double x) {
  // x = n + r with n whole and |r| <= 1/2, exactly; sin(pi x) = (-1)^n sin(pi r).
  const double n = std::floor(x + 0.5);
  const double r = x - n;
  const double z = PI * r;
  const double z2 = z * z;
  // z - z^3/3! + z^5/5! - ...: Horner's form from the 27th power down,
  // each step dividing by the next two whole numbers. For |z| <= pi/2 the
  // first term left out is below 2^-70 of the result.
  double sum = 1.0;
  for (int k = 26; k >= 2; k -= 2) sum = 1.0 - z2 / (k * (k + 1.0)) * sum;
  const double value = z * sum;
  return std::fmod(n, 2.0) == 0.0 ? value : -value;
}

double bessel_i0(double x) {
  // The sum of ((x/2)^k / k!)^2 up to the first term that adds nothing.
  const double half = x / 2.0;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k < 500; ++k) {
    const double factor = half / k;
    term *= factor * factor;
    const double next = sum + term;
    if (next == sum) break;
    sum = next;
  }
  return sum;
}

double exp_series(double x) {
  // x = k ln 2 + r with k whole and |r| <= ln 2 / 2; e^x = 2^k e^r, e^r by
  // its Taylor series in Horner's form.
  const double k = std::floor(x / LN2 + 0.5);
  const double r = x - k * LN2;
  double sum = 1.0;
  for (int n = 24; n >= 1; --n) sum = 1.0 + r / n * sum;
  return std::ldexp(sum, static_cast<int>(k));
}

double db_to_amplitude(double db) { return exp_series(db * (LN10 / 20.0)); }

}  // namespace pmd2wav
