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
#include <span>

namespace rcpconv {

// Writes the events of the stream at `stream_offset` into `out` from its
// first byte on and gives back their number in `events`. False when the
// stream runs past the end of `mmd` (no end byte where an event starts, or
// an event cut off), when it holds more than RCP_MAX_TRACK_EVENTS events,
// or when `out` has no room for the next one.
bool transcode_track(std::span<const std::uint8_t> mmd, std::size_t stream_offset, std::span<std::uint8_t> out,
                     std::size_t& events);

}  // namespace rcpconv
