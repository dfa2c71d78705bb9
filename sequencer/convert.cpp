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

void append_tempo(std::vector<std::uint8_t>& out, std::uint32_t delta, std::uint32_t tempo) {
  std::array<std::uint8_t, 3> data{static_cast<std::uint8_t>(tempo >> 16), static_cast<std::uint8_t>(tempo >> 8),
                                   static_cast<std::uint8_t>(tempo)};
  append_meta(out, delta, META_TEMPO, data);
}

// `code` is a key signature code decode_key reads.
void append_key(std::vector<std::uint8_t>& out, std::uint32_t delta, unsigned code) {
  std::int8_t sharps = 0;
  std::uint8_t minor = 0;
  decode_key(code, sharps, minor);
  std::array<std::uint8_t, 2> data{static_cast<std::uint8_t>(sharps), minor};
  append_meta(out, delta, META_KEY_SIGNATURE, data);
}

// The memo's lines up to the last one holding text, empty ones included.
void append_memo(std::vector<std::uint8_t>& out, const rcp_song& song) {
  std::size_t lines = song.memo.size();
  while (lines > 0 && trimmed_text(song.memo[lines - 1]).empty()) --lines;
  for (std::size_t line = 0; line < lines; ++line) append_meta(out, 0, META_TEXT, trimmed_text(song.memo[line]));
}

// A time signature's denominator as SMF writes it: its power of two.
std::uint8_t beat_exponent(std::uint8_t denominator) {
  std::uint8_t exponent = 0;
  while ((1u << exponent) < denominator) ++exponent;
  return exponent;
}

void append_time_signature(std::vector<std::uint8_t>& out, std::uint32_t delta, std::uint8_t numerator,
                           std::uint8_t denominator) {
  // 24 MIDI clocks per metronome click, eight 32nd notes per quarter.
  std::array<std::uint8_t, 4> data{numerator, beat_exponent(denominator), 24, 8};
  append_meta(out, delta, META_TIME_SIGNATURE, data);
}

// What the conductor track starts with, all at tick 0: title, memo, the
// header's time signature and key. The tempo follows with the tracks'
// changes.
struct conductor_head {
  std::vector<std::uint8_t> bytes;
  std::size_t beat_at = 0;  // where the time signature's numerator lies; 0: none
};

conductor_head make_conductor_head(const rcp_song& song) {
  conductor_head head;
  std::vector<std::uint8_t>& out = head.bytes;
  auto title = trimmed_text(song.title);
  if (!title.empty()) append_meta(out, 0, META_TRACK_NAME, title);
  append_memo(out, song);
  if (has_time_signature(song)) {
    // After the delta (0), FF 58 and the length.
    head.beat_at = out.size() + 4;
    append_time_signature(out, 0, song.beat_numerator, song.beat_denominator);
  }
  std::int8_t sharps = 0;
  std::uint8_t minor = 0;
  if (decode_key(song.key, sharps, minor)) append_key(out, 0, song.key);
  return head;
}

// The head holds the first measure's time signature in place of the
// header's, which is as long. (Over a setup, whose measures are the
// header's, it keeps the header's.)
void set_first_beat(conductor_head& head, const time_signature& first) {
  if (head.beat_at == 0) return;
  head.bytes[head.beat_at] = first.numerator;
  head.bytes[head.beat_at + 1] = beat_exponent(first.denominator);
}

// A tempo event: FF 51 03 and three bytes.
constexpr std::size_t TEMPO_EVENT_SIZE = 6;
// A time signature event after its delta, at most.
constexpr std::size_t TIME_SIGNATURE_ROOM = 4 + 7;

// The most an end-of-track event takes: the longest delta and FF 2F 00.
constexpr std::size_t END_OF_TRACK_ROOM = 4 + 3;
// The most a track start takes: its chunk header, a name and a port.
constexpr std::size_t TRACK_START_ROOM = SMF_CHUNK_HEADER_SIZE + 4 + th02::rcp_layout::RCP_TRACK_COMMENT_SIZE + 5;
// The most delaying a track's first event lengthens its body: its delta.
constexpr std::size_t DELAY_ROOM = 4;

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

// The parts of the SMF that do not depend on the tracks, made before them
// and kept for the layout.
struct song_frame {
  conductor_head head;
  std::vector<tempo_change> preset;
  std::vector<std::vector<std::uint8_t>> setup_tracks;  // whole chunks, port A's first
};

song_frame make_frame(const rcp_song& song, const setup_measure& setup) {
  song_frame frame{make_conductor_head(song), preset_tempos(song, setup), {}};
  if (setup.port_a) frame.setup_tracks.push_back(setup_track(setup, false));
  if (setup.port_b) frame.setup_tracks.push_back(setup_track(setup, true));
  return frame;
}

