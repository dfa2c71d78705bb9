#include "smf_writer.h"

#include <algorithm>
#include <iterator>

namespace rcp2smf {
namespace {

// The groups of a variable-length quantity, most significant first.
std::size_t vlq_groups(std::uint32_t value, std::uint8_t (&out)[5]) {
  std::uint8_t groups[5];
  std::size_t count = 0;
  do {
    groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::uint8_t>(groups[count - 1 - i] | (i + 1 < count ? 0x80 : 0));
  }
  return count;
}

void put_delta(track_writer& track, std::uint32_t tick) {
  append_vlq(track, tick - track.tick);
  track.tick = tick;
}

void put_span(track_writer& track, std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  std::copy(data.begin(), data.end(), append_bytes(track, data.size()));
}

}  // namespace

void grow_track(track_writer& track, std::size_t count) {
  // The capacity doubles, but the bytes are made (zero-filled) only a
  // little ahead of the writing, so that memory is touched as it is used.
  constexpr std::size_t ahead = 8 * 1024;
  std::size_t size = track.size + count + ahead;
  if (size > track.buffer.capacity()) track.buffer.reserve(std::max(size, 2 * track.buffer.capacity()));
  track.buffer.resize(size);
}

std::vector<std::uint8_t> take_bytes(track_writer& track) {
  track.buffer.resize(track.size);
  track.size = 0;
  track.tick = 0;
  return std::move(track.buffer);
}

void append_vlq(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::uint8_t groups[5];
  std::size_t count = vlq_groups(value, groups);
  out.insert(out.end(), groups, groups + count);
}

std::uint8_t* put_long_delta(std::uint8_t* at, std::uint32_t value) {
  std::uint8_t groups[5];
  std::size_t count = vlq_groups(value, groups);
  return std::copy(groups, groups + count, at);
}

void append_vlq(track_writer& track, std::uint32_t value) {
  std::uint8_t groups[5];
  std::size_t count = vlq_groups(value, groups);
  std::copy(groups, groups + count, append_bytes(track, count));
}

void put_sysex(track_writer& track, std::uint32_t tick, std::span<const std::uint8_t> data) {
  put_delta(track, tick);
  *append_bytes(track, 1) = 0xF0;
  append_vlq(track, static_cast<std::uint32_t>(data.size()));
  put_span(track, data);
}

void put_meta(track_writer& track, std::uint32_t tick, std::uint8_t type,
              std::span<const std::uint8_t> data) {
  put_delta(track, tick);
  std::uint8_t* out = append_bytes(track, 2);
  out[0] = 0xFF;
  out[1] = type;
  append_vlq(track, static_cast<std::uint32_t>(data.size()));
  put_span(track, data);
}

void put_end_of_track(track_writer& track, std::uint32_t tick) {
  put_meta(track, tick, 0x2F, {});
}

namespace {

std::uint8_t* put_be(std::uint8_t* at, std::uint32_t value, int width) {
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) *at++ = static_cast<std::uint8_t>(value >> shift);
  return at;
}

}  // namespace

std::uint8_t* put_smf_header(std::uint8_t* at, std::uint16_t division, std::size_t tracks) {
  static constexpr std::uint8_t header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
  at = std::copy(std::begin(header), std::end(header), at);
  at = put_be(at, static_cast<std::uint32_t>(tracks), 2);
  return put_be(at, division, 2);
}

std::uint8_t* put_chunk_header(std::uint8_t* at, std::size_t length) {
  static constexpr std::uint8_t chunk[] = {'M', 'T', 'r', 'k'};
  at = std::copy(std::begin(chunk), std::end(chunk), at);
  return put_be(at, static_cast<std::uint32_t>(length), 4);
}

std::vector<std::uint8_t> build_smf(std::uint16_t division,
                                    std::span<const std::vector<std::vector<std::uint8_t>>> tracks) {
  std::size_t size = SMF_HEADER_SIZE;
  for (const auto& parts : tracks) {
    size += SMF_CHUNK_HEADER_SIZE;
    for (const auto& part : parts) size += part.size();
  }
  std::vector<std::uint8_t> out(size);
  std::uint8_t* at = put_smf_header(out.data(), division, tracks.size());
  for (const auto& parts : tracks) {
    std::size_t length = 0;
    for (const auto& part : parts) length += part.size();
    at = put_chunk_header(at, length);
    for (const auto& part : parts) at = std::copy(part.begin(), part.end(), at);
  }
  return out;
}

}  // namespace rcp2smf
