#include "exact_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pmd2wav {
namespace {

TEST(ExactMath, SeriesAgreeWithTheLibrary) {
  for (int i = -4000; i <= 4000; ++i) {
    const double x = i / 137.0;
    // pi x itself is rounded: the library's figure is off by up to |x| ulps of pi.
    ASSERT_NEAR(sin_pi(x), std::sin(M_PI * x), 1e-15 * (4 + std::abs(x))) << x;
  }
  EXPECT_EQ(sin_pi(0.0), 0.0);
  EXPECT_NEAR(sin_pi(0.5), 1.0, 2e-16);
  EXPECT_NEAR(sin_pi(-0.5), -1.0, 2e-16);
  EXPECT_EQ(sin_pi(3.0), 0.0);
  for (double x : {-30.0, -5.5, -1.0, 0.0, 0.001, 1.0, 7.25, 40.0}) {
    EXPECT_NEAR(exp_series(x) / std::exp(x), 1.0, 4e-15) << x;
  }
  // Values of I0 from tables.
  EXPECT_EQ(bessel_i0(0.0), 1.0);
  EXPECT_NEAR(bessel_i0(1.0), 1.2660658777520082, 1e-15);
  EXPECT_NEAR(bessel_i0(10.0) / 2815.716628466254, 1.0, 1e-14);
  EXPECT_NEAR(db_to_amplitude(20.0), 10.0, 1e-14);
  EXPECT_NEAR(db_to_amplitude(-6.0), 0.5011872336272722, 1e-15);
  EXPECT_EQ(db_to_amplitude(0.0), 1.0);
}

}  // namespace
}  // namespace pmd2wav
