#include "convert.h"

#include <algorithm>
#include <array>
#include <new>

#include "smf_writer.h"
#include "track_events.h"

namespace rcp2smf {
namespace {

constexpr std::uint8_t META_TEXT = 0x01;
constexpr std::uint8_t META_NAME = 0x03;
constexpr std::uint8_t META_PORT = 0x21;
constexpr std::uint8_t META_TEMPO = 0x51;
constexpr std::uint8_t META_TIME_SIGNATURE = 0x58;
constexpr std::uint8_t META_KEY_SIGNATURE = 0x59;

void append_tempo(std::vector<std::uint8_t>& out, std::uint32_t delta, std::uint32_t tempo) {
  std::array<std::uint8_t, 3> data{static_cast<std::uint8_t>(tempo >> 16), static_cast<std::uint8_t>(tempo >> 8),
                                   static_cast<std::uint8_t>(tempo)};
  append_meta(out, delta, META_TEMPO, data);
}

void append_key(std::vector<std::uint8_t>& out, std::uint32_t delta, std::int8_t sharps, std::uint8_t minor) {
  std::array<std::uint8_t, 2> data{static_cast<std::uint8_t>(sharps), minor};
  append_meta(out, delta, META_KEY_SIGNATURE, data);
}

// The memo's lines up to the last one holding text, empty ones included.
void append_memo(std::vector<std::uint8_t>& out, const rcp_song& song) {
  std::size_t lines = song.memo.size();
  while (lines > 0 && trimmed_text(song.memo[lines - 1]).empty()) --lines;
  for (std::size_t line = 0; line < lines; ++line) append_meta(out, 0, META_TEXT, trimmed_text(song.memo[line]));
}

void append_time_signature(std::vector<std::uint8_t>& out, const rcp_song& song) {
  if (!has_time_signature(song)) return;
  std::uint8_t exponent = 0;
  while ((1u << exponent) < song.beat_denominator) ++exponent;
  // 24 MIDI clocks per metronome click, eight 32nd notes per quarter.
  std::array<std::uint8_t, 4> data{song.beat_numerator, exponent, 24, 8};
  append_meta(out, 0, META_TIME_SIGNATURE, data);
}

// The conductor track's body: title, memo, time and key signature, the
// header tempo, then every track's tempo and key changes (`changes`, in
// track order), ending at `end_tick` or at its last event.
std::vector<std::uint8_t> conductor_body(const rcp_song& song, std::vector<conductor_event>& changes,
                                         std::uint32_t end_tick) {
  std::vector<std::uint8_t> out;
  auto title = trimmed_text(song.title);
  if (!title.empty()) append_meta(out, 0, META_NAME, title);
  append_memo(out, song);
  append_time_signature(out, song);
  std::int8_t sharps = 0;
  std::uint8_t minor = 0;
  if (decode_key(song.key, sharps, minor)) append_key(out, 0, sharps, minor);
  append_tempo(out, 0, tempo_microseconds(song.tempo));

  // By tick; at one tick in track order, so that the last track's tempo is
  // the one in effect.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const conductor_event& a, const conductor_event& b) { return a.tick < b.tick; });
  std::uint32_t tick = 0;
  for (const conductor_event& event : changes) {
    if (event.kind == conductor_kind::tempo) {
      append_tempo(out, event.tick - tick, event.tempo);
    } else {
      append_key(out, event.tick - tick, event.sharps, event.minor);
    }
    tick = event.tick;
  }
  append_end_of_track(out, std::max(end_tick, tick) - tick);
  return out;
}

// What goes before a playing track's body: its name, and the port of its
// first event when the song uses both ports.
std::vector<std::uint8_t> track_start(const rcp_track& track, const track_result& result, bool multi_port) {
  std::vector<std::uint8_t> out;
  auto name = trimmed_text(track.comment);
  if (!name.empty()) append_meta(out, 0, META_NAME, name);
  if (multi_port && result.first_port >= 0) {
    // The body names only changes of port; its first port is named here.
    std::array<std::uint8_t, 1> data{static_cast<std::uint8_t>(result.first_port)};
    append_meta(out, 0, META_PORT, data);
  }
  return out;
}

// Executes every track in turn, each body into its own result. Stops at
// the first track that fails.
bool execute_tracks(const rcp_song& song, const play_options& options, std::vector<track_result>& results,
                    std::vector<conductor_event>& changes, conversion& out) {
  results.resize(song.tracks.size());
  track_events events;
  for (std::size_t i = 0; i < song.tracks.size(); ++i) {
    read_track_events(song.tracks[i], events);
    bool played = execute_track(song, song.tracks[i], events, options, results[i], changes, out.diag);
    out.events_executed += results[i].executed;
    if (!played) return false;
    // A track that sends nothing gets no chunk.
    if (!results[i].plays) std::vector<std::uint8_t>().swap(results[i].body);
  }
  return true;
}

// The header, the conductor and each track that plays, in that order.
void lay_out(const rcp_song& song, std::vector<track_result>& results, std::vector<conductor_event>& changes,
             std::vector<std::uint8_t>& smf) {
  unsigned ports = 0;
  std::uint32_t end_tick = 0;
  std::size_t chunks = 1;
  std::size_t bodies = 0;
  for (const track_result& result : results) {
    if (!result.plays) continue;
    end_tick = std::max(end_tick, result.end_tick);
    ports |= result.ports;
    bodies += result.body.size();
    ++chunks;
  }
  bool multi_port = ports == 3;
  std::vector<std::uint8_t> conductor = conductor_body(song, changes, end_tick);
  // Each track start is a name and a port at most.
  constexpr std::size_t start_room = 4 + RCP_TRACK_COMMENT_SIZE + 5;
  smf.reserve(SMF_HEADER_SIZE + conductor.size() + bodies + chunks * (SMF_CHUNK_HEADER_SIZE + start_room));
  append_smf_header(smf, song.timebase, chunks);
  append_chunk_header(smf, conductor.size());
  smf.insert(smf.end(), conductor.begin(), conductor.end());
  for (std::size_t i = 0; i < results.size(); ++i) {
    track_result& result = results[i];
    if (!result.plays) continue;
    std::vector<std::uint8_t> start = track_start(song.tracks[i], result, multi_port);
    append_chunk_header(smf, start.size() + result.body.size());
    smf.insert(smf.end(), start.begin(), start.end());
    smf.insert(smf.end(), result.body.begin(), result.body.end());
    // Its memory goes back as soon as the body is in the file.
    std::vector<std::uint8_t>().swap(result.body);
  }
}

bool convert_song(std::span<const std::uint8_t> file, const play_options& options, conversion& out) {
  rcp_song song;
  if (!read_rcp(file, song, out.diag)) return false;
  std::vector<track_result> results;
  std::vector<conductor_event> changes;
  if (!execute_tracks(song, options, results, changes, out)) return false;
  lay_out(song, results, changes, out.smf);
  return true;
}

}  // namespace

bool convert_rcp_to_smf(std::span<const std::uint8_t> file, const play_options& options, conversion& out) {
  out = conversion{};
  try {
    return convert_song(file, options, out);
  } catch (const std::bad_alloc&) {
    out.smf.clear();
    out.diag.error = "not enough memory";
    return false;
  }
}

}  // namespace rcp2smf
