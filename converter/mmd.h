// The MMD song file as the converter reads it:
//
//   offset 0    tempo
//   offset 1    play bias
//   offset 2    18 track entries of 4 bytes: stream offset (u16le),
//               key shift, channel
//   offset 74   6 bytes nobody reads
//   offset 80   title, Shift-JIS text ended by a zero byte
//   after it    the tracks' event streams, each ended by MMD_STREAM_END
//
// Every reader here is bounded by the image's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "rcp_event.h"

namespace rcpconv {

inline constexpr std::size_t MMD_TEMPO = 0;
inline constexpr std::size_t MMD_PLAY_BIAS = 1;
inline constexpr std::size_t MMD_TRACK_TABLE = 2;
inline constexpr std::size_t MMD_TRACK_ENTRY_SIZE = 4;
inline constexpr std::size_t MMD_TRACK_COUNT = 18;
inline constexpr std::size_t MMD_TITLE = 80;
// The smallest image that holds the header and an empty title.
inline constexpr std::size_t MMD_MIN_SIZE = MMD_TITLE + 1;

inline constexpr std::uint8_t MMD_STREAM_END = 0xFE;

// The most stream bytes one event takes: 0x8F and the four bytes it names.
inline constexpr std::size_t MMD_LONGEST_EVENT = 5;
// A stream offset is 16 bits wide.
inline constexpr std::size_t MMD_LAST_STREAM_START = 0xFFFF;

// How much of a song is read. A stream begins at MMD_LAST_STREAM_START at
// most, and one that converts holds at most RCP_MAX_TRACK_EVENTS events and
// its end byte; the bound has room for one event more, so that a stream too
// long is found too long rather than cut off. No stream is read past the
// bound, so the bytes beyond it change no RCP image. Only the title has no
// bound of its own: one that does not end within it counts as cut off.
inline constexpr std::size_t MMD_READ_BOUND =
    MMD_LAST_STREAM_START + (RCP_MAX_TRACK_EVENTS + 1) * MMD_LONGEST_EVENT + 1;
static_assert(MMD_READ_BOUND == 147391);

struct mmd_track_entry {
  std::uint16_t stream_offset = 0;
  std::uint8_t key_shift = 0;
  std::uint8_t channel = 0;
};

// True when the image is long enough for the 80-byte header and a title byte.
bool has_mmd_header(std::span<const std::uint8_t> mmd);

// Track entry `track` (0 to 17); the image must hold the header.
mmd_track_entry read_track_entry(std::span<const std::uint8_t> mmd, std::size_t track);

// Finds the position of the zero byte that ends the title; false when the
// image ends first (or holds no header).
bool find_title_end(std::span<const std::uint8_t> mmd, std::size_t& title_end);

// The plausibility rule: the 18 stream offsets never decrease and the first
// one is the position just after the title's zero byte.
bool looks_like_mmd(std::span<const std::uint8_t> mmd);

}  // namespace rcpconv
