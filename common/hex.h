// Numbers in messages as hexadecimal digits, in upper case: a byte as two
// digits, a larger value as four.
#pragma once

#include <string>
#include <string_view>

namespace th02 {

inline constexpr std::string_view HEX_DIGITS = "0123456789ABCDEF";

// Two digits for a value up to 0xFF, else the low four digits.
std::string hex(unsigned value);

}  // namespace th02
