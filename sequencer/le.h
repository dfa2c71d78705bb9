// Little-endian reads and writes. Callers check the bounds first; these
// helpers only put the bytes together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rcp2smf {

inline std::uint8_t read_u8(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes[at];
}

inline std::uint16_t read_u16le(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// SMF numbers are big-endian.
inline void append_u16be(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

inline void append_u32be(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace rcp2smf
