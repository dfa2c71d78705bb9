#include "convert.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>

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

// Each track's body is executed into a buffer of its own, behind room for
// its chunk header and track start, which are put there once the track is
// done; the buffer then holds the track's whole chunk.
// A track start is at most its name (delta, FF 03, a one-byte length and
// the comment) and its port (00 FF 21 01 pp).
static_assert(RCP_TRACK_COMMENT_SIZE < 0x80);
constexpr std::size_t TRACK_START_ROOM = SMF_CHUNK_HEADER_SIZE + 4 + RCP_TRACK_COMMENT_SIZE + 5;

// Below this many events a track is not worth a thread of its own.
constexpr std::size_t EVENTS_PER_THREAD = 8192;

struct track_run {
  track_result result;
  track_writer body;  // the body from TRACK_START_ROOM
  bool played = false;
};

void execute_into_chunk(const rcp_song& song, const rcp_track& track, const play_options& options,
                        track_run& run) {
  try {
    reserve_track(run.body, TRACK_START_ROOM);
    run.body.size = TRACK_START_ROOM;
    run.played = execute_track(song, track, options, run.result, run.body);
    run.body.buffer.resize(run.body.size);
  } catch (const std::bad_alloc&) {
    run.played = false;
    run.result.error = "not enough memory";
  }
}

// As many as asked for; when not asked, as many as the processors run and
// the song is worth, one for every EVENTS_PER_THREAD events. Never more
// than there are tracks.
unsigned thread_count(const rcp_song& song, const play_options& options) {
  std::size_t wanted = options.threads;
  if (wanted == 0) {
    std::size_t events = 0;
    for (const rcp_track& track : song.tracks) events += event_count(track);
    wanted = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()),
                                   events / EVENTS_PER_THREAD + 1);
  }
  return static_cast<unsigned>(std::min(wanted, std::max<std::size_t>(song.tracks.size(), 1)));
}

// Executes every track, the next one not yet taken on whichever thread is
// free. When no more threads can be started, fewer do the work. The room
// for most tracks' bodies is taken before the threads start: memory mapped
// while other threads run stalls them all.
void execute_tracks(const rcp_song& song, const play_options& options, std::vector<track_run>& runs) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    runs[i].body.buffer.reserve(TRACK_START_ROOM + track_body_estimate(song.tracks[i]));
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < runs.size(); i = next++) {
      execute_into_chunk(song, song.tracks[i], options, runs[i]);
    }
  };
  std::vector<std::thread> helpers;
  unsigned threads = thread_count(song, options);
  // Reserved first, so that starting a thread is all that can fail once
  // one runs.
  helpers.reserve(threads);
  try {
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

// The warnings of the tracks in their order, up to the first track that
// failed, whose error ends the conversion.
bool gather_outcome(std::span<track_run> runs, conversion& out) {
  for (track_run& run : runs) {
    out.events_executed += run.result.executed;
    out.diag.warnings.insert(out.diag.warnings.end(), run.result.warnings.begin(),
                             run.result.warnings.end());
    if (!run.played) {
      out.diag.error = run.result.error;
      return false;
    }
  }
  return true;
}

// The header chunk and the conductor.
smf_part head_part(const rcp_song& song, std::span<const track_result> results,
                   std::uint32_t end_tick, std::size_t chunks) {
  std::vector<std::uint8_t> conductor = write_conductor(song, results, end_tick);
  smf_part head;
  head.bytes.resize(SMF_HEADER_SIZE + SMF_CHUNK_HEADER_SIZE + conductor.size());
  std::uint8_t* at = put_smf_header(head.bytes.data(), song.timebase, chunks);
  at = put_chunk_header(at, conductor.size());
  std::copy(conductor.begin(), conductor.end(), at);
  return head;
}

// Puts the chunk header and the track start in front of the body.
void finish_chunk(const rcp_track& track, const track_result& result, bool multi_port,
                  smf_part& chunk) {
  std::vector<std::uint8_t> start = write_track_start(track, result, multi_port);
  std::size_t body = chunk.bytes.size() - chunk.from;
  chunk.from -= start.size() + SMF_CHUNK_HEADER_SIZE;
  std::uint8_t* at = put_chunk_header(chunk.bytes.data() + chunk.from, start.size() + body);
  std::copy(start.begin(), start.end(), at);
}

// The header, the conductor and each track that plays, in that order.
void lay_out(const rcp_song& song, std::span<track_run> runs, conversion& out) {
  std::vector<track_result> results(runs.size());
  unsigned ports = 0;
  std::uint32_t end_tick = 0;
  std::size_t chunks = 1;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    results[i] = std::move(runs[i].result);
    if (!results[i].plays) continue;
    end_tick = std::max(end_tick, results[i].end_tick);
    ports |= results[i].ports;
    ++chunks;
  }
  bool multi_port = ports == 3;
  out.parts.reserve(chunks);
  out.parts.push_back(head_part(song, results, end_tick, chunks));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!results[i].plays) continue;
    smf_part chunk{std::move(runs[i].body.buffer), TRACK_START_ROOM};
    finish_chunk(song.tracks[i], results[i], multi_port, chunk);
    out.parts.push_back(std::move(chunk));
  }
}

bool convert_song(std::span<const std::uint8_t> file, const play_options& options, conversion& out) {
  out = conversion{};
  rcp_song song;
  if (!read_rcp(file, song, out.diag)) return false;
  std::vector<track_run> runs(song.tracks.size());
  execute_tracks(song, options, runs);
  if (!gather_outcome(runs, out)) return false;
  lay_out(song, runs, out);
  return true;
}

std::vector<std::uint8_t> joined(std::span<const smf_part> parts) {
  std::size_t size = 0;
  for (const smf_part& part : parts) size += part.view().size();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size);
  for (const smf_part& part : parts) bytes.insert(bytes.end(), part.view().begin(), part.view().end());
  return bytes;
}

}  // namespace

bool convert_rcp_to_parts(std::span<const std::uint8_t> file, const play_options& options,
                          conversion& out) {
  try {
    return convert_song(file, options, out);
  } catch (const std::bad_alloc&) {
    out.parts.clear();
    out.diag.error = "not enough memory";
    return false;
  }
}

bool convert_rcp_to_smf(std::span<const std::uint8_t> file, const play_options& options,
                        conversion& out) {
  if (!convert_rcp_to_parts(file, options, out)) return false;
  try {
    out.smf = joined(out.parts);
  } catch (const std::bad_alloc&) {
    out.parts.clear();
    out.diag.error = "not enough memory";
    return false;
  }
  out.parts.clear();
  return true;
}

}  // namespace rcp2smf