// The room the frame takes of the SMF's budget, with the file's header and
// the conductor's chunk header and end, and the room the setup's delay may
// add to each of `tracks`.
std::size_t frame_room(const song_frame& frame, const setup_measure& setup, std::size_t tracks) {
  std::size_t room = SMF_HEADER_SIZE + SMF_CHUNK_HEADER_SIZE + frame.head.bytes.size() +
                     frame.preset.size() * (4 + TEMPO_EVENT_SIZE) + END_OF_TRACK_ROOM;
  for (const std::vector<std::uint8_t>& chunk : frame.setup_tracks) room += chunk.size();
  if (setup.length > 0) room += DELAY_ROOM * tracks;
  return room;
}

// A track's next change in the merge of the conductor: its tick in the
// song, the track, and where it lies in the track's changes.
struct next_change {
  std::uint32_t tick;
  std::size_t track;
  std::size_t index;
};

// The heap's order: the earliest tick on top, the first track at a tick.
bool comes_later(const next_change& a, const next_change& b) {
  return a.tick != b.tick ? a.tick > b.tick : a.track > b.track;
}

// Appends the conductor's changes by tick: the time signatures, then every
// track's key changes in track order, then the tempo; the tracks' changes
// come `shift` ticks late. Only the last tempo at a tick counts, the preset
// ones before the tracks', and it is written only when it changes the
// tempo in force. Returns the tick of the last change written.
std::uint32_t append_changes(std::vector<std::uint8_t>& out, const std::vector<track_result>& results,
                             std::span<const tempo_change> preset, std::uint32_t shift,
                             std::span<const time_signature> signatures) {
  // The next change of each track that has one left.
  std::vector<next_change> heap;
  for (std::size_t track = 0; track < results.size(); ++track) {
    const std::vector<conductor_change>& changes = results[track].conductor;
    if (!changes.empty()) heap.push_back({changes.front().tick + shift, track, 0});
  }
  std::make_heap(heap.begin(), heap.end(), comes_later);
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
    while (!heap.empty() && heap.front().tick == tick) {
      std::pop_heap(heap.begin(), heap.end(), comes_later);
      next_change& next = heap.back();
      const std::vector<conductor_change>& changes = results[next.track].conductor;
      for (; next.index < changes.size() && changes[next.index].tick + shift == tick; ++next.index) {
        const conductor_change& change = changes[next.index];
        if (change.kind == change_kind::tempo) {
          tempo = change.value;
        } else {
          append_key(out, tick - written, change.value);
          written = tick;
        }
      }
      if (next.index == changes.size()) {
        heap.pop_back();
      } else {
        next.tick = changes[next.index].tick + shift;
        std::push_heap(heap.begin(), heap.end(), comes_later);
      }
    }
    if (tempo && tempo != tempo_in_force) {
      append_tempo(out, tick - written, *tempo);
      written = tick;
      tempo_in_force = tempo;
    }
    // The next tick that holds a change.
    std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
    if (next_preset < preset.size()) next = preset[next_preset].tick;
    if (next_signature < signatures.size()) next = std::min<std::uint64_t>(next, signatures[next_signature].tick);
    if (!heap.empty()) next = std::min<std::uint64_t>(next, heap.front().tick);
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
std::vector<std::uint8_t> conductor_body(const song_frame& frame, const rcp_song& song,
                                         const std::vector<track_result>& results,
                                         std::span<const time_signature> signatures, const setup_measure& setup,
                                         std::uint32_t end_tick) {
  std::vector<time_signature> later = later_time_signatures(song, signatures, setup);
  // A change's delta in the conductor is never longer than in its track.
  std::size_t room = frame.head.bytes.size() + frame.preset.size() * (4 + TEMPO_EVENT_SIZE) + END_OF_TRACK_ROOM +
                     later.size() * TIME_SIGNATURE_ROOM;
  for (const track_result& result : results) room += result.conductor_bytes;
  std::vector<std::uint8_t> out;
  out.reserve(room);
  out.insert(out.end(), frame.head.bytes.begin(), frame.head.bytes.end());
  std::uint32_t tick = append_changes(out, results, frame.preset, setup.length, later);
  append_end_of_track(out, std::max(end_tick, tick) - tick);
  return out;
}

// What the tracks before left of a budget of `total`.
template <typename count>
count left_of(count total, count used) {
  return used < total ? total - used : 0;
}

// Executes every track in turn, each body into its own result, within the
// song's budgets; `fixed` is the room the frame takes. A track that plays
// when `chunks` chunks are taken is left out with a warning, but for its
// conductor changes. Stops at the first track that fails. `used` is what
// the song took of its budgets.
bool execute_tracks(const rcp_song& song, const play_options& options, std::size_t fixed, std::size_t chunks,
                    std::vector<track_result>& results, song_usage& used, conversion& out) {
  results.resize(song.tracks.size());
  used = {0, fixed};
  track_events events;
  std::size_t left_out = 0;
  std::size_t first_left_out = 0;
  for (std::size_t i = 0; i < song.tracks.size(); ++i) {
    // One more event than the budget leaves is as good as any more.
    std::uint64_t left = left_of(options.max_events, used.events);
    auto most = static_cast<std::size_t>(std::min<std::uint64_t>(left, SIZE_MAX - 1) + 1);
    read_track_events(song.tracks[i], events, most);
    song_usage before = used;
    before.smf_bytes += TRACK_START_ROOM;
    track_result& result = results[i];
    bool played = execute_track(song, song.tracks[i], events, options, before, result, out.diag);
    out.events_executed += result.executed;
    if (!played) return false;
    used.events += result.executed;
    used.smf_bytes += result.conductor_bytes;
    if (result.plays && chunks == 0) {
      if (left_out++ == 0) first_left_out = i;
      result.plays = false;
    }
    if (result.plays) {
      --chunks;
      used.smf_bytes += TRACK_START_ROOM + result.body_size;
    } else {
      // Only its conductor changes are kept.
      result.body = {};
      result.body_size = 0;
    }
  }
  if (left_out > 0) {
    std::size_t most = std::min(options.max_smf_tracks, SMF_MAX_TRACKS);
    out.diag.warnings.push_back("an SMF holds " + std::to_string(most) + " tracks; " +
                                std::to_string(left_out) + " that play, from track " +
                                std::to_string(first_left_out + 1) + " on, left out");
  }
  return true;
}

// The header and the conductor, the setup's tracks, then each track that
// plays, in pieces moved from the results and the frame; false, with
// nothing laid out, when they pass the budget.
bool lay_out(const rcp_song& song, std::span<const time_signature> signatures, const setup_measure& setup,
             song_frame& frame, std::vector<track_result>& results, std::size_t max_smf_bytes, conversion& out) {
  unsigned ports = setup.port_b ? 3 : 0;
  std::uint32_t end_tick = setup.length;
  std::size_t chunks = 1 + frame.setup_tracks.size();
  std::size_t pieces = 2 + frame.setup_tracks.size();
  for (const track_result& result : results) {
    if (!result.plays) continue;
    end_tick = std::max(end_tick, result.end_tick);
    ports |= result.ports;
    pieces += 1 + result.body.size();
    ++chunks;
  }
  bool multi_port = ports == 3;
  if (!signatures.empty() && setup.length == 0) set_first_beat(frame.head, signatures.front());
  std::vector<std::uint8_t> conductor = conductor_body(frame, song, results, signatures, setup, end_tick);
  for (track_result& result : results) result.conductor = {};
  std::size_t size = SMF_HEADER_SIZE + SMF_CHUNK_HEADER_SIZE + conductor.size();
  for (const std::vector<std::uint8_t>& chunk : frame.setup_tracks) size += chunk.size();
  std::vector<std::vector<std::uint8_t>> starts(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    const track_result& result = results[i];
    if (!result.plays) continue;
    // The body names only changes of port; its first port is named here.
    starts[i] = track_chunk_start(trimmed_text(song.tracks[i].comment), multi_port ? result.first_port : -1,
                                  result.body_size);
    size += starts[i].size() + result.body_size;
  }
  if (size > max_smf_bytes) {
    out.diag.error = smf_exceeded_text(max_smf_bytes);
    out.diag.budget = budget_reached::smf_bytes;
    return false;
  }
  std::vector<std::vector<std::uint8_t>>& smf = out.smf;
  smf.reserve(pieces);
  std::vector<std::uint8_t> header;
  append_smf_header(header, song.timebase, chunks);
  append_chunk_header(header, conductor.size());
  smf.push_back(std::move(header));
  smf.push_back(std::move(conductor));
  for (std::vector<std::uint8_t>& chunk : frame.setup_tracks) smf.push_back(std::move(chunk));
  for (std::size_t i = 0; i < results.size(); ++i) {
    track_result& result = results[i];
    if (!result.plays) continue;
    smf.push_back(std::move(starts[i]));
    for (std::vector<std::uint8_t>& block : result.body) smf.push_back(std::move(block));
    result.body = {};
  }
  return true;
}

// The time signatures of the measures every track played.
std::vector<time_signature> voted_time_signatures(const rcp_song& song, std::vector<track_result>& results) {
  std::vector<std::vector<std::uint32_t>> measures;
  measures.reserve(results.size());
  for (track_result& result : results) measures.push_back(std::move(result.measures));
  return measure_time_signatures(song, vote_measures(measures));
}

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
  song_frame frame = make_frame(song, setup);
  play_options song_options = options;
  if (setup.length > 0) {
    // The song plays after the setup, within the same budgets.
    song_options.max_tick = std::min(options.max_tick, SMF_MAX_DELTA);
    song_options.max_tick = song_options.max_tick > setup.length ? song_options.max_tick - setup.length : 0;
  }
  // The conductor and the setup's tracks take their chunks first.
  std::size_t chunks = left_of(std::min(options.max_smf_tracks, SMF_MAX_TRACKS), 1 + frame.setup_tracks.size());
  std::vector<track_result> results;
  song_usage used;
  if (!execute_tracks(song, song_options, frame_room(frame, setup, song.tracks.size()), chunks, results, used, out)) {
    return false;
  }
  std::vector<time_signature> signatures;
  if (!options.plain) signatures = voted_time_signatures(song, results);
  if (setup.length > 0) delay_tracks(results, setup.length);
  return lay_out(song, signatures, setup, frame, results, options.max_smf_bytes, out);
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
