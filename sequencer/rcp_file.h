// Reading a song file of the Recomposer family, RCP v2 ("RCM-PC98V2.0(C)COME
// ON MUSIC", R36 among them), RCP 3.0 (G36, G18) or MCP (mcp_file.h): the
// fixed header and the tracks behind it. Nothing is copied: the fields
// are views into the file's bytes, which must outlive the rcp_song.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/rcp_layout.h"
#include "diagnostics.h"
#include "rcp3_layout.h"
#include "control_file.h"

namespace rcp2smf {

// The largest file read. A v2 file ends within the header and 36 tracks of
// the largest size a 16-bit size field gives; RCP 3.0 tracks have 32-bit
// sizes, and this bounds what a song of them may hold.
inline constexpr std::size_t RCP_MAX_FILE_SIZE = 16u << 20;
static_assert(RCP_MAX_FILE_SIZE >= th02::rcp_layout::RCP_HEADER_SIZE + 36 * 0xFFFF);

// The most RCP 3.0 tracks read: an SMF holds 65535 tracks, one of them the
// conductor. (Files of the sequencer hold 99 at most.)
inline constexpr std::size_t RCP3_MAX_TRACKS = 0xFFFE;

// How a file stores its tracks.
enum class rcp_format : std::uint8_t {
  v2,    // 44-byte track headers, 4-byte events
  rcp3,  // 46-byte track headers, 6-byte events
  mcp,   // no track headers, 4-byte events numbered apart from RCP's
};

struct rcp_track {
  std::size_t index = 0;            // 0-based position in the file
  rcp_format format = rcp_format::v2;
  std::uint8_t channel = 0;         // 0x00-0x0F port A, 0x10-0x1F port B, else off
  std::uint8_t key_shift = 0;       // bit 7: rhythm track (no shift, no bias)
  std::int8_t step_shift = 0;       // ticks added to every event of the track
  std::uint8_t mode = 0;            // bit 0: muted
  std::span<const std::uint8_t> comment;  // 36 bytes
  // The whole track from its size field on, as far as the size field and
  // the file allow; events start after the track header.
  std::span<const std::uint8_t> bytes;
  bool cut_short = false;           // the size field ran past the end of the file
  // MCP: the rhythm track, whose events play `patterns`, the pattern
  // definitions of the file.
  bool rhythm = false;
  std::span<const std::uint8_t> patterns;
};

struct rcp_song {
  rcp_format format = rcp_format::v2;
  std::uint16_t timebase = 48;      // ticks per quarter note, 1 to 0x7FFF
  std::uint16_t tempo = 120;        // quarter notes per minute, never 0
  std::uint8_t beat_numerator = 4;
  std::uint8_t beat_denominator = 4;
  std::uint8_t key = 0;
  std::int8_t play_bias = 0;
  std::span<const std::uint8_t> title;  // v2: 64 bytes; RCP 3.0: 128; MCP: 30
  // v2: 28 bytes each; RCP 3.0: 30.
  std::array<std::span<const std::uint8_t>, th02::rcp_layout::RCP_MEMO_LINES> memo;
  // The message data of each entry. v2: 24 bytes each; RCP 3.0: 25; MCP:
  // none.
  std::array<std::span<const std::uint8_t>, th02::rcp_layout::RCP_USER_EXCLUSIVES> user_exclusive;
  // The name of each entry. v2: 24 bytes each; RCP 3.0: 23.
  std::array<std::span<const std::uint8_t>, th02::rcp_layout::RCP_USER_EXCLUSIVES> user_exclusive_name;
  std::vector<rcp_track> tracks;
  std::vector<control_name> control_names;  // the control files the header names
};

// Reads the header and locates the tracks. Returns false, with
// diag.error set, when the file cannot be read as an RCP song.
// `named_mcp`: the file's name ends in ".MCP" (any case), so that an MCP
// song beginning with two zero bytes, not its signature, is read as one.
bool read_rcp(std::span<const std::uint8_t> file, rcp_song& song, diagnostics& diag, bool named_mcp = false);

// Whether a file's start begins as a song of the family, told without
// reading the song (common/, since the other programs must not write
// over one either).
using th02::looks_like_rcp_song;

// Header checks every format's reader makes. set_timebase fails for a
// timebase of 0 or above 0x7FFF; the others correct or warn.
bool set_timebase(unsigned timebase, rcp_song& song, diagnostics& diag);
void check_tempo(rcp_song& song, diagnostics& diag);
void check_beat_and_key(const rcp_song& song, diagnostics& diag);

// The header's beat makes an SMF time signature: a numerator of 1 or more
// over a power of two.
inline bool has_time_signature(const rcp_song& song) {
  unsigned d = song.beat_denominator;
  return song.beat_numerator != 0 && d != 0 && (d & (d - 1)) == 0;
}

// The number of events the track holds (its size field, or the file's end,
// cut the last partial event off).
inline std::size_t event_count(const rcp_track& track) {
  if (track.format == rcp_format::mcp) return track.bytes.size() / 4;
  bool rcp3 = track.format == rcp_format::rcp3;
  std::size_t header = rcp3 ? RCP3_TRACK_HEADER_SIZE : th02::rcp_layout::RCP_TRACK_HEADER_SIZE;
  std::size_t event = rcp3 ? RCP3_EVENT_SIZE : th02::rcp_layout::RCP_EVENT_SIZE;
  return track.bytes.size() < header ? 0 : (track.bytes.size() - header) / event;
}

// Text as it goes into an SMF meta event: the field without its leading
// spaces nor its trailing spaces and zero bytes.
std::span<const std::uint8_t> trimmed_text(std::span<const std::uint8_t> field);

}  // namespace rcp2smf
