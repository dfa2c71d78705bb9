// Executing one RCP track as a sequencer plays it: steps, notes with their
// gates and ties, loops, same-measure replays, exclusive messages, tempo and
// key changes. The result is the track's MIDI events in the order they are
// due, already in SMF form.
#pragma once

#include <cstdint>
#include <vector>

#include "rcp_file.h"
#include "track_events.h"

namespace rcp2smf {

struct play_options {
  int endless_loop_passes = 2;             // passes of a loop with count 0 or 255
  std::uint64_t max_events = 10'000'000;   // events executed per track before failing
  std::uint32_t max_tick = 0x0FFFFFFF;     // latest tick any event or note-off may fall on,
                                           // at most SMF_MAX_DELTA (larger counts as that)
};

enum class conductor_kind : std::uint8_t { tempo, key_signature };

struct conductor_event {
  std::uint32_t tick = 0;
  conductor_kind kind = conductor_kind::tempo;
  std::uint32_t tempo = 0;          // microseconds per quarter note
  std::int8_t sharps = 0;           // negative: flats
  std::uint8_t minor = 0;
};

struct track_result {
  // The track's MTrk body: its MIDI events with delta times, by tick and
  // note-offs first, ending with FF 2F 00 at the later of the end event
  // and the last note-off. Port prefixes (FF 21) stand before events whose
  // port differs from the one before; the port of the first event is not
  // named.
  std::vector<std::uint8_t> body;
  int first_port = -1;              // port of the first MIDI event; -1: none
  unsigned ports = 0;               // bit 0: port A used, bit 1: port B
  std::uint32_t end_tick = 0;
  std::uint64_t executed = 0;       // RCP events executed, loops and replays included
  bool plays = false;               // the track sent MIDI: it gets an MTrk of its own
};

inline constexpr int MAX_LOOP_DEPTH = 16;

// Runs `track` of `song`, whose events are `events`. Its tempo and key
// changes are appended to `conductor`, its warnings ("track N, tick T:
// what") to diag.warnings. Returns false, with diag.error set, when the
// track cannot be played to its end (loops nested too deep, a same-measure
// cycle, the event or tick budget exceeded).
bool execute_track(const rcp_song& song, const rcp_track& track, const track_events& events,
                   const play_options& options, track_result& result,
                   std::vector<conductor_event>& conductor, diagnostics& diag);

// Microseconds per quarter note for an integer tempo, limited to what an
// SMF tempo event can hold (below 4 quarter notes per minute it cannot).
std::uint32_t tempo_microseconds(unsigned bpm);

// Key signature code (header byte or F5): bits 0-2 the number of
// accidentals, bit 3 flats, bit 4 minor. False for codes of 0x20 and above.
bool decode_key(unsigned code, std::int8_t& sharps, std::uint8_t& minor);

}  // namespace rcp2smf
