#include "common/shift_jis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace th02 {
namespace {

TEST(ShiftJis, DecodesToUtf8) {
  struct case_t {
    std::vector<std::uint8_t> text;
    std::optional<std::string> expected;
  };
  const case_t cases[] = {
      {{'S', 'O', 'N', 'G', '.', 'C', 'M', '6'}, "SONG.CM6"},
      {{}, ""},
      {{0x8B, 0xC8, '.', 'C', 'M', '6'}, "\xE6\x9B\xB2.CM6"},  // a kanji
      {{0x83, 0x5C}, "\xE3\x82\xBD"},                          // trail byte 5C, the backslash
      {{0xB1}, "\xEF\xBD\xB1"},                                // half-width katakana
      {{0xA1}, "\xEF\xBD\xA1"},
      {{0xDF}, "\xEF\xBE\x9F"},
      {{0x87, 0x40}, "\xE2\x91\xA0"},  // NEC row 13: circled 1
      {{0xFA, 0x40}, "\xE2\x85\xB0"},  // IBM extension: small roman 1
      {{0x81, 0x40}, "\xE3\x80\x80"},  // ideographic space
      {{0x8B}, std::nullopt},          // a lead byte at the end
      {{0x8B, 0x20}, std::nullopt},    // a trail byte below 40
      {{0x81, 0x7F}, std::nullopt},
      {{0x81, 0xFD}, std::nullopt},
      {{0x85, 0x40}, std::nullopt},  // a row with no character there
      {{0x80}, std::nullopt},
      {{0xA0}, std::nullopt},
      {{0xFD}, std::nullopt},
  };
  for (const case_t& c : cases) {
    EXPECT_EQ(shift_jis_to_utf8(c.text), c.expected) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace th02
