// Little-endian reads from byte buffers, one helper per width.
#pragma once

#include <cstdint>
#include <span>

namespace varnox {

inline std::uint16_t read_u16le(std::span<const std::uint8_t, 2> b) {
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

inline std::uint32_t read_u32le(std::span<const std::uint8_t, 4> b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

}  // namespace varnox
