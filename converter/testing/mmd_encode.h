// Writing a track's RCP events as an MMD event stream, in the shortest
// forms the stream syntax offers: a repeat (0x80) for an event equal to the
// one before, a compressed event for one that differs in one or two bytes,
// and a plain event otherwise. An exclusive message is its 0x98 event and
// its data bytes, up to and including the closing 0xF7; the data follows
// the 0x98 event raw, two bytes at a time.
//
//   std::vector<mmd_item> track = {
//       note(0x3C, 48, 40, 100),
//       exclusive({0x98, 0, 0, 0}, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00,
//                                   0x7F, 0x00, 0x41, 0xF7}),
//   };
//   mmd_stream stream = encode_stream(track);
//
// The encoder keeps the event register the way the converter does, so
// after an exclusive message the next event is compressed against the 0x98
// event, not the last continuation event.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "mmd_song.h"

namespace mmd_testing {

using event4 = std::array<std::uint8_t, 4>;

struct mmd_item {
  event4 event{};
  bytes exclusive_data;  // for a 0x98 event: the message bytes, ending in 0xF7
};

inline mmd_item note(std::uint8_t key, std::uint8_t step, std::uint8_t gate,
                     std::uint8_t velocity) {
  return {{key, step, gate, velocity}, {}};
}

inline mmd_item command(std::uint8_t code, std::uint8_t step, std::uint8_t p1,
                        std::uint8_t p2) {
  return {{code, step, p1, p2}, {}};
}

inline mmd_item exclusive(event4 event, bytes data) { return {event, std::move(data)}; }

// The stream bytes of one event, given the register before it.
inline bytes encode_event(const event4& before, const event4& after) {
  unsigned mask = 0;
  for (int i = 0; i < 4; ++i) {
    if (before[i] != after[i]) mask |= 0x08u >> i;
  }
  const bool plain_allowed = !(after[0] >= 0x80 && after[0] <= 0x8F) && after[0] != 0xFE;
  if (std::popcount(mask) <= 2 || !plain_allowed) {
    bytes out{static_cast<std::uint8_t>(0x80 | mask)};
    for (int i = 0; i < 4; ++i) {
      if (mask & (0x08u >> i)) out.push_back(after[i]);
    }
    return out;
  }
  return bytes(after.begin(), after.end());
}

// The raw pairs of an exclusive message's data.
inline std::vector<bytes> encode_exclusive_data(const bytes& data) {
  std::vector<bytes> pairs;
  std::size_t i = 0;
  while (true) {
    if (i >= data.size()) throw std::invalid_argument("exclusive data must end in 0xF7");
    if (data[i] == 0xFE) throw std::invalid_argument("0xFE cannot open an exclusive pair");
    if (data[i] == 0xF7) {
      pairs.push_back({0xF7});
      ++i;
      break;
    }
    if (i + 1 >= data.size()) throw std::invalid_argument("exclusive data must end in 0xF7");
    pairs.push_back({data[i], data[i + 1]});
    i += 2;
    if (data[i - 1] == 0xF7) break;
  }
  if (i != data.size()) throw std::invalid_argument("bytes after the closing 0xF7");
  return pairs;
}

inline mmd_stream encode_stream(const std::vector<mmd_item>& items) {
  mmd_stream stream;
  event4 reg{};
  for (const mmd_item& item : items) {
    stream.events.push_back(encode_event(reg, item.event));
    reg = item.event;
    if (item.event[0] == 0x98) {
      for (bytes& pair : encode_exclusive_data(item.exclusive_data)) {
        stream.events.push_back(std::move(pair));
      }
    } else if (!item.exclusive_data.empty()) {
      throw std::invalid_argument("exclusive data after an event that is not 0x98");
    }
  }
  return stream;
}

// The RCP events the converter makes of `items`: each event as it stands,
// and for an exclusive message one F7 00 d1 d2 event per pair of its data.
inline std::vector<event4> rcp_events(const std::vector<mmd_item>& items) {
  std::vector<event4> out;
  for (const mmd_item& item : items) {
    out.push_back(item.event);
    if (item.event[0] != 0x98) continue;
    for (const bytes& pair : encode_exclusive_data(item.exclusive_data)) {
      if (pair.size() == 1) {
        out.push_back({0xF7, 0x00, 0xF7, 0xF7});
      } else {
        out.push_back({0xF7, 0x00, pair[0], pair[1]});
      }
    }
  }
  return out;
}

}  // namespace mmd_testing
