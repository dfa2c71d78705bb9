#include "convert.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "setup_measure.h"
#include "smf_writer.h"
#include "time_signatures.h"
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

void append_time_signature(std::vector<std::uint8_t>& out, std::uint32_t delta, std::uint8_t numerator,
                           std::uint8_t denominator) {
  std::uint8_t exponent = 0;
  while ((1u << exponent) < denominator) ++exponent;
  // 24 MIDI clocks per metronome click, eight 32nd notes per quarter.
  std::array<std::uint8_t, 4> data{numerator, exponent, 24, 8};
  append_meta(out, delta, META_TIME_SIGNATURE, data);
}

// What the conductor track starts with, all at tick 0: title, memo, the
// time signature of the first measure (or the header's: always so over a
// setup, whose measures are the header's) and the header's key. The tempo
// follows with the tracks' changes.
std::vector<std::uint8_t> conductor_head(const rcp_song& song, std::span<const time_signature> signatures,
                                         const setup_measure& setup) {
  std::vector<std::uint8_t> out;
  auto title = trimmed_text(song.title);
  if (!title.empty()) append_meta(out, 0, META_NAME, title);
  append_memo(out, song);
  if (!signatures.empty() && setup.length == 0) {
    append_time_signature(out, 0, signatures.front().numerator, signatures.front().denominator);
  } else if (has_time_signature(song)) {
    append_time_signature(out, 0, song.beat_numerator, song.beat_denominator);
  }
  std::int8_t sharps = 0;
  std::uint8_t minor = 0;
  if (decode_key(song.key, sharps, minor)) append_key(out, 0, sharps, minor);
  return out;
}

// A tempo event: FF 51 03 and three bytes.
constexpr std::size_t TEMPO_EVENT_SIZE = 6;
// A time signature event after its delta, at most.
constexpr std::size_t TIME_SIGNATURE_ROOM = 4 + 7;

// The most an end-of-track event takes: the longest delta and FF 2F 00.
constexpr std::size_t END_OF_TRACK_ROOM = 4 + 3;
// The most a track start takes: a name and a port.
constexpr std::size_t TRACK_START_ROOM = 4 + th02::rcp_layout::RCP_TRACK_COMMENT_SIZE + 5;

// Reads one track's conductor changes (execute.h) in turn, each at its tick.
struct change_reader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;        // start of the next change's event, after its delta
  std::size_t end = 0;       // the end of that event
  std::uint32_t tick = 0;    // its tick
  bool done = false;         // no change left
};

// Steps to the next change; false when there is none. execute_track wrote
// the list; every read of it is still checked against its end.
bool next_change(change_reader& reader) {
  std::size_t at = reader.end;
  std::uint32_t delta = 0;
  if (!read_vlq(reader.bytes, at, delta)) return false;
  // FF, the type, a one-byte length and the data.
  if (reader.bytes.size() - at < 3 || reader.bytes[at + 2] > reader.bytes.size() - at - 3) return false;
  reader.at = at;
  reader.end = at + 3 + reader.bytes[at + 2];
  reader.tick += delta;
  return true;
}

// The tempo an FF 51 event holds.
std::uint32_t tempo_of(std::span<const std::uint8_t> event) {
  return std::uint32_t{event[3]} << 16 | std::uint32_t{event[4]} << 8 | event[5];
}

// A tempo the song sets before its tracks' own: the header's at tick 0,
// or the setup's and then the header's where the setup's messages end.
struct tempo_change {
  std::uint32_t tick = 0;
  std::uint32_t tempo = 0;
};

// The tempos set before the tracks', in tick order.
std::vector<tempo_change> preset_tempos(const rcp_song& song, const setup_measure& setup) {
  if (setup.length == 0) return {{0, tempo_microseconds(song.tempo)}};
  std::vector<tempo_change> tempos{{0, setup.tempo}};
  if (setup.slowed) tempos.push_back({setup.paced_ticks, setup.song_tempo});
  return tempos;
}

