// Writing Standard MIDI File bytes: the header chunk, track chunks, and the
// events inside a track, each after its delta time. Every function appends
// to the vector it is given. No running status is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

namespace rcp2smf {

inline constexpr std::uint32_t SMF_MAX_DELTA = 0x0FFFFFFF;
// The most MTrk chunks MThd can count.
inline constexpr std::size_t SMF_MAX_TRACKS = 0xFFFF;
// Microseconds per quarter note: the most three bytes of a tempo hold.
inline constexpr std::uint32_t SMF_SLOWEST_TEMPO = 0xFFFFFF;

// The meta events written.
enum : std::uint8_t {
  META_TEXT = 0x01,
  META_TRACK_NAME = 0x03,
  META_PORT = 0x21,
  META_END_OF_TRACK = 0x2F,
  META_TEMPO = 0x51,
  META_TIME_SIGNATURE = 0x58,
  META_KEY_SIGNATURE = 0x59,
};

// Variable-length quantity, 7 bits a byte, most significant first. Delta
// times must not exceed SMF_MAX_DELTA.
void append_long_vlq(std::vector<std::uint8_t>& out, std::uint32_t value);
inline void append_vlq(std::vector<std::uint8_t>& out, std::uint32_t value) {
  if (value < 0x80) [[likely]] {
    out.push_back(static_cast<std::uint8_t>(value));
  } else {
    append_long_vlq(out, value);
  }
}

inline std::size_t vlq_size(std::uint32_t value) {
  return 1 + std::size_t{value >= 0x80} + std::size_t{value >= 0x4000} + std::size_t{value >= 0x200000};
}

// Reads the quantity that starts at `at` (at most four bytes) and moves
// `at` past it; false when the bytes end inside it or it runs longer.
bool read_vlq(std::span<const std::uint8_t> bytes, std::size_t& at, std::uint32_t& value);

// Program change (Cn) and channel pressure (Dn) have one data byte, the
// other channel messages two; `data2` is left out of the first kind.
inline bool has_two_data_bytes(std::uint8_t status) { return (status & 0xE0) != 0xC0; }

void append_long_channel_message(std::vector<std::uint8_t>& out, std::uint32_t delta, std::uint8_t status,
                                 std::uint8_t data1, std::uint8_t data2);
inline void append_channel_message(std::vector<std::uint8_t>& out, std::uint32_t delta, std::uint8_t status,
                                   std::uint8_t data1, std::uint8_t data2) {
  if (delta < 0x80) [[likely]] {
    // The delta, the status and two data bytes as one block; a message
    // with one data byte gives the last back.
    const std::uint8_t event[] = {static_cast<std::uint8_t>(delta), status, data1, data2};
    out.insert(out.end(), std::begin(event), std::end(event));
    if (!has_two_data_bytes(status)) out.pop_back();
  } else {
    append_long_channel_message(out, delta, status, data1, data2);
  }
}

// `data` is the message after F0, ending with F7.
void append_sysex(std::vector<std::uint8_t>& out, std::uint32_t delta, std::span<const std::uint8_t> data);
void append_meta(std::vector<std::uint8_t>& out, std::uint32_t delta, std::uint8_t type,
                 std::span<const std::uint8_t> data);
void append_end_of_track(std::vector<std::uint8_t>& out, std::uint32_t delta);

// The bytes append_meta writes for `data_size` bytes of data.
inline std::size_t meta_size(std::uint32_t delta, std::size_t data_size) {
  return vlq_size(delta) + 2 + vlq_size(static_cast<std::uint32_t>(data_size)) + data_size;
}

inline constexpr std::size_t SMF_HEADER_SIZE = 14;
inline constexpr std::size_t SMF_CHUNK_HEADER_SIZE = 8;

// MThd: format 1, `tracks` MTrk chunks, division = ticks per quarter note.
void append_smf_header(std::vector<std::uint8_t>& out, std::uint16_t division, std::size_t tracks);
// "MTrk" and the length of the body that is to follow.
void append_chunk_header(std::vector<std::uint8_t>& out, std::size_t length);

// The start of an MTrk chunk whose events after this start take
// `rest_size` bytes: its header, then at tick 0 the track's name when it
// has one and the port (FF 21) when `port` is not negative.
std::vector<std::uint8_t> track_chunk_start(std::span<const std::uint8_t> name, int port, std::size_t rest_size);

}  // namespace rcp2smf
