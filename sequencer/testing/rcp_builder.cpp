#include "rcp_builder.h"

#include <algorithm>
#include <cstring>

namespace rcp2smf::testing {
namespace {

void put_text(std::vector<std::uint8_t>& out, std::size_t at, std::size_t width, const std::string& text) {
  for (std::size_t i = 0; i < width; ++i) out[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

void append_track(std::vector<std::uint8_t>& out, std::size_t number, const track_description& track) {
  std::size_t start = out.size();
  out.resize(start + 44, 0);
  out[start + 2] = static_cast<std::uint8_t>(number);
  out[start + 4] = track.channel;
  out[start + 5] = track.key_shift;
  out[start + 6] = static_cast<std::uint8_t>(track.step_shift);
  out[start + 7] = track.mode;
  put_text(out, start + 8, 36, track.comment);
  for (const rcp_event& event : track.events) out.insert(out.end(), event.begin(), event.end());
  std::size_t size = track.size ? *track.size : out.size() - start;
  out[start] = static_cast<std::uint8_t>(size);
  out[start + 1] = static_cast<std::uint8_t>(size >> 8);
}

void append_rcp3_track(std::vector<std::uint8_t>& out, std::size_t number, const rcp3_track_description& track) {
  std::size_t start = out.size();
  out.resize(start + 46, 0);
  out[start + 4] = static_cast<std::uint8_t>(number + 1);
  out[start + 6] = track.channel;
  out[start + 7] = track.key_shift;
  out[start + 8] = static_cast<std::uint8_t>(track.step_shift);
  out[start + 9] = track.mode;
  put_text(out, start + 10, 36, track.comment);
  for (const rcp3_event& event : track.events) out.insert(out.end(), event.begin(), event.end());
  std::uint32_t size = track.size ? *track.size : static_cast<std::uint32_t>(out.size() - start);
  for (std::size_t i = 0; i < 4; ++i) out[start + i] = static_cast<std::uint8_t>(size >> (8 * i));
}

void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::vector<std::uint8_t> build_rcp3(const rcp3_song_description& song) {
  std::vector<std::uint8_t> out(0xC98, 0);
  const char signature[] = "COME ON MUSIC RECOMPOSER RCP3.0";
  std::memcpy(out.data(), signature, 32);
  put_text(out, 0x20, 128, song.title);
  for (std::size_t line = 0; line < 12; ++line) {
    put_text(out, 0xA0 + 30 * line, 30, line < song.memo.size() ? song.memo[line] : std::string());
  }
  put_u16(out, 0x208, song.track_count);
  put_u16(out, 0x20A, song.timebase);
  put_u16(out, 0x20C, song.tempo);
  out[0x20E] = song.beat_numerator;
  out[0x20F] = song.beat_denominator;
  out[0x210] = song.key;
  out[0x211] = static_cast<std::uint8_t>(song.play_bias);
  std::fill(out.begin() + 0x218, out.begin() + 0x228, 0x40);
  for (std::size_t entry = 0; entry < 128; ++entry) {
    std::size_t at = 0x318 + 16 * entry;
    std::fill(out.begin() + at, out.begin() + at + 14, ' ');
    out[at + 15] = 1;
  }
  for (std::size_t entry = 0; entry < 8; ++entry) {
    std::size_t at = 0xB18 + 48 * entry;
    put_text(out, at, 23, "USER EXCLUSIVE " + std::to_string(entry + 1));
    const auto& data = song.user_exclusives[entry];
    for (std::size_t i = 0; i < 25; ++i) out[at + 23 + i] = i < data.size() ? data[i] : 0xF7;
  }
  std::size_t count = song.track_count == 0 ? 18 : song.track_count;
  for (std::size_t i = 0; i < song.tracks.size(); ++i) append_rcp3_track(out, i, song.tracks[i]);
  if (song.fill_tracks) {
    for (std::size_t i = song.tracks.size(); i < count; ++i) {
      rcp3_track_description empty;
      empty.channel = i < 16 ? static_cast<std::uint8_t>(i) : 0xFF;
      empty.events = {rcp3_end_of_track()};
      append_rcp3_track(out, i, empty);
    }
  }
  if (song.footer) {
    const char footer[] = "RCFW Ver2.0-000 Serial:";
    std::size_t at = out.size();
    out.resize(at + 34, 0);
    std::memcpy(out.data() + at, footer, sizeof footer - 1);
  }
  return out;
}

std::vector<std::uint8_t> build_rcp3(const std::vector<rcp3_event>& events) {
  rcp3_song_description song;
  rcp3_track_description track;
  track.events = events;
  song.tracks.push_back(track);
  return build_rcp3(song);
}

std::vector<std::uint8_t> build_rcp(const song_description& song) {
  std::vector<std::uint8_t> out(0x586, 0);
  const char signature[] = "RCM-PC98V2.0(C)COME ON MUSIC\r\n";
  std::memcpy(out.data(), signature, 30);
  put_text(out, 0x20, 64, song.title);
  for (std::size_t line = 0; line < 12; ++line) {
    put_text(out, 0x60 + 28 * line, 28, line < song.memo.size() ? song.memo[line] : std::string());
  }
  std::fill(out.begin() + 0x1B0, out.begin() + 0x1C0, 0x40);
  out[0x1C0] = static_cast<std::uint8_t>(song.timebase);
  out[0x1E7] = static_cast<std::uint8_t>(song.timebase >> 8);
  out[0x1C1] = song.tempo;
  out[0x1C2] = song.beat_numerator;
  out[0x1C3] = song.beat_denominator;
  out[0x1C4] = song.key;
  out[0x1C5] = static_cast<std::uint8_t>(song.play_bias);
  out[0x1E6] = song.track_count;
  for (std::size_t entry = 0; entry < 32; ++entry) {
    std::size_t at = 0x206 + 16 * entry;
    std::fill(out.begin() + at, out.begin() + at + 14, ' ');
    out[at + 15] = 1;
  }
  for (std::size_t entry = 0; entry < 8; ++entry) {
    std::size_t at = 0x406 + 48 * entry;
    put_text(out, at, 24, song.user_exclusive_names[entry]);
    const auto& data = song.user_exclusives[entry];
    for (std::size_t i = 0; i < 24; ++i) out[at + 24 + i] = i < data.size() ? data[i] : 0xF7;
  }
  std::size_t count = song.track_count == 36 ? 36 : 18;
  for (std::size_t i = 0; i < song.tracks.size(); ++i) append_track(out, i, song.tracks[i]);
  if (song.fill_tracks) {
    for (std::size_t i = song.tracks.size(); i < count; ++i) {
      track_description empty;
      empty.channel = static_cast<std::uint8_t>(i % 16);
      empty.events = {end_of_track()};
      append_track(out, i, empty);
    }
  }
  return out;
}

std::vector<std::uint8_t> build_rcp(const std::vector<rcp_event>& events) {
  song_description song;
  track_description track;
  track.events = events;
  song.tracks.push_back(track);
  return build_rcp(song);
}

rcp_event mcp_shot(const std::vector<std::pair<int, int>>& levels, std::uint8_t step) {
  rcp_event shot{0, 0, 0, step};
  for (auto [slot, level] : levels) {
    shot[static_cast<std::size_t>(slot / 4)] |= static_cast<std::uint8_t>((level & 3) << (6 - 2 * (slot % 4)));
  }
  return shot;
}

std::vector<rcp_event> mcp_pattern(std::vector<rcp_event> shots) {
  shots.resize(16, rcp_event{0, 0, 0, 0});
  shots.push_back(measure_end());
  return shots;
}

std::vector<std::uint8_t> build_mcp(const mcp_song_description& song) {
  std::vector<std::uint8_t> out(0x100, 0);
  out[0] = song.signature[0];
  out[1] = song.signature[1];
  put_text(out, 0x02, 30, song.title);
  out[0x20] = song.timebase;
  out[0x21] = song.tempo;
  out[0x22] = song.beat_numerator;
  out[0x23] = song.beat_denominator;
  out[0x24] = song.key;
  for (std::size_t i = 0; i < 9; ++i) {
    out[0x40 + i] = static_cast<std::uint8_t>(song.channels[i]);
    put_text(out, 0x70 + 16 * i, 16, song.memos[i]);
  }
  auto append = [&out](const std::vector<rcp_event>& events) {
    for (const rcp_event& event : events) out.insert(out.end(), event.begin(), event.end());
  };
  auto end = [&out, &song] {
    if (song.end_tracks) out.insert(out.end(), {0xFE, 0, 0, 0});
  };
  for (const auto& pattern : song.patterns) append(pattern);
  end();
  for (const auto& track : song.melody) {
    append(track);
    end();
  }
  append(song.rhythm);
  end();
  return out;
}

}  // namespace rcp2smf::testing
