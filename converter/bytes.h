// Little-endian fields of the MMD and RCP images.
//
// The readers take a position that the caller has already checked against
// the image's size; they never check again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rcpconv {

inline std::uint8_t read_u8(std::span<const std::uint8_t> bytes, std::size_t pos) {
  return bytes[pos];
}

inline std::uint16_t read_u16le(std::span<const std::uint8_t> bytes, std::size_t pos) {
  return static_cast<std::uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
}

// For the event decoding loop, which checks its bounds once per event.
constexpr std::uint32_t load_u32le(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline void write_u16le(std::span<std::uint8_t> bytes, std::size_t pos, std::uint16_t value) {
  bytes[pos] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[pos + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace rcpconv