// Appends the conductor's changes by tick: the time signatures, then every
// track's key changes in track order, then the tempo; the tracks' changes
// come `shift` ticks late. Only the last tempo at a tick counts, the preset
// ones before the tracks', and it is written only when it changes the
// tempo in force. Returns the tick of the last change written.
std::uint32_t append_changes(std::vector<std::uint8_t>& out, const std::vector<track_result>& results,
                             std::span<const tempo_change> preset, std::uint32_t shift,
                             std::span<const time_signature> signatures) {
  std::vector<change_reader> readers;
  for (const track_result& result : results) {
    change_reader reader{result.conductor};
    reader.tick = shift;
    if (next_change(reader)) readers.push_back(reader);
  }
  std::size_t next_preset = 0;
  std::size_t next_signature = 0;
  std::uint32_t written = 0;
  std::optional<std::uint32_t> tempo_in_force;
  std::uint32_t tick = 0;
  for (;;) {
    std::optional<std::uint32_t> tempo;
    while (next_preset < preset.size() && preset[next_preset].tick == tick) tempo = preset[next_preset++].tempo;
    if (next_signature < signatures.size() && signatures[next_signature].tick == tick) {
      const time_signature& signature = signatures[next_signature++];
      append_time_signature(out, tick - written, signature.numerator, signature.denominator);
      written = tick;
    }
    for (change_reader& reader : readers) {
      while (!reader.done && reader.tick == tick) {
        std::span<const std::uint8_t> event = reader.bytes.subspan(reader.at, reader.end - reader.at);
        if (event[1] == META_TEMPO && event.size() == TEMPO_EVENT_SIZE) {
          tempo = tempo_of(event);
        } else {
          append_vlq(out, tick - written);
          out.insert(out.end(), event.begin(), event.end());
          written = tick;
        }
        reader.done = !next_change(reader);
      }
    }
    std::erase_if(readers, [](const change_reader& reader) { return reader.done; });
    if (tempo && tempo != tempo_in_force) {
      append_tempo(out, tick - written, *tempo);
      written = tick;
      tempo_in_force = tempo;
    }
    // The next tick that holds a change.
    std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
    if (next_preset < preset.size()) next = preset[next_preset].tick;
    if (next_signature < signatures.size()) next = std::min<std::uint64_t>(next, signatures[next_signature].tick);
    for (const change_reader& reader : readers) next = std::min<std::uint64_t>(next, reader.tick);
    if (next == std::numeric_limits<std::uint64_t>::max()) return written;
    tick = static_cast<std::uint32_t>(next);
  }
}

// The time signatures written after the conductor's head: every one but
// the first, which the head holds; over a setup, every one from the
// song's start on, but a first one that is the header's.
std::vector<time_signature> later_time_signatures(const rcp_song& song, std::span<const time_signature> signatures,
                                                  const setup_measure& setup) {
  if (signatures.empty()) return {};
  if (setup.length == 0) return {signatures.begin() + 1, signatures.end()};
  std::vector<time_signature> later(signatures.begin(), signatures.end());
  for (time_signature& signature : later) signature.tick += setup.length;
  const time_signature& first = later.front();
  if (has_time_signature(song) && first.numerator == song.beat_numerator &&
      first.denominator == song.beat_denominator) {
    later.erase(later.begin());
  }
  return later;
}

