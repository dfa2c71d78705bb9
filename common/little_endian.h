// Little-endian fields of the archives, the songs, and the VGM and WAV
// files: one reader and one writer for each width, the field's width held in
// the span's type. A caller takes the field's bytes (subspan<...>(),
// first<N>()) once it has checked that they lie inside its buffer; these only
// put the bytes together. A file built from its start appends its fields.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace th02 {

constexpr std::uint16_t read_u16le(std::span<const std::uint8_t, 2> bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

constexpr std::uint32_t read_u32le(std::span<const std::uint8_t, 4> bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

constexpr void write_u16le(std::span<std::uint8_t, 2> bytes, std::uint16_t value) {
  bytes[0] = static_cast<std::uint8_t>(value);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

constexpr void write_u32le(std::span<std::uint8_t, 4> bytes, std::uint32_t value) {
  bytes[0] = static_cast<std::uint8_t>(value);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
  bytes[2] = static_cast<std::uint8_t>(value >> 16);
  bytes[3] = static_cast<std::uint8_t>(value >> 24);
}

inline void append_u16le(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.resize(bytes.size() + 2);
  write_u16le(std::span(bytes).last<2>(), value);
}

inline void append_u32le(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  bytes.resize(bytes.size() + 4);
  write_u32le(std::span(bytes).last<4>(), value);
}

}  // namespace th02
