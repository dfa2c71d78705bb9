/*
 * Checks parse_levels against a table of accepted and refused texts, and level_amplitude against
 * known factors. Accepted rows compare all three parsed figures; refused ones need only leave a
 * message.
 */
#include "levels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pmd2wav {
namespace {

TEST(Levels, ParsesThreeFiguresOrOff) {
  struct level_case {
    const char* text;
    bool ok;
    levels expected;
  };
  // In the row "-1.25,-.5,3." the first two figures are valid; the third is refused for its point
  // with no decimal after it.
  const std::vector<level_case> cases = {
      {"0,0,0", true, {0, 0, 0}},
      {"-6,+2.5,off", true, {-6000, 2500, std::nullopt}},
      {"-96,24,0.001", true, {-96000, 24000, 1}},
      {"-1.25,-.5,3.", false, {}},
      {"-.5,0,0", true, {-500, 0, 0}},
      {"-96.001,0,0", false, {}},
      {"24.001,0,0", false, {}},
      {"0,0", false, {}},
      {"0,0,0,0", false, {}},
      {"0,,0", false, {}},
      {"1.2345,0,0", false, {}},
      {"x,0,0", false, {}},
      {"0 ,0,0", false, {}},
      {"1e1,0,0", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    levels parsed;
    std::string error;
    ASSERT_EQ(parse_levels(c.text, parsed, error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(parsed.fm_millidecibels, c.expected.fm_millidecibels) << c.text;
    EXPECT_EQ(parsed.ssg_millidecibels, c.expected.ssg_millidecibels) << c.text;
    EXPECT_EQ(parsed.rhythm_millidecibels, c.expected.rhythm_millidecibels) << c.text;
  }
}

TEST(Levels, Amplitudes) {
  EXPECT_EQ(level_amplitude(std::nullopt), 0.0);
  EXPECT_EQ(level_amplitude(0), 1.0);
  // 20 log10(1/2) is about -6.0206 dB, so -6021 thousandths gives about 0.49998, within the
  // tolerance.
  EXPECT_NEAR(level_amplitude(-6021), 0.5, 1e-4);
  EXPECT_NEAR(level_amplitude(20000), 10.0, 1e-12);
}

}  // namespace
}  // namespace pmd2wav
