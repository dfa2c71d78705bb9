// Expanding one MMD track event stream into 4-byte RCP events.
//
// While no exclusive message is under way, the first byte of an event
// decides its form:
//   0xFE        end of stream
//   0x80-0x8F   compressed: bits 3, 2, 1, 0 name event bytes 0, 1, 2, 3
//               that are replaced by the bytes that follow, in that order
//               (0x80 alone repeats the event before)
//   otherwise   plain: four event bytes
// Every event written whose byte 0 is 0x98 begins an exclusive message; its
// bytes follow raw, one pair per continuation event F7 00 d1 d2, until the
// first 0xF7 among them. After the message the event register holds the 0x98
// event again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rcpconv {

// Writes the events of the stream at `stream_offset` into `image` from
// `write_pos` on, growing `image` as needed, and gives back their number.
// Nothing when the stream runs past the end of `mmd` (no end byte where an
// event starts, or an event cut off), when it holds more than
// RCP_MAX_TRACK_EVENTS events, or when the image cannot grow.
std::optional<std::size_t> transcode_track(std::span<const std::uint8_t> mmd,
                                           std::size_t stream_offset,
                                           std::vector<std::uint8_t>& image,
                                           std::size_t write_pos);

}  // namespace rcpconv
