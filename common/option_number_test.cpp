#include "common/option_number.h"

#include <gtest/gtest.h>

namespace th02 {
namespace {

TEST(OptionNumber, DigitsWithinTheBoundsAndTheLength) {
  struct number_case {
    std::string_view text;
    long low, high;
    std::size_t max_digits;
    std::optional<long> value;
  };
  const number_case cases[] = {
      {"7", 1, 100, 3, 7},
      {"1", 1, 100, 3, 1},
      {"100", 1, 100, 3, 100},
      {"0", 1, 100, 3, std::nullopt},
      {"101", 1, 100, 3, std::nullopt},
      // Leading zeros count as digits.
      {"010", 1, 100, 3, 10},
      {"0010", 1, 100, 3, std::nullopt},
      {"0010", 1, 100, 9, 10},
      {"000044100", 8000, 192000, 9, 44100},
      {"0000044100", 8000, 192000, 9, std::nullopt},
      // Never more than nine, whatever is asked.
      {"0000000001", 1, 100, 12, std::nullopt},
      {"999999999", 0, 999999999, 9, 999999999},
      {"", 0, 100, 3, std::nullopt},
      {"+5", 1, 100, 3, std::nullopt},
      {"-1", -5, 100, 3, std::nullopt},
      {" 5", 1, 100, 3, std::nullopt},
      {"5 ", 1, 100, 3, std::nullopt},
      {"1x", 1, 100, 3, std::nullopt},
      {"0x1", 0, 100, 3, std::nullopt},
  };
  for (const number_case& c : cases) {
    EXPECT_EQ(parse_option_number(c.text, c.low, c.high, c.max_digits), c.value) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace th02
