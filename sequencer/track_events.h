// A track's events in the one form the executor plays, whatever encoding
// the file stores them in. RCP v2 stores 4-byte events [code, step,
// gate/p1, velocity/p2]; RCP 3.0 stores 6-byte events [code, velocity/p2,
// step (16 bits), gate/p1 (16 bits)], whose F6 and F7 carry 5 bytes and
// whose jump targets count events. read_track_events decodes either, and
// MCP tracks (mcp_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rcp_file.h"

namespace rcp2smf {

// Event codes of RCP v2, the numbering every track is played in (below
// 0x80: a note of that pitch).
enum : std::uint8_t {
  CMD_USER_EXCLUSIVE_1 = 0x90,
  CMD_USER_EXCLUSIVE_8 = 0x97,
  CMD_TRACK_EXCLUSIVE = 0x98,
  CMD_EXTERNAL = 0x99,
  CMD_YAMAHA_BASE = 0xD0,
  CMD_YAMAHA_DEVICE = 0xD1,
  CMD_YAMAHA_PARAMETER = 0xD2,
  CMD_XG_PARAMETER = 0xD3,
  CMD_ROLAND_MKS7 = 0xDC,
  CMD_ROLAND_BASE = 0xDD,
  CMD_ROLAND_PARAMETER = 0xDE,
  CMD_ROLAND_DEVICE = 0xDF,
  CMD_BANK_LSB_PROGRAM = 0xE1,
  CMD_BANK_MSB_PROGRAM = 0xE2,
  CMD_KEY_SCAN = 0xE5,
  CMD_CHANNEL = 0xE6,
  CMD_TEMPO = 0xE7,
  CMD_CHANNEL_PRESSURE = 0xEA,
  CMD_CONTROL_CHANGE = 0xEB,
  CMD_PROGRAM_CHANGE = 0xEC,
  CMD_KEY_PRESSURE = 0xED,
  CMD_PITCH_BEND = 0xEE,
  CMD_KEY_SIGNATURE = 0xF5,
  CMD_COMMENT = 0xF6,
  CMD_CONTINUATION = 0xF7,
  CMD_LOOP_END = 0xF8,
  CMD_LOOP_START = 0xF9,
  CMD_SAME_MEASURE = 0xFC,
  CMD_MEASURE_END = 0xFD,
  CMD_END = 0xFE,
};

struct track_event {
  std::uint8_t code = 0;   // note pitch (00-7F) or command
  std::uint8_t p2 = 0;     // velocity, or the command's second parameter
  // Ticks to the next event, for the events that take time. F5: the key
  // code; F8: the number of passes, 0 for an endless loop; FC: the
  // measure number.
  std::uint16_t step = 0;
  // Gate, or the command's first parameter. FC: the event it jumps to, or
  // NO_JUMP_TARGET when that lies outside the track.
  std::uint16_t p1 = 0;
  // F6 and F7: where in the track's bytes the text or exclusive data they
  // carry begin. FC: its target as the file writes it (for messages).
  // (RCP 3.0 FC: p2 is 1 when its target lies in another measure than the
  // one it names, else 0.)
  std::uint32_t data = 0;
};

inline constexpr std::uint16_t NO_JUMP_TARGET = 0xFFFF;

struct track_events {
  std::vector<track_event> events;
  std::span<const std::uint8_t> bytes;  // the track as stored, which `data` points into
  std::size_t carried = 0;              // bytes each F6 and F7 event carries
  std::uint16_t longest_gate = 0;       // of all the track's notes
  // MCP: a note whose gate ends at the tick of the next event still sounds
  // at it, so that a note of the same pitch there ties to it. (RCP ends it
  // first.)
  bool gate_end_holds = false;
};

// Decodes the events of `track` into `out`, one for each whole event the
// track holds, by the track's format; an MCP rhythm track makes the events
// of the patterns it plays, `max_events` of them at most. The vector's room
// is reused.
void read_track_events(const rcp_track& track, track_events& out, std::size_t max_events = SIZE_MAX);

// The bytes an F6 or F7 event carries.
inline std::span<const std::uint8_t> carried_bytes(const track_events& track, const track_event& event) {
  return track.bytes.subspan(event.data, track.carried);
}

}  // namespace rcp2smf
