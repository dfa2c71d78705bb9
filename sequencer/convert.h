// The whole conversion of an RCP file image into SMF bytes: read the song,
// execute every track, lay out the conductor and the tracks that play.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "execute.h"
#include "rcp_file.h"
#include "setup_measure.h"

namespace rcp2smf {

struct conversion {
  // The SMF in pieces, to be written one after the other: the header and
  // the conductor, then each track's start and the blocks of its body.
  // Empty unless the conversion succeeded.
  std::vector<std::vector<std::uint8_t>> smf;
  diagnostics diag;
  std::uint64_t events_executed = 0;
};

// Returns false, with out.diag.error set, when the file cannot be
// converted. The warnings are those of the header, of the control files,
// and then of each track in turn, up to the track that failed. The control
// files' messages go into a setup before the song (setup_measure.h); a
// song without them is converted as it stands.
bool convert_rcp_to_smf(std::span<const std::uint8_t> file, const play_options& options,
                        conversion& out, const control_files& control = {});

// The same for a song read_rcp has read from its file (which must outlive
// the call); out.diag's warnings so far are kept, the song's follow them.
bool convert_read_song(const rcp_song& song, const play_options& options, const control_files& control,
                       conversion& out);

// The bytes of the SMF in all its pieces.
std::size_t smf_size(const conversion& converted);

// The pieces as views, for writing them.
std::vector<std::span<const std::uint8_t>> smf_pieces(const conversion& converted);

// The SMF as one buffer.
std::vector<std::uint8_t> joined_smf(const conversion& converted);

}  // namespace rcp2smf
