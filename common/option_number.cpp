#include "common/option_number.h"

#include <algorithm>

namespace th02 {

std::optional<long> parse_option_number(std::string_view text, long low, long high, std::size_t max_digits) {
  if (text.empty() || text.size() > std::min(max_digits, MAX_OPTION_DIGITS)) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace th02
