#include "track_events.h"

#include <algorithm>

#include "common/little_endian.h"
#include "mcp_file.h"

namespace rcp2smf {

using namespace th02::rcp_layout;

namespace {

// Bytes 2 and 3 of an F6 or F7 event are its text or exclusive data.
constexpr std::size_t V2_CARRIED_AT = 2;
constexpr std::size_t V2_CARRIED = 2;
// A v2 loop end counting 255 passes is endless, as one counting 0.
constexpr std::uint8_t V2_ENDLESS_PASSES = 255;

// FC: b1 and the low two bits of b2 are the measure number; the rest of
// b2 and b3 are the byte offset of the target from the track's first byte.
void read_same_measure(std::size_t count, std::span<const std::uint8_t, RCP_EVENT_SIZE> bytes,
                       track_event& event) {
  event.step = static_cast<std::uint16_t>(bytes[1] | (bytes[2] & 0x03) << 8);
  std::size_t offset = (bytes[2] & 0xFC) | bytes[3] << 8;
  event.data = static_cast<std::uint32_t>(offset);
  bool inside = offset >= RCP_TRACK_HEADER_SIZE && offset < RCP_TRACK_HEADER_SIZE + count * RCP_EVENT_SIZE;
  event.p1 = inside ? static_cast<std::uint16_t>((offset - RCP_TRACK_HEADER_SIZE) / RCP_EVENT_SIZE)
                    : NO_JUMP_TARGET;
}

// RCP 3.0: bytes 1 to 5 of an F6 or F7 event are its text or exclusive data.
constexpr std::size_t RCP3_CARRIED_AT = 1;
constexpr std::size_t RCP3_CARRIED = 5;

// RCP 3.0 FC: bytes 2-3 are the measure number, bytes 4-5 the target's
// event index plus a bias.
void read_rcp3_same_measure(std::size_t count, track_event& event) {
  std::size_t target = event.p1;
  event.data = event.p1;
  bool inside = target >= RCP3_JUMP_TARGET_BIAS && target - RCP3_JUMP_TARGET_BIAS < count;
  event.p1 = inside ? static_cast<std::uint16_t>(target - RCP3_JUMP_TARGET_BIAS) : NO_JUMP_TARGET;
}

// RCP 3.0 FC events name the measure they replay beside its first event.
// Those whose target lies in another measure (counted by the FD events
// before it, the first measure 0) are marked by a p2 of 1, the others 0.
void mark_measure_mismatches(std::vector<track_event>& events) {
  std::vector<std::uint32_t> measure(events.size());
  std::uint32_t current = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    measure[i] = current;
    if (events[i].code == CMD_MEASURE_END) ++current;
  }
  for (track_event& event : events) {
    if (event.code != CMD_SAME_MEASURE) continue;
    event.p2 = event.p1 != NO_JUMP_TARGET && measure[event.p1] != event.step ? 1 : 0;
  }
}

// RCP 3.0 events: [code, velocity/p2, step (16 bits), gate/p1 (16 bits)].
// F8 counts its passes in the step field, 0 for an endless loop; F5 holds
// its key code in the step's low byte.
void read_rcp3_events(const rcp_track& track, track_events& out) {
  std::size_t count = event_count(track);
  out.bytes = track.bytes;
  out.carried = RCP3_CARRIED;
  out.gate_end_holds = false;
  out.events.resize(count);
  std::uint16_t longest_gate = 0;
  bool jumps = false;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = RCP3_TRACK_HEADER_SIZE + i * RCP3_EVENT_SIZE;
    auto bytes = track.bytes.subspan(at).first<RCP3_EVENT_SIZE>();
    track_event event{bytes[0], bytes[1], th02::read_u16le(bytes.subspan<2, 2>()),
                      th02::read_u16le(bytes.subspan<4, 2>()), static_cast<std::uint32_t>(at + RCP3_CARRIED_AT)};
    if (event.code < 0x80) longest_gate = std::max(longest_gate, event.p1);
    if (event.code == CMD_KEY_SIGNATURE) event.step = bytes[2];
    if (event.code == CMD_SAME_MEASURE) {
      read_rcp3_same_measure(count, event);
      jumps = true;
    }
    out.events[i] = event;
  }
  if (jumps) mark_measure_mismatches(out.events);
  out.longest_gate = longest_gate;
}

void read_v2_events(const rcp_track& track, track_events& out) {
  std::size_t count = event_count(track);
  out.bytes = track.bytes;
  out.carried = V2_CARRIED;
  out.gate_end_holds = false;
  out.events.resize(count);
  track_event* events = out.events.data();
  std::uint16_t longest_gate = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = RCP_TRACK_HEADER_SIZE + i * RCP_EVENT_SIZE;
    auto bytes = track.bytes.subspan(at).first<RCP_EVENT_SIZE>();
    track_event event{bytes[0], bytes[3], bytes[1], bytes[2], static_cast<std::uint32_t>(at + V2_CARRIED_AT)};
    // Only notes have a gate. (A product, not a branch: notes and
    // commands come mixed.)
    longest_gate = std::max(longest_gate, static_cast<std::uint16_t>(event.p1 * (event.code < 0x80)));
    if (event.code >= CMD_LOOP_END) [[unlikely]] {
      if (event.code == CMD_LOOP_END && bytes[1] == V2_ENDLESS_PASSES) event.step = 0;
      if (event.code == CMD_SAME_MEASURE) read_same_measure(count, bytes, event);
    }
    events[i] = event;
  }
  out.longest_gate = longest_gate;
}

}  // namespace

void read_track_events(const rcp_track& track, track_events& out, std::size_t max_events) {
  if (track.format == rcp_format::rcp3) {
    read_rcp3_events(track, out);
  } else if (track.format == rcp_format::mcp) {
    read_mcp_events(track, out, max_events);
  } else {
    read_v2_events(track, out);
  }
}

}  // namespace rcp2smf
