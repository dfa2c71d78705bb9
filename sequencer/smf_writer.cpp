#include "smf_writer.h"

namespace rcp2smf {
namespace {

void append_be(std::vector<std::uint8_t>& out, std::uint32_t value, int width) {
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

bool read_vlq(std::span<const std::uint8_t> bytes, std::size_t& at, std::uint32_t& value) {
  value = 0;
  for (std::size_t length = 0; length < 4 && at < bytes.size(); ++length) {
    std::uint8_t byte = bytes[at++];
    value = value << 7 | (byte & 0x7F);
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

void append_long_vlq(std::vector<std::uint8_t>& out, std::uint32_t value) {
  int shift = 28;
  while (shift > 0 && (value >> shift) == 0) shift -= 7;
  for (; shift > 0; shift -= 7) out.push_back(static_cast<std::uint8_t>(0x80 | ((value >> shift) & 0x7F)));
  out.push_back(static_cast<std::uint8_t>(value & 0x7F));
}

void append_long_channel_message(std::vector<std::uint8_t>& out, std::uint32_t delta, std::uint8_t status,
                                 std::uint8_t data1, std::uint8_t data2) {
  append_long_vlq(out, delta);
  out.push_back(status);
  out.push_back(data1);
  if (has_two_data_bytes(status)) out.push_back(data2);
}

void append_sysex(std::vector<std::uint8_t>& out, std::uint32_t delta, std::span<const std::uint8_t> data) {
  append_vlq(out, delta);
  out.push_back(0xF0);
  append_vlq(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

void append_meta(std::vector<std::uint8_t>& out, std::uint32_t delta, std::uint8_t type,
                 std::span<const std::uint8_t> data) {
  append_vlq(out, delta);
  out.push_back(0xFF);
  out.push_back(type);
  append_vlq(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

void append_end_of_track(std::vector<std::uint8_t>& out, std::uint32_t delta) {
  append_meta(out, delta, META_END_OF_TRACK, {});
}

void append_smf_header(std::vector<std::uint8_t>& out, std::uint16_t division, std::size_t tracks) {
  static constexpr std::uint8_t header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
  out.insert(out.end(), std::begin(header), std::end(header));
  append_be(out, static_cast<std::uint32_t>(tracks), 2);
  append_be(out, division, 2);
}

void append_chunk_header(std::vector<std::uint8_t>& out, std::size_t length) {
  static constexpr std::uint8_t chunk[] = {'M', 'T', 'r', 'k'};
  out.insert(out.end(), std::begin(chunk), std::end(chunk));
  append_be(out, static_cast<std::uint32_t>(length), 4);
}

std::vector<std::uint8_t> track_chunk_start(std::span<const std::uint8_t> name, int port, std::size_t rest_size) {
  std::vector<std::uint8_t> events;
  if (!name.empty()) append_meta(events, 0, META_TRACK_NAME, name);
  if (port >= 0) {
    const std::uint8_t data[] = {static_cast<std::uint8_t>(port)};
    append_meta(events, 0, META_PORT, data);
  }
  std::vector<std::uint8_t> start;
  start.reserve(SMF_CHUNK_HEADER_SIZE + events.size());
  append_chunk_header(start, events.size() + rest_size);
  start.insert(start.end(), events.begin(), events.end());
  return start;
}

}  // namespace rcp2smf
