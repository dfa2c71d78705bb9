// Test-side reading of the SMF files rcp2smf writes: a strict parser that
// checks the file's structure and lists each track's events by tick.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rcp2smf::testing {

struct smf_event {
  std::uint32_t tick = 0;
  std::vector<std::uint8_t> bytes;  // as in the file, without the delta time
};

struct smf_file {
  std::uint16_t format = 0;
  std::uint16_t division = 0;
  std::vector<std::vector<smf_event>> tracks;
};

// Parses the whole file. False, with `error` set, unless the file is one
// MThd of length 6 followed by exactly the announced number of MTrk chunks
// whose lengths add up to the file's size, every event complete inside its
// chunk, every data byte 7-bit, and each track ending with FF 2F 00 (and
// holding no other end of track).
bool read_smf(std::span<const std::uint8_t> bytes, smf_file& smf, std::string& error);

// Checks the file as read_smf does but lists no events: smf.tracks holds
// an empty list for each track. For files too large to list.
bool check_smf(std::span<const std::uint8_t> bytes, smf_file& smf, std::string& error);

// Parses one MTrk body with the same checks.
bool read_smf_track(std::span<const std::uint8_t> body, std::vector<smf_event>& events, std::string& error);

// "tick: XX XX XX" for every event of a track (end of track included).
std::vector<std::string> timeline(const std::vector<smf_event>& track);

// The same, leaving out meta events (FF ...).
std::vector<std::string> midi_timeline(const std::vector<smf_event>& track);

std::string hex_bytes(std::span<const std::uint8_t> bytes);

}  // namespace rcp2smf::testing
