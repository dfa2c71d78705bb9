/*
 * Turns the text of three decibel levels into whole thousandths of a decibel, and such a figure
 * into an amplitude factor. parse_levels cuts the text at its commas and hands each field to
 * parse_level, which works in integers so that no decimal is rounded; floating point comes in only
 * with level_amplitude.
 */
#include "levels.h"

#include <array>

#include "exact_math.h"

namespace pmd2wav {
namespace {

constexpr int DECIMALS = 3;

// One figure of decibels in thousandths, or none for "off".
bool parse_level(std::string_view text, std::optional<int>& out) {
  if (text == "off") {
    out.reset();
    return true;
  }
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int whole = 0;
  int digits = 0;
  while (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    // At most three digits keep whole * 1000 far inside an int until the range check below.
    if (++digits > 3) return false;
    whole = whole * 10 + (text[0] - '0');
    text.remove_prefix(1);
  }
  int fraction = 0;
  int decimals = 0;
  if (!text.empty() && text[0] == '.') {
    text.remove_prefix(1);
    while (!text.empty() && text[0] >= '0' && text[0] <= '9') {
      if (++decimals > DECIMALS) return false;
      fraction = fraction * 10 + (text[0] - '0');
      text.remove_prefix(1);
    }
    if (decimals == 0) return false;
  }
  if (!text.empty() || (digits == 0 && decimals == 0)) return false;
  // Pads to thousandths: for "2.5" the fraction is 5 after one decimal, then 50, then 500, which
  // gives 2500.
  for (int i = decimals; i < DECIMALS; ++i) fraction *= 10;
  int value = whole * 1000 + fraction;
  if (negative) value = -value;
  if (value < MIN_LEVEL_DB * 1000 || value > MAX_LEVEL_DB * 1000) return false;
  out = value;
  return true;
}

}  // namespace

bool parse_levels(std::string_view text, levels& out, std::string& error) {
  std::array<std::optional<int>, 3> parsed;
  std::string_view rest = text;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const std::size_t comma = rest.find(',');
    const bool last = i + 1 == parsed.size();
    // A comma must follow the first two fields and be absent from the third, so too few and too
    // many fields both stop here.
    if (last != (comma == std::string_view::npos)) {
      error = "levels '" + std::string(text) + "' are not three figures FM,SSG,RHYTHM";
      return false;
    }
    const std::string_view field = last ? rest : rest.substr(0, comma);
    if (!parse_level(field, parsed[i])) {
      error = "level '" + std::string(field) + "' is not a figure of decibels from " + std::to_string(MIN_LEVEL_DB) +
              " to +" + std::to_string(MAX_LEVEL_DB) + " or 'off'";
      return false;
    }
    if (!last) rest.remove_prefix(comma + 1);
  }
  // Set only once all three fields are valid; a failure leaves out as it was.
  out = {parsed[0], parsed[1], parsed[2]};
  return true;
}

double level_amplitude(const std::optional<int>& millidecibels) {
  if (!millidecibels) return 0.0;
  return db_to_amplitude(*millidecibels / 1000.0);
}

}  // namespace pmd2wav
