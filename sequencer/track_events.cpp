#include "track_events.h"

#include <algorithm>

namespace rcp2smf {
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

}  // namespace

void read_track_events(const rcp_track& track, track_events& out) {
  std::size_t count = event_count(track);
  out.bytes = track.bytes;
  out.carried = V2_CARRIED;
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

}  // namespace rcp2smf
