// One RCP track event and the growing buffer that the RCP image is built in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rcpconv {

// Byte 0 is a note number or a command code (0x80 and above), byte 1 the
// step time, byte 2 the gate time, byte 3 the velocity; a command carries
// its parameters in bytes 1 to 3.
struct rcp_event {
  std::array<std::uint8_t, 4> bytes{};
  friend bool operator==(const rcp_event&, const rcp_event&) = default;
};

inline constexpr std::uint8_t RCP_TRACK_EXCLUSIVE = 0x98;
inline constexpr std::uint8_t RCP_CONTINUATION = 0xF7;
inline constexpr std::uint8_t RCP_MEASURE_END = 0xFD;
inline constexpr std::uint8_t RCP_TRACK_END = 0xFE;

inline constexpr std::size_t RCP_EVENT_SIZE = 4;
inline constexpr std::size_t RCP_TRACK_HEADER_SIZE = 44;
inline constexpr std::size_t RCP_TRACK_CLOSING_SIZE = 8;  // measure end, end of track
// The track size field is 16 bits wide: 44 + 4 * 16370 + 8 = 65532.
inline constexpr std::size_t RCP_MAX_TRACK_EVENTS = 16370;

// Makes `image` at least `end` bytes long; the bytes added are zero. False
// when the memory cannot be had.
bool reserve_image(std::vector<std::uint8_t>& image, std::size_t end) noexcept;

}  // namespace rcpconv
