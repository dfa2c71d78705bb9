// The whole conversion of an RCP file image into SMF bytes: read the song,
// execute every track, lay out the conductor and the tracks that play.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "execute.h"
#include "rcp_file.h"

namespace rcp2smf {

// One piece of the file: bytes[from] to the end.
struct smf_part {
  std::vector<std::uint8_t> bytes;
  std::size_t from = 0;
  std::span<const std::uint8_t> view() const { return std::span(bytes).subspan(from); }
};

struct conversion {
  // The file, empty unless the conversion succeeded: in `parts` (the header
  // and the conductor, then one chunk for each track that plays) from
  // convert_rcp_to_parts, in `smf` from convert_rcp_to_smf.
  std::vector<smf_part> parts;
  std::vector<std::uint8_t> smf;
  diagnostics diag;
  std::uint64_t events_executed = 0;
};

// Returns false, with out.diag.error set, when the file cannot be converted.
// The tracks are executed side by side on up to options.threads threads.
bool convert_rcp_to_parts(std::span<const std::uint8_t> file, const play_options& options,
                          conversion& out);
// The same, with the parts joined into out.smf.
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
