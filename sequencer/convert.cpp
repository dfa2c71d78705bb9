#include "convert.h"

#include <algorithm>
#include <array>
#include <new>

#include "smf_writer.h"

namespace rcp2smf {
namespace {

constexpr std::uint8_t META_TEXT = 0x01;
constexpr std::uint8_t META_NAME = 0x03;
constexpr std::uint8_t META_PORT = 0x21;
constexpr std::uint8_t META_TEMPO = 0x51;
constexpr std::uint8_t META_TIME_SIGNATURE = 0x58;
constexpr std::uint8_t META_KEY_SIGNATURE = 0x59;

void put_tempo(track_writer& writer, std::uint32_t tick, std::uint32_t tempo) {
  std::array<std::uint8_t, 3> data{static_cast<std::uint8_t>(tempo >> 16),
                                   static_cast<std::uint8_t>(tempo >> 8),
                                   static_cast<std::uint8_t>(tempo)};
  put_meta(writer, tick, META_TEMPO, data);
}

void put_key(track_writer& writer, std::uint32_t tick, std::int8_t sharps, std::uint8_t minor) {
  std::array<std::uint8_t, 2> data{static_cast<std::uint8_t>(sharps), minor};
  put_meta(writer, tick, META_KEY_SIGNATURE, data);
}

void put_memo(track_writer& writer, const rcp_song& song) {
  std::size_t lines = song.memo.size();
  while (lines > 0 && trimmed_text(song.memo[lines - 1]).empty()) --lines;
  for (std::size_t line = 0; line < lines; ++line) {
    put_meta(writer, 0, META_TEXT, trimmed_text(song.memo[line]));
  }
}

void put_time_signature(track_writer& writer, const rcp_song& song) {
  if (!has_time_signature(song)) return;
  std::uint8_t exponent = 0;
  while ((1u << exponent) < song.beat_denominator) ++exponent;
  // 24 MIDI clocks per metronome click, eight 32nd notes per quarter.
  std::array<std::uint8_t, 4> data{song.beat_numerator, exponent, 24, 8};
  put_meta(writer, 0, META_TIME_SIGNATURE, data);
}

}  // namespace

std::vector<std::uint8_t> write_conductor(const rcp_song& song,
                                          std::span<const track_result> results,
                                          std::uint32_t end_tick) {
  track_writer writer;
  auto title = trimmed_text(song.title);
  if (!title.empty()) put_meta(writer, 0, META_NAME, title);
  put_memo(writer, song);
  put_time_signature(writer, song);
  std::int8_t sharps = 0;
  std::uint8_t minor = 0;
  if (decode_key(song.key, sharps, minor)) put_key(writer, 0, sharps, minor);
  put_tempo(writer, 0, tempo_microseconds(song.tempo));

  // Every track's changes, by tick; at one tick in track order, so that the
  // last track's tempo is the one in effect.
  std::vector<const conductor_event*> changes;
  for (const track_result& result : results) {
    for (const conductor_event& event : result.conductor) changes.push_back(&event);
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const conductor_event* a, const conductor_event* b) { return a->tick < b->tick; });
  for (const conductor_event* event : changes) {
    if (event->kind == conductor_kind::tempo) {
      put_tempo(writer, event->tick, event->tempo);
    } else {
      put_key(writer, event->tick, event->sharps, event->minor);
    }
  }
  put_end_of_track(writer, std::max(end_tick, writer.tick));
  return take_bytes(writer);
}

std::vector<std::uint8_t> write_track_start(const rcp_track& track, const track_result& result,
                                            bool multi_port) {
  track_writer writer;
  auto name = trimmed_text(track.comment);
  if (!name.empty()) put_meta(writer, 0, META_NAME, name);
  if (multi_port && result.first_port >= 0) {
    // The body names only changes of port; its first port is named here.
    std::array<std::uint8_t, 1> data{static_cast<std::uint8_t>(result.first_port)};
    put_meta(writer, 0, META_PORT, data);
  }
  return take_bytes(writer);
}

namespace {

bool convert_song(std::span<const std::uint8_t> file, const play_options& options, conversion& out) {
  out = conversion{};
  rcp_song song;
  if (!read_rcp(file, song, out.diag)) return false;

  std::vector<track_result> results(song.tracks.size());
  for (std::size_t i = 0; i < song.tracks.size(); ++i) {
    bool ok = execute_track(song, song.tracks[i], options, results[i]);
    out.events_executed += results[i].executed;
    out.diag.warnings.insert(out.diag.warnings.end(), results[i].warnings.begin(),
                             results[i].warnings.end());
    if (!ok) {
      out.diag.error = results[i].error;
      return false;
    }
  }

  unsigned ports = 0;
  std::uint32_t end_tick = 0;
  for (const track_result& result : results) {
    if (!result.plays) continue;
    end_tick = std::max(end_tick, result.end_tick);
    ports |= result.ports;
  }
  bool multi_port = ports == 3;

  std::vector<std::vector<std::vector<std::uint8_t>>> chunks;
  chunks.push_back({write_conductor(song, results, end_tick)});
  for (std::size_t i = 0; i < song.tracks.size(); ++i) {
    if (!results[i].plays) continue;
    chunks.push_back({write_track_start(song.tracks[i], results[i], multi_port), std::move(results[i].body)});
  }
  out.smf = build_smf(song.timebase, chunks);
  return true;
}

}  // namespace

bool convert_rcp_to_smf(std::span<const std::uint8_t> file, const play_options& options,
                        conversion& out) {
  try {
    return convert_song(file, options, out);
  } catch (const std::bad_alloc&) {
    out.smf.clear();
    out.diag.error = "not enough memory";
    return false;
  }
}

}  // namespace rcp2smf
