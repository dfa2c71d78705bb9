#include "smf_writer.h"

#include "le.h"

namespace rcp2smf {
namespace {

void put_delta(track_writer& track, std::uint32_t tick) {
  append_vlq(track.bytes, tick - track.tick);
  track.tick = tick;
}

}  // namespace

void append_vlq(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::uint8_t groups[5];
  int count = 0;
  do {
    groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
  out.push_back(groups[0]);
}

void put_channel(track_writer& track, std::uint32_t tick, std::span<const std::uint8_t> message) {
  put_delta(track, tick);
  track.bytes.insert(track.bytes.end(), message.begin(), message.end());
}

void put_sysex(track_writer& track, std::uint32_t tick, std::span<const std::uint8_t> data) {
  put_delta(track, tick);
  track.bytes.push_back(0xF0);
  append_vlq(track.bytes, static_cast<std::uint32_t>(data.size()));
  track.bytes.insert(track.bytes.end(), data.begin(), data.end());
}

void put_meta(track_writer& track, std::uint32_t tick, std::uint8_t type,
              std::span<const std::uint8_t> data) {
  put_delta(track, tick);
  track.bytes.push_back(0xFF);
  track.bytes.push_back(type);
  append_vlq(track.bytes, static_cast<std::uint32_t>(data.size()));
  track.bytes.insert(track.bytes.end(), data.begin(), data.end());
}

void put_end_of_track(track_writer& track, std::uint32_t tick) {
  put_meta(track, tick, 0x2F, {});
}

std::vector<std::uint8_t> build_smf(std::uint16_t division,
                                    std::span<const std::vector<std::uint8_t>> tracks) {
  std::vector<std::uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
  append_u16be(out, static_cast<std::uint16_t>(tracks.size()));
  append_u16be(out, division);
  for (const auto& body : tracks) {
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    append_u32be(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

}  // namespace rcp2smf
