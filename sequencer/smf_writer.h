// Writing Standard MIDI File bytes: the header chunk, track chunks, and the
// events inside a track with their delta times. No running status is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rcp2smf {

inline constexpr std::uint32_t SMF_MAX_DELTA = 0x0FFFFFFF;

// The body of one MTrk chunk being written. `buffer` is room to write in;
// its first `size` bytes are the events so far. `tick` is the time of the
// last event, from which the next delta is counted.
struct track_writer {
  std::vector<std::uint8_t> buffer;
  std::size_t size = 0;
  std::uint32_t tick = 0;
};

// Makes room for `count` more bytes and returns where they go.
void grow_track(track_writer& track, std::size_t count);
inline std::uint8_t* append_bytes(track_writer& track, std::size_t count) {
  if (track.buffer.size() - track.size < count) [[unlikely]] grow_track(track, count);
  std::uint8_t* at = track.buffer.data() + track.size;
  track.size += count;
  return at;
}

// Makes room for `count` more bytes without writing them, no more room
// than that when the buffer's capacity holds it.
inline void reserve_track(track_writer& track, std::size_t count) {
  if (track.buffer.size() - track.size < count) track.buffer.resize(track.size + count);
}

// The bytes written; the writer is left empty.
std::vector<std::uint8_t> take_bytes(track_writer& track);

// Variable-length quantity, 7 bits a byte, most significant first. The
// value must not exceed SMF_MAX_DELTA.
void append_vlq(std::vector<std::uint8_t>& out, std::uint32_t value);
void append_vlq(track_writer& track, std::uint32_t value);

// Each put_* takes the event's absolute tick, which must not be earlier
// than the writer's tick.
inline void put_channel(track_writer& track, std::uint32_t tick, std::span<const std::uint8_t> message) {
  std::uint32_t delta = tick - track.tick;
  track.tick = tick;
  if (delta >= 0x80) {
    append_vlq(track, delta);
    delta = 0x80;  // no delta byte below
  }
  std::size_t count = message.size() + (delta < 0x80 ? 1 : 0);
  std::uint8_t* out = append_bytes(track, count);
  if (delta < 0x80) *out++ = static_cast<std::uint8_t>(delta);
  for (std::uint8_t byte : message) *out++ = byte;
}
// The delta of `value` (0x80 or more) as a variable-length quantity at
// `at`, which has room for 5 bytes. Returns the end.
std::uint8_t* put_long_delta(std::uint8_t* at, std::uint32_t value);

// Room a channel message takes at most: the longest delta and three bytes.
inline constexpr std::size_t SMF_SHORT_EVENT_ROOM = 5 + 3;

// A channel message of `size` (2 or 3) bytes given one by one, after the
// delta `delta`, at `at`, which has SMF_SHORT_EVENT_ROOM bytes of room: a
// two-byte message writes its `data2` too, into that room past its end,
// where the next event goes. Returns the end.
inline std::uint8_t* put_short_at(std::uint8_t* at, std::uint32_t delta, std::uint8_t status,
                                  std::uint8_t data1, std::uint8_t data2, std::size_t size) {
  if (delta < 0x80) [[likely]] {
    *at++ = static_cast<std::uint8_t>(delta);
  } else {
    at = put_long_delta(at, delta);
  }
  at[0] = status;
  at[1] = data1;
  at[2] = data2;
  return at + size;
}

// The same into `track`, making the room first.
inline void put_short(track_writer& track, std::uint32_t tick, std::uint8_t status, std::uint8_t data1,
                      std::uint8_t data2, std::size_t size) {
  if (track.buffer.size() - track.size < SMF_SHORT_EVENT_ROOM) [[unlikely]] {
    grow_track(track, SMF_SHORT_EVENT_ROOM);
  }
  std::uint8_t* base = track.buffer.data();
  std::uint8_t* end = put_short_at(base + track.size, tick - track.tick, status, data1, data2, size);
  track.tick = tick;
  track.size = static_cast<std::size_t>(end - base);
}

// `data` is the message after F0, ending with F7.
void put_sysex(track_writer& track, std::uint32_t tick, std::span<const std::uint8_t> data);
void put_meta(track_writer& track, std::uint32_t tick, std::uint8_t type,
              std::span<const std::uint8_t> data);
void put_end_of_track(track_writer& track, std::uint32_t tick);

inline constexpr std::size_t SMF_HEADER_SIZE = 14;
inline constexpr std::size_t SMF_CHUNK_HEADER_SIZE = 8;

// MThd (format 1, division = ticks per quarter note) for `tracks` MTrk
// chunks, in the SMF_HEADER_SIZE bytes at `at`. Returns the end.
std::uint8_t* put_smf_header(std::uint8_t* at, std::uint16_t division, std::size_t tracks);
// "MTrk" and the body's length, in the SMF_CHUNK_HEADER_SIZE bytes at `at`.
// Returns the end.
std::uint8_t* put_chunk_header(std::uint8_t* at, std::size_t length);

// MThd (format 1, division = ticks per quarter note) followed by one MTrk
// chunk for each track, whose body is the concatenation of its parts.
std::vector<std::uint8_t> build_smf(std::uint16_t division,
                                    std::span<const std::vector<std::vector<std::uint8_t>>> tracks);

}  // namespace rcp2smf
