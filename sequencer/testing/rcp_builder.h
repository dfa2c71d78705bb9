// Test fixtures: RCP song files built from a readable description of the
// header fields and of each track's events: 4-byte events for v2 songs,
// 6-byte events for RCP 3.0 songs (the rcp3_ names), MCP songs of 4-byte
// events under MCP's own command codes (the mcp_ names).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rcp2smf::testing {

using rcp_event = std::array<std::uint8_t, 4>;  // code, step, gate/p1, velocity/p2

inline rcp_event note(std::uint8_t pitch, std::uint8_t step, std::uint8_t gate, std::uint8_t velocity) {
  return {pitch, step, gate, velocity};
}
inline rcp_event command(std::uint8_t code, std::uint8_t step = 0, std::uint8_t p1 = 0,
                         std::uint8_t p2 = 0) {
  return {code, step, p1, p2};
}
inline rcp_event rest(std::uint8_t step) { return {0, step, 0, 0}; }
inline rcp_event end_of_track() { return {0xFE, 0xFE, 0xFE, 0xFE}; }
inline rcp_event measure_end() { return {0xFD, 0xFD, 0xFD, 0xFD}; }
inline rcp_event loop_start() { return {0xF9, 0, 0, 0}; }
inline rcp_event loop_end(std::uint8_t count) { return {0xF8, count, 0, 0}; }
// FC: replay the measure that starts at event `index` of the same track.
inline rcp_event same_measure(std::size_t index, std::uint16_t measure = 0) {
  std::size_t offset = 44 + 4 * index;
  return {0xFC, static_cast<std::uint8_t>(measure),
          static_cast<std::uint8_t>((offset & 0xFC) | ((measure >> 8) & 3)),
          static_cast<std::uint8_t>(offset >> 8)};
}
inline rcp_event tempo(std::uint8_t ratio, std::uint8_t gradation = 0, std::uint8_t step = 0) {
  return {0xE7, step, ratio, gradation};
}
inline rcp_event continuation(std::uint8_t a, std::uint8_t b) { return {0xF7, 0, a, b}; }

struct track_description {
  std::uint8_t channel = 0;      // 0x00-0x0F port A, 0x10-0x1F port B, 0xFF off
  std::uint8_t key_shift = 0;
  std::int8_t step_shift = 0;
  std::uint8_t mode = 0;         // 1: muted
  std::string comment;           // padded with spaces to 36 bytes
  std::vector<rcp_event> events;
  std::optional<std::uint16_t> size;  // the size field, when not the true size
};

// A track on `channel` holding `events` and then the end event.
inline track_description track_of(std::uint8_t channel, std::vector<rcp_event> events) {
  track_description track;
  track.channel = channel;
  track.events = std::move(events);
  track.events.push_back(end_of_track());
  return track;
}

struct song_description {
  std::string title;                  // padded with spaces to 64 bytes
  std::vector<std::string> memo;      // up to 12 lines of 28 bytes
  std::uint16_t timebase = 48;        // low byte at 0x1C0, high byte at 0x1E7
  std::uint8_t tempo = 120;
  std::uint8_t beat_numerator = 4;
  std::uint8_t beat_denominator = 4;
  std::uint8_t key = 0;
  std::int8_t play_bias = 0;
  std::uint8_t track_count = 18;      // the header byte as written
  std::array<std::vector<std::uint8_t>, 8> user_exclusives;  // padded with F7 to 24 bytes
  std::array<std::string, 8> user_exclusive_names;  // padded with spaces to 24 bytes
  std::vector<track_description> tracks;
  // Pad the file with empty tracks (a lone end event) up to the track count.
  bool fill_tracks = true;
};

std::vector<std::uint8_t> build_rcp(const song_description& song);

// A song of one track on channel 1 holding `events`.
std::vector<std::uint8_t> build_rcp(const std::vector<rcp_event>& events);

// RCP 3.0 events: code, velocity/p2, step (2 bytes), gate/p1 (2 bytes).
using rcp3_event = std::array<std::uint8_t, 6>;

