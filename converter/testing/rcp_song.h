// Expected RCP files for the tests, laid out from a readable description:
// the title and memo fields as text, the tempo and play bias, and for each
// of the 18 tracks its channel, key shift and events.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rcp_testing {

using bytes = std::vector<std::uint8_t>;
using event = std::array<std::uint8_t, 4>;

struct rcp_track {
  std::uint8_t channel = 0;
  std::uint8_t key_shift = 0;
  std::vector<event> events;
};

struct rcp_song {
  std::string title;  // padded with spaces to 64 bytes
  std::string memo;   // padded with spaces to 336 bytes
  std::uint8_t tempo = 120;
  std::uint8_t play_bias = 0;
  std::array<rcp_track, 18> tracks{};
};

inline void put_text(bytes& out, std::size_t pos, const std::string& text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    out[pos + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0x20;
  }
}

inline bytes build_rcp(const rcp_song& song) {
  bytes out(0x586, 0);
  const std::string signature = "RCM-PC98V2.0(C)COME ON MUSIC\r\n";
  std::copy(signature.begin(), signature.end(), out.begin());
  put_text(out, 0x20, song.title, 64);
  put_text(out, 0x60, song.memo, 336);
  for (std::size_t i = 0; i < 16; ++i) out[0x1B0 + i] = 0x40;
  out[0x1C0] = 48;
  out[0x1C1] = song.tempo;
  out[0x1C2] = 4;
  out[0x1C3] = 4;
  out[0x1C4] = 0;
  out[0x1C5] = song.play_bias;
  out[0x1E6] = 18;
  for (std::size_t entry = 0; entry < 32; ++entry) {
    put_text(out, 0x206 + 16 * entry, "", 14);
    out[0x206 + 16 * entry + 14] = 0x00;
    out[0x206 + 16 * entry + 15] = 0x01;
  }
  for (std::size_t entry = 0; entry < 8; ++entry) {
    put_text(out, 0x406 + 48 * entry, "", 24);
    for (std::size_t i = 0; i < 24; ++i) out[0x406 + 48 * entry + 24 + i] = 0xF7;
  }
  for (std::size_t t = 0; t < song.tracks.size(); ++t) {
    const rcp_track& track = song.tracks[t];
    const std::size_t size = 44 + 4 * track.events.size() + 8;
    out.push_back(static_cast<std::uint8_t>(size & 0xFF));
    out.push_back(static_cast<std::uint8_t>((size >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(t));
    out.push_back(0);
    out.push_back(track.channel);
    out.push_back(track.key_shift);
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), 36, 0x20);
    for (const event& e : track.events) out.insert(out.end(), e.begin(), e.end());
    out.insert(out.end(), 4, 0xFD);
    out.insert(out.end(), 4, 0xFE);
  }
  return out;
}

}  // namespace rcp_testing
