// One RCP track event, the codes the converter acts on or writes, and the
// limit that the 16-bit track size sets. The file's layout is common's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/rcp_layout.h"

namespace rcpconv {

// Byte 0 is a note number or a command code (0x80 and above), byte 1 the
// step time, byte 2 the gate time, byte 3 the velocity; a command carries
// its parameters in bytes 1 to 3.
struct rcp_event {
  std::array<std::uint8_t, th02::rcp_layout::RCP_EVENT_SIZE> bytes{};
  friend bool operator==(const rcp_event&, const rcp_event&) = default;
};

inline constexpr std::uint8_t RCP_TRACK_EXCLUSIVE = 0x98;
inline constexpr std::uint8_t RCP_CONTINUATION = 0xF7;
inline constexpr std::uint8_t RCP_MEASURE_END = 0xFD;
inline constexpr std::uint8_t RCP_TRACK_END = 0xFE;

inline constexpr std::size_t RCP_TRACK_CLOSING_SIZE = 8;  // measure end, end of track
// The track size field is 16 bits wide: 44 + 4 * 16370 + 8 = 65532.
inline constexpr std::size_t RCP_MAX_TRACK_EVENTS = 16370;
static_assert(th02::rcp_layout::RCP_TRACK_HEADER_SIZE + th02::rcp_layout::RCP_EVENT_SIZE * RCP_MAX_TRACK_EVENTS +
                  RCP_TRACK_CLOSING_SIZE <= 0xFFFF);
static_assert(th02::rcp_layout::RCP_TRACK_HEADER_SIZE + th02::rcp_layout::RCP_EVENT_SIZE * (RCP_MAX_TRACK_EVENTS + 1) +
                  RCP_TRACK_CLOSING_SIZE > 0xFFFF);

}  // namespace rcpconv
