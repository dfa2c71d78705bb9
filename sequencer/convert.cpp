#include "convert.h"

#include <algorithm>
#include <array>
#include <cstddef>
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

// What the conductor track starts with, all at tick 0: title, memo, time
// and key signature, and the header's tempo.
std::vector<std::uint8_t> conductor_head(const rcp_song& song) {
  std::vector<std::uint8_t> out;
  auto title = trimmed_text(song.title);
  if (!title.empty()) append_meta(out, 0, META_NAME, title);
  append_memo(out, song);
  append_time_signature(out, song);
  std::int8_t sharps = 0;
  std::uint8_t minor = 0;
  if (decode_key(song.key, sharps, minor)) append_key(out, 0, sharps, minor);
  append_tempo(out, 0, tempo_microseconds(song.tempo));
  return out;
}

// The most an end-of-track event takes: the longest delta and FF 2F 00.
constexpr std::size_t END_OF_TRACK_ROOM = 4 + 3;
// The most a track start takes: a name and a port.
constexpr std::size_t TRACK_START_ROOM = 4 + RCP_TRACK_COMMENT_SIZE + 5;

// Reads one track's conductor changes (execute.h) in turn, each at its tick.
struct change_reader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;        // start of the next change's event, after its delta
  std::size_t end = 0;       // the end of that event
  std::uint32_t tick = 0;    // its tick
};

// Steps to the next change; false when there is none. execute_track wrote
// the list; every read of it is still checked against its end.
bool next_change(change_reader& reader) {
  std::size_t at = reader.end;
  std::uint32_t delta = 0;
  for (int i = 0; i < 4 && at < reader.bytes.size(); ++i) {
    std::uint8_t byte = reader.bytes[at++];
    delta = delta << 7 | (byte & 0x7F);
    if ((byte & 0x80) == 0) break;
  }
  // FF, the type, a one-byte length and the data.
  if (reader.bytes.size() - at < 3 || reader.bytes[at + 2] > reader.bytes.size() - at - 3) return false;
  reader.at = at;
  reader.end = at + 3 + reader.bytes[at + 2];
  reader.tick += delta;
  return true;
}

// Appends every track's changes by tick, at one tick in track order, so
// that the last track's tempo is the one in effect. Returns the tick of the
// last.
std::uint32_t append_changes(std::vector<std::uint8_t>& out, const std::vector<track_result>& results) {
  std::vector<change_reader> readers;
  for (const track_result& result : results) {
    change_reader reader{result.conductor};
    if (next_change(reader)) readers.push_back(reader);
  }
  std::uint32_t tick = 0;
  while (!readers.empty()) {
    std::size_t first = 0;
    for (std::size_t i = 1; i < readers.size(); ++i) {
      if (readers[i].tick < readers[first].tick) first = i;
    }
    change_reader& reader = readers[first];
    append_vlq(out, reader.tick - tick);
    out.insert(out.end(), reader.bytes.begin() + static_cast<std::ptrdiff_t>(reader.at),
               reader.bytes.begin() + static_cast<std::ptrdiff_t>(reader.end));
    tick = reader.tick;
    if (!next_change(reader)) readers.erase(readers.begin() + static_cast<std::ptrdiff_t>(first));
  }
  return tick;
}

// The conductor track's body: its head, then every track's tempo and key
// changes, ending at `end_tick` or at its last change.
std::vector<std::uint8_t> conductor_body(const std::vector<std::uint8_t>& head,
                                         const std::vector<track_result>& results, std::uint32_t end_tick) {
  // A change's delta in the conductor is never longer than in its track.
  std::size_t room = head.size() + END_OF_TRACK_ROOM;
  for (const track_result& result : results) room += result.conductor.size();
  std::vector<std::uint8_t> out;
  out.reserve(room);
  out.insert(out.end(), head.begin(), head.end());
  std::uint32_t tick = append_changes(out, results);
  append_end_of_track(out, std::max(end_tick, tick) - tick);
  return out;
}

// What goes before a playing track's body: its chunk header, its name,
// and the port of its first event when the song uses both ports.
std::vector<std::uint8_t> track_start(const rcp_track& track, const track_result& result, bool multi_port) {
  std::vector<std::uint8_t> out;
  auto name = trimmed_text(track.comment);
  if (!name.empty()) append_meta(out, 0, META_NAME, name);
  if (multi_port && result.first_port >= 0) {
    // The body names only changes of port; its first port is named here.
    std::array<std::uint8_t, 1> data{static_cast<std::uint8_t>(result.first_port)};
    append_meta(out, 0, META_PORT, data);
  }
  std::vector<std::uint8_t> chunk;
  append_chunk_header(chunk, out.size() + result.body_size);
  chunk.insert(chunk.end(), out.begin(), out.end());
  return chunk;
}

