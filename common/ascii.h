// ASCII letter case, the only case that file names are compared without
// here: the letters A-Z and a-z. Every other byte (among them the bytes of
// Shift-JIS and UTF-8 characters, all 0x80 and above) stands as it is.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace th02 {

template <typename Char>
constexpr Char ascii_lower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// `text` with its ASCII letters in lower case.
template <typename Char>
std::basic_string<Char> ascii_lowered(std::basic_string<Char> text) {
  for (Char& c : text) c = ascii_lower(c);
  return text;
}

constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace th02
