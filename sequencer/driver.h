// What a run of rcp2smf does for one song between having its bytes and
// writing its SMF, for any front end: the program (which finds a song's
// control files in its folder) and the page (among the files dropped with
// it) convert alike.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "control_lookup.h"
#include "convert.h"

namespace rcp2smf {

struct song_settings {
  play_options play;     // its input_named_mcp is set from the song's name
  bool control = true;   // look the control files up and send them (not --no-control)
  bool reset = true;     // the resets before them (not --no-reset)
};

// Converts the song's first RCP_MAX_FILE_SIZE bytes, as much as a run
// reads. `name` is the input's name (empty for standard input), by which an
// MCP song of two zero bytes is known; `finder` is where its control files
// are, null when it has no place (standard input without --control-dir).
// The song is read once: its header gives the control files' names. False,
// with out.diag.error set, when the song cannot be converted; the warnings
// are the control files' lookup's, then the song's.
bool convert_song_bytes(std::span<const std::uint8_t> song, std::string_view name, const song_settings& settings,
                        const control_finder* finder, conversion& out);

}  // namespace rcp2smf
