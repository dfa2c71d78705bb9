// The whole conversion of an RCP file image into SMF bytes: read the song,
// execute every track, lay out the conductor and the tracks that play.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "execute.h"
#include "rcp_file.h"

namespace rcp2smf {

struct conversion {
  std::vector<std::uint8_t> smf;  // empty unless the conversion succeeded
  diagnostics diag;
  std::uint64_t events_executed = 0;
};

// Returns false, with out.diag.error set, when the file cannot be converted.
bool convert_rcp_to_smf(std::span<const std::uint8_t> file, const play_options& options,
                        conversion& out);

// The conductor track's body: title, memo, time and key signature, the
// header tempo, then every track's tempo and key changes, ending at
// `end_tick` or at its last event.
std::vector<std::uint8_t> write_conductor(const rcp_song& song,
                                          std::span<const track_result> results,
                                          std::uint32_t end_tick);

// The start of the MTrk for one track that plays, before its executed
// body: its name, and the port of its first event when `multi_port`.
std::vector<std::uint8_t> write_track_start(const rcp_track& track, const track_result& result,
                                            bool multi_port);

}  // namespace rcp2smf