// The conductor track's body: its head, then the time signatures, every
// track's tempo and key changes and the tempo, ending at `end_tick` or at
// its last change.
std::vector<std::uint8_t> conductor_body(const std::vector<std::uint8_t>& head, const rcp_song& song,
                                         const std::vector<track_result>& results,
                                         std::span<const time_signature> signatures, const setup_measure& setup,
                                         std::uint32_t end_tick) {
  std::vector<tempo_change> preset = preset_tempos(song, setup);
  std::vector<time_signature> later = later_time_signatures(song, signatures, setup);
  // A change's delta in the conductor is never longer than in its track.
  std::size_t room = head.size() + preset.size() * (4 + TEMPO_EVENT_SIZE) + END_OF_TRACK_ROOM +
                     later.size() * TIME_SIGNATURE_ROOM;
  for (const track_result& result : results) room += result.conductor.size();
  std::vector<std::uint8_t> out;
  out.reserve(room);
  out.insert(out.end(), head.begin(), head.end());
  std::uint32_t tick = append_changes(out, results, preset, setup.length, later);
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
// head and first tempo take. Stops at the first track that fails. `used`
// is what the song took of its budgets.
bool execute_tracks(const rcp_song& song, const play_options& options, std::size_t fixed,
                    std::vector<track_result>& results, song_usage& used, conversion& out) {
  results.resize(song.tracks.size());
  used = {0, fixed};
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

// The header and the conductor, the setup's tracks, then each track that
// plays, in pieces moved from the results.
void lay_out(const rcp_song& song, std::span<const time_signature> signatures, const setup_measure& setup,
             std::vector<track_result>& results, std::vector<std::vector<std::uint8_t>>& smf) {
  unsigned ports = setup.port_b ? 3 : 0;
  std::uint32_t end_tick = setup.length;
  std::size_t setup_tracks = std::size_t{setup.port_a} + std::size_t{setup.port_b};
  std::size_t chunks = 1 + setup_tracks;
  std::size_t pieces = 2 + setup_tracks;
  for (const track_result& result : results) {
    if (!result.plays) continue;
    end_tick = std::max(end_tick, result.end_tick);
    ports |= result.ports;
    pieces += 1 + result.body.size();
    ++chunks;
  }
  bool multi_port = ports == 3;
  std::vector<std::uint8_t> conductor =
      conductor_body(conductor_head(song, signatures, setup), song, results, signatures, setup, end_tick);
  for (track_result& result : results) result.conductor = {};
  smf.reserve(pieces);
  std::vector<std::uint8_t> header;
  append_smf_header(header, song.timebase, chunks);
  append_chunk_header(header, conductor.size());
  smf.push_back(std::move(header));
  smf.push_back(std::move(conductor));
  if (setup.port_a) smf.push_back(setup_track(setup, false));
  if (setup.port_b) smf.push_back(setup_track(setup, true));
  for (std::size_t i = 0; i < results.size(); ++i) {
    track_result& result = results[i];
    if (!result.plays) continue;
    smf.push_back(track_start(song.tracks[i], result, multi_port));
    for (std::vector<std::uint8_t>& block : result.body) smf.push_back(std::move(block));
    result.body = {};
  }
}

// The time signatures of the measures every track played.
std::vector<time_signature> voted_time_signatures(const rcp_song& song, std::vector<track_result>& results) {
  std::vector<std::vector<std::uint32_t>> measures;
  measures.reserve(results.size());
  for (track_result& result : results) measures.push_back(std::move(result.measures));
  return measure_time_signatures(song, vote_measures(measures));
}

// The most delaying a track's first event lengthens its body: its delta.
constexpr std::size_t DELAY_ROOM = 4;

// Moves every track that plays `ticks` later, for the setup before it.
void delay_tracks(std::vector<track_result>& results, std::uint32_t ticks) {
  for (track_result& result : results) {
    if (!result.plays) continue;
    // The tick budget kept each event within reach of the delay.
    delay_body(result.body, result.body_size, ticks);
    result.end_tick += ticks;
  }
}

bool convert_song(const rcp_song& song, const play_options& options, const control_files& control,
                  conversion& out) {
  setup_measure setup = plan_setup(control, song, out.diag.warnings);
  // The head is as long with the first measure's time signature as with
  // the header's.
  std::size_t fixed = SMF_HEADER_SIZE + SMF_CHUNK_HEADER_SIZE + conductor_head(song, {}, setup).size() +
                      preset_tempos(song, setup).size() * (4 + TEMPO_EVENT_SIZE) + END_OF_TRACK_ROOM;
  play_options song_options = options;
  if (setup.length > 0) {
    // The song plays after the setup, within the same budgets.
    if (setup.port_a) fixed += setup_track(setup, false).size();
    if (setup.port_b) fixed += setup_track(setup, true).size();
    fixed += DELAY_ROOM * song.tracks.size();
    song_options.max_tick = std::min(options.max_tick, SMF_MAX_DELTA);
    song_options.max_tick = song_options.max_tick > setup.length ? song_options.max_tick - setup.length : 0;
  }
  std::vector<track_result> results;
  song_usage used;
  if (!execute_tracks(song, song_options, fixed, results, used, out)) return false;
  std::vector<time_signature> signatures;
  if (!options.plain) signatures = voted_time_signatures(song, results);
  // Every signature may come after the head: over a setup, the first too.
  if (signatures.size() * TIME_SIGNATURE_ROOM > options.max_smf_bytes - std::min(used.smf_bytes, options.max_smf_bytes)) {
    out.diag.error = "the SMF would exceed " + std::to_string(options.max_smf_bytes) + " bytes";
    return false;
  }
  if (setup.length > 0) delay_tracks(results, setup.length);
  lay_out(song, signatures, setup, results, out.smf);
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

bool convert_read_song(const rcp_song& song, const play_options& options, const control_files& control,
                       conversion& out) {
  try {
    return convert_song(song, options, control, out);
  } catch (const std::bad_alloc&) {
    out.smf.clear();
    out.diag.error = NOT_ENOUGH_MEMORY;
    return false;
  }
}

bool convert_rcp_to_smf(std::span<const std::uint8_t> file, const play_options& options, conversion& out,
                        const control_files& control) {
  out = conversion{};
  rcp_song song;
  try {
    if (!read_rcp(file, song, out.diag, options.input_named_mcp)) return false;
  } catch (const std::bad_alloc&) {
    out.diag.error = "not enough memory";
    return false;
  }
  return convert_read_song(song, options, control, out);
}

}  // namespace rcp2smf
