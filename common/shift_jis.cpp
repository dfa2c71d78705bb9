#include "common/shift_jis.h"

namespace th02 {
namespace {

#include "shift_jis_table.inc"

constexpr std::uint8_t FIRST_TRAIL = 0x40;
constexpr std::uint8_t LAST_TRAIL = 0xFC;

// The table's row of a lead byte: 81-9F, then E0-FC; -1 for any other byte.
int lead_row(std::uint8_t byte) {
  if (byte >= 0x81 && byte <= 0x9F) return byte - 0x81;
  if (byte >= 0xE0 && byte <= 0xFC) return byte - 0xE0 + (0x9F - 0x81 + 1);
  return -1;
}

void append_utf8(std::string& out, std::uint32_t code) {
  auto put = [&](unsigned value) { out.push_back(static_cast<char>(value)); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | code >> 6);
    put(0x80 | (code & 0x3F));
  } else {
    put(0xE0 | code >> 12);
    put(0x80 | (code >> 6 & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::optional<std::string> shift_jis_to_utf8(std::span<const std::uint8_t> text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint8_t byte = text[i];
    if (byte < 0x80) {
      append_utf8(out, byte);
    } else if (byte >= 0xA1 && byte <= 0xDF) {
      append_utf8(out, 0xFF61 + (byte - 0xA1u));  // half-width katakana
    } else {
      int row = lead_row(byte);
      if (row < 0 || i + 1 == text.size()) return std::nullopt;
      std::uint8_t trail = text[++i];
      if (trail < FIRST_TRAIL || trail > LAST_TRAIL) return std::nullopt;
      std::uint16_t code = SHIFT_JIS_TABLE[row][trail - FIRST_TRAIL];
      if (code == 0) return std::nullopt;
      append_utf8(out, code);
    }
  }
  return out;
}

}  // namespace th02