inline rcp3_event rcp3_command(std::uint8_t code, std::uint16_t step = 0, std::uint16_t p1 = 0,
                               std::uint8_t p2 = 0) {
  return {code, p2, static_cast<std::uint8_t>(step), static_cast<std::uint8_t>(step >> 8),
          static_cast<std::uint8_t>(p1), static_cast<std::uint8_t>(p1 >> 8)};
}
inline rcp3_event rcp3_note(std::uint8_t pitch, std::uint16_t step, std::uint16_t gate, std::uint8_t velocity) {
  return rcp3_command(pitch, step, gate, velocity);
}
// The end and measure-end events as the sequencer stores them, with filler
// in the step field.
inline rcp3_event rcp3_end_of_track() { return {0xFE, 0xFE, 0xFE, 0x00, 0xFE, 0x00}; }
inline rcp3_event rcp3_measure_end() { return {0xFD, 0xFD, 0xFD, 0x00, 0xFD, 0x00}; }
inline rcp3_event rcp3_loop_start() { return rcp3_command(0xF9); }
inline rcp3_event rcp3_loop_end(std::uint16_t count) { return rcp3_command(0xF8, count); }
// FC: replay the measure that starts at event `index` of the same track.
inline rcp3_event rcp3_same_measure(std::size_t index, std::uint16_t measure = 0) {
  return rcp3_command(0xFC, measure, static_cast<std::uint16_t>(index + 0x30));
}
inline rcp3_event rcp3_tempo(std::uint16_t ratio, std::uint8_t gradation = 0, std::uint16_t step = 0) {
  return rcp3_command(0xE7, step, ratio, gradation);
}
// F6 or F7 with the five bytes it carries.
inline rcp3_event rcp3_carrying(std::uint8_t code, const std::array<std::uint8_t, 5>& bytes) {
  return {code, bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]};
}

struct rcp3_track_description {
  std::uint8_t channel = 0;
  std::uint8_t key_shift = 0;
  std::int8_t step_shift = 0;
  std::uint8_t mode = 0;
  std::string comment;                // padded with spaces to 36 bytes
  std::vector<rcp3_event> events;
  std::optional<std::uint32_t> size;  // the size field, when not the true size
};

// An RCP 3.0 track on `channel` holding `events` and then the end event.
inline rcp3_track_description rcp3_track_of(std::uint8_t channel, std::vector<rcp3_event> events) {
  rcp3_track_description track;
  track.channel = channel;
  track.events = std::move(events);
  track.events.push_back(rcp3_end_of_track());
  return track;
}

struct rcp3_song_description {
  std::string title;                  // padded with spaces to 128 bytes
  std::vector<std::string> memo;      // up to 12 lines of 30 bytes
  std::uint16_t timebase = 48;
  std::uint16_t tempo = 120;
  std::uint8_t beat_numerator = 4;
  std::uint8_t beat_denominator = 4;
  std::uint8_t key = 0;
  std::int8_t play_bias = 0;
  std::uint16_t track_count = 36;     // the header field as written
  // Each entry's name is "USER EXCLUSIVE n" in 23 bytes; the data is padded
  // with F7 to 25 bytes.
  std::array<std::vector<std::uint8_t>, 8> user_exclusives;
  std::vector<rcp3_track_description> tracks;
  // Pad the file with empty tracks up to the track count.
  bool fill_tracks = true;
  // End the file with the footer of the Windows sequencer.
  bool footer = false;
};

std::vector<std::uint8_t> build_rcp3(const rcp3_song_description& song);

// An RCP 3.0 song of one track on channel 1 holding `events`.
std::vector<std::uint8_t> build_rcp3(const std::vector<rcp3_event>& events);

// MCP: a rhythm shot [levels of slots 0-3, 4-7, 8-11 (two bits each, the
// lowest slot in the top bits), step], from (slot, level) pairs.
rcp_event mcp_shot(const std::vector<std::pair<int, int>>& levels, std::uint8_t step);
// A pattern as stored: `shots`, empty shots of step 0 up to 16, and the
// measure end.
std::vector<rcp_event> mcp_pattern(std::vector<rcp_event> shots);
// A rhythm track event: play `pattern` (from 1) with the velocities of
// levels 1 to 3.
inline rcp_event mcp_play(std::uint8_t pattern, std::uint8_t v1, std::uint8_t v2, std::uint8_t v3) {
  return {pattern, v1, v2, v3};
}

struct mcp_song_description {
  std::array<std::uint8_t, 2> signature = {'M', '1'};
  std::string title;                  // padded with spaces to 30 bytes
  std::uint8_t timebase = 48;
  std::uint8_t tempo = 120;
  std::uint8_t beat_numerator = 4;
  std::uint8_t beat_denominator = 4;
  std::uint8_t key = 0;
  // Melody tracks 1-8, then the rhythm track; negative: none.
  std::array<std::int8_t, 9> channels = {0, 1, 2, 3, 4, 5, 6, 7, 9};
  std::array<std::string, 9> memos;   // padded with spaces to 16 bytes
  std::vector<std::vector<rcp_event>> patterns;  // each as stored (mcp_pattern)
  std::array<std::vector<rcp_event>, 8> melody;
  std::vector<rcp_event> rhythm;
  // Close the pattern track and every track with an FE event.
  bool end_tracks = true;
};

std::vector<std::uint8_t> build_mcp(const mcp_song_description& song);

}  // namespace rcp2smf::testing
