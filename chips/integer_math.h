// Integer arithmetic for the chips' tables, so that a table made at compile
// time holds the same integers on every platform.
#pragma once

#include <cstdint>

namespace chips {

// The largest r with r * r <= n.
constexpr std::uint64_t integer_square_root(std::uint64_t n) {
  std::uint64_t root = 0;
  std::uint64_t bit = std::uint64_t{1} << 62;
  while (bit > n) bit >>= 2;
  while (bit != 0) {
    if (n >= root + bit) {
      n -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

static_assert(integer_square_root(0) == 0 && integer_square_root(15) == 3 && integer_square_root(16) == 4);
static_assert(integer_square_root(~std::uint64_t{0}) == 0xFFFFFFFF);

}  // namespace chips
