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
  std::vector<std::uint8_t> smf;  // the file; empty unless the conversion succeeded
  diagnostics diag;
  std::uint64_t events_executed = 0;
};

// Returns false, with out.diag.error set, when the file cannot be
// converted. The warnings are those of the header and then of each track
// in turn, up to the track that failed.
bool convert_rcp_to_smf(std::span<const std::uint8_t> file, const play_options& options,
                        conversion& out);

}  // namespace rcp2smf
