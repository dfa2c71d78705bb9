// Test songs: an MMD song described in readable terms and laid out as the
// bytes of an MMD file.
//
//   mmd_song song;
//   song.title = "Hello";
//   song.streams = {{{0x3C, 0x30, 0x28, 0x64}, {0x80}, {0x82, 0x18}}};
//   song.tracks[0] = {.channel = 0, .key_shift = 0, .stream = 0};
//   std::vector<std::uint8_t> bytes = build_mmd(song);
//
// The file is the 80-byte header, the title and its zero byte, then the
// streams in order, each followed by its end byte 0xFE. Tracks refer to
// streams by index, so several tracks can share one stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mmd_testing {

using bytes = std::vector<std::uint8_t>;

struct mmd_stream {
  std::vector<bytes> events;  // one group of stream bytes per event
  bool ended = true;          // false: no end byte after the events
};

struct mmd_track {
  std::uint8_t channel = 0;
  std::uint8_t key_shift = 0;
  std::size_t stream = 0;                     // index into mmd_song::streams
  std::optional<std::uint16_t> offset;        // a raw stream offset instead
};

struct mmd_song {
  std::uint8_t tempo = 120;
  std::uint8_t play_bias = 0;
  std::array<std::uint8_t, 6> unused{};  // bytes 74 to 79
  std::string title;                     // Shift-JIS bytes, without the zero byte
  std::array<mmd_track, 18> tracks{};
  std::vector<mmd_stream> streams{mmd_stream{}};  // one empty stream
  bytes trailer;                                  // appended after the streams
};

inline constexpr std::size_t MMD_TITLE_OFFSET = 80;

// The offset at which stream `index` begins in build_mmd(song).
inline std::size_t stream_offset(const mmd_song& song, std::size_t index) {
  std::size_t offset = MMD_TITLE_OFFSET + song.title.size() + 1;
  for (std::size_t i = 0; i < index; ++i) {
    for (const bytes& event : song.streams.at(i).events) offset += event.size();
    if (song.streams[i].ended) offset += 1;
  }
  return offset;
}

inline bytes build_mmd(const mmd_song& song) {
  bytes out(MMD_TITLE_OFFSET, 0);
  out[0] = song.tempo;
  out[1] = song.play_bias;
  for (std::size_t t = 0; t < song.tracks.size(); ++t) {
    const mmd_track& track = song.tracks[t];
    std::size_t offset = 0;
    if (track.offset) {
      offset = *track.offset;
    } else {
      if (track.stream >= song.streams.size()) throw std::out_of_range("track names no stream");
      offset = stream_offset(song, track.stream);
      if (offset > 0xFFFF) throw std::out_of_range("stream begins past offset 65535");
    }
    const std::size_t entry = 2 + 4 * t;
    out[entry] = static_cast<std::uint8_t>(offset & 0xFF);
    out[entry + 1] = static_cast<std::uint8_t>(offset >> 8);
    out[entry + 2] = track.key_shift;
    out[entry + 3] = track.channel;
  }
  for (std::size_t i = 0; i < song.unused.size(); ++i) out[74 + i] = song.unused[i];
  out.insert(out.end(), song.title.begin(), song.title.end());
  out.push_back(0);
  for (const mmd_stream& stream : song.streams) {
    for (const bytes& event : stream.events) out.insert(out.end(), event.begin(), event.end());
    if (stream.ended) out.push_back(0xFE);
  }
  out.insert(out.end(), song.trailer.begin(), song.trailer.end());
  return out;
}

}  // namespace mmd_testing