// Executes every track in turn, each body into its own result, within the
// song's budgets; `fixed` is the room the file's header and the conductor's
// head take. Stops at the first track that fails.
bool execute_tracks(const rcp_song& song, const play_options& options, std::size_t fixed,
                    std::vector<track_result>& results, conversion& out) {
  results.resize(song.tracks.size());
  song_usage used{0, fixed};
  track_events events;
  for (std::size_t i = 0; i < song.tracks.size(); ++i) {
    // One more event than the budget leaves is as good as any more.
    std::uint64_t left = used.events < options.max_events ? options.max_events - used.events : 0;
    auto most = static_cast<std::size_t>(std::min<std::uint64_t>(left, SIZE_MAX - 1) + 1);
    read_track_events(song.tracks[i], events, most);
    song_usage before = used;
    before.smf_bytes += SMF_CHUNK_HEADER_SIZE + TRACK_START_ROOM;
    track_result& result = results[i];
    bool played = execute_track(song, song.tracks[i], events, options, before, result, out.diag);
    out.events_executed += result.executed;
    if (!played) return false;
    used.events += result.executed;
    used.smf_bytes += result.conductor.size();
    if (result.plays) {
      used.smf_bytes += SMF_CHUNK_HEADER_SIZE + TRACK_START_ROOM + result.body_size;
    } else {
      // Only its conductor changes are kept.
      result.body = {};
      result.body_size = 0;
    }
  }
  return true;
}

// The header and the conductor, then each track that plays, in pieces
// moved from the results.
void lay_out(const rcp_song& song, const std::vector<std::uint8_t>& head, std::vector<track_result>& results,
             std::vector<std::vector<std::uint8_t>>& smf) {
  unsigned ports = 0;
  std::uint32_t end_tick = 0;
  std::size_t chunks = 1;
  std::size_t pieces = 2;
  for (const track_result& result : results) {
    if (!result.plays) continue;
    end_tick = std::max(end_tick, result.end_tick);
    ports |= result.ports;
    pieces += 1 + result.body.size();
    ++chunks;
  }
  bool multi_port = ports == 3;
  std::vector<std::uint8_t> conductor = conductor_body(head, results, end_tick);
  for (track_result& result : results) result.conductor = {};
  smf.reserve(pieces);
  std::vector<std::uint8_t> header;
  append_smf_header(header, song.timebase, chunks);
  append_chunk_header(header, conductor.size());
  smf.push_back(std::move(header));
  smf.push_back(std::move(conductor));
  for (std::size_t i = 0; i < results.size(); ++i) {
    track_result& result = results[i];
    if (!result.plays) continue;
    smf.push_back(track_start(song.tracks[i], result, multi_port));
    for (std::vector<std::uint8_t>& block : result.body) smf.push_back(std::move(block));
    result.body = {};
  }
}

bool convert_song(std::span<const std::uint8_t> file, const play_options& options, conversion& out) {
  rcp_song song;
  if (!read_rcp(file, song, out.diag, options.input_named_mcp)) return false;
  std::vector<std::uint8_t> head = conductor_head(song);
  std::size_t fixed = SMF_HEADER_SIZE + SMF_CHUNK_HEADER_SIZE + head.size() + END_OF_TRACK_ROOM;
  std::vector<track_result> results;
  if (!execute_tracks(song, options, fixed, results, out)) return false;
  lay_out(song, head, results, out.smf);
  return true;
}

}  // namespace

std::size_t smf_size(const conversion& converted) {
  std::size_t size = 0;
  for (const std::vector<std::uint8_t>& piece : converted.smf) size += piece.size();
  return size;
}

std::vector<std::span<const std::uint8_t>> smf_pieces(const conversion& converted) {
  return {converted.smf.begin(), converted.smf.end()};
}

std::vector<std::uint8_t> joined_smf(const conversion& converted) {
  std::vector<std::uint8_t> smf;
  smf.reserve(smf_size(converted));
  for (const std::vector<std::uint8_t>& piece : converted.smf) smf.insert(smf.end(), piece.begin(), piece.end());
  return smf;
}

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
