#include "common/hex.h"

namespace th02 {

std::string hex(unsigned value) {
  std::string text;
  for (int shift = value > 0xFF ? 12 : 4; shift >= 0; shift -= 4) text += HEX_DIGITS[(value >> shift) & 0x0F];
  return text;
}

}  // namespace th02
