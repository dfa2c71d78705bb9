#include "convert.h"

#include <algorithm>
#include <array>
#include <cstring>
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

// The tracks' bodies are executed into one buffer, each behind room for its
// chunk header and track start, and the whole file behind room for its
// header and a conductor of the usual size. Laying the file out then only
// moves each body towards the front over the room left unused. The buffer's
// capacity is reserved for them all at once, but its bytes are made (and
// zero-filled) only one track's room at a time.
constexpr std::size_t HEAD_ROOM = 1024;
// A track start is at most its name (delta, FF 03, a one-byte length and
// the comment) and its port (00 FF 21 01 pp).
static_assert(RCP_TRACK_COMMENT_SIZE < 0x80);
constexpr std::size_t TRACK_START_ROOM = SMF_CHUNK_HEADER_SIZE + 4 + RCP_TRACK_COMMENT_SIZE + 5;

struct body_place {
  std::size_t at = 0;
  std::size_t size = 0;
};

bool execute_tracks(const rcp_song& song, const play_options& options, conversion& out,
                    std::vector<track_result>& results, std::vector<body_place>& places,
                    track_writer& bodies) {
  std::size_t room = HEAD_ROOM;
  for (const rcp_track& track : song.tracks) room += TRACK_START_ROOM + track_body_estimate(track);
  bodies.buffer.reserve(room);
  reserve_track(bodies, HEAD_ROOM);
  bodies.size = HEAD_ROOM;
  for (std::size_t i = 0; i < song.tracks.size(); ++i) {
    reserve_track(bodies, TRACK_START_ROOM);
    bodies.size += TRACK_START_ROOM;
    places[i].at = bodies.size;
    bool ok = execute_track(song, song.tracks[i], options, results[i], bodies);
    places[i].size = bodies.size - places[i].at;
    bodies.buffer.resize(bodies.size);  // the room the track did not use
    out.events_executed += results[i].executed;
    out.diag.warnings.insert(out.diag.warnings.end(), results[i].warnings.begin(),
                             results[i].warnings.end());
    if (!ok) {
      out.diag.error = results[i].error;
      return false;
    }
  }
  return true;
}

// Puts the header, the conductor and each track that plays in front of the
// bodies and closes the gaps; the buffer becomes the file.
std::vector<std::uint8_t> lay_out(const rcp_song& song, std::span<const track_result> results,
                                  std::span<body_place> places, track_writer& bodies) {
  unsigned ports = 0;
  std::uint32_t end_tick = 0;
  std::size_t chunks = 1;
  for (const track_result& result : results) {
    if (!result.plays) continue;
    end_tick = std::max(end_tick, result.end_tick);
    ports |= result.ports;
    ++chunks;
  }
  bool multi_port = ports == 3;

  std::vector<std::uint8_t> conductor = write_conductor(song, results, end_tick);
  std::size_t head = SMF_HEADER_SIZE + SMF_CHUNK_HEADER_SIZE + conductor.size();
  if (head > HEAD_ROOM) {
    // A conductor with many changes: more room at the front.
    std::size_t more = head - HEAD_ROOM;
    bodies.buffer.insert(bodies.buffer.begin(), more, 0);
    for (body_place& place : places) place.at += more;
  }
  // Every part lands at or before where its bytes are now, so moving the
  // tracks front to back overwrites only bytes already moved or unused.
  std::uint8_t* base = bodies.buffer.data();
  std::uint8_t* at = put_smf_header(base, song.timebase, chunks);
  at = put_chunk_header(at, conductor.size());
  at = std::copy(conductor.begin(), conductor.end(), at);
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i].plays) continue;
    std::vector<std::uint8_t> start = write_track_start(song.tracks[i], results[i], multi_port);
    at = put_chunk_header(at, start.size() + places[i].size);
    at = std::copy(start.begin(), start.end(), at);
    std::memmove(at, base + places[i].at, places[i].size);
    at += places[i].size;
  }
  bodies.buffer.resize(static_cast<std::size_t>(at - base));
  bodies.size = 0;
  return std::move(bodies.buffer);
}

bool convert_song(std::span<const std::uint8_t> file, const play_options& options, conversion& out) {
  out = conversion{};
  rcp_song song;
  if (!read_rcp(file, song, out.diag)) return false;

  std::vector<track_result> results(song.tracks.size());
  std::vector<body_place> places(song.tracks.size());
  track_writer bodies;
  if (!execute_tracks(song, options, out, results, places, bodies)) return false;
  out.smf = lay_out(song, results, places, bodies);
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
