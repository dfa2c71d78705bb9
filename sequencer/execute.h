// Executing one RCP track as a sequencer plays it: steps, notes with their
// gates and ties, loops, same-measure replays, exclusive messages, tempo and
// key changes. The result is the track's MIDI events in the order they are
// due, already in SMF form, and its tempo and key changes for the conductor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rcp_file.h"
#include "smf_writer.h"
#include "track_events.h"

namespace rcp2smf {

// The passes of an endless loop one may ask for (rcp2smf --loops), and
// those played unasked.
inline constexpr int MIN_ENDLESS_LOOP_PASSES = 1;
inline constexpr int MAX_ENDLESS_LOOP_PASSES = 100;
inline constexpr int DEFAULT_ENDLESS_LOOP_PASSES = 2;

struct play_options {
  // Passes of a loop with count 0 or 255.
  int endless_loop_passes = DEFAULT_ENDLESS_LOOP_PASSES;
  std::uint64_t max_events = 10'000'000;   // events the whole song may execute before failing,
                                           // loops and replays included
  std::size_t max_smf_bytes = 128u << 20;  // the largest SMF the song may make
  std::uint32_t max_tick = 0x0FFFFFFF;     // latest tick any event or note-off may fall on,
                                           // at most SMF_MAX_DELTA (larger counts as that)
  std::size_t max_smf_tracks = SMF_MAX_TRACKS;  // MTrk chunks the SMF may hold, the conductor
                                                // and the setup's included; at most SMF_MAX_TRACKS
  // Only what the song's events make: no comments or user exclusive names
  // as text events, no time signatures from the measures.
  bool plain = false;
  bool input_named_mcp = false;            // the input's name ends in .MCP (any case)
};

// What the tracks before the one executed took of the song's budgets.
struct song_usage {
  std::uint64_t events = 0;     // RCP events executed
  std::size_t smf_bytes = 0;    // room their part of the SMF takes, with the
                                // file's own parts and the chunk of the track
                                // to come
};

// The error of a song past max_smf_bytes.
std::string smf_exceeded_text(std::size_t max_smf_bytes);

// A tempo or key signature change, for the conductor track.
enum class change_kind : std::uint8_t { tempo, key };
struct conductor_change {
  std::uint32_t tick = 0;
  // Tempo: microseconds per quarter note. Key: its code, one decode_key
  // reads.
  std::uint32_t value : 24 = 0;
  change_kind kind : 8 = change_kind::tempo;
};

// A track's body is kept in blocks of about this size, so that a long body
// is never copied into a larger buffer as it grows.
inline constexpr std::size_t BODY_BLOCK_SIZE = 1u << 20;

struct track_result {
  // The track's MTrk body, its blocks one after the other: its MIDI events
  // with delta times, by tick and note-offs first, ending with FF 2F 00 at
  // the later of the end event and the last note-off. Port prefixes (FF 21)
  // stand before events whose port differs from the one before; the port of
  // the first event is not named.
  std::vector<std::vector<std::uint8_t>> body;
  std::size_t body_size = 0;        // the bytes of all blocks
  // The track's tempo and key signature changes, by tick, those at one
  // tick in the order they came.
  std::vector<conductor_change> conductor;
  // The bytes they take as SMF events in a track of their own, each after
  // its delta from the one before (the first from tick 0).
  std::size_t conductor_bytes = 0;
  // The lengths in ticks of the measures the track played, loops and
  // replays unrolled: the ticks between FD events and from the last to the
  // track's end, measures of no length left out.
  std::vector<std::uint32_t> measures;
  int first_port = -1;              // port of the first MIDI event; -1: none
  unsigned ports = 0;               // bit 0: port A used, bit 1: port B
  std::uint32_t end_tick = 0;
  std::uint64_t executed = 0;       // RCP events executed, loops and replays included
  bool plays = false;               // the track sent MIDI: it gets an MTrk of its own
};

inline constexpr int MAX_LOOP_DEPTH = 16;

// Runs `track` of `song`, whose events are `events`, after the tracks
// that took `before` of the song's budgets. Its warnings ("track N, tick T:
// what") go to diag.warnings. Returns false, with diag.error set, when the
// track cannot be played to its end (loops nested too deep, a same-measure
// cycle, the song's event, SMF size or tick budget exceeded).
bool execute_track(const rcp_song& song, const rcp_track& track, const track_events& events,
                   const play_options& options, const song_usage& before, track_result& result,
                   diagnostics& diag);

// Microseconds per quarter note for an integer tempo, limited to what an
// SMF tempo event can hold (below 4 quarter notes per minute it cannot).
std::uint32_t tempo_microseconds(unsigned bpm);

// Key signature code (header byte or F5): bits 0-2 the number of
// accidentals, bit 3 flats, bit 4 minor. False for codes of 0x20 and above.
bool decode_key(unsigned code, std::int8_t& sharps, std::uint8_t& minor);

}  // namespace rcp2smf
