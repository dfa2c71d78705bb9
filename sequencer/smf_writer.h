// Writing Standard MIDI File bytes: the header chunk, track chunks, and the
// events inside a track with their delta times. No running status is used.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace rcp2smf {

inline constexpr std::uint32_t SMF_MAX_DELTA = 0x0FFFFFFF;

// The body of one MTrk chunk being written; `tick` is the time of the last
// event, from which the next delta is counted.
struct track_writer {
  std::vector<std::uint8_t> bytes;
  std::uint32_t tick = 0;
};

// Variable-length quantity, 7 bits a byte, most significant first. The
// value must not exceed SMF_MAX_DELTA.
void append_vlq(std::vector<std::uint8_t>& out, std::uint32_t value);

// Each put_* takes the event's absolute tick, which must not be earlier
// than the writer's tick.
void put_channel(track_writer& track, std::uint32_t tick, std::span<const std::uint8_t> message);
// `data` is the message after F0, ending with F7.
void put_sysex(track_writer& track, std::uint32_t tick, std::span<const std::uint8_t> data);
void put_meta(track_writer& track, std::uint32_t tick, std::uint8_t type,
              std::span<const std::uint8_t> data);
void put_end_of_track(track_writer& track, std::uint32_t tick);

// MThd (format 1, division = ticks per quarter note) followed by one MTrk
// chunk for each track body.
std::vector<std::uint8_t> build_smf(std::uint16_t division,
                                    std::span<const std::vector<std::uint8_t>> tracks);

}  // namespace rcp2smf
