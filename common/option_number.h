// A number given as an option's value ("-l 3", "--rate=44100").
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace th02 {

// The most digits a value may have: nine always fit in a long.
inline constexpr std::size_t MAX_OPTION_DIGITS = 9;

// The value of `text` when it is decimal digits alone (no sign, no space),
// at most `max_digits` of them counting leading zeros (at most
// MAX_OPTION_DIGITS), from `low` to `high`; nothing otherwise.
std::optional<long> parse_option_number(std::string_view text, long low, long high, std::size_t max_digits);

}  // namespace th02
